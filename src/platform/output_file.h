// The one rule for every file that the programs write: the event stream,
// the report, a picture, a sound, a listing.
//
// A name is resolved first (its links followed, /dev/stdout and /dev/fd/N
// taken as the descriptors they name) and refused when it is, by device
// and inode, an input of the run, another output of the run, or the
// standard stream another output already writes; an existing regular file
// only when forced; a link planted by another user in a sticky folder that
// everybody may write never, to the file or to a folder on its way. A regular file is written into a new file
// that takes the name only when the run succeeds, so that a failure leaves
// the old file as it was, and other names of the old file (hard links)
// keep the old content; a stream (a pipe, a terminal, a device) is written
// directly. Only where the folder takes no new file are the finished bytes
// copied into the old file in place, the one way left, which a kill during
// the copy can leave part old and part new.
//
// Use: Output out; if (const OutputProblem p = out.open(fs, name, run, {force}); p) fail;
// write through out.file(); then out.commit() on success, or out.abandon()
// (also what the destructor does) on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace logtoevt {

// The one test for two names being one file: the same device and inode.
bool same_file(const FileIdentity& a, const FileIdentity& b);

// Two files of one run that must not be the same: a regular file would be
// read while it is replaced, or hold two outputs in one; a pipe would be
// read by its own writer and never end. Devices and terminals are streams
// that may well be both (/dev/null twice).
bool must_differ(const FileIdentity& a, const FileIdentity& b);

// What the files of one run are, so that an output can be told apart from
// them. Copied per conversion: each adds its own input and output.
class RunFiles {
 public:
  // A file the run reads or writes: "-" is standard input (an input) or
  // standard output (an output). A name that leads nowhere yet is kept by
  // its folder and last part, so that an output not yet made is known too.
  void add_input(FileSystem& fs, const std::string& name);
  void add_output(FileSystem& fs, const std::string& name);
  // Outputs known only by where they would be made, their folder and last
  // part (or, for a name of a standard stream, as add_output does): enough
  // to refuse a file not made yet that is one of them, which is all that a
  // new file needs, and cheap for the thousands of outputs of a batch.
  void add_output_places(FileSystem& fs, const std::vector<std::string>& names);
  // An open file, by what it is.
  void add_input(const FileIdentity& identity, const std::string& name);
  void add_output(const std::optional<FileIdentity>& identity, int descriptor, const std::string& location,
                  const std::string& name);

  // A standard stream that an output of the run writes without opening it
  // by name (standard error for a report in words): 0, or the errno with
  // which it cannot be written (EBADF for one closed when the program
  // started, which would take the output unseen).
  int add_standard_output(FileSystem& fs, int descriptor, const std::string& name);

  // The name of the input that `identity` must differ from, or null.
  const std::string* input_like(const FileIdentity& identity) const;
  // The name of the output that a file must differ from, or null: by its
  // identity (when it exists), the standard descriptor it writes (or -1),
  // or for a file not made yet the name it is made under.
  const std::string* output_like(FileSystem& fs, const std::optional<FileIdentity>& identity, int descriptor,
                                 const std::string& target) const;

  // An input that is a pipe this process writes itself (its own standard
  // output or error, as /dev/stdout): reading it would wait for ever.
  static bool is_own_pipe(FileSystem& fs, const FileIdentity& input);

  // The temporary files that interrupted runs left in a folder (prefix ""
  // or ending in "/"), each as folder prefix and name, sorted: the first
  // time the run (this object and its copies, from any thread) makes a
  // named temporary file there, none after. A run that SIGKILL ended, or a crash, leaves its
  // named temporary file; whether its run is still alive (another process)
  // cannot be known, so it is named and never removed.
  std::vector<std::string> stale_temporaries(FileSystem& fs, const std::string& folder_prefix);

 private:
  struct Entry {
    std::string name;
    std::optional<FileIdentity> identity;
    int descriptor = -1;   // the standard stream it writes, or -1
    std::string location;  // folder identity and last part, for a file not made yet
  };
  std::vector<Entry> inputs_;
  std::vector<Entry> outputs_;
  // The folders looked into, shared by the copies of one run. Each is
  // looked into before the run makes a file there, so that no file of this
  // run is ever taken for one that a dead run left.
  struct FoldersSeen {
    std::mutex mutex;
    std::vector<std::string> folders;
  };
  std::shared_ptr<FoldersSeen> folders_seen_ = std::make_shared<FoldersSeen>();
};

// True for the name of a temporary file of the programs, as a folder
// lists it: ".logtoevt-XXXXXXXX.tmp".
bool is_temporary_file_name(const std::string& name);

// Why an output cannot be opened or put in place. `error` is the errno
// behind it where there is one.
enum class OutputRefusal {
  kNone,
  kEmptyName,
  kFolderMissing,   // a part of the folder is missing
  kOpen,            // the output refused (EACCES also for a planted link)
  kIsInput,         // the same file as an input of the run
  kIsOutput,        // the same file or standard stream as another output
  kExists,          // an existing regular file, not replaced unforced
  kTerminal,        // a terminal, and the data is binary
  kTemporary,       // the new file could not be made in the output's folder
  kSpareTemporary,  // nor in the temporary folder
  kSync,            // the new file could not reach the medium
  kReplace,         // the new file could not take the name
  kCopy,            // the new file could not be copied into the output
  kWrite,           // closing a stream written directly failed
};

struct OutputProblem {
  OutputRefusal refusal = OutputRefusal::kNone;
  int error = 0;
  std::string other;  // the input or output it is the same file as
  explicit operator bool() const { return refusal != OutputRefusal::kNone; }
};

struct OutputOptions {
  bool force = false;   // replace an existing regular file; binary data on a terminal
  bool binary = false;  // refused on a terminal unless forced
};

class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { abandon(); }

  // Opens `name` ("-" standard output) by the rule, and adds it to `run`
  // as one of its outputs.
  OutputProblem open(FileSystem& fs, const std::string& name, RunFiles& run, OutputOptions options);

  // Where the bytes go; valid from a successful open to commit or abandon.
  FileHandle& file() { return *file_; }
  bool is_open() const { return file_ != nullptr; }
  // Written into the output itself (a pipe, a terminal, a device, a
  // descriptor): what was written stays, whatever comes after.
  bool direct() const { return finish_ == Finish::kDirect; }
  // The name the bytes end under: a link's target.
  const std::string& target() const { return target_; }
  // An existing file is replaced (from a forced open on).
  bool replaces() const { return replaces_; }
  // The names besides this one that the file it replaces has (hard
  // links): they keep the old content.
  std::uint64_t other_names() const { return replaced_links_ > 1 ? replaced_links_ - 1 : 0; }
  // The folder takes no new file, so the bytes are copied into the old
  // file in place: the one replacement that a kill can leave mixed.
  bool copies_in_place() const { return finish_ == Finish::kCopyInPlace; }
  // The temporary files of interrupted runs that the open found in the
  // folders it writes in (see RunFiles::stale_temporaries).
  const std::vector<std::string>& stale_temporaries() const { return stale_temporaries_; }
  // Adds this output to another run's files too (open adds it to its own).
  void claim_in(RunFiles& run) const { run.add_output(identity_, descriptor_, location_, name_); }

  // Everything was written: what can still fail short of the name changing
  // hands is done (a file that replaces another reaches the medium, a copy
  // in place has its room taken), so that a run of several outputs puts
  // none in place when one of them cannot be. On failure it is abandoned.
  // Optional: commit does it when it was not done.
  OutputProblem prepare();
  // Everything was written: the bytes take the output's name, the file is
  // closed. A file that replaces another reaches the medium first.
  OutputProblem commit();
  // A run that a signal stopped, with what it wrote so far made whole (a
  // sound up to the stop, a report that says where it stopped): it takes
  // the name only where no file had it, so that an existing file keeps
  // what it held; a stream keeps what it took.
  OutputProblem commit_unfinished();
  // The run failed or stopped: the new file goes, the old one stays. A
  // stream keeps what it took.
  void abandon() noexcept;

 private:
  enum class Finish {
    kDirect,       // written into the output itself
    kLinkUnnamed,  // an unnamed file in the output's folder, given the name
    kRenameNamed,  // a temporary file in the output's folder, renamed over it
    kCopyInPlace,  // a temporary file copied into the output, which stays the same file
  };

  OutputProblem open_direct(std::unique_ptr<FileHandle> file, RunFiles& run, int descriptor, OutputOptions options);
  OutputProblem plan_replacement(const FileIdentity& old, RunFiles& run);
  int create_temporary(const std::string& prefix, std::uint32_t permissions, RunFiles& run);
  int reserve_in_output();
  int copy_into_output();
  int link_into_place();
  void forget_temporary();

  // The output as the run's files know it.
  std::string name_;
  std::optional<FileIdentity> identity_;
  int descriptor_ = -1;
  std::string location_;

  FileSystem* fs_ = nullptr;
  std::unique_ptr<FileHandle> file_;
  Finish finish_ = Finish::kDirect;
  std::string target_;                    // the name the bytes end under
  std::string temporary_;                 // a named temporary file, removed if the run fails
  int temporary_slot_ = -1;               // where a signal that ends the process finds it
  std::unique_ptr<FileHandle> in_place_;  // the old file, its room taken, for a copy in place
  bool prepared_ = false;
  bool replaces_ = false;             // an existing file is replaced
  std::uint64_t replaced_links_ = 0;  // the names of the file replaced
  std::vector<std::string> stale_temporaries_;
};

}  // namespace logtoevt
