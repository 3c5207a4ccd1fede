/*
 * Formats a failure through ConversionError, so both kinds read alike.
 */
#include "failures/failure.h"

namespace logtoevt {

std::string failure_report_line(const Failure& failure) {
  return ConversionError(failure.message, failure.address).what();
}

}  // namespace logtoevt
