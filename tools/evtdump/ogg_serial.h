// The serial number of an Ogg stream, put into its pages as they are
// written. libsndfile draws the serial at random, so two runs of the same
// sound would differ in it (and in each page's checksum, which covers it);
// the sound file writes a serial derived from the stream and the options
// instead, and the same input then gives the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace evtdump {

class OggSerial {
 public:
  // Takes the next bytes that the encoder writes, in order. The whole pages
  // among them go into `ready`, with the serial put in and the checksum
  // made anew; until the serial is known, and of a page cut between two
  // writes, they wait.
  void add(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& ready);
  // Sets the serial; the pages that waited for it go into `ready`.
  void set(std::uint32_t serial, std::vector<std::uint8_t>& ready);
  bool known() const { return known_; }
  // The encoder has written all: what still waits goes into `ready`, with
  // the serial set so far (0 when it never was).
  void finish(std::vector<std::uint8_t>& ready);

 private:
  // Moves the whole pages at the front of what waits into `ready`.
  void hand_on_pages(std::vector<std::uint8_t>& ready);

  std::vector<std::uint8_t> waiting_;
  std::uint32_t serial_ = 0;
  bool known_ = false;
};

// A serial number for the stream that these bytes describe (FNV-1a of
// them, going on from `from`, which chains several pieces).
std::uint32_t serial_of(std::span<const std::uint8_t> bytes, std::uint32_t from = 2166136261u);

// The checksum of an Ogg page: CRC-32 of polynomial 0x04C11DB7, most
// significant bit first, from 0 and not inverted, over the page with its
// checksum field as zeros.
std::uint32_t ogg_page_checksum(std::span<const std::uint8_t> page);

}  // namespace evtdump
