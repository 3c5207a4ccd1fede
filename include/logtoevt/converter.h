// The converter: fed a register log in pieces of any size, it hands the
// event bytes on as they are made, and gives one report at the end.
//
//   logtoevt::Converter converter;             // the events into a buffer
//   while (read a piece) {
//     converter.feed(piece);
//     write(converter.events());               // what the piece completed
//     converter.events().clear();
//   }
//   const logtoevt::Report report = converter.report();
//
// or with a sink of one's own, which gets the bytes a 64 KiB block at a
// time, and the rest at flush():
//
//   logtoevt::Converter converter(my_sink);
//   ... converter.feed(piece); ...
//   converter.flush();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "logtoevt/chip_watcher.h"
#include "logtoevt/report.h"

namespace logtoevt {

// A conversion that cannot go on. what() is the failure report line, for
// example "Overflow in module LOGTOEVT at address 3200:0001"; message() its
// first words ("Overflow") and address() the address it names.
class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(const std::string& line) : std::runtime_error(line) {}
  // The failure of `message` at `address`, its line written as the
  // library writes every failure's: "MESSAGE in module LOGTOEVT at address
  // SSSS:OOOO". `message` must outlive the error.
  ConversionError(std::string_view message, std::uint32_t address);

  // The message: a text of the library's own, valid as long as the program runs.
  std::string_view message() const { return message_; }
  std::uint32_t address() const { return address_; }

 private:
  std::string_view message_;
  std::uint32_t address_ = 0;
};

// A loop given by its first frame, in a log that ends before it: thrown by
// finish(), which then hands nothing on.
class LoopPastEnd : public std::out_of_range {
 public:
  LoopPastEnd(std::uint64_t first_frame, std::uint64_t last_frame);
  std::uint64_t first_frame() const { return first_frame_; }
  std::uint64_t last_frame() const { return last_frame_; }  // of the log, 0 without a frame tick

 private:
  std::uint64_t first_frame_;
  std::uint64_t last_frame_;
};

// The bytes a converter collects before it hands them to its sink: every
// write_bytes() but the last of a flush gets a block this long.
inline constexpr std::size_t kEventBlockSize = std::size_t{64} * 1024;

// Where event bytes go: a file, a socket, a vector. What a sink throws
// reaches the caller of the converter as it was thrown, and ends the
// conversion: the rest of the piece being converted is never made, so
// every later feed(), flush() or finish() throws std::logic_error, and
// report() says that it failed.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write_bytes(std::span<const std::uint8_t> bytes) = 0;
};

// A sink that appends the event bytes to a vector: a stream made in memory.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& into) : into_(&into) {}
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    into_->insert(into_->end(), bytes.begin(), bytes.end());
  }
  // Appends to another vector from now on.
  void append_to(std::vector<std::uint8_t>& into) { into_ = &into; }

 private:
  std::vector<std::uint8_t>* into_;
};

// Where a song loops, for a stream that a driver plays round and round.
enum class LoopMode : std::uint8_t {
  kNone,   // the stream as ever
  kAuto,   // found in the log: where it starts to repeat itself to its end
  kFrame,  // from first_frame to the end of the log, which holds it once
};

struct LoopChoice {
  LoopMode mode = LoopMode::kNone;
  std::uint64_t first_frame = 0;  // kFrame: as the listing numbers frames, from 1
};

struct ConverterOptions {
  // Count the stream for the report's budget (Report::stream). It costs a
  // few steps per 64 event bytes and one per event: 1 to 3 % of a
  // conversion.
  bool count_events = true;
  // The chip's FM channels (1 to 6; 6 is the third channel of port 1, key
  // field 6) that feed voices 1 to 5, in voice order: five distinct ones.
  // The default, the chip's own order, gives the same bytes as ever.
  std::array<int, kVoices> channels{1, 2, 3, 4, 5};
  // At finish(), the idle ticks after the stream's last change, which it
  // does not carry otherwise, go into it as one delay event, so that the
  // stream lasts exactly as long as the log and a driver that loops it
  // comes round on the beat.
  bool keep_end = false;
  // A driver's budgets, warned about in the report: the bytes of one
  // frame's events (counted with count_events), the bytes of the stream;
  // 0 for none.
  std::uint64_t max_frame_bytes = 0;
  std::uint64_t max_bytes = 0;
  // A looped stream ends after one pass of the loop, with the events that
  // bring every voice back to what it held at the loop's start and the
  // idle ticks up to the beat where it goes round; Report::loop says where
  // a driver goes on. The converter then holds the stream back and hands
  // it all on at finish(), in memory that grows with the log's frames. No
  // loop found gives a warning and the stream as without the option
  // (keep_end included); a first frame past the log's end makes finish()
  // throw LoopPastEnd. keep_end has no effect on a stream that loops: it
  // ends on the beat anyway. A first frame of 0 throws
  // std::invalid_argument from the constructor.
  LoopChoice loop{};
  // Told where the chip's notes may change, from the conversion's own
  // record loop (logtoevt/chip_watcher.h); it must outlive the converter.
  // A watcher changes no byte of the stream. None: the loop runs as ever.
  ChipWatcher* watcher = nullptr;
};

// Why `channels` cannot feed voices 1 to 5 ("channel 4 twice"), "" when
// they are five distinct channels from 1 to 6.
std::string channels_problem(const std::array<int, kVoices>& channels);

// The channels as the option --channels writes them: "1,2,3,4,6".
std::string channels_text(const std::array<int, kVoices>& channels);

// Reads channels written so ("1,2,3,4,6") into `channels`, which stays as it
// was on a problem; returns why the text names no five such channels, with
// the text quoted ("'1,2' names 2 of the five channels, one for each
// voice"), or "". The command line's --channels and the page read it alike.
std::string parse_channels_text(std::string_view text, std::array<int, kVoices>& channels);

// The volume (0..31) that the conversion gives the channel at `port_channel`
// (0..2) of a port, from that port's registers as last written
// (`port_registers[r]` for register r): its carriers' levels, 127 - total
// level each, averaged and divided by 4. The log's own MIDI file takes its
// loudness from it, so that its notes are as loud as the stream's.
int carrier_volume(const std::array<std::uint8_t, 256>& port_registers, int port_channel);

class Converter {
 public:
  // The event bytes into events(), all that a piece completes by the end
  // of its feed(). Options whose channels are not five distinct ones from 1
  // to 6 throw std::invalid_argument.
  explicit Converter(ConverterOptions options = {});
  // The event bytes to `sink`, a block at a time; the last ones at flush().
  // The sink must outlive the converter.
  explicit Converter(ByteSink& sink, ConverterOptions options = {});
  ~Converter();
  Converter(Converter&&) noexcept;
  Converter& operator=(Converter&&) noexcept;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts the next bytes of the log. Pieces may have any size, also 0,
  // and may cut a record anywhere; a record that the last piece leaves
  // unfinished is dropped, as at the end of a file. Throws a
  // ConversionError when the log cannot be converted: every byte made
  // before it is still handed on (by flush(), with a sink), and every later
  // feed throws it again. Throws what the sink throws, and after it
  // std::logic_error, as flush() and finish() do.
  void feed(std::span<const std::uint8_t> log);

  // Hands every event byte made so far to the sink.
  void flush();

  // The end of the log: writes what the stream has at its end (with
  // keep_end, the last idle ticks; with a loop, the whole stream) and
  // flushes. LoopPastEnd for a loop's first frame after the log's last. Feeding after it throws
  // std::logic_error.
  void finish();

  // The event bytes not yet taken (with no sink of one's own); the caller
  // empties the vector as it takes them.
  std::vector<std::uint8_t>& events();

  // True when the bytes fed so far end inside a record.
  bool inside_record() const;
  std::uint64_t bytes_in() const;
  // Event bytes made so far, handed on or not.
  std::uint64_t bytes_out() const;
  // True once the conversion cannot go on: a feed threw a ConversionError,
  // or the sink failed.
  bool failed() const;

  // The report of the log fed so far, as if it ended here. The budget
  // counts the bytes handed on: call it after flush(). Its `failed` is set
  // once a feed threw a ConversionError or the sink failed.
  Report report() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace logtoevt
