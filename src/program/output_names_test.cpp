/*
 * Checks the naming rules on tables of plain strings, for a given folder and for the input's own,
 * without touching a file.
 */
#include "program/output_names.h"

#include <gtest/gtest.h>

#include <utility>

namespace logtoevt {
namespace {

TEST(OutputNames, InAFolder) {
  struct Case {
    const char* folder;
    const char* input;
    const char* output;
  };
  // "/" already ends in a slash, so no second one is added; "dir.d/song" loses its folder before
  // the extension is sought, so the folder's dot cuts nothing.
  const Case cases[] = {
      {"out", "song.log", "out/song.evt"},
      {"out/", "song.log", "out/song.evt"},
      {"out", "a/b/song.vgm", "out/song.evt"},
      {"out", "song", "out/song.evt"},
      {"out", "a.b.log", "out/a.b.evt"},
      {"out", ".hidden", "out/.hidden.evt"},
      {"/", "x/y.log", "/y.evt"},
      {"out", "dir.d/song", "out/song.evt"},
      {"out", "song.evt", "out/song.evt"},
  };
  for (const Case& c : cases) EXPECT_EQ(batch_output_name(c.folder, c.input), c.output) << c.input;
}

TEST(OutputNames, BesideTheInput) {
  // "song.evt" gets its own name back; "-" returns before the suffix is added, or it would become
  // "-.evt".
  const std::pair<const char*, const char*> cases[] = {
      {"song.log", "song.evt"}, {"a/b/song.vgm", "a/b/song.evt"}, {"song", "song.evt"},
      {"a.b.log", "a.b.evt"},   {".hidden", ".hidden.evt"},       {"dir.d/song", "dir.d/song.evt"},
      {"/x/y.log", "/x/y.evt"}, {"song.evt", "song.evt"},         {"-", "-"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(output_name_beside(input), output) << input;
}

}  // namespace
}  // namespace logtoevt
