#include "cli/shown_name.h"

#include <cstdio>
#include <string_view>

#include "platform/file_system.h"

namespace logtoevt {

namespace {

// The length of the UTF-8 character that starts at name[at], or 0 where
// no valid one starts there.
std::size_t utf8_length(const std::string& name, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
  const unsigned char lead = byte(at);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > name.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  return length;
}

// How many bytes from name[at] on make one character that a terminal acts
// on instead of showing it (0 for a shown one): a C0 control or DEL; a C1
// control (U+0080 to U+009F), in UTF-8 or as the single byte that an
// 8-bit terminal takes for one (0x9B opens a control sequence).
std::size_t control_length(const std::string& name, std::size_t at) {
  const auto lead = static_cast<unsigned char>(name[at]);
  if (lead < 0x20 || lead == 0x7F) return 1;
  if (lead < 0x80) return 0;
  const std::size_t length = utf8_length(name, at);
  if (length == 0) return lead <= 0x9F ? 1 : 0;
  const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(name[at + 1]) <= 0x9F;
  return c1 ? 2 : 0;
}

bool holds_control(const std::string& name) {
  for (std::size_t at = 0; at < name.size(); ++at)
    if (control_length(name, at) != 0) return true;
  return false;
}

// Each byte of a control character as \xHH, as shells and C write it.
void append_hex_escapes(std::string& out, std::string_view bytes) {
  for (const char byte : bytes) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(byte)));
    out += escape;
  }
}

// The name in $'...', each control character and quote as its escape.
std::string shell_escaped(const std::string& name) {
  std::string out = "$'";
  for (std::size_t at = 0; at < name.size(); ++at) {
    const char c = name[at];
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\'': out += "\\'"; continue;
      case '\\': out += "\\\\"; continue;
      default:
        break;
    }
    const std::size_t control = control_length(name, at);
    if (control == 0) {
      out += c;
      continue;
    }
    append_hex_escapes(out, std::string_view(name).substr(at, control));
    at += control - 1;
  }
  return out + "'";
}

}  // namespace

std::string shown_file_name(const std::string& name, bool output) {
  if (name == kStandardStream) return output ? "standard output" : "standard input";
  if (name.empty()) return "''";
  if (!holds_control(name)) return name;
  return shell_escaped(name);
}

std::string shown_text(const std::string& text) {
  if (!holds_control(text)) return text;
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::size_t control = control_length(text, at);
    if (control == 0) {
      out += text[at];
      continue;
    }
    append_hex_escapes(out, std::string_view(text).substr(at, control));
    at += control - 1;
  }
  return out;
}

}  // namespace logtoevt
