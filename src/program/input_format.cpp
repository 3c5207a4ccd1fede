#include "program/input_format.h"

#include <algorithm>
#include <string_view>

namespace logtoevt {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
  if (bytes.size() < at + prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool is_printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// What a format's signature is made of: letters, digits, a space.
bool is_signature_character(std::uint8_t b) {
  const auto lower = static_cast<std::uint8_t>(b | 0x20);
  return (lower >= 'a' && lower <= 'z') || (b >= '0' && b <= '9') || b == ' ';
}

// A byte that text does not hold: a control character other than a tab,
// a line end, a form feed or an escape.
bool is_binary(std::uint8_t b) {
  if (b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == '\v' || b == 0x1B) return false;
  return b < 0x20 || b == 0x7F;
}

// A signature of ASCII as the message shows it, in double quotes.
std::string quoted(std::span<const std::uint8_t> bytes) {
  std::string text = "\"";
  for (const std::uint8_t b : bytes) text += static_cast<char>(b);
  return text + "\"";
}

// The first bytes of a text as the message shows them: up to the first line
// end, at most 16 characters, each byte outside printable ASCII left out.
std::string text_start(std::span<const std::uint8_t> start) {
  std::string text;
  for (const std::uint8_t b : start) {
    if (b == '\n' || b == '\r' || text.size() == 16) break;
    if (is_printable(b)) text += static_cast<char>(b);
  }
  return "\"" + text + "\"";
}

// The records that a start must hold to be taken for a log's: a file of a
// byte or two that happen to read as a record is no log.
constexpr std::size_t kFewestRecords = 4;

}  // namespace

std::optional<std::string> other_format(std::span<const std::uint8_t> start) {
  start = start.first(std::min(start.size(), kFormatStartBytes));
  if (starts_with(start, "RIFF") && starts_with(start, "WAVE", 8))
    return "a RIFF file of WAVE sound (signature \"RIFF\", then \"WAVE\")";
  if (starts_with(start, "RIFF")) return "a RIFF file (signature \"RIFF\")";
  if (start.size() >= 2 && start[0] == 0x1F && start[1] == 0x8B) return "gzip-compressed data (signature 1F 8B)";
  for (const std::string_view zip : {"PK\x03\x04", "PK\x05\x06", "PK\x07\x08"})
    if (starts_with(start, zip))
      return std::string("a zip archive (signature \"PK\" 0") + static_cast<char>('0' + zip[2]) + " 0" +
             static_cast<char>('0' + zip[3]) + ")";
  if (start.size() < 4) return std::nullopt;
  const bool binary = std::any_of(start.begin(), start.end(), is_binary);
  if (!binary) return "text (it starts " + text_start(start) + ")";
  // four letters or digits of ASCII, then binary: the signature of a file format
  const auto signature = start.first(4);
  const bool ascii = std::all_of(signature.begin(), signature.end(), is_signature_character);
  const bool letter_first = (start[0] | 0x20) >= 'a' && (start[0] | 0x20) <= 'z';
  if (ascii && letter_first) return "a file of another format (signature " + quoted(signature) + ")";
  return std::nullopt;
}

bool starts_as_register_log(std::span<const std::uint8_t> start) {
  start = start.first(std::min(start.size(), kFormatStartBytes));
  if (start.empty() || start[0] > 3) return false;
  std::size_t records = 0;
  std::size_t unused = 0;
  for (std::size_t at = 0; at < start.size(); ++records) {
    const std::uint8_t kind = start[at];
    if (kind > 3) ++unused;
    at += static_cast<std::size_t>(kind == 1 || kind == 2 ? 3 : kind == 3 ? 2 : 1);
  }
  // a few records at least, and few of unused kinds, as a log has them; an
  // event stream's bytes read as records are mostly such
  return records >= kFewestRecords && unused * 4 <= records;
}

}  // namespace logtoevt
