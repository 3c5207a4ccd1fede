// Any bytes as a register log. No log may make the conversion fail (every
// event byte and every rounded value stays in its range), the event stream
// must not depend on how the log is cut into blocks, the fast path must give
// what the plain one gives, and it must be a stream the playback driver can
// read.
//
// Input: two bytes choose where the log is cut, one byte the block size of
// the reads after the cut, the rest is the log.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "base/failure.h"
#include "conversion/record_loop.h"
#include "run_conversion.h"

namespace {

using logtoevt::Conversion;
using logtoevt::ConversionFailure;
using logtoevt::EventWriter;
using logtoevt::RecordLoop;
using Bytes = std::vector<std::uint8_t>;

// Stops the run with a message that says which rule the stream broke.
[[noreturn]] void broken(const char* rule, std::size_t at) {
  std::fprintf(stderr, "event stream broken at byte %zu: %s\n", at, rule);
  std::abort();
}

void require(bool holds, const char* rule, std::size_t at) {
  if (!holds) broken(rule, at);
}

// The log in one read up to the cut, then in reads of `block` bytes.
class CutSource final : public logtoevt::testing::ByteSource {
 public:
  CutSource(std::span<const std::uint8_t> log, std::size_t cut, std::size_t block)
      : log_(log), cut_(cut), block_(block) {}
  std::size_t read_bytes(std::span<std::uint8_t> into) override {
    const std::size_t left = log_.size() - pos_;
    std::size_t n = pos_ < cut_ ? cut_ - pos_ : block_;
    n = std::min({n, left, into.size()});
    std::copy_n(log_.begin() + static_cast<std::ptrdiff_t>(pos_), n, into.begin());
    pos_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> log_;
  std::size_t cut_;
  std::size_t block_;
  std::size_t pos_ = 0;
};

// The whole log handed over at once, on the given path; the register
// shadows it leaves go to `shadow`.
Bytes convert_whole(std::span<const std::uint8_t> log, logtoevt::FramePath path, logtoevt::RegisterShadow& shadow) {
  Conversion conv;
  RecordLoop loop(path);
  Bytes events;
  logtoevt::VectorSink sink(events);
  EventWriter out(sink);
  loop.feed(log, conv, out);
  out.flush();
  shadow = conv.shadow;
  return events;
}

// The log read through the reading loop, cut where the input says.
Bytes convert_cut(std::span<const std::uint8_t> log, std::size_t cut, std::size_t block) {
  Conversion conv;
  CutSource in(log, cut, block);
  Bytes events;
  logtoevt::VectorSink sink(events);
  EventWriter out(sink);
  logtoevt::testing::run_conversion(conv, in, out);
  out.flush();
  return events;
}

// Order of the events of one channel within a frame: tone, volume, attack,
// decay-1, decay-2, sustain, release, key.
enum Kind { kTone, kVolume, kAttack, kDecay1, kDecay2, kSustain, kRelease, kKey };

bool is_delay(std::uint8_t b) { return b >= 32 && b <= 63; }

// Checks a value byte against the range its event can carry.
void check_value(int kind, std::uint8_t command, std::uint8_t value, std::size_t at) {
  switch (kind) {
    case kTone: {
      const int period = (command - 128) % 4 * 256 + value;
      require(period == 0 || period >= 26, "tone period 0 or 26 to 1023", at);
      return;
    }
    case kVolume:
      return require(value <= 31, "volume 0 to 31", at);
    case kAttack:
      return require(value <= 16, "attack value 0 to 16", at);
    case kDecay1:
      return require(value <= 240, "decay-1 value 0 to 240", at);
    case kDecay2:
      return require(value <= 242, "decay-2 value 0 to 242", at);
    case kSustain:
      return require(value >= 2 && value <= 32, "sustain value 2 to 32", at);
    case kRelease:
      return require(value >= 8 && value <= 248 && value % 8 == 0, "release value 8 to 248 in steps of 8", at);
    default:
      return;
  }
}

// The events of one changed frame, from after its delay event to the next
// delay event; returns where that is. Events come in channel order, each
// channel's in kind order, each at most once.
std::size_t check_frame(const Bytes& s, std::size_t i, bool first_frame) {
  int last = -1;
  unsigned sustain_seen = 0;
  unsigned release_seen = 0;
  while (i < s.size() && !is_delay(s[i])) {
    const std::size_t at = i;
    const std::uint8_t command = s[i++];
    int channel = 0;
    int kind = 0;
    if (command >= 64 && command <= 73) {
      channel = (command - 62) / 2;
      kind = kKey;
    } else {
      require(command <= 29 || (command >= 128 && command <= 147), "known command byte", at);
      require(i < s.size(), "a value byte after the command byte", at);
      const bool tone = command >= 128;
      channel = tone ? (command - 128) / 4 + 1 : command % 5 + 1;
      kind = tone ? kTone : command / 5 + 1;
      check_value(kind, command, s[i++], at);
    }
    const int order = channel * 8 + kind;
    require(order > last, "events in channel and kind order, each once", at);
    last = order;
    if (kind == kSustain) sustain_seen |= 1u << channel;
    if (kind == kRelease) release_seen |= 1u << channel;
  }
  if (first_frame) {
    require(sustain_seen == 0x3E && release_seen == 0x3E, "first frame sets sustain and release of channels 1 to 5", i);
  }
  return i;
}

void check_stream(const Bytes& s) {
  std::size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    const std::uint8_t delay = s[i];
    require(is_delay(delay), "a frame starts with a delay event", i);
    require(!first || delay == 32, "the stream starts with the delay event 32", i);
    ++i;
    if (delay == 63) continue;  // 31 idle frames, nothing more
    i = check_frame(s, i, first);
    first = false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::span<const std::uint8_t> log(data + 3, size - 3);
  const std::size_t cut = (data[0] | data[1] << 8) % (log.size() + 1);
  const std::size_t block = data[2] % 16 + 1;
  try {
    logtoevt::RegisterShadow fast_shadow, plain_shadow;
    const Bytes whole = convert_whole(log, logtoevt::FramePath::kFast, fast_shadow);
    if (convert_whole(log, logtoevt::FramePath::kPlain, plain_shadow) != whole) broken("same stream on both paths", 0);
    // the DAC data register too, which the fast path takes 16 writes at a time
    if (fast_shadow.port0_regs != plain_shadow.port0_regs || fast_shadow.port1_regs != plain_shadow.port1_regs)
      broken("same register shadows on both paths", 0);
    if (convert_cut(log, cut, block) != whole) broken("same stream for every cut of the log", 0);
    check_stream(whole);
  } catch (const ConversionFailure& f) {
    std::fprintf(stderr, "conversion failed: %.*s at %08X\n", static_cast<int>(f.message.size()), f.message.data(),
                 f.address());
    std::abort();
  }
  return 0;
}
