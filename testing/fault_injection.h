// A file system in memory whose operations fail on request, for the tests of
// the failure paths: errors that no real file on a test machine gives (a
// device error, a missing medium, a full directory) come from here, at the
// operation and after the number of bytes a test chooses. Tests only.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace logtoevt::testing {

// Where a fault strikes.
enum class FaultAt { kOpenReadWrite, kOpenWriteOnly, kOpenReadOnly, kCreate, kRead, kWrite, kClose, kRename };

struct Fault {
  std::string_view name;  // the file it strikes; "prefix*" strikes every name that starts so
  FaultAt at;
  int error;  // an errno; 0 at kWrite is a write that silently stores fewer bytes
  // For reads and writes: the bytes that pass before the fault.
  std::size_t after = 0;
  // Set when the fault strikes, as a signal handler sets its flag (with EINTR).
  std::atomic<bool>* raises = nullptr;
  // How often it strikes before it is spent; -1 for always.
  int times = -1;
};

class FaultyFileSystem final : public FileSystem {
 public:
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<Fault> faults;
  std::vector<std::string> missing_folders;  // names below these have no folder
  std::size_t read_block = 4096;             // the most one read returns, as a pipe would
  int open_handles = 0;                      // opened and not yet closed

  OpenResult open(const std::string& name, Access access, bool create,
                  std::uint32_t /*permissions*/ = kNewFilePermissions) override {
    std::lock_guard lock(mutex_);
    if (const Fault* f = fault(name, open_point(access, create))) return {nullptr, f->error};
    const bool exists = files.count(name) != 0;
    if (create && exists) return {nullptr, EEXIST};
    if (!create && !exists) return {nullptr, ENOENT};
    if (create) files[name];
    ++open_handles;
    return {std::make_unique<File>(*this, name, access), 0};
  }

  bool folder_of_exists(const std::string& name) override {
    for (const std::string& folder : missing_folders)
      if (name.rfind(folder + "/", 0) == 0) return false;
    return true;
  }

  int rename(const std::string& from, const std::string& to) override {
    std::lock_guard lock(mutex_);
    if (const Fault* f = fault(from, FaultAt::kRename)) return f->error;
    if (files.count(from) == 0) return ENOENT;
    files[to] = std::move(files[from]);
    files.erase(from);
    return 0;
  }

  int remove(const std::string& name) override {
    std::lock_guard lock(mutex_);
    return files.erase(name) == 1 ? 0 : ENOENT;
  }

  // The files whose names lie directly in `folder` ("." for those without one).
  int list_folder(const std::string& folder, std::vector<std::string>& names) override {
    std::lock_guard lock(mutex_);
    const std::string prefix = folder == "." ? "" : folder.ends_with('/') ? folder : folder + "/";
    for (const auto& entry : files) {
      const std::string& name = entry.first;
      if (name.starts_with(prefix) && name.find('/', prefix.size()) == std::string::npos)
        names.push_back(name.substr(prefix.size()));
    }
    return 0;
  }

 private:
  // A conversion reads on one thread and writes on another.
  std::mutex mutex_;

  class File final : public FileHandle {
   public:
    File(FaultyFileSystem& fs, std::string name, Access access) : fs_(fs), name_(std::move(name)), access_(access) {}

    IoResult read(std::span<std::uint8_t> into) override {
      std::lock_guard lock(fs_.mutex_);
      if (closed_ || access_ == Access::kWriteOnly) return {0, EBADF};
      const std::vector<std::uint8_t>& data = fs_.files[name_];
      std::size_t n = std::min({into.size(), fs_.read_block, data.size() - pos_});
      if (const Fault* f = fs_.fault(name_, FaultAt::kRead)) {
        if (pos_ >= f->after) return strike(*f);
        n = std::min(n, f->after - pos_);
      }
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos_), n, into.begin());
      pos_ += n;
      return {n, 0};
    }

    IoResult write(std::span<const std::uint8_t> bytes) override {
      std::lock_guard lock(fs_.mutex_);
      if (closed_ || access_ == Access::kReadOnly) return {0, EBADF};
      std::vector<std::uint8_t>& data = fs_.files[name_];
      std::size_t n = bytes.size();
      const Fault* f = fs_.fault(name_, FaultAt::kWrite);
      if (f != nullptr) n = std::min(n, f->after > pos_ ? f->after - pos_ : 0);
      data.resize(std::max(data.size(), pos_ + n));
      std::copy_n(bytes.begin(), n, data.begin() + static_cast<std::ptrdiff_t>(pos_));
      pos_ += n;
      if (n < bytes.size() && f != nullptr && f->error != 0) {
        if (f->raises != nullptr) f->raises->store(true);
        return {n, f->error};
      }
      return {n, 0};
    }

    int close() override {
      std::lock_guard lock(fs_.mutex_);
      if (closed_) return 0;
      closed_ = true;
      --fs_.open_handles;
      const Fault* f = fs_.fault(name_, FaultAt::kClose);
      return f != nullptr ? f->error : 0;
    }

    FileIdentity identity() override {
      std::lock_guard lock(fs_.mutex_);
      const auto it = fs_.files.find(name_);
      return {1, static_cast<std::uint64_t>(std::distance(fs_.files.begin(), it)) + 1, true};
    }

    int truncate(std::uint64_t size) override {
      std::lock_guard lock(fs_.mutex_);
      if (access_ == Access::kReadOnly) return EINVAL;
      fs_.files[name_].resize(static_cast<std::size_t>(size));
      return 0;
    }

    int rewind() override {
      pos_ = 0;
      return 0;
    }

   private:
    static IoResult strike(const Fault& f) {
      if (f.raises != nullptr) f.raises->store(true);
      return {0, f.error};
    }

    FaultyFileSystem& fs_;
    std::string name_;
    Access access_;
    std::size_t pos_ = 0;
    bool closed_ = false;
  };

  static FaultAt open_point(Access access, bool create) {
    if (create) return FaultAt::kCreate;
    if (access == Access::kReadWrite) return FaultAt::kOpenReadWrite;
    return access == Access::kWriteOnly ? FaultAt::kOpenWriteOnly : FaultAt::kOpenReadOnly;
  }

  // The fault that strikes `name` at `at` now, if any; counts it as struck.
  const Fault* fault(const std::string& name, FaultAt at) {
    for (Fault& f : faults) {
      if (f.at != at || f.times == 0 || !names(f.name, name)) continue;
      if (f.times > 0) --f.times;
      return &f;
    }
    return nullptr;
  }

  static bool names(std::string_view pattern, std::string_view name) {
    if (pattern.empty() || pattern.back() != '*') return pattern == name;
    pattern.remove_suffix(1);
    return name.substr(0, pattern.size()) == pattern;
  }
};

}  // namespace logtoevt::testing
