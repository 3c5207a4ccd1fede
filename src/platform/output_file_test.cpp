#include "platform/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fault_injection.h"

namespace logtoevt {
namespace {

using testing::FaultAt;
using testing::FaultyFileSystem;
using Bytes = std::vector<std::uint8_t>;

const Bytes kOld = {1, 2, 3};
const Bytes kNew = {4, 5, 6, 7};

void write_new(Output& out) { ASSERT_EQ(out.file().write(kNew).count, kNew.size()); }

// An existing file is left alone unforced; forced, it changes only when the
// output is committed, and an abandoned output leaves it and nothing else.
TEST(Output, AnExistingFileChangesOnlyWhenForcedAndCommitted) {
  FaultyFileSystem fs;
  fs.files["old.svg"] = kOld;
  {
    RunFiles run;
    Output out;
    const OutputProblem p = out.open(fs, "old.svg", run, {false, false});
    EXPECT_EQ(p.refusal, OutputRefusal::kExists);
    EXPECT_EQ(p.error, EEXIST);
  }
  for (const bool commit : {false, true}) {
    RunFiles run;
    Output out;
    ASSERT_FALSE(out.open(fs, "old.svg", run, {true, false}));
    write_new(out);
    EXPECT_EQ(fs.files["old.svg"], kOld);  // written elsewhere until the end
    if (commit) {
      EXPECT_FALSE(out.commit());
    } else {
      out.abandon();
    }
    EXPECT_EQ(fs.files["old.svg"], commit ? kNew : kOld);
    EXPECT_EQ(fs.files.size(), 1u);
    EXPECT_EQ(fs.open_handles, 0);
  }
}

// What a signal stopped takes a new name, and never an existing file's.
TEST(Output, AnUnfinishedResultTakesOnlyANewName) {
  FaultyFileSystem fs;
  fs.files["old.wav"] = kOld;
  for (const char* name : {"old.wav", "new.wav"}) {
    RunFiles run;
    Output out;
    ASSERT_FALSE(out.open(fs, name, run, {true, true}));
    write_new(out);
    EXPECT_FALSE(out.commit_unfinished());
    EXPECT_EQ(fs.open_handles, 0);
  }
  EXPECT_EQ(fs.files["old.wav"], kOld);
  EXPECT_EQ(fs.files["new.wav"], kNew);
  EXPECT_EQ(fs.files.size(), 2u);
}

// A standard stream that an output writes is one of the run's outputs.
TEST(Output, AClaimedStandardStreamIsAnotherOutput) {
  FaultyFileSystem fs;
  RunFiles run;
  ASSERT_EQ(run.add_standard_output(fs, 2, "standard error"), 0);
  OpenResult stream = fs.open_descriptor(2);
  ASSERT_TRUE(stream.file);
  const std::string* other = run.output_like(fs, stream.file->identity(), 2, {});
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(*other, "standard error");
}

// A file that cannot take the name leaves the old one, and no temporary file.
TEST(Output, AFailedReplacementLeavesTheOldFile) {
  FaultyFileSystem fs;
  fs.files["old.wav"] = kOld;
  fs.faults = {{".logtoevt-*", FaultAt::kRename, EACCES}};  // the new file's temporary name
  RunFiles run;
  Output out;
  ASSERT_FALSE(out.open(fs, "old.wav", run, {true, true}));
  write_new(out);
  const OutputProblem p = out.commit();
  EXPECT_EQ(p.refusal, OutputRefusal::kReplace);
  EXPECT_EQ(p.error, EACCES);
  EXPECT_EQ(fs.files["old.wav"], kOld);
  EXPECT_EQ(fs.files.size(), 1u);
}

// An input of the run, or an output already claimed by name before it
// exists, is refused whatever the force.
TEST(Output, TheRunsInputsAndOtherOutputsAreRefused) {
  FaultyFileSystem fs;
  fs.files["in.log"] = kOld;
  OpenResult input = fs.open("in.log", Access::kReadOnly, false);
  ASSERT_TRUE(input.file);
  RunFiles run;
  run.add_input(input.file->identity(), "in.log");
  run.add_output(fs, "report.jsonl");
  {
    Output out;
    const OutputProblem p = out.open(fs, "in.log", run, {true, false});
    EXPECT_EQ(p.refusal, OutputRefusal::kIsInput);
    EXPECT_EQ(p.other, "in.log");
  }
  {
    Output out;
    const OutputProblem p = out.open(fs, "report.jsonl", run, {true, false});
    EXPECT_EQ(p.refusal, OutputRefusal::kIsOutput);
    EXPECT_EQ(p.other, "report.jsonl");
  }
  EXPECT_EQ(fs.files.size(), 1u);
  EXPECT_EQ(fs.files["in.log"], kOld);
  input.file->close();
}

// Only the programs' own temporary names count as left by a run.
TEST(Output, TemporaryFileNames) {
  const std::pair<const char*, bool> cases[] = {
      {".logtoevt-q3ZxT0bA.tmp", true},   {".logtoevt-12345678.tmp", true},
      {".logtoevt-q3ZxT0b.tmp", false},   {".logtoevt-q3ZxT0bAA.tmp", false},
      {".logtoevt-q3Zx-0bA.tmp", false},  {"logtoevt-q3ZxT0bA.tmp", false},
      {".logtoevt-q3ZxT0bA.tmp~", false}, {"song.evt", false},
  };
  for (const auto& [name, temporary] : cases) EXPECT_EQ(is_temporary_file_name(name), temporary) << name;
}

// The temporary files that interrupted runs left in a folder are named the
// first time the run writes there, by whichever output comes first, and
// never the run's own.
TEST(Output, TemporaryFilesOfInterruptedRunsAreNamedOncePerRunAndKept) {
  FaultyFileSystem fs;  // no unnamed files: each output makes a named one
  fs.files["evt/.logtoevt-AbCdEfGh.tmp"] = kOld;
  fs.files["evt/.logtoevt-ZZZZZZZZ.tmp"] = kOld;
  fs.files["evt/sub/.logtoevt-AbCdEfGh.tmp"] = kOld;
  fs.files["evt/.logtoevt-short.tmp"] = kOld;
  RunFiles run;
  Output first;
  ASSERT_FALSE(first.open(fs, "evt/a.svg", run, {false, false}));
  EXPECT_EQ(first.stale_temporaries(),
            (std::vector<std::string>{"evt/.logtoevt-AbCdEfGh.tmp", "evt/.logtoevt-ZZZZZZZZ.tmp"}));
  RunFiles same_run = run;  // as each file of a batch copies it
  Output second;
  ASSERT_FALSE(second.open(fs, "evt/b.svg", same_run, {false, false}));
  EXPECT_TRUE(second.stale_temporaries().empty());  // the first's temporary file among them, unnamed
  Output elsewhere;
  ASSERT_FALSE(elsewhere.open(fs, "c.svg", same_run, {false, false}));
  EXPECT_TRUE(elsewhere.stale_temporaries().empty());
  first.abandon();
  second.abandon();
  elsewhere.abandon();
  RunFiles next_run;
  Output later;
  ASSERT_FALSE(later.open(fs, "evt/a.svg", next_run, {false, false}));
  EXPECT_EQ(later.stale_temporaries().size(), 2u);
  later.abandon();
  EXPECT_EQ(fs.files.size(), 4u);  // none removed
}

// The rule of one file under two names: device and inode; only regular
// files and pipes must differ, a device may be both ends.
TEST(Output, OnlyRegularFilesAndPipesMustDiffer) {
  FileIdentity file{7, 42, true};
  FileIdentity device{7, 42, false};
  FileIdentity pipe{7, 42, false};
  pipe.pipe = true;
  FileIdentity other{7, 43, true};
  EXPECT_TRUE(same_file(file, device));
  EXPECT_FALSE(same_file(file, other));
  EXPECT_FALSE(same_file(FileIdentity{}, FileIdentity{}));  // nothing known is no file
  EXPECT_TRUE(must_differ(file, file));
  EXPECT_TRUE(must_differ(pipe, pipe));
  EXPECT_FALSE(must_differ(device, device));
}

}  // namespace
}  // namespace logtoevt
