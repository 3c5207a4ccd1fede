// loggen KIND SIZE SEED OUTPUT: writes SIZE bytes of a generated register log.
// KIND is music, fm, ticks or random; SIZE takes a K, M or G suffix (powers of
// 1024); OUTPUT "-" is standard output.
#include <cstdio>
#include <cstdlib>
#include <string>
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

int usage() {
  std::fputs("usage: loggen music|fm|ticks|random SIZE[K|M|G] SEED OUTPUT\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return usage();
  const auto kind = logtoevt::testing::log_kind_named(argv[1]);
  const std::uint64_t size = parse_size(argv[2]);
  if (!kind || size == 0) return usage();
  const std::string name = argv[4];
  std::FILE* out = name == "-" ? stdout : std::fopen(name.c_str(), "wb");
  if (out == nullptr) {
    std::perror(name.c_str());
    return 1;
  }
  logtoevt::testing::LogGenerator generator(*kind, std::strtoull(argv[3], nullptr, 10));
  std::vector<std::uint8_t> block(1 << 20);
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    generator.fill(std::span<std::uint8_t>(block.data(), n));
    if (std::fwrite(block.data(), 1, n, out) != n) {
      std::perror(name.c_str());
      return 1;
    }
    left -= n;
  }
  if (std::fclose(out) != 0) {
    std::perror(name.c_str());
    return 1;
  }
  return 0;
}
