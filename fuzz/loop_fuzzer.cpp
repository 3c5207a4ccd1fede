// Any bytes as a register log, converted with a loop: found (auto), and
// given from a frame the input chooses. A driver that reads the cut stream
// as a tape, going on at the loop offset whenever it reaches the end, must
// hold what the voices of the plain stream hold, frame for frame, for the
// whole log; after it, the loop again. A log without a loop gives the plain
// stream.
//
// Input: two bytes choose the first frame of the loop given (as a share of
// the log's frames), the rest is the log.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "logtoevt/logtoevt.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void broken(const char* rule, std::uint64_t frame) {
  std::fprintf(stderr, "looped stream broken at frame %llu: %s\n", static_cast<unsigned long long>(frame), rule);
  std::abort();
}

// What the five voices hold after a frame: per voice the value byte of each
// parameter kind, the period, the key; and the voices keyed on in it.
struct Held {
  std::array<std::array<int, 8>, 6> voices{};
  unsigned keyed_on = 0;
  bool same_voices(const Held& other) const { return voices == other.voices; }
  bool operator==(const Held&) const = default;
};

// A driver reading the stream as a tape, round the loop when given one.
class Driver {
 public:
  Driver(const Bytes& stream, std::int64_t loop_offset) : stream_(stream), loop_(loop_offset) {}

  Held frame() {
    held_.keyed_on = 0;
    if (idle_ == 0 && !changed_next_ && !at_end()) {
      const std::uint8_t delay = stream_[pos_++];
      changed_next_ = delay != 63;
      idle_ = changed_next_ ? delay - 32 : 31;
    }
    if (idle_ > 0) {
      --idle_;
    } else if (changed_next_) {
      changed_next_ = false;
      play_events();
    }
    return held_;
  }

 private:
  // At the end of the tape: round to the loop offset, or idle for good.
  bool at_end() {
    if (pos_ < stream_.size()) return false;
    if (loop_ < 0) return true;
    pos_ = static_cast<std::size_t>(loop_);
    return false;
  }

  void play_events() {
    while (!at_end() && !(stream_[pos_] >= 32 && stream_[pos_] <= 63)) {
      const std::uint8_t b = stream_[pos_];
      const logtoevt::CommandInfo info = logtoevt::describe_command(b);
      if (info.length == 0) broken("a byte that no event uses", 0);
      std::array<int, 8>& voice = held_.voices[info.channel];
      if (info.kind == logtoevt::EventKind::kKey) {
        voice[7] = b & 1;
        held_.keyed_on |= static_cast<unsigned>(b & 1) << info.channel;
      } else {
        if (pos_ + 1 >= stream_.size()) broken("an event cut short", 0);
        const int value = stream_[pos_ + 1];
        if (info.kind == logtoevt::EventKind::kTone) {
          voice[6] = (b - logtoevt::command_byte(logtoevt::EventKind::kTone, info.channel)) << 8 | value;
        } else {
          voice[static_cast<std::size_t>(info.kind)] = value;
        }
      }
      pos_ += info.length;
    }
  }

  const Bytes& stream_;
  std::int64_t loop_;
  std::size_t pos_ = 0;
  int idle_ = 0;
  bool changed_next_ = false;
  Held held_;
};

std::vector<Held> played(const Bytes& stream, std::int64_t loop_offset, std::uint64_t frames) {
  Driver driver(stream, loop_offset);
  std::vector<Held> out;
  for (std::uint64_t f = 0; f < frames; ++f) out.push_back(driver.frame());
  return out;
}

// Converts with the loop chosen; the looped stream and its report.
std::pair<Bytes, logtoevt::Report> looped(std::span<const std::uint8_t> log, logtoevt::LoopChoice loop) {
  logtoevt::ConverterOptions options;
  options.loop = loop;
  logtoevt::Converter converter(options);
  converter.feed(log);
  converter.finish();
  return {converter.events(), converter.report()};
}

// The cut stream against the plain one: the same voices for the log's
// frames, then the loop again. Keyed-on voices are compared too where the
// loop was found, since there the capture goes round itself.
void check_loop(const Bytes& plain, std::uint64_t ticks, const Bytes& cut, const logtoevt::LoopReport& loop,
                bool found) {
  const std::uint64_t first = loop.first_frame;
  const std::uint64_t length = loop.frames;
  if (first == 0 || length == 0 || first + length - 1 > ticks) broken("the loop lies outside the log", first);
  const std::vector<Held> expected = played(plain, -1, ticks);
  const std::vector<Held> heard = played(cut, static_cast<std::int64_t>(loop.offset), ticks + length);
  for (std::uint64_t f = 0; f < ticks; ++f) {
    const bool same = found ? heard[f] == expected[f] : heard[f].same_voices(expected[f]);
    if (!same) broken("the voices differ from the plain stream's", f + 1);
  }
  for (std::uint64_t f = ticks; f < ticks + length; ++f)
    if (!heard[f].same_voices(heard[f - length])) broken("the loop does not come round the same", f + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 64 * 1024) return 0;
  const unsigned share = static_cast<unsigned>(data[0]) << 8 | data[1];
  const std::span<const std::uint8_t> log(data + 2, size - 2);
  const Bytes plain = logtoevt::convert(log);
  logtoevt::Converter counted;
  counted.feed(log);
  counted.finish();
  const std::uint64_t ticks = *counted.report().frame_ticks();

  const auto [found_stream, found_report] = looped(log, {logtoevt::LoopMode::kAuto, 0});
  if (found_report.loop) {
    check_loop(plain, ticks, found_stream, *found_report.loop, true);
  } else if (found_stream != plain) {
    broken("no loop, and yet not the plain stream", 0);
  }

  if (ticks == 0) return 0;
  const std::uint64_t first = 1 + share * (ticks - 1) / 0xFFFF;
  const auto [given_stream, given_report] = looped(log, {logtoevt::LoopMode::kFrame, first});
  if (!given_report.loop || given_report.loop->first_frame != first || given_report.loop->frames != ticks - first + 1)
    broken("the loop given is not the one reported", first);
  check_loop(plain, ticks, given_stream, *given_report.loop, false);
  return 0;
}
