/*
 * Checks that an address splits back into unit, data file and site, and that the report line
 * prints it in two hexadecimal halves. Failures are built from raw addresses, from sites with a
 * file number added, and from a ConversionError.
 */
#include "failures/failure.h"

#include <gtest/gtest.h>

namespace logtoevt {
namespace {

// An address read back: the unit, the data file and the site it names.
TEST(FailureSite, AddressesReadBack) {
  struct Case {
    std::uint32_t address;
    FailureUnit unit;
    int file;
    FailureSite site;
  };
  // Opening addresses lose their low digit when read back as a site: 0x1100'0032 is file 2 at site
  // 0x1100'0030. Byte access sites keep it, so 0x1200'0022 is both the address and the site.
  const Case cases[] = {
      {0x1000'0001, FailureUnit::kDialogue, kNoFile, FailureSite::kAnswerEndOfInput},
      {address_at(FailureSite::kOpenEmptyName, kInputFile), FailureUnit::kOpening, kInputFile,
       FailureSite::kOpenEmptyName},
      {0x1100'0032, FailureUnit::kOpening, kOutputFile, FailureSite::kOpenPathMissing},
      {0x1100'0070, FailureUnit::kOpening, kNoFile, FailureSite::kOpenSameFile},
      {0x1100'00F2, FailureUnit::kOpening, kOutputFile, FailureSite::kOpenSameOutput},
      {0x1200'0001, FailureUnit::kByteAccess, kInputFile, FailureSite::kReadLog},
      {0x1200'0022, FailureUnit::kByteAccess, kOutputFile, FailureSite::kReplaceOutput},
      {0x1200'0011, FailureUnit::kByteAccess, kInputFile, FailureSite::kCloseInput},
  };
  for (const Case& c : cases) {
    const Failure failure("x", c.address);
    EXPECT_EQ(unit_of(c.address), c.unit) << std::hex << c.address;
    EXPECT_EQ(failure.file_number(), c.file) << std::hex << c.address;
    EXPECT_EQ(failure.site(), c.site) << std::hex << c.address;
  }
}

TEST(FailureSite, ReportLineShowsTheAddress) {
  EXPECT_EQ(
      failure_report_line(Failure(messages::kPathNotFound, address_at(FailureSite::kOpenPathMissing, kOutputFile))),
      "Path not found in module LOGTOEVT at address 1100:0032");
}

// A conversion's failure keeps its message and address, and names no file.
TEST(FailureSite, ConversionErrorsReadBack) {
  // The low digit is 1, yet unit 0x3100 is neither opening nor byte access, so it must not be read
  // as the input file.
  const Failure failure(ConversionError("Illegal function call", 0x3100'0001));
  EXPECT_EQ(failure.message, "Illegal function call");
  EXPECT_EQ(failure.file_number(), kNoFile);
  EXPECT_EQ(failure_report_line(failure), "Illegal function call in module LOGTOEVT at address 3100:0001");
}

}  // namespace
}  // namespace logtoevt
