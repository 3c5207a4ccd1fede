#include "program/file_errors.h"

#include <cerrno>

#include "failures/failure.h"

namespace logtoevt {

namespace {

// Operations as bits, so that a row can name several.
enum : unsigned {
  kOpenBit = 1u << static_cast<unsigned>(FileOperation::kOpen),
  kCreateBit = 1u << static_cast<unsigned>(FileOperation::kCreate),
  kReadBit = 1u << static_cast<unsigned>(FileOperation::kRead),
  kWriteBit = 1u << static_cast<unsigned>(FileOperation::kWrite),
  kCloseBit = 1u << static_cast<unsigned>(FileOperation::kClose),
  kNaming = kOpenBit | kCreateBit,   // a name is resolved
  kStoring = kWriteBit | kCloseBit,  // bytes reach the medium (close may store the last ones)
  kAny = kNaming | kReadBit | kStoring,
};

struct ErrorRow {
  int error;
  unsigned operations;
  std::string_view message;
};

// How the failures of the file system map onto the report's messages.
//
// Checked before the file system is asked (open_data_file):
//   empty name                                           Bad file name or number
//   "*", "?", a control character or NUL in the name     Bad file name
//   a folder of the name missing, or not a folder        Path not found
//
// errno                      operation      message
// -------------------------  -------------  -------------------------------------------------
// ENOENT, ENOTDIR            open, create   Path not found     (a folder of the name missing)
// EROFS                      any            Permission denied  (write-protected medium)
// ETXTBSY, EBUSY, EAGAIN     any            Permission denied  (lock or sharing conflict)
// ENOSPC, EDQUOT             create         Too many files     (no room for a directory entry)
// ENOSPC, EDQUOT, EFBIG      write, close   Disk full          (fewer bytes stored than given)
// EIO                        any            Device I/O error
// ENXIO, ENODEV, ENOMEDIUM   any            Disk not ready     (device not there or not ready)
// EMEDIUMTYPE                any            Disk-media error   (medium not recognised)
// ENAMETOOLONG, EILSEQ       open, create   Bad file name      (a name the file system forbids)
// anything else              any            Path/File access error
//
// A write that stores fewer bytes than given without an errno is "Disk
// full" as well. An existing file that refuses read-write access is opened
// write-only, then read-only; only when all three are refused does the open
// fail, with the read-write refusal's row (EACCES, EPERM and EISDIR, a
// folder, give "Path/File access error"). A file opened read-only refuses
// every write with the errno its write access was refused with.
// clang-format off
constexpr ErrorRow kErrorTable[] = {
    {ENOENT,       kNaming,    messages::kPathNotFound},
    {ENOTDIR,      kNaming,    messages::kPathNotFound},
    {EROFS,        kAny,       messages::kPermissionDenied},
    {ETXTBSY,      kAny,       messages::kPermissionDenied},
    {EBUSY,        kAny,       messages::kPermissionDenied},
    {EAGAIN,       kAny,       messages::kPermissionDenied},
    {ENOSPC,       kCreateBit, messages::kTooManyFiles},
    {EDQUOT,       kCreateBit, messages::kTooManyFiles},
    {ENOSPC,       kStoring,   messages::kDiskFull},
    {EDQUOT,       kStoring,   messages::kDiskFull},
    {EFBIG,        kStoring,   messages::kDiskFull},
    {EIO,          kAny,       messages::kDeviceIo},
    {ENXIO,        kAny,       messages::kDiskNotReady},
    {ENODEV,       kAny,       messages::kDiskNotReady},
    {ENOMEDIUM,    kAny,       messages::kDiskNotReady},
    {EMEDIUMTYPE,  kAny,       messages::kDiskMedia},
    {ENAMETOOLONG, kNaming,    messages::kBadFileName},
    {EILSEQ,       kNaming,    messages::kBadFileName},
};
// clang-format on

}  // namespace

std::string_view failure_message_for(FileOperation op, int error) {
  const unsigned bit = 1u << static_cast<unsigned>(op);
  for (const ErrorRow& row : kErrorTable)
    if (row.error == error && (row.operations & bit) != 0) return row.message;
  return messages::kPathFileAccess;
}

Failure file_failure(FileOperation op, int error, FailureSite site, int number) {
  return Failure(failure_message_for(op, error), address_at(site, number), error);
}

}  // namespace logtoevt
