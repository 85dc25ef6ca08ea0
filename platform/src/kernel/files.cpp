/*
 * Opens files without hanging on special ones, and replaces a file's content as a whole.
 * ReplaceFile has CreateBeside make a temporary file, fills it through WriteAll, flushes and
 * closes it, renames it over the path, then flushes the folder named by FolderOf. Errors travel in
 * errno, so cleanup that could overwrite it is preceded by a saved copy.
 */
#include "kernel/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

namespace orv::files {

int Open(const char* path, int flags, mode_t mode, unsigned kinds, struct stat* st) {
  int fd;
  do {
    // O_TRUNC is masked out because truncation would happen before fstat could reject the file.
    // O_NONBLOCK lets a FIFO open for reading return at once when no writer exists.
    fd = open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A FIFO opened for writing without a reader, a socket, a device that is not there.
    return errno == ENXIO ? kWrongKind : -1;
  }
  struct stat own;
  if (!st) st = &own;
  if (fstat(fd, st) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  bool wanted = (S_ISREG(st->st_mode) && (kinds & kRegular)) ||
                (S_ISCHR(st->st_mode) && (kinds & kCharDevice)) || (S_ISFIFO(st->st_mode) && (kinds & kFifo));
  int status = fcntl(fd, F_GETFL);
  // An unwanted kind skips F_SETFL and is reported as kWrongKind. A caller that asked for
  // O_NONBLOCK itself keeps it.
  if (!wanted || status < 0 || (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) {
    close(fd);
    if (wanted) return -1;
    return kWrongKind;
  }
  return fd;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, since retrying could loop forever.
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// A new file of our own beside path; -1 with errno set.
int CreateBeside(const std::string& path, mode_t mode, std::string* name) {
  const size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 200) base.resize(200);  // room for the tag within a name's 255 bytes
  // Keeps the trailing slash and stays empty for a bare name. Sharing the folder lets the later
  // rename stay on one file system.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; attempt++) {
    unsigned char random[8];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return -1;
    char tag[17];
    // Byte i fills tag[2i] and tag[2i + 1]; the last, i = 7, puts its null at tag[16], the final
    // element.
    for (size_t i = 0; i < sizeof random; i++) snprintf(tag + 2 * i, 3, "%02x", random[i]);
    *name = folder + "." + base + "." + tag + ".tmp";
    int fd;
    do {
      fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool ReplaceFile(const std::string& path, const void* data, size_t size, mode_t mode, bool exact,
                 struct stat* st) {
  std::string temp;
  // With exact, the file starts as 0600, so no other user can open it before fchmod sets the final
  // mode.
  const int fd = CreateBeside(path, exact ? 0600 : mode, &temp);
  if (fd < 0) return false;
  // The flush must precede the rename, or a crash could leave path naming content that never
  // reached the disk.
  bool ok = WriteAll(fd, data, size) && (!exact || fchmod(fd, mode & 0777) == 0) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = error;
    return false;
  }
  // The new content is in place; flushing the folder only makes the rename durable.
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return !st || stat(path.c_str(), st) == 0;
}

}  // namespace orv::files
