/*
 * Turns a failure into its report line, message first and address last.
 */
#include "base/failure.h"

#include <cstdio>

namespace logtoevt {

std::string failure_report_line(const Failure& failure) {
  char address[16];
  // Each half is 16 bits, so 0x11000032 prints as 1100:0032.
  std::snprintf(address, sizeof address, "%04X:%04X", static_cast<unsigned>(failure.address >> 16),
                static_cast<unsigned>(failure.address & 0xFFFF));
  std::string line(failure.message);
  line += " in module LOGTOEVT at address ";
  line += address;
  return line;
}

}  // namespace logtoevt
