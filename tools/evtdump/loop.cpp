/*
 * Gathers, while a stream is read for the first time, what is needed to judge its loop and to play
 * it again. LoopCheck::add() keeps a running state of the voices and copies it when the event at
 * the offset comes; check() compares that copy with the state after the last event.
 * LoopTape::keep() appends the bytes from the offset on to a temporary file, which replay()
 * rewinds and feeds to the reader for a further pass. The two classes share no state, so both need
 * the same offset.
 */
#include "evtdump/loop.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/shown_name.h"

namespace evtdump {

namespace {

using logtoevt::EventKind;

// Indexed by the numbers value_index() returns, so both must keep the same order. The key has to
// stay at 7: value_text() prints that index as on or off, and Held starts with it known.
constexpr std::array<const char*, 8> kValueNames = {"period", "volume",  "attack",  "decay1",
                                                    "decay2", "sustain", "release", "key"};

// Which of a voice's held values an event sets; -1 for a delay.
int value_index(EventKind kind) {
  switch (kind) {
    case EventKind::kTone:
      return 0;
    case EventKind::kVolume:
      return 1;
    case EventKind::kAttack:
      return 2;
    case EventKind::kDecay1:
      return 3;
    case EventKind::kDecay2:
      return 4;
    case EventKind::kSustain:
      return 5;
    case EventKind::kRelease:
      return 6;
    case EventKind::kKey:
      return 7;
    default:
      return -1;
  }
}

// The frames a delay event moves the clock by: 1 to 31, and 31 for the
// long delay.
std::uint64_t clock_advance(const logtoevt::StreamEvent& event) {
  // A value of 0 moves the clock by 1 and a value of 30 by 31; command 63 gives 31 whatever its
  // value.
  if (event.kind != EventKind::kDelay) return 0;
  return event.command == 63 ? 31 : static_cast<std::uint64_t>(event.value) + 1;
}

std::string value_text(std::size_t index, int value) {
  if (index == 7) return value != 0 ? "on" : "off";
  return std::to_string(value);
}

// The folder of temporary files: $TMPDIR, else /tmp.
std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A new file in the temporary folder, unnamed at once so that it goes with
// the process however it ends; null with errno set.
std::FILE* unnamed_temporary_file() {
  // mkstemp() writes the chosen name over the X's in place, and the unlink below needs that final
  // name.
  std::string name = temporary_folder() + "/.evtdump-loop-XXXXXX";
  const int descriptor = ::mkstemp(name.data());
  if (descriptor < 0) return nullptr;
  ::unlink(name.c_str());
  std::FILE* file = ::fdopen(descriptor, "w+b");
  if (file == nullptr) ::close(descriptor);
  return file;
}

}  // namespace

void LoopCheck::add(const logtoevt::StreamEvent& event) {
  const std::uint64_t length = logtoevt::describe_command(event.command).length;
  if (event.offset == offset_) {
    reached_ = true;
    // Copied before this event is applied further down, so it holds what the voices had on
    // arrival. An event's frame already includes its own delay: a delay of value 1 in frame 3
    // moved the clock by 2, so the open frame was 1.
    at_start_ = now_;
    // the frame that is open when the reading reaches the offset: the one
    // that the end's last frame stands for when the driver goes round
    start_frame_ = event.frame - clock_advance(event);
    in_first_frame_ = true;
  } else if (event.offset < offset_ && offset_ < event.offset + length) {
    // An event of two bytes at offset 1 covers offset 2, so a loop offset of 2 ends up here.
    inside_an_event_ = true;
  }
  // A delay event at the offset itself clears the flag just set, so no value is exempt from the
  // comparison then.
  if (event.kind == EventKind::kDelay) in_first_frame_ = false;
  const int index = value_index(event.kind);
  // Channels count from 1; refusing 0 here keeps the subtraction below from wrapping.
  if (index < 0 || event.channel < 1 || event.channel > now_.size()) return;
  const auto i = static_cast<std::size_t>(index);
  Held& held = now_[event.channel - 1u];
  held.values[i] = event.kind == EventKind::kTone ? event.period : event.value;
  held.known[i] = true;
  if (in_first_frame_) set_in_first_frame_[event.channel - 1u][i] = true;
}

bool LoopCheck::check(std::string_view name, std::uint64_t end_frame) const {
  const int size = static_cast<int>(name.size());
  const auto at = static_cast<unsigned long long>(offset_);
  if (!reached_) {
    std::fprintf(stderr, "evtdump: %.*s: byte offset %llu: the loop's offset is %s\n", size, name.data(), at,
                 inside_an_event_ ? "not the first byte of an event" : "past the last event of the stream");
    return false;
  }
  // Needs the start frame, which is set only once the offset was reached, hence after the test
  // above.
  if (frames_per_pass(end_frame) == 0) {
    std::fprintf(stderr,
                 "evtdump: %.*s: byte offset %llu: the loop's offset lies in the last frame tick and is no delay "
                 "event: the loop would last no time\n",
                 size, name.data(), at);
    return false;
  }
  // A mismatch does not end the search, so one run prints a line for every value that differs.
  bool seamless = true;
  for (std::size_t v = 0; v < now_.size(); ++v) {
    for (std::size_t i = 0; i < kValues; ++i) {
      const Held& start = at_start_[v];
      // a value that the loop's first frame sets is the same both times
      if (!start.known[i] || set_in_first_frame_[v][i] || start.values[i] == now_[v].values[i]) continue;
      seamless = false;
      std::fprintf(stderr,
                   "evtdump: %.*s: byte offset %llu: after the jump to the loop, voice %zu's %s is %s, where it was "
                   "%s at the loop's start\n",
                   size, name.data(), at, v + 1, kValueNames[i], value_text(i, now_[v].values[i]).c_str(),
                   value_text(i, start.values[i]).c_str());
    }
  }
  return seamless;
}

std::uint64_t LoopCheck::frames_per_pass(std::uint64_t end_frame) const {
  // From start frame 1 to end frame 9 a pass lasts 8 ticks. An end not after the start gives 0
  // instead of a wrapped difference.
  return end_frame > start_frame_ ? end_frame - start_frame_ : 0;
}

LoopTape::~LoopTape() {
  // The file has no name any more, so closing it also gives its space back.
  if (file_ != nullptr) std::fclose(file_);
}

bool LoopTape::failed() {
  // Only the first failure is printed; later calls of keep() and replay() return false silently.
  // Callers clear errno first, and EIO stands in when the failing call left it at 0.
  if (!failed_)
    std::fprintf(stderr, "evtdump: %s: the temporary copy of the loop: %s\n",
                 logtoevt::shown_file_name(temporary_folder(), true).c_str(), std::strerror(errno != 0 ? errno : EIO));
  failed_ = true;
  return false;
}

bool LoopTape::keep(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  if (failed_) return false;
  if (at + bytes.size() <= offset_) return true;
  // With offset 100, a block of 64 bytes at 80 loses its first 20 and the 44 from byte 100 on are
  // kept.
  if (at < offset_) bytes = bytes.subspan(static_cast<std::size_t>(offset_ - at));
  errno = 0;
  // Created at the first byte of the loop, so a null file in replay() means that there is nothing
  // to play again.
  if (file_ == nullptr && (file_ = unnamed_temporary_file()) == nullptr) return failed();
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return failed();
  return true;
}

bool LoopTape::replay(logtoevt::EventStreamReader& reader, logtoevt::StreamVisitor& visitor) {
  if (failed_) return false;
  if (file_ == nullptr) return true;
  errno = 0;
  // A stream open for both needs a flush or a seek between writing and reading.
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return failed();
  std::array<std::uint8_t, 64 * 1024> block;
  while (const std::size_t n = std::fread(block.data(), 1, block.size(), file_))
    reader.feed(std::span<const std::uint8_t>(block.data(), n), visitor);
  // A read of 0 bytes ends the loop above at the end of the file and on an error alike; this tells
  // them apart.
  if (std::ferror(file_) != 0) return failed();
  // Back to the end, so that a later keep() would append and not overwrite. failed() returns
  // false, which becomes the result.
  return std::fseek(file_, 0, SEEK_END) == 0 || failed();
}

}  // namespace evtdump
