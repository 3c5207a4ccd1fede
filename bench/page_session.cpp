// page_session FILE: converts FILE as the web page's module does, natively
// and from memory: the file is read whole first, untimed, then fed to the
// page's session (src/web/web_session) in pieces of 1 MiB, each copied into
// its input room, the event bytes taken after every piece, the report made
// at the end. Prints the seconds of that conversion alone: the floor that
// bench/page_speed.py holds the module in the browser against, the same
// code on the same bytes in the same pieces.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "web/web_session.h"

namespace {

constexpr std::size_t kPieceBytes = 1 << 20;

bool read_whole(const char* name, std::vector<std::uint8_t>& bytes) {
  const int fd = open(name, O_RDONLY);
  if (fd < 0) return false;
  std::vector<std::uint8_t> block(kPieceBytes);
  for (;;) {
    const ssize_t n = read(fd, block.data(), block.size());
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), block.begin(), block.begin() + n);
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: page_session FILE\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> log;
  if (!read_whole(argv[1], log)) {
    std::perror(argv[1]);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  logtoevt::web::Session session;
  std::uint64_t events = 0;
  for (std::size_t at = 0; at < log.size(); at += kPieceBytes) {
    const std::size_t n = std::min(kPieceBytes, log.size() - at);
    std::memcpy(session.input(n), log.data() + at, n);
    session.feed(n);
    events += session.events().size();
    session.events().clear();
  }
  session.finish();
  events += session.events().size();
  const std::size_t report = session.report_json("log", "log.evt").size();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.6f %llu %zu\n", took.count(), static_cast<unsigned long long>(events), report);
  return 0;
}
