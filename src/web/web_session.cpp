#include "web/web_session.h"

#include <algorithm>

#include "base/failure.h"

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
  ConverterOptions options;
  options.channels = channels;
  converter_ = Converter(options);
  return true;
}

bool Session::choose_channel_list(std::string_view list) {
  if (failure_) return false;
  std::array<int, kVoices> channels{};
  std::size_t count = 0;
  bool numbers = true;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view item = list.substr(start, comma - start);
    // a channel is one digit; anything longer is none of the six
    if (item.size() != 1 || item[0] < '0' || item[0] > '9') numbers = false;
    if (numbers && count < channels.size()) channels[count] = item[0] - '0';
    ++count;
    start = comma + 1;
  }
  const std::string named = "the channels '" + std::string(list) + "'";
  if (!numbers || count != channels.size()) {
    failure_ = named + " are not five channels of 1 to 6, one for each voice";
  } else if (const std::string problem = channels_problem(channels); !problem.empty()) {
    failure_ = named + ": " + problem;
  } else if (!choose_channels(channels)) {
    failure_ = named + " came after the log's first bytes";
  }
  return !failure_;
}

std::uint8_t* Session::input(std::size_t size) {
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
  failure_ = worded("Is a directory",
                    Failure(messages::kPathFileAccess, address_at(FailureSite::kOpenRefused, kInputFile)));
}

const std::string& Session::report_json(const std::string& file, const std::string& output) {
  if (failure_) {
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
  finish();
  text_ = previews_.roll.svg(title, reader_.frame());
  return text_;
}

const std::vector<std::uint8_t>& Drawing::midi_file() {
  if (!midi_) {
    finish();
    midi_.emplace();
    previews_.midi.finish(reader_.frame(), *midi_);
  }
  return *midi_;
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
