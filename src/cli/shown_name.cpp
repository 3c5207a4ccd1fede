#include "cli/shown_name.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/file_system.h"

namespace logtoevt {

namespace {

struct Decoded {
  std::uint32_t code = 0;
  std::size_t length = 0;  // 0: no valid character starts here
};

// The UTF-8 character that starts at text[at], by the rules that keep one
// character to one spelling: no overlong form, no surrogate, nothing past
// U+10FFFF.
Decoded decode_utf8(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  // the lead byte tells the length, the bits of the code it holds and the
  // least code that needs that length
  struct Form {
    std::size_t length;
    std::uint32_t bits;
    std::uint32_t lowest;
  };
  const Form form = lead >= 0xC2 && lead <= 0xDF   ? Form{2, 0x1F, 0x80}
                    : lead >= 0xE0 && lead <= 0xEF ? Form{3, 0x0F, 0x800}
                    : lead >= 0xF0 && lead <= 0xF4 ? Form{4, 0x07, 0x10000}
                                                   : Form{0, 0, 0};  // a continuation byte, or never a lead
  const std::size_t length = form.length;
  if (length == 0 || at + length > text.size()) return {};
  std::uint32_t code = lead & form.bits;
  const std::uint32_t lowest = form.lowest;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// True for a character that a terminal acts on or that rearranges the
// line around it: controls, and the marks of bidirectional text, which
// can make "gol.exe" of "exe.log".
bool changes_display(std::uint32_t code) {
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;       // C0, DEL, C1
  if (code == 0x061C || code == 0x200E || code == 0x200F) return true;  // letter marks
  if (code >= 0x202A && code <= 0x202E) return true;                    // embeddings and overrides
  if (code >= 0x2066 && code <= 0x2069) return true;                    // isolates
  return code == 0x2028 || code == 0x2029;                              // line and paragraph separators
}

bool holds_escaped(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    if (escaped_length(text, at) != 0) return true;
    at += decode_utf8(text, at).length;
  }
  return false;
}

// Each byte as \xHH, as shells and C write it.
void append_hex_escapes(std::string& out, std::string_view bytes) {
  for (const char byte : bytes) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(byte)));
    out += escape;
  }
}

// The name in $'...', each unit to escape and each quote as its escape.
std::string shell_escaped(const std::string& name) {
  std::string out = "$'";
  for (std::size_t at = 0; at < name.size();) {
    switch (name[at]) {
      case '\n':
        out += "\\n";
        ++at;
        continue;
      case '\t':
        out += "\\t";
        ++at;
        continue;
      case '\r':
        out += "\\r";
        ++at;
        continue;
      case '\'':
        out += "\\'";
        ++at;
        continue;
      case '\\':
        out += "\\\\";
        ++at;
        continue;
      default:
        break;
    }
    if (const std::size_t escaped = escaped_length(name, at); escaped != 0) {
      append_hex_escapes(out, std::string_view(name).substr(at, escaped));
      at += escaped;
      continue;
    }
    const std::size_t length = decode_utf8(name, at).length;
    out.append(name, at, length);
    at += length;
  }
  return out + "'";
}

}  // namespace

std::size_t escaped_length(const std::string& text, std::size_t at) {
  const Decoded c = decode_utf8(text, at);
  if (c.length == 0) return 1;  // one byte at a time, so that what follows a cut sequence still shows
  return changes_display(c.code) ? c.length : 0;
}

std::string shown_file_name(const std::string& name, bool output) {
  if (name == kStandardStream) return output ? "standard output" : "standard input";
  if (name.empty()) return "''";
  if (!holds_escaped(name)) return name;
  return shell_escaped(name);
}

std::string shown_text(const std::string& text) {
  if (!holds_escaped(text)) return text;
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t escaped = escaped_length(text, at); escaped != 0) {
      append_hex_escapes(out, std::string_view(text).substr(at, escaped));
      at += escaped;
      continue;
    }
    const std::size_t length = decode_utf8(text, at).length;
    out.append(text, at, length);
    at += length;
  }
  return out;
}

}  // namespace logtoevt
