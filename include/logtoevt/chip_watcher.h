// A watcher of the chip as the converter plays the log: the converter's own
// record loop tells it where the song's notes may change, so that a front
// end follows the chip's six channels (the log's own notes, say) without
// reading the log a second time.
//
//   class MyWatcher final : public logtoevt::ChipWatcher { ... };
//   MyWatcher watcher;
//   logtoevt::ConverterOptions options;
//   options.watcher = &watcher;
//   logtoevt::Converter converter(sink, options);    // then feed and finish
//
// The calls come in the order of the log, from inside Converter::feed and
// Converter::finish. A frame is numbered as the listing numbers frames: 1
// until the first frame tick, and the tick that ends frame f starts f + 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace logtoevt {

// The chip's registers as the log has written them, in the chip's own
// numbering (port 0 or 1, register 0 to 255) whatever channels feed the
// voices; 0 before a write. Valid for the call it is handed to.
class ChipRegisters {
 public:
  // `shadow`: 512 bytes in which the writes are kept; `kept_at[256 * port +
  // r]`: the byte of `shadow` that keeps register r of the port.
  ChipRegisters(const std::uint8_t* shadow, const std::uint16_t* kept_at) noexcept
      : shadow_(shadow), kept_at_(kept_at) {}

  std::uint8_t operator()(int port, int r) const {
    return shadow_[kept_at_[256 * static_cast<std::size_t>(port) + static_cast<std::size_t>(r)]];
  }
  // Register `base` + p of channel c = 3 x port + p + 1 (1 to 6), as the
  // chip addresses a channel's registers: 0xA4 its block and F-number's top.
  std::uint8_t of_channel(int channel, int base) const { return (*this)((channel - 1) / 3, base + (channel - 1) % 3); }

 private:
  const std::uint8_t* shadow_;
  const std::uint16_t* kept_at_;
};

// The volume (0..31) that the conversion gives chip channel `channel` (1
// to 6) from its registers: carrier_volume of logtoevt/converter.h.
int carrier_volume(const ChipRegisters& chip, int channel);

// What the records of a frame wrote, for each of the chip's channels c (1
// to 6) at bit c - 1.
struct FrameWrites {
  // F-number or block: 0xA0..0xA2, 0xA4..0xA6.
  std::uint8_t pitch = 0;
  // Total levels (0x40..0x4E), algorithm and feedback (0xB0..0xB2), or an
  // operator's rates (0x50..0x8E): what the channel's loudness and voice
  // come from.
  std::uint8_t voice = 0;
  // A DAC data write (port 0, 0x2A): channel 6 plays a sample byte.
  bool samples = false;
};

class ChipWatcher {
 public:
  virtual ~ChipWatcher() = default;

  // The key register (0x28) was written, through either port, or applied
  // again by a record 40; `chip(0, 0x28)` is the value applied. Every
  // write, for all six channels.
  virtual void key_register_applied(std::uint64_t frame, const ChipRegisters& chip) = 0;
  // The DAC enable bit (port 0, 0x2B bit 7) changed: `chip(0, 0x2B)`.
  virtual void dac_enable_changed(std::uint64_t frame, const ChipRegisters& chip) = 0;
  // The tick that ends `frame`. Told only where something the notes may
  // depend on happened since the last tick told: a write of `writes`, a key
  // register applied, the DAC enable changed, or the last call's asking for
  // this tick by returning true (a sound that ends at a tick without
  // writes). Runs of ticks without any are not told. The first tick told
  // has every channel's pitch and voice marked.
  virtual bool frame_ended(std::uint64_t frame, const FrameWrites& writes, const ChipRegisters& chip) = 0;
  // The end of the log, after `frame_ticks` ticks in all: told once, by
  // Converter::finish.
  virtual void log_ended(std::uint64_t frame_ticks) = 0;
};

}  // namespace logtoevt
