#include "cli/output_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_injection.h"

namespace logtoevt {
namespace {

using testing::FaultyFileSystem;

// What is said of an output, by how it took its bytes.
TEST(OutputNotes, HowEachOutputTookItsBytes) {
  FaultyFileSystem fs;  // no unnamed files: the folder is looked into
  fs.files["old.svg"] = {1, 2, 3};
  fs.files[".logtoevt-AbCdEfGh.tmp"] = {};
  RunFiles run;
  Output fresh;
  ASSERT_FALSE(fresh.open(fs, "new.svg", run, {false, false}));
  EXPECT_EQ(stale_temporary_lines("evtdump", fresh),
            "evtdump: warning: a temporary file of an interrupted run: .logtoevt-AbCdEfGh.tmp\n");
  ASSERT_FALSE(fresh.commit());
  EXPECT_EQ(placement_line("evtdump", "new.svg", fresh), "evtdump: new.svg: written as a new file\n");
  EXPECT_EQ(copied_in_place_line("evtdump", "new.svg", fresh), "");
  Output replaced;
  ASSERT_FALSE(replaced.open(fs, "old.svg", run, {true, false}));
  EXPECT_EQ(stale_temporary_lines("evtdump", replaced), "");  // named once per run
  ASSERT_FALSE(replaced.commit());
  EXPECT_EQ(placement_line("evtdump", "old.svg", replaced),
            "evtdump: old.svg: replaced by a new file under its name\n");
  Output stream;
  ASSERT_FALSE(stream.open(fs, "-", run, {false, false}));
  EXPECT_EQ(placement_line("evtdump", "-", stream), "");
  stream.abandon();
}

}  // namespace
}  // namespace logtoevt
