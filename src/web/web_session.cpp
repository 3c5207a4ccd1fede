/*
 * Each class here takes its data in the same three steps: the caller asks input() for room, writes
 * a chunk there, then calls feed() with that chunk's size. Conversions keep the first failure in
 * failure_, after which chunks and the finish are passed over and the report carries that failure.
 * The other classes complete their result on demand after the last chunk.
 */
#include "web/web_session.h"

#include <algorithm>

#include "failures/failure.h"

namespace logtoevt::web {

namespace {

// "REASON (REPORT LINE)", as the program's failure line has it after the
// file's name.
std::string worded(std::string_view reason, const Failure& f) {
  return std::string(reason) + " (" + failure_report_line(f) + ")";
}

}  // namespace

Session::Session() = default;

// Building a new converter drops whatever the old one held, hence the refusal once bytes have gone
// in. options_ outlives the converter, so channels and loop can be chosen in either order.
bool Session::choose_channels(const std::array<int, kVoices>& channels) {
  if (!channels_problem(channels).empty() || converter_.bytes_in() != 0) return false;
  options_.channels = channels;
  converter_ = Converter(options_);
  return true;
}

bool Session::choose_channel_list(std::string_view list) {
  if (failure_) return false;
  std::array<int, kVoices> channels{};
  if (const std::string problem = parse_channels_text(list, channels); !problem.empty()) {
    // named by the page's own control, as the command line names its option
    failure_ = "FM channels of voices 1 to 5: " + problem;
    return false;
  }
  if (!choose_channels(channels)) failure_ = "the channels came after the log's first bytes";
  return !failure_;
}

// A call that comes too late returns false without setting failure_, unlike a late channel list,
// and the conversion goes on as it was.
bool Session::choose_loop(bool loops) {
  if (converter_.bytes_in() != 0) return false;
  options_.loop.mode = loops ? LoopMode::kAuto : LoopMode::kNone;
  converter_ = Converter(options_);
  return true;
}

void Session::finish() {
  if (failure_) return;
  converter_.finish();
}

std::uint8_t* Session::input(std::size_t size) {
  // The room grows but never shrinks: after chunks of 4096 and then 100 bytes it still holds 4096,
  // the last 3996 of them old. feed() therefore goes by its own size, which must not exceed the
  // room. Growing can move the buffer, so the pointer is fetched anew for each chunk.
  if (input_.size() < size) input_.resize(size);
  return input_.data();
}

bool Session::feed(std::size_t size) {
  if (failure_) return false;
  try {
    converter_.feed(std::span(input_.data(), size));
  } catch (const ConversionError& e) {
    // the bytes written before a failure still count, as in the program
    failure_ = "cannot be converted (" + std::string(e.what()) + ")";
  }
  return !failure_;
}

void Session::read_failed(bool missing) {
  if (failure_) return;
  // in the words of the system that the program runs on
  failure_ = missing ? worded("No such file or directory",
                              Failure(messages::kFileNotFound, address_at(FailureSite::kOpenInputMissing, kInputFile)))
                     : worded("Input/output error", Failure(messages::kDeviceIo, FailureSite::kReadLog));
}

void Session::input_is_folder() {
  if (failure_) return;
  failure_ =
      worded("Is a directory", Failure(messages::kPathFileAccess, address_at(FailureSite::kOpenRefused, kInputFile)));
}

const std::string& Session::report_json(const std::string& file, const std::string& output) {
  if (failure_) {
    // The namespace is spelled out because the member of the same name would hide the library's
    // function.
    text_ = logtoevt::report_json({file, output, "failed", *failure_}, std::nullopt);
  } else {
    text_ = logtoevt::report_json({file, output, "converted", {}}, converter_.report());
  }
  return text_;
}

std::uint8_t* Drawing::input(std::size_t size) {
  if (input_.size() < size) input_.resize(size);
  return input_.data();
}

void Drawing::feed(std::size_t size) { reader_.feed(std::span(input_.data(), size), previews_); }

void Drawing::finish() {
  if (finished_) return;
  finished_ = true;
  reader_.finish(previews_);
}

const std::string& Drawing::picture_svg(std::string_view title) {
  // Comes before frame() is read, so that the reader has already been told of the stream's end.
  finish();
  text_ = previews_.roll.svg(title, reader_.frame());
  return text_;
}

const std::vector<std::uint8_t>& Drawing::midi_file() {
  // Made once and kept, since the page's script gets address and size through separate calls,
  // which must refer to the same bytes.
  if (!midi_) {
    finish();
    midi_.emplace();
    previews_.midi.finish(reader_.frame(), *midi_);
  }
  return *midi_;
}

std::uint8_t* SongNotes::input(std::size_t size) {
  if (input_.size() < size) input_.resize(size);
  return input_.data();
}

const std::vector<std::uint8_t>& SongNotes::file() {
  if (!file_) {
    VectorSink sink(file_.emplace());
    notes_.finish(sink);
  }
  return *file_;
}

Preview::Preview(const PreviewSettings& settings, std::uint64_t frame_ticks)
    : renderer_(settings), frame_ticks_(frame_ticks) {}

std::uint8_t* Preview::input(std::size_t size) {
  if (input_.size() < size) input_.resize(size);
  return input_.data();
}

void Preview::feed(std::size_t size) { reader_.feed(std::span(input_.data(), size), rendering_); }

void Preview::finish() {
  reader_.finish(rendering_);
  // With 1000 ticks in the log and the last delay event at frame 960, the sound runs to 1000; a
  // count below 960 would still give 960.
  renderer_.finish(std::max(frame_ticks_, reader_.frame()), sink_);
}

}  // namespace logtoevt::web
