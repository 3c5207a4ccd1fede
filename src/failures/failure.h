// A failure of the programs around the conversion: the dialogue, the
// opening of the data files and the access to their bytes. It ends the run
// at once and carries the message that the report prints and the site that
// detected it, printed as SSSS:OOOO: the upper half names the unit, the
// lower half the check within that unit. A conversion's own failure comes
// from the library as a ConversionError with an address of the same form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logtoevt/converter.h"

namespace logtoevt {

// Every place that can end a run. The value is the address the report shows.
enum class FailureSite : std::uint32_t {
  // console and dialogue
  kAnswerEndOfInput = 0x1000'0001,
  kAnswerRead = 0x1000'0002,
  // opening (low byte: file number 1 or 2)
  kOpenEmptyName = 0x1100'0010,
  kOpenBadName = 0x1100'0020,
  kOpenPathMissing = 0x1100'0030,
  kOpenRefused = 0x1100'0040,
  kOpenCreate = 0x1100'0050,
  kOpenOther = 0x1100'0060,
  kOpenSameFile = 0x1100'0070,
  kOpenTruncate = 0x1100'0080,
  kOpenInputMissing = 0x1100'0090,    // command line: the input is never created
  kOpenTemporary = 0x1100'00A0,       // command line: the file that replaces the output
  kOpenExisting = 0x1100'00B0,        // command line: an existing output, not to be replaced unasked
  kOpenTerminal = 0x1100'00C0,        // the event stream refused to a terminal (command line: unless forced)
  kOpenSpareTemporary = 0x1100'00D0,  // command line: the temporary folder, when the output's folder takes no file
  kOpenConsoleFile = 0x1100'00E0,  // dialogue: a data file is the console's own file or pipe (its text or its answers)
  kOpenSameOutput = 0x1100'00F0,   // command line: the output is also another output of the run
  // byte access
  kReadLog = 0x1200'0001,
  kWriteEvent = 0x1200'0002,
  kCloseInput = 0x1200'0011,
  kCloseOutput = 0x1200'0012,
  kReplaceOutput = 0x1200'0022,  // command line: renaming the finished file
  kSyncOutput = 0x1200'0032,     // command line: the finished file on the medium before it replaces one
  kCopyOutput = 0x1200'0042,     // command line: the finished file copied into the output
};

// The units of the program, the upper half of an address.
enum class FailureUnit : std::uint16_t {
  kDialogue = 0x1000,
  kOpening = 0x1100,     // low digit of an address: the file number, added to the site
  kByteAccess = 0x1200,  // low digit of a site: the file number, part of the site
};

// The data files that a failure may name by number.
inline constexpr int kNoFile = 0;
inline constexpr int kInputFile = 1;
inline constexpr int kOutputFile = 2;

// The address of a site of the opening checks for data file `number`.
constexpr std::uint32_t address_at(FailureSite site, int number) {
  return static_cast<std::uint32_t>(site) + static_cast<std::uint32_t>(number);
}

// The unit that an address names.
constexpr FailureUnit unit_of(std::uint32_t address) { return static_cast<FailureUnit>(address >> 16); }

// The data file that an address names: kInputFile, kOutputFile, or kNoFile
// for a site about no single file (the dialogue, the conversion, input and
// output at once).
constexpr int file_number_of(std::uint32_t address) {
  const FailureUnit unit = unit_of(address);
  if (unit != FailureUnit::kOpening && unit != FailureUnit::kByteAccess) return kNoFile;
  return static_cast<int>(address & 0xF);
}

// The site of an address, less the file number that the opening checks
// add to theirs.
constexpr FailureSite site_of(std::uint32_t address) {
  if (unit_of(address) != FailureUnit::kOpening) return static_cast<FailureSite>(address);
  return static_cast<FailureSite>(address & ~std::uint32_t{0xF});
}

// A failure on its way to the report. Thrown, never returned.
struct Failure {
  std::string_view message;
  std::uint32_t address;
  int error = 0;  // the system's errno behind it, 0 when it has none

  Failure(std::string_view msg, FailureSite site, int err = 0)
      : message(msg), address(static_cast<std::uint32_t>(site)), error(err) {}
  Failure(std::string_view msg, std::uint32_t addr, int err = 0) : message(msg), address(addr), error(err) {}
  // A conversion's failure, which has no errno.
  explicit Failure(const ConversionError& e) : message(e.message()), address(e.address()) {}

  FailureSite site() const { return site_of(address); }
  int file_number() const { return file_number_of(address); }
};

// Message texts, exactly as the report prints them.
namespace messages {
inline constexpr std::string_view kBadFileNameOrNumber = "Bad file name or number";
inline constexpr std::string_view kBadFileName = "Bad file name";
inline constexpr std::string_view kPathNotFound = "Path not found";
inline constexpr std::string_view kPermissionDenied = "Permission denied";
inline constexpr std::string_view kTooManyFiles = "Too many files";
inline constexpr std::string_view kPathFileAccess = "Path/File access error";
inline constexpr std::string_view kDiskFull = "Disk full";
inline constexpr std::string_view kDiskNotReady = "Disk not ready";
inline constexpr std::string_view kDiskMedia = "Disk-media error";
inline constexpr std::string_view kDeviceIo = "Device I/O error";
inline constexpr std::string_view kInputPastEnd = "Input past end of file";
inline constexpr std::string_view kFileNotFound = "File not found";
}  // namespace messages

// "MESSAGE in module LOGTOEVT at address SSSS:OOOO", in the words of the
// conversion's own failures.
std::string failure_report_line(const Failure& failure);

}  // namespace logtoevt
