// Opening files by path for the file functions of the layer: never blocking
// on a FIFO or a device, and keeping only the kinds of file the caller takes.
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace orv::files {

// Kinds of file that Open keeps.
enum Kinds : unsigned {
  kRegular = 1,
  kCharDevice = 2,  // terminals, /dev/null, /dev/stderr
  kFifo = 4,        // only when the open did not have to wait for a peer
};

// What Open returns for a file of a kind the caller does not take (a
// directory, a FIFO, a device, a socket); -1 is a failed open with errno set.
constexpr int kWrongKind = -2;

// Opens path with O_NONBLOCK (and O_CLOEXEC, O_NOCTTY) added to flags, checks
// the kind of file with fstat and, when it is one of `kinds`, clears
// O_NONBLOCK again and returns the descriptor; *st (if given) is its fstat.
// flags must not hold O_TRUNC: a caller truncates once the check has passed.
int Open(const char* path, int flags, mode_t mode, unsigned kinds, struct stat* st = nullptr);

inline int OpenRegular(const char* path, int flags, mode_t mode = 0, struct stat* st = nullptr) {
  return Open(path, flags, mode, kRegular, st);
}

// Writes all of data, going on after interruptions and short writes.
bool WriteAll(int fd, const void* data, size_t size);

// For the layer's functions that hand out a file name: copies as much of
// name as fits into buffer, null-terminated when size is above 0, and
// returns the length of the whole name.
inline unsigned long CopyName(const std::string& name, char* buffer, unsigned long size) {
  if (buffer && size > 0) {
    const size_t n = name.size() < size ? name.size() : size - 1;
    name.copy(buffer, n);
    buffer[n] = '\0';
  }
  return (unsigned long)name.size();
}

// The folder that holds path: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path);

// Makes data the whole new content of path, or leaves path as it was: writes
// a new file beside it (".NAME.<16 random hex digits>.tmp", created with
// O_EXCL and O_NOFOLLOW, so never an existing file or a planted link),
// flushes it, renames it over path and flushes the folder. The new file has
// `mode` exactly when `exact`, else `mode` less the umask, as a new file
// gets. False with errno set on failure (the temporary file is removed);
// *st (if given) is the new file's state.
bool ReplaceFile(const std::string& path, const void* data, size_t size, mode_t mode, bool exact,
                 struct stat* st = nullptr);

}  // namespace orv::files
