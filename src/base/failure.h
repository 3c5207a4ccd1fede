// A failure inside the conversion ends it at once. It carries the message
// that the report prints and the site that detected it, printed as
// SSSS:OOOO: the upper half names the unit, the lower half the check within
// that unit. The converter hands it on to its caller as a ConversionError.
#pragma once

#include <cstdint>
#include <string_view>

namespace logtoevt {

// Every place inside the conversion that can end it. The value is the
// address the report shows.
enum class ConversionSite : std::uint32_t {
  kEventByteRange = 0x3100'0001,  // an event's value outside a byte
};

// Message texts, exactly as the report prints them.
namespace messages {
inline constexpr std::string_view kIllegalFunctionCall = "Illegal function call";
}  // namespace messages

// A failure on its way to the converter. Thrown, never returned.
struct ConversionFailure {
  std::string_view message;
  ConversionSite site;

  std::uint32_t address() const { return static_cast<std::uint32_t>(site); }
};

}  // namespace logtoevt
