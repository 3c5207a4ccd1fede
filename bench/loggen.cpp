// loggen KIND SIZE SEED OUTPUT: writes SIZE bytes of a generated register log.
// KIND is music, fm, ticks, random or capture; SIZE takes a K, M or G suffix
// (powers of 1024); OUTPUT "-" is standard output. The songs of music that
// play samples enable the DAC for them, as real songs do.
//
// loggen capture INTRO PASSAGE PASSES CUT SEED OUTPUT: writes a whole
// capture of a looping song, its lengths in frame ticks: INTRO, then PASSES
// passes of PASSAGE (1 or more), less CUT at the end.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log_generator.h"

namespace {

// "16M" -> 16 MiB; 0 for anything that is not a size.
std::uint64_t parse_size(const std::string& text) {
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  const std::string unit(end);
  if (unit.empty()) return n;
  if (unit == "K") return n << 10;
  if (unit == "M") return n << 20;
  if (unit == "G") return n << 30;
  return 0;
}

// 0 .. 2^64 - 1 in decimal, nothing else.
std::optional<std::uint64_t> parse_count(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || errno != 0) return std::nullopt;
  return n;
}

int usage() {
  std::fputs(
      "usage: loggen music|fm|ticks|random|capture SIZE[K|M|G] SEED OUTPUT\n"
      "       loggen capture INTRO PASSAGE PASSES CUT SEED OUTPUT\n",
      stderr);
  return 2;
}

// The generator that the arguments after the program's name ask for, and
// the bytes to write; none when they ask for none.
std::optional<std::pair<logtoevt::testing::LogGenerator, std::uint64_t>> generator_asked(int argc, char** argv) {
  using logtoevt::testing::LogGenerator;
  if (argc == 8 && std::string(argv[1]) == "capture") {
    std::array<std::optional<std::uint64_t>, 5> n;
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = parse_count(argv[2 + i]);
    for (const auto& v : n)
      if (!v) return std::nullopt;
    const logtoevt::testing::CaptureShape shape{*n[0], *n[1], *n[2], *n[3]};
    if (shape.passage == 0) return std::nullopt;
    return std::pair{LogGenerator(shape, *n[4]), std::numeric_limits<std::uint64_t>::max()};
  }
  if (argc != 5) return std::nullopt;
  const auto kind = logtoevt::testing::log_kind_named(argv[1]);
  const std::uint64_t size = parse_size(argv[2]);
  if (!kind || size == 0) return std::nullopt;
  return std::pair{LogGenerator(*kind, std::strtoull(argv[3], nullptr, 10)), size};
}

}  // namespace

int main(int argc, char** argv) {
  auto asked = generator_asked(argc, argv);
  if (!asked) return usage();
  auto& [generator, size] = *asked;
  const std::string name = argv[argc - 1];
  std::FILE* out = name == "-" ? stdout : std::fopen(name.c_str(), "wb");
  if (out == nullptr) {
    std::perror(name.c_str());
    return 1;
  }
  // A capture ends where its frames end; the other kinds at SIZE.
  const bool capture = argc == 8;
  std::vector<std::uint8_t> block(1 << 20);
  for (std::uint64_t left = size; left > 0;) {
    std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    const std::span<std::uint8_t> part(block.data(), n);
    if (capture) {
      n = generator.fill_capture(part);
    } else {
      generator.fill(part);
    }
    if (std::fwrite(block.data(), 1, n, out) != n) {
      std::perror(name.c_str());
      return 1;
    }
    left = n < part.size() ? 0 : left - n;
  }
  if (std::fclose(out) != 0) {
    std::perror(name.c_str());
    return 1;
  }
  return 0;
}
