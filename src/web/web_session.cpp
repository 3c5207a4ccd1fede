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

bool Session::choose_channels(const std::array<int, kVoices>& channels) {
  if (!channels_problem(channels).empty() || converter_.bytes_in() != 0) return false;
  options_.channels = channels;
  converter_ = Converter(options_);
  return true;
}

bool Session::choose_loop(bool loops) {
  if (converter_.bytes_in() != 0) return false;
  options_.loop.mode = loops ? LoopMode::kAuto : LoopMode::kNone;
  converter_ = Converter(options_);
  return true;
}

void Session::finish() {
  if (failure_) return;
  const std::size_t before = events().size();
  converter_.finish();
  draw(before);
}

std::uint8_t* Session::input(std::size_t size) {
  if (input_.size() < size) input_.resize(size);
  return input_.data();
}

bool Session::feed(std::size_t size) {
  if (failure_) return false;
  const std::size_t before = events().size();
  try {
    converter_.feed(std::span(input_.data(), size));
  } catch (const ConversionError& e) {
    // the bytes written before a failure still count, as in the program
    failure_ = "cannot be converted (" + std::string(e.what()) + ")";
  }
  draw(before);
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
  failure_ = worded("Is a directory",
                    Failure(messages::kPathFileAccess, address_at(FailureSite::kOpenRefused, kInputFile)));
}

void Session::draw(std::size_t before) {
  const std::vector<std::uint8_t>& events = converter_.events();
  previews_reader_.feed(std::span(events.data() + before, events.size() - before), previews_);
}

const std::string& Session::report_json(const std::string& file, const std::string& output) {
  previews_reader_.finish(previews_);
  if (failure_) {
    text_ = logtoevt::report_json({file, output, "failed", *failure_}, std::nullopt);
  } else {
    text_ = logtoevt::report_json({file, output, "converted", {}}, converter_.report());
  }
  return text_;
}

const std::string& Session::picture_svg(std::string_view title) {
  text_ = previews_.roll.svg(title, previews_reader_.frame());
  return text_;
}

const std::vector<std::uint8_t>& Session::midi_file() {
  if (!midi_) {
    midi_.emplace();
    previews_.midi.finish(previews_reader_.frame(), *midi_);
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
  renderer_.finish(std::max(frame_ticks_, reader_.frame()), sink_);
}

}  // namespace logtoevt::web
