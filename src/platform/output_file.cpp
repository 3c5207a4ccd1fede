#include "platform/output_file.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <string_view>

#include "platform/signals.h"

namespace logtoevt {

namespace {

constexpr std::string_view kTemporaryPrefix = ".logtoevt-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryLetters = 8;
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTemporaryAttempts = 100;
constexpr std::size_t kCopyBlock = std::size_t{64} * 1024;
// A temporary file in the shared temporary folder is the user's alone.
constexpr std::uint32_t kPrivatePermissions = 0600;

// A name in `folder_prefix` ("" or ending in "/") that no file has yet,
// such as "songs/.logtoevt-q3ZxT0bA.tmp".
std::string temporary_name(const std::string& folder_prefix, std::mt19937_64& random) {
  std::string name = folder_prefix + std::string(kTemporaryPrefix);
  for (std::size_t i = 0; i < kTemporaryLetters; ++i) name += kLetters[random() % kLetters.size()];
  name += kTemporarySuffix;
  return name;
}

// The folder part of a name with its slash, "" for a name without one.
std::string folder_prefix_of(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Where a file not made yet will be: its folder, by identity, and its last
// part, so that two names of one place are known as one ("a" and "./a").
// `folder` is what look_up found for folder_of(target).
std::string location_in(const std::optional<NamedFile>& folder, const std::string& target) {
  const std::size_t slash = target.find_last_of('/');
  const std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
  if (!folder) return target;
  return std::to_string(folder->identity.device) + ":" + std::to_string(folder->identity.inode) + "/" + last;
}

std::string location_of(FileSystem& fs, const std::string& target) {
  return location_in(fs.look_up(folder_of(target)), target);
}

// The standard descriptor a name writes or reads, or -1: "-" is `standard`.
int descriptor_of(FileSystem& fs, const std::string& name, int standard) {
  if (name == kStandardStream) return standard;
  return fs.resolve(name).descriptor;
}

// What a name is, without opening it for writing: descriptor `fd`'s file
// (the one the name stands for, -1 for none), or what the name leads to;
// nothing for a name that leads nowhere.
std::optional<FileIdentity> identity_of_descriptor_or(FileSystem& fs, const std::string& name, int fd) {
  if (fd >= 0) {
    OpenResult opened = fs.open_descriptor(fd);
    if (!opened.file) return std::nullopt;
    return opened.file->identity();
  }
  if (const std::optional<NamedFile> found = fs.look_up(name)) return found->identity;
  return std::nullopt;
}

// The same for a name not yet resolved; `standard` is the descriptor of "-".
std::optional<FileIdentity> identity_of(FileSystem& fs, const std::string& name, int standard) {
  return identity_of_descriptor_or(fs, name, descriptor_of(fs, name, standard));
}

// A file that replaces another takes over its owner and group where the
// process may give them (the group alone is often allowed), then its mode;
// set-user-ID and set-group-ID only with the owner and the group they
// stood for, or the new file would run as whoever replaced it.
void keep_owner_and_mode(FileHandle& file, const FileIdentity& old) {
  if (file.set_owner(old.owner, old.group) != 0) file.set_owner(static_cast<std::uint32_t>(-1), old.group);
  const FileIdentity now = file.identity();
  std::uint32_t permissions = old.permissions;
  if (now.owner != old.owner) permissions &= ~std::uint32_t{04000};
  if (now.group != old.group) permissions &= ~std::uint32_t{02000};
  file.set_permissions(permissions);
}

// True for the errors with which a folder refuses a new file.
bool folder_refuses(int error) { return error == EACCES || error == EPERM; }

OutputProblem problem(OutputRefusal refusal, int error = 0, std::string other = {}) {
  return {refusal, error, std::move(other)};
}

}  // namespace

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.inode != 0 && a.device == b.device && a.inode == b.inode;
}

bool must_differ(const FileIdentity& a, const FileIdentity& b) { return same_file(a, b) && (a.regular || a.pipe); }

bool is_temporary_file_name(const std::string& name) {
  const std::string_view n = name;
  if (n.size() != kTemporaryPrefix.size() + kTemporaryLetters + kTemporarySuffix.size()) return false;
  if (!n.starts_with(kTemporaryPrefix) || !n.ends_with(kTemporarySuffix)) return false;
  const std::string_view letters = n.substr(kTemporaryPrefix.size(), kTemporaryLetters);
  return letters.find_first_not_of(kLetters) == std::string_view::npos;
}

void RunFiles::add_input(FileSystem& fs, const std::string& name) {
  inputs_.push_back({name, identity_of(fs, name, 0), -1, {}});
}

void RunFiles::add_input(const FileIdentity& identity, const std::string& name) {
  inputs_.push_back({name, identity, -1, {}});
}

void RunFiles::add_output(FileSystem& fs, const std::string& name) {
  // resolved once: a batch adds thousands of outputs
  const ResolvedName resolved = name == kStandardStream ? ResolvedName{name, 1, 0} : fs.resolve(name);
  const int fd = resolved.descriptor;
  const std::string location = fd >= 0 ? std::string() : location_of(fs, resolved.path);
  add_output(identity_of_descriptor_or(fs, name, fd), fd, location, name);
}

void RunFiles::add_output_places(FileSystem& fs, const std::vector<std::string>& names) {
  std::string folder_name;
  std::optional<NamedFile> folder;
  bool looked_up = false;
  for (const std::string& name : names) {
    const ResolvedName resolved = name == kStandardStream ? ResolvedName{name, 1, 0} : fs.resolve(name);
    if (resolved.descriptor >= 0) {
      add_output(fs, name);
      continue;
    }
    // the outputs of a batch share one folder: looked up once
    if (!looked_up || folder_of(resolved.path) != folder_name) {
      folder_name = folder_of(resolved.path);
      folder = fs.look_up(folder_name);
      looked_up = true;
    }
    add_output(std::nullopt, -1, location_in(folder, resolved.path), name);
  }
}

void RunFiles::add_output(const std::optional<FileIdentity>& identity, int descriptor, const std::string& location,
                          const std::string& name) {
  outputs_.push_back({name, identity, descriptor, location});
}

int RunFiles::add_standard_output(FileSystem& fs, int descriptor, const std::string& name) {
  OpenResult stream = fs.open_descriptor(descriptor);
  if (!stream.file) return stream.error;
  add_output(stream.file->identity(), descriptor, {}, name);
  return 0;
}

const std::string* RunFiles::input_like(const FileIdentity& identity) const {
  for (const Entry& input : inputs_)
    if (input.identity && must_differ(*input.identity, identity)) return &input.name;
  return nullptr;
}

const std::string* RunFiles::output_like(FileSystem& fs, const std::optional<FileIdentity>& identity, int descriptor,
                                         const std::string& target) const {
  const std::string location = target.empty() ? std::string() : location_of(fs, target);
  for (const Entry& output : outputs_) {
    if (descriptor >= 0 && output.descriptor == descriptor) return &output.name;
    if (identity && output.identity && must_differ(*output.identity, *identity)) return &output.name;
    if (!location.empty() && output.location == location) return &output.name;
  }
  return nullptr;
}

std::vector<std::string> RunFiles::stale_temporaries(FileSystem& fs, const std::string& folder_prefix) {
  const std::string folder = folder_prefix.empty() ? "." : folder_prefix;
  const std::optional<NamedFile> found = fs.look_up(folder);
  const std::string key =
      found ? std::to_string(found->identity.device) + ":" + std::to_string(found->identity.inode) : folder;
  std::vector<std::string> stale;
  const std::lock_guard lock(folders_seen_->mutex);
  std::vector<std::string>& seen = folders_seen_->folders;
  if (std::find(seen.begin(), seen.end(), key) != seen.end()) return stale;
  seen.push_back(key);
  std::vector<std::string> names;
  fs.list_folder(folder, names);  // a folder that cannot be listed names none
  for (const std::string& name : names)
    if (is_temporary_file_name(name)) stale.push_back(folder_prefix + name);
  std::sort(stale.begin(), stale.end());
  return stale;
}

bool RunFiles::is_own_pipe(FileSystem& fs, const FileIdentity& input) {
  if (!input.pipe) return false;
  for (const int fd : {1, 2}) {
    OpenResult own = fs.open_descriptor(fd);
    if (own.file && same_file(own.file->identity(), input)) return true;
  }
  return false;
}

OutputProblem Output::open(FileSystem& fs, const std::string& name, RunFiles& run, OutputOptions options) {
  fs_ = &fs;
  name_ = name;
  if (name.empty()) return problem(OutputRefusal::kEmptyName);
  if (name == kStandardStream) {
    OpenResult out = fs.open_descriptor(1);
    if (!out.file) return problem(OutputRefusal::kOpen, out.error);
    return open_direct(std::move(out.file), run, 1, options);
  }
  if (!fs.folder_of_exists(name)) return problem(OutputRefusal::kFolderMissing, ENOENT);
  const ResolvedName resolved = fs.resolve(name);
  if (resolved.error != 0) return problem(OutputRefusal::kOpen, resolved.error);
  if (resolved.descriptor >= 0) {
    OpenResult out = fs.open_descriptor(resolved.descriptor);
    if (!out.file) return problem(OutputRefusal::kOpen, out.error);
    return open_direct(std::move(out.file), run, resolved.descriptor, options);
  }
  // an existing output must be writable: opening it for writing, without
  // emptying it, proves that and tells what kind it is
  OpenResult existing = fs.open(resolved.path, Access::kWriteOnly, false);
  if (existing.file) {
    const FileIdentity id = existing.file->identity();
    if (!id.regular) return open_direct(std::move(existing.file), run, -1, options);
    existing.file->close();  // opened for the checks only, nothing written
    if (const std::string* input = run.input_like(id)) return problem(OutputRefusal::kIsInput, 0, *input);
    if (const std::string* output = run.output_like(fs, id, -1, {}))
      return problem(OutputRefusal::kIsOutput, 0, *output);
    if (!options.force) return problem(OutputRefusal::kExists, EEXIST);
    target_ = resolved.path;
    if (OutputProblem p = plan_replacement(id, run); p) return p;
    identity_ = id;
    location_ = location_of(fs, target_);
    claim_in(run);
    return {};
  }
  if (existing.error != ENOENT) return problem(OutputRefusal::kOpen, existing.error);
  if (!fs.folder_of_exists(resolved.path))  // a link into a folder that is not there
    return problem(OutputRefusal::kFolderMissing, ENOENT);
  if (const std::string* output = run.output_like(fs, std::nullopt, -1, resolved.path))
    return problem(OutputRefusal::kIsOutput, 0, *output);
  target_ = resolved.path;
  if (const int e = create_temporary(folder_prefix_of(target_), kNewFilePermissions, run); e != 0)
    return problem(OutputRefusal::kTemporary, e);
  location_ = location_of(fs, target_);
  claim_in(run);
  return {};
}

// A stream is written directly; binary data goes to a terminal only when
// forced.
OutputProblem Output::open_direct(std::unique_ptr<FileHandle> file, RunFiles& run, int descriptor,
                                  OutputOptions options) {
  const FileIdentity id = file->identity();
  if (const std::string* input = run.input_like(id)) return problem(OutputRefusal::kIsInput, 0, *input);
  if (const std::string* output = run.output_like(*fs_, id, descriptor, {}))
    return problem(OutputRefusal::kIsOutput, 0, *output);
  if (options.binary && !options.force && file->is_terminal()) return problem(OutputRefusal::kTerminal);
  file_ = std::move(file);
  finish_ = Finish::kDirect;
  identity_ = id;
  descriptor_ = descriptor;
  claim_in(run);
  return {};
}

// Creates the file that the bytes go to before they take the output's
// name, in the folder of the target (prefix "" or ending in "/"): unnamed
// where the file system can, so that nothing can be left behind, else a
// named file of the final mode that a signal's handler removes. Only
// there can SIGKILL leave a file behind, so only there are the named files
// that earlier runs left noted first (a folder's listing costs a few
// milliseconds per 10,000 names). 0 or the errno that refused it.
int Output::create_temporary(const std::string& prefix, std::uint32_t permissions, RunFiles& run) {
  OpenResult unnamed = fs_->create_unnamed(prefix.empty() ? "." : prefix, permissions);
  if (unnamed.file) {
    file_ = std::move(unnamed.file);
    finish_ = Finish::kLinkUnnamed;
    return 0;
  }
  if (unnamed.error == EACCES || unnamed.error == EPERM || unnamed.error == EROFS) return unnamed.error;
  for (std::string& stale : run.stale_temporaries(*fs_, prefix)) stale_temporaries_.push_back(std::move(stale));
  install_ending_handlers();  // a signal that ends the run removes the named file
  std::mt19937_64 random(std::random_device{}());
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryAttempts && error == EEXIST; ++attempt) {
    std::string name = temporary_name(prefix, random);
    OpenResult created = fs_->open(name, Access::kReadWrite, true, permissions);
    if (created.file) {
      temporary_slot_ = remember_temporary_file(name);
      file_ = std::move(created.file);
      temporary_ = std::move(name);
      finish_ = Finish::kRenameNamed;
      return 0;
    }
    error = created.error;
  }
  return error;
}

// An existing regular file, replaced by a file that takes its name, so
// that an interruption at any moment leaves the old file or the new one;
// the old file's other names (hard links) keep what it held. Only where
// its folder takes no new file are the finished bytes copied into it,
// made in the temporary folder.
OutputProblem Output::plan_replacement(const FileIdentity& old, RunFiles& run) {
  replaces_ = true;
  replaced_links_ = old.links;
  const int e = create_temporary(folder_prefix_of(target_), old.permissions & 0777, run);
  if (e == 0) {
    keep_owner_and_mode(*file_, old);
    return {};
  }
  if (!folder_refuses(e)) return problem(OutputRefusal::kTemporary, e);
  if (const int spare = create_temporary(fs_->temporary_folder() + "/", kPrivatePermissions, run); spare != 0)
    return problem(OutputRefusal::kSpareTemporary, spare);
  finish_ = Finish::kCopyInPlace;
  return {};
}

// The old file opened for the copy in place, with room taken for all the
// finished bytes where the file system can, so that a full medium leaves
// the old bytes, before any output of the run takes its name. 0 or errno.
int Output::reserve_in_output() {
  OpenResult opened = fs_->open(target_, Access::kWriteOnly, false);
  if (!opened.file) return opened.error;
  if (const int e = opened.file->reserve(file_->identity().size); e != 0 && e != EOPNOTSUPP) {
    opened.file->close();
    return e;
  }
  in_place_ = std::move(opened.file);
  return 0;
}

// The finished bytes, read back from the temporary file, replace the
// output's in place, in the room that prepare took; the signals that could
// end the program wait until the copy is whole. 0 or errno.
int Output::copy_into_output() {
  const SignalsHeld held;
  FileHandle& finished = *file_;
  const std::uint64_t size = finished.identity().size;
  if (const int e = finished.rewind(); e != 0) return e;
  FileHandle& out = *in_place_;
  std::vector<std::uint8_t> block(kCopyBlock);
  int error = 0;
  for (std::uint64_t copied = 0; copied < size && error == 0;) {
    const IoResult r = finished.read(block);
    if (r.error == EINTR) continue;  // the run is complete: a late signal does not stop the copy
    if (r.error != 0 || r.count == 0) {
      error = r.error != 0 ? r.error : EIO;
      break;
    }
    std::span<const std::uint8_t> bytes(block.data(), r.count);
    while (!bytes.empty()) {
      const IoResult w = out.write(bytes);
      bytes = bytes.subspan(w.count);
      if (w.error == EINTR) continue;
      if (w.error != 0 || w.count == 0) {
        error = w.error != 0 ? w.error : ENOSPC;
        break;
      }
    }
    copied += r.count;
  }
  if (error == 0) error = out.truncate(size);
  if (error == 0) error = out.sync();
  const int closed = out.close();
  in_place_.reset();
  return error != 0 ? error : closed;
}

// Gives the finished unnamed file the output's name. An existing output is
// replaced in one rename from a name of the folder that lives only between
// two system calls, with the signals that could end the process held back.
int Output::link_into_place() {
  if (!replaces_) return file_->link_as(target_);
  const SignalsHeld held;
  install_ending_handlers();  // a signal that ends the run removes the named file
  std::mt19937_64 random(std::random_device{}());
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryAttempts && error == EEXIST; ++attempt) {
    const std::string name = temporary_name(folder_prefix_of(target_), random);
    error = file_->link_as(name);
    if (error != 0) continue;
    error = fs_->rename(name, target_);
    if (error != 0) fs_->remove(name);
    break;
  }
  return error;
}

// A file that replaces another reaches the medium first, so that a crash
// cannot leave an empty file where a good old one was; a new name loses
// nothing and is not made to wait.
OutputProblem Output::prepare() {
  if (!file_ || prepared_) return {};
  OutputProblem result;
  if (replaces_ && finish_ != Finish::kCopyInPlace) {
    if (const int e = file_->sync(); e != 0) result = problem(OutputRefusal::kSync, e);
  }
  // a file that could not be closed may not hold all that was written
  if (!result && finish_ == Finish::kRenameNamed) {
    if (const int e = file_->close(); e != 0) result = problem(OutputRefusal::kWrite, e);
  }
  if (!result && finish_ == Finish::kCopyInPlace) {
    if (const int e = reserve_in_output(); e != 0) result = problem(OutputRefusal::kCopy, e);
  }
  if (result) {
    abandon();
    return result;
  }
  prepared_ = true;
  return {};
}

OutputProblem Output::commit() {
  if (!file_) return {};
  if (OutputProblem p = prepare(); p) return p;
  OutputProblem result;
  switch (finish_) {
    case Finish::kDirect:
      break;
    case Finish::kLinkUnnamed:
      if (const int e = link_into_place(); e != 0) result = problem(OutputRefusal::kReplace, e);
      break;
    case Finish::kRenameNamed:
      if (const int e = fs_->rename(temporary_, target_); e != 0) {
        result = problem(OutputRefusal::kReplace, e);
        break;
      }
      forget_temporary_file(temporary_slot_);
      temporary_slot_ = -1;
      temporary_.clear();
      break;
    case Finish::kCopyInPlace:
      if (const int e = copy_into_output(); e != 0) result = problem(OutputRefusal::kCopy, e);
      break;
  }
  if (result) {
    abandon();
    return result;
  }
  if (const int e = file_->close(); e != 0) result = problem(OutputRefusal::kWrite, e);
  file_.reset();
  forget_temporary();  // copied: the temporary file has done its work
  return result;
}

OutputProblem Output::commit_unfinished() {
  if (replaces_) {
    abandon();
    return {};
  }
  return commit();
}

void Output::abandon() noexcept {
  prepared_ = false;
  if (in_place_) {
    in_place_->close();
    in_place_.reset();
  }
  if (file_) {
    file_->close();
    file_.reset();
  }
  forget_temporary();
}

void Output::forget_temporary() {
  if (temporary_.empty()) return;
  fs_->remove(temporary_);
  forget_temporary_file(temporary_slot_);
  temporary_slot_ = -1;
  temporary_.clear();
}

}  // namespace logtoevt
