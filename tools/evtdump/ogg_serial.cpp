#include "evtdump/ogg_serial.h"

#include <array>
#include <cstring>

namespace evtdump {

namespace {

// The fields of a page header: "OggS", version, type, granule position,
// serial, sequence number, checksum, the number of segments and their
// sizes, each a byte.
constexpr std::size_t kSerialAt = 14;
constexpr std::size_t kChecksumAt = 22;
constexpr std::size_t kSegmentsAt = 26;
constexpr std::size_t kFixedHeader = 27;

constexpr std::array<std::uint32_t, 256> checksum_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
    table[i] = r;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kChecksumTable = checksum_table();

void put_le32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The size of the whole page that `bytes` begins with, or 0 while it is not
// all there. Bytes that are no page (never from the encoder) go on as one.
std::size_t whole_page(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFixedHeader) return 0;
  if (std::memcmp(bytes.data(), "OggS", 4) != 0) return bytes.size();
  const std::size_t segments = bytes[kSegmentsAt];
  if (bytes.size() < kFixedHeader + segments) return 0;
  std::size_t size = kFixedHeader + segments;
  for (std::size_t i = 0; i < segments; ++i) size += bytes[kFixedHeader + i];
  return bytes.size() < size ? 0 : size;
}

}  // namespace

std::uint32_t serial_of(std::span<const std::uint8_t> bytes, std::uint32_t from) {
  std::uint32_t hash = from;
  for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
  return hash;
}

std::uint32_t ogg_page_checksum(std::span<const std::uint8_t> page) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const std::uint8_t byte = i >= kChecksumAt && i < kChecksumAt + 4 ? 0 : page[i];
    crc = (crc << 8) ^ kChecksumTable[((crc >> 24) ^ byte) & 0xFF];
  }
  return crc;
}

void OggSerial::add(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& ready) {
  waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
  if (known_) hand_on_pages(ready);
}

void OggSerial::set(std::uint32_t serial, std::vector<std::uint8_t>& ready) {
  serial_ = serial;
  known_ = true;
  hand_on_pages(ready);
}

void OggSerial::finish(std::vector<std::uint8_t>& ready) {
  set(serial_, ready);
  ready.insert(ready.end(), waiting_.begin(), waiting_.end());
  waiting_.clear();
}

void OggSerial::hand_on_pages(std::vector<std::uint8_t>& ready) {
  std::size_t at = 0;
  while (const std::size_t size = whole_page(std::span(waiting_).subspan(at))) {
    std::uint8_t* page = waiting_.data() + at;
    if (std::memcmp(page, "OggS", 4) == 0) {
      put_le32(page + kSerialAt, serial_);
      put_le32(page + kChecksumAt, ogg_page_checksum(std::span(page, size)));
    }
    ready.insert(ready.end(), page, page + size);
    at += size;
  }
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace evtdump
