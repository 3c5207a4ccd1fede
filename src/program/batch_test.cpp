/*
 * Checks by tables the two steps of a batch that need no files on disk: the refusal of names,
 * compared by its whole message, and the number of conversions at once.
 */
#include "program/batch.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/signals.h"
#include "program/output_names.h"

namespace logtoevt {
namespace {

TEST(Batch, NamesThatCannotMakeABatch) {
  struct Case {
    std::vector<std::string> inputs;
    const char* refusal;
  };
  const Case cases[] = {
      {{"a.log", "b.log"}, ""},
      {{"a.log", "x/a.log"}, "a.log and x/a.log would both write out/a.evt"},
      {{"a.log", "a.vgm"}, "a.log and a.vgm would both write out/a.evt"},
      {{"a.log", "b.log", "a.log"}, "a.log and a.log would both write out/a.evt"},
      {{"a.log", "-"}, "-: standard input cannot be part of a batch"},
      {{"songs/"}, "songs/: no file name"},
      {{"a.log", ""}, "'': empty file name"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> outputs;
    // The outputs come from the function run_batch uses; folder and extension drop out, so x/a.log
    // becomes out/a.evt too.
    for (const std::string& input : c.inputs) outputs.push_back(batch_output_name("out", input));
    EXPECT_EQ(refuse_batch_names(c.inputs, outputs), c.refusal);
  }
}

TEST(Batch, ConversionsAtOnce) {
  struct Case {
    unsigned jobs;
    std::size_t files;
    std::size_t threads;
  };
  const std::size_t most = kThreadsWithTemporaryFiles;
  // The smallest of jobs, files and the cap wins: 4 jobs for 2 files give 2. The row of 300 jobs
  // holds only while the cap is at most 300.
  const Case cases[] = {
      {1, 10, 1}, {4, 10, 4}, {4, 2, 2}, {4, 0, 0}, {300, 1000, most}, {999999999, 1000, most}, {999999999, 3, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(conversions_at_once(c.jobs, c.files), c.threads) << c.jobs << " " << c.files;
  // by default the usable processors, within the same bounds
  EXPECT_EQ(conversions_at_once(0, 1), 1u);
  EXPECT_EQ(conversions_at_once(0, 1000), std::min<std::size_t>(usable_processors(), most));
}

}  // namespace
}  // namespace logtoevt
