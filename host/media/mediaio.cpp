// Reads and writes of the media filters that a stop can interrupt: each
// wait for a descriptor is a poll beside the process's stop pipe.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "mediainternal.h"
#include "videomedia.h"

namespace orv::media {

namespace {

// The stop pipe: readable while a stop is requested. Both ends are
// non-blocking, so that neither a request nor a reset ever waits.
struct StopPipe {
  int read = -1;
  std::atomic<int> write{-1};
  StopPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read = ends[0];
    write = ends[1];
  }
};

StopPipe& Stop() {
  static StopPipe pipe;
  return pipe;
}

// Made before main, so that a signal handler never finds it missing.
const bool g_stopMade = (Stop(), true);

// Waits until fd is ready for `events` or a stop is requested: true when the
// descriptor is ready (or has failed: the call that follows says how), false
// with errno ECANCELED on a stop.
bool AwaitDescriptor(int fd, short events) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {Stop().read, POLLIN, 0}};
    const int n = poll(fds, Stop().read >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;
    if (fds[0].revents) return true;
    if (fds[1].revents) {
      errno = ECANCELED;
      return false;
    }
  }
}

// How much a write may hand over now without waiting for the reader: for a
// pipe, what its free pages hold (each page but the first and the last of
// what is unread is full, and a write fills the last before it takes new
// ones); else, once poll said there is room, PIPE_BUF bytes, which a pipe or
// a socket takes whole.
size_t Room(int fd, bool pipe) {
  int capacity = 0, unread = 0;
  if (pipe && (capacity = fcntl(fd, F_GETPIPE_SZ)) > 0 && ioctl(fd, FIONREAD, &unread) == 0) {
    const long page = 4096, pages = capacity / page - (unread + page - 1) / page - 1;
    if (pages * page > PIPE_BUF) return size_t(pages * page);
  }
  return PIPE_BUF;
}

}  // namespace

void RequestIoStop() {
  (void)g_stopMade;
  const int fd = Stop().write.load();
  if (fd >= 0) {
    const char one = 1;
    (void)!write(fd, &one, 1);  // a full pipe is a stop requested already
  }
}

void ResetIoStop() {
  char drain[64];
  while (Stop().read >= 0 && read(Stop().read, drain, sizeof drain) > 0) {
  }
}

bool AwaitReadable(int fd) { return AwaitDescriptor(fd, POLLIN); }

int OpenForReading(const std::string& path) {
  // Not blocking on a FIFO without a writer: its reads wait in a poll instead.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

ssize_t ReadSome(int fd, void* buffer, size_t size) {
  for (;;) {
    if (!AwaitReadable(fd)) return -1;
    const ssize_t got = read(fd, buffer, size);
    if (got >= 0 || (errno != EINTR && errno != EAGAIN)) return got;
  }
}

int64_t SeekDescriptor(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : int64_t(at);
}

namespace {
int WritePacket(void* opaque, const uint8_t* buf, int size) {
  return WriteAll(*static_cast<int*>(opaque), buf, size_t(size)) ? size : AVERROR(errno ? errno : EIO);
}
#if LIBAVFORMAT_VERSION_MAJOR < 61
int WritePacketMutable(void* opaque, uint8_t* buf, int size) { return WritePacket(opaque, buf, size); }
#endif
}  // namespace

AVIOContext* DescriptorOutput(int* fd, bool seekable) {
  const int bufferSize = 1 << 16;
  unsigned char* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
#if LIBAVFORMAT_VERSION_MAJOR < 61
  const auto write = WritePacketMutable;
#else
  const auto write = WritePacket;
#endif
  AVIOContext* pb =
      buffer ? avio_alloc_context(buffer, bufferSize, 1, fd, nullptr, write, seekable ? SeekDescriptor : nullptr)
             : nullptr;
  if (!pb) av_free(buffer);
  return pb;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const BYTE* at = static_cast<const BYTE*>(data);
  struct stat st;
  // A file takes any write at once; anything else (a pipe, a terminal, a
  // socket) may wait for its reader, so each write waits for room first
  // and hands over no more than that room, and never blocks.
  const bool known = fstat(fd, &st) == 0;
  const bool mayWait = !known || !S_ISREG(st.st_mode);
  const bool pipe = known && S_ISFIFO(st.st_mode);
  while (size > 0) {
    if (mayWait && !AwaitDescriptor(fd, POLLOUT)) return false;
    const ssize_t w = write(fd, at, mayWait ? std::min(size, Room(fd, pipe)) : size);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
    at += w;
    size -= size_t(w);
  }
  return true;
}

}  // namespace orv::media
