// read_blocks FILE: reads FILE from its first byte to its last in blocks of
// 128 KiB and does nothing with them. The yardstick of the benchmarks: the
// least any program that reads the whole file must spend.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: read_blocks FILE\n", stderr);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  static std::array<char, 128 * 1024> block;
  for (;;) {
    const ssize_t n = read(fd, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      std::perror(argv[1]);
      return 1;
    }
  }
  close(fd);
  return 0;
}
