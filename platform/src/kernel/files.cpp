#include "kernel/files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace orv::files {

int Open(const char* path, int flags, mode_t mode, unsigned kinds, struct stat* st) {
  int fd;
  do {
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
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace orv::files
