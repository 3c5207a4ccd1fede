// Any line as an answer to a prompt. The name it gives is a piece of the
// line, and a name that is given back in double quotes is read as itself.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "program/dialogue.h"

namespace {

void require(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "answer parsing broken: %s\n", rule);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const logtoevt::ParsedAnswer answer = logtoevt::parse_answer(line);
  require(line.find(answer.name) != std::string_view::npos, "the name is a piece of the line");
  const std::size_t start = line.find_first_not_of(" \t\n");
  const bool quoted = start != std::string_view::npos && line[start] == '"';
  if (quoted) {
    require(answer.name.find('"') == std::string::npos, "a quoted name holds no quote");
  } else {
    require(answer.redo == (line.find(',') != std::string_view::npos), "an unquoted answer is redone for a comma");
    require(answer.name.empty() || answer.name.back() != ' ', "trailing spaces dropped");
  }
  if (answer.redo || answer.name.find('"') != std::string::npos) return 0;
  const logtoevt::ParsedAnswer again = logtoevt::parse_answer("\"" + answer.name + "\"");
  require(!again.redo && again.name == answer.name, "a name in quotes reads as itself");
  return 0;
}
