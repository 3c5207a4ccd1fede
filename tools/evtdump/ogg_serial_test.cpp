#include "evtdump/ogg_serial.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "evtdump/sound_file.h"
#include "platform/output_file.h"

namespace evtdump {
namespace {

std::uint32_t le32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The pages of an Ogg stream, each its bytes.
std::vector<std::vector<std::uint8_t>> pages_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> pages;
  for (std::size_t at = 0; at + 27 <= bytes.size();) {
    std::size_t size = 27 + bytes[at + 26];
    for (std::size_t i = 0; i < bytes[at + 26]; ++i) size += bytes[at + 27 + i];
    pages.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return pages;
}

// Two seconds of a tone, as the sound file writes them in Ogg Vorbis.
std::vector<std::uint8_t> ogg_sound(std::uint32_t serial) {
  // of this process alone: ctest runs the tests of this file, and other
  // builds theirs, at the same time in the same temporary folder
  const std::string name = ::testing::TempDir() + "serial-" + std::to_string(getpid()) + ".ogg";
  {
    logtoevt::RunFiles run;
    logtoevt::Output out;
    EXPECT_FALSE(out.open(logtoevt::posix_file_system(), name, run, {true, true}));
    SoundFile sound(out.file(), name, 8000);
    EXPECT_TRUE(sound.awaits_name());
    sound.name_stream(serial);
    std::vector<float> block(4000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i / 10) % 2 == 0 ? 0.5f : -0.5f;
    for (int i = 0; i < 4; ++i) sound.write(block);
    EXPECT_TRUE(sound.close());
    EXPECT_FALSE(out.commit());
  }
  std::ifstream in(name, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(name.c_str());
  return bytes;
}

TEST(OggSerial, EveryPageTakesTheSerialAndAChecksumThatReadersAccept) {
  const std::vector<std::uint8_t> bytes = ogg_sound(0x12345678);
  const auto pages = pages_of(bytes);
  ASSERT_GE(pages.size(), 3u);  // the headers and the sound
  for (const auto& page : pages) {
    EXPECT_EQ(le32(page.data() + 14), 0x12345678u);
    EXPECT_EQ(le32(page.data() + 22), ogg_page_checksum(page));
  }
  // the same sound, the same bytes
  EXPECT_EQ(ogg_sound(0x12345678), bytes);
}

TEST(OggSerial, PagesCutAcrossWritesWaitForTheSerialAndComeOutWhole) {
  const std::vector<std::uint8_t> bytes = ogg_sound(1);
  OggSerial serial;
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  for (std::size_t piece = 1; at < bytes.size(); piece = piece % 13 + 1) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    serial.add(std::span(bytes).subspan(at, n), out);
    at += n;
    if (at > bytes.size() / 2 && !serial.known()) {
      EXPECT_TRUE(out.empty());  // nothing before the serial is known
      serial.set(0xCAFE, out);
    }
  }
  serial.finish(out);
  ASSERT_EQ(out.size(), bytes.size());
  const auto pages = pages_of(out);
  const auto before = pages_of(bytes);
  ASSERT_EQ(pages.size(), before.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(le32(pages[i].data() + 14), 0xCAFEu);
    EXPECT_EQ(le32(pages[i].data() + 22), ogg_page_checksum(pages[i]));
    // nothing else changed
    for (std::size_t b = 0; b < pages[i].size(); ++b)
      if (b < 14 || (b >= 18 && b < 22) || b >= 26) {
        EXPECT_EQ(pages[i][b], before[i][b]) << i << ' ' << b;
      }
  }
}

}  // namespace
}  // namespace evtdump
