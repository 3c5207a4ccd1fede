// A strict reader of Standard MIDI Files, for the tests and the fuzzer of
// the MIDI writers: it takes what the strictest readers take and says what
// else it finds. The header chunk of 6 bytes, type 1; then exactly the
// tracks it counts, each one chunk whose length holds its events; delta
// times of at most four bytes (0x0FFFFFFF); every event a whole channel
// message with its status byte (no running status) and data bytes below
// 0x80, or a meta event within the chunk; the end of track last and only
// there; nothing after the last chunk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace logtoevt::testing {

struct MidiMessage {
  std::int64_t tick;  // from the start of its track
  std::vector<std::uint8_t> bytes;
};

struct MidiRead {
  int division = 0;
  std::vector<std::vector<MidiMessage>> tracks;
  std::string fault;  // empty for a file that reads
};

inline MidiRead read_midi_strictly(std::span<const std::uint8_t> file) {
  MidiRead out;
  std::size_t at = 0;
  auto fault = [&](const std::string& what) {
    out.fault = what + " at byte " + std::to_string(at);
    return out;
  };
  auto u32 = [&](std::uint32_t& v) {
    if (file.size() - at < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | file[at++];
    return true;
  };
  auto type_is = [&](const char* type) {
    if (file.size() - at < 4) return false;
    for (int i = 0; i < 4; ++i)
      if (file[at + static_cast<std::size_t>(i)] != static_cast<std::uint8_t>(type[i])) return false;
    at += 4;
    return true;
  };
  std::uint32_t length = 0;
  if (!type_is("MThd") || !u32(length) || length != 6 || file.size() - at < 6) return fault("no header chunk");
  if ((file[at] << 8 | file[at + 1]) != 1) return fault("not type 1");
  const int count = file[at + 2] << 8 | file[at + 3];
  out.division = file[at + 4] << 8 | file[at + 5];
  if (out.division == 0 || out.division > 0x7FFF) return fault("not a division in ticks");
  at += 6;
  for (int t = 0; t < count; ++t) {
    if (!type_is("MTrk") || !u32(length)) return fault("no track chunk");
    if (file.size() - at < length) return fault("a track longer than the file");
    const std::size_t end = at + length;
    std::vector<MidiMessage> track;
    std::int64_t tick = 0;
    bool ended = false;
    while (at < end) {
      if (ended) return fault("events after the end of track");
      std::int64_t delta = 0;
      int n = 0;
      std::uint8_t b = 0;
      do {
        if (at == end) return fault("a delta time cut short");
        if (++n > 4) return fault("a delta time of more than four bytes");
        b = file[at++];
        delta = delta << 7 | (b & 0x7F);
      } while ((b & 0x80) != 0);
      tick += delta;
      if (at == end) return fault("a time without an event");
      const std::size_t from = at;
      const std::uint8_t status = file[at];
      if (status == 0xFF) {
        if (end - at < 3 || (file[at + 2] & 0x80) != 0) return fault("a meta event cut short");
        const std::size_t size = file[at + 2];
        if (end - at - 3 < size) return fault("a meta event beyond its track");
        ended = file[at + 1] == 0x2F;
        if (ended && size != 0) return fault("an end of track with data");
        at += 3 + size;
      } else if ((status & 0x80) == 0 || status >= 0xF0) {
        return fault("not a status byte");
      } else {
        const std::size_t size = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
        if (end - at < size) return fault("a message beyond its track");
        for (std::size_t i = 1; i < size; ++i)
          if ((file[at + i] & 0x80) != 0) return fault("a data byte of 0x80 or more");
        at += size;
      }
      track.push_back({tick, std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(from),
                                                       file.begin() + static_cast<std::ptrdiff_t>(at))});
    }
    if (!ended) return fault("a track without its end");
    out.tracks.push_back(std::move(track));
  }
  if (at != file.size()) return fault("bytes after the last track");
  return out;
}

}  // namespace logtoevt::testing
