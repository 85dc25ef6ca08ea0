// Files by name: MoveFileExW and DeleteFileW.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "kernel/utf.h"
#include "native/winkernel.h"

namespace {

// Folds errno values into a few last-error codes, for both functions below. EXDEV, a rename across
// file systems, comes out as ERROR_ACCESS_DENIED, like EISDIR; an errno not listed, such as
// ENOSPC, becomes ERROR_INVALID_PARAMETER.
DWORD ErrorOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EEXIST:
    case ENOTEMPTY:
      return ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EXDEV:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  if (!existing || !target || !*existing || !*target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // MOVEFILE_REPLACE_EXISTING is the only flag looked at. Nothing here copies data, so a move to
  // another file system fails whatever the flags.
  const std::string from = orv::utf::ToUtf8(existing), to = orv::utf::ToUtf8(target);
  // Replacing: one atomic rename; otherwise a rename that refuses an existing target.
  const int rc = (flags & MOVEFILE_REPLACE_EXISTING) ? rename(from.c_str(), to.c_str())
                                                     : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                                                                 RENAME_NOREPLACE);
  if (rc != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // unlink removes the name only: descriptors already open keep the content, and a symbolic link
  // goes rather than its target.
  if (unlink(orv::utf::ToUtf8(path).c_str()) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  return TRUE;
}
