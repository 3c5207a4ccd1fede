#include "driver/file_errors.h"

#include <cerrno>

#include "state/failure.h"

namespace logtoevt {

namespace {

// How the errors of a POSIX file system map onto the report's messages.
//
//   errno                        operation      message
//   ---------------------------  -------------  -----------------------
//   ENOENT, ENOTDIR              open, create   Path not found
//   ELOOP                        open, create   Path not found
//   EROFS                        any            Permission denied   (write-protected)
//   EAGAIN, EBUSY, ETXTBSY       any            Permission denied   (lock or sharing)
//   ENOSPC, EDQUOT, EMLINK       create         Too many files      (no directory entry)
//   EMFILE, ENFILE               open, create   Too many files
//   ENOSPC, EDQUOT, EFBIG        write, close   Disk full
//   EIO                          any            Device I/O error
//   ENXIO, ENODEV, ENOMEDIUM     any            Disk not ready
//   EMEDIUMTYPE                  any            Disk-media error
//   ENAMETOOLONG, EILSEQ         open, create   Bad file name
//   anything else                any            Path/File access error
//
// A write that stores fewer bytes than given without an errno is "Disk
// full" too; the writer reports that itself.
struct ErrorRow {
  int error;
  bool when_naming;  // applies only while a name is resolved (open, create)
  bool when_creating_only;
  bool when_storing_only;  // write, close
  std::string_view message;
};

constexpr ErrorRow kErrorTable[] = {
    {ENOENT, true, false, false, messages::kPathNotFound},
    {ENOTDIR, true, false, false, messages::kPathNotFound},
    {ELOOP, true, false, false, messages::kPathNotFound},
    {EROFS, false, false, false, messages::kPermissionDenied},
    {EAGAIN, false, false, false, messages::kPermissionDenied},
    {EBUSY, false, false, false, messages::kPermissionDenied},
    {ETXTBSY, false, false, false, messages::kPermissionDenied},
    {ENOSPC, false, true, false, messages::kTooManyFiles},
    {EDQUOT, false, true, false, messages::kTooManyFiles},
    {EMLINK, false, true, false, messages::kTooManyFiles},
    {EMFILE, true, false, false, messages::kTooManyFiles},
    {ENFILE, true, false, false, messages::kTooManyFiles},
    {ENOSPC, false, false, true, messages::kDiskFull},
    {EDQUOT, false, false, true, messages::kDiskFull},
    {EFBIG, false, false, true, messages::kDiskFull},
    {EIO, false, false, false, messages::kDeviceIo},
    {ENXIO, false, false, false, messages::kDiskNotReady},
    {ENODEV, false, false, false, messages::kDiskNotReady},
    {ENOMEDIUM, false, false, false, messages::kDiskNotReady},
    {EMEDIUMTYPE, false, false, false, messages::kDiskMedia},
    {ENAMETOOLONG, true, false, false, messages::kBadFileName},
    {EILSEQ, true, false, false, messages::kBadFileName},
};

// True when the row's operation column covers op.
bool row_applies(const ErrorRow& row, FileOperation op) {
  const bool naming = op == FileOperation::kOpen || op == FileOperation::kCreate;
  const bool storing = op == FileOperation::kWrite || op == FileOperation::kClose;
  if (row.when_naming && !naming) return false;
  if (row.when_creating_only && op != FileOperation::kCreate) return false;
  if (row.when_storing_only && !storing) return false;
  return true;
}

}  // namespace

std::string_view failure_message_for(FileOperation op, int error) {
  for (const ErrorRow& row : kErrorTable)
    if (row.error == error && row_applies(row, op)) return row.message;
  return messages::kPathFileAccess;
}

Failure file_failure(FileOperation op, int error, FailureSite site, int number) {
  return Failure(failure_message_for(op, error), static_cast<std::uint32_t>(site) + static_cast<std::uint32_t>(number));
}

}  // namespace logtoevt
