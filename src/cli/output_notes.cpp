/*
 * Turns the state of an Output into finished message lines, which are returned for the caller to
 * print; an empty string means there is nothing to say. Names go through shown_file_name() first,
 * so a line break inside a name comes out as \n and cannot split a message.
 */
#include "cli/output_notes.h"

#include "cli/shown_name.h"

namespace logtoevt {

namespace {

std::string line_of(std::string_view program, const std::string& text) {
  return std::string(program) + ": " + text + "\n";
}

}  // namespace

std::string stale_temporary_lines(std::string_view program, const Output& out) {
  std::string lines;
  for (const std::string& name : out.stale_temporaries())
    lines += line_of(program, "warning: a temporary file of an interrupted run: " + shown_file_name(name, true));
  return lines;
}

std::string copied_in_place_line(std::string_view program, const std::string& name, const Output& out) {
  if (!out.copies_in_place()) return {};
  return line_of(program, shown_file_name(name, true) +
                              ": warning: copied into the old file in place, as its folder takes no new file "
                              "(a kill during such a copy leaves part old, part new)");
}

std::string placement_line(std::string_view program, const std::string& name, const Output& out) {
  // Both cases leave before the wordings below, which all speak of a new file.
  if (out.direct() || out.copies_in_place()) return {};
  const std::string shown = shown_file_name(name, true);
  if (!out.replaces()) return line_of(program, shown + ": written as a new file");
  const std::uint64_t others = out.other_names();
  // Zero has its own wording; otherwise the count picks the grammar: 1 gives "its 1 other name (a
  // hard link) keeps", 2 gives "its 2 other names (hard links) keep".
  if (others == 0) return line_of(program, shown + ": replaced by a new file under its name");
  return line_of(program, shown + ": replaced by a new file under this name; its " + std::to_string(others) +
                              (others == 1 ? " other name (a hard link) keeps" : " other names (hard links) keep") +
                              " the old content");
}

}  // namespace logtoevt
