// IStream on files (SHCreateStreamOnFileW) and on global memory (CreateStreamOnHGlobal).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "kernel/files.h"
#include "kernel/utf.h"
#include "native/winkernel.h"
#include "native/winole.h"

namespace {

// Private interface identifier: lets GetHGlobalFromStream recognise our memory streams.
DEFINE_GUID(IID_OrvHGlobalStream, 0x5D1E63A4, 0x8C7B, 0x4F0E, 0x9A, 0x51, 0x2B, 0x6F, 0x3C, 0x70, 0x11, 0xE2);

constexpr HRESULT kFileNotFound = HRESULT_FROM_WIN32(2);
constexpr HRESULT kPathNotFound = HRESULT_FROM_WIN32(3);
constexpr HRESULT kAccessDenied = HRESULT_FROM_WIN32(5);
constexpr HRESULT kSharingViolation = HRESULT_FROM_WIN32(32);
constexpr HRESULT kFileExists = HRESULT_FROM_WIN32(80);

// Largest position or size a stream accepts (the native file offset is signed 64-bit).
constexpr ULONGLONG kMaxOffset = ULONGLONG(INT64_MAX);

// Shifts the Unix epoch to 1601 by adding 11644473600 seconds, then counts in 100 ns units, so a
// zero timespec gives 116444736000000000. The result is split into two 32-bit halves.
FILETIME ToFileTime(const struct timespec& ts) {
  // 100 ns intervals since 1601-01-01 (UTC).
  const ULONGLONG v = (ULONGLONG(ts.tv_sec) + 11644473600ull) * 10000000ull + ULONGLONG(ts.tv_nsec) / 100;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(v);
  ft.dwHighDateTime = DWORD(v >> 32);
  return ft;
}

// The position a seek moves to; `before` is the stream kind's answer to a seek before the start.
HRESULT SeekTarget(ULONGLONG pos, ULONGLONG size, LARGE_INTEGER move, DWORD origin, HRESULT before,
                   ULONGLONG* out) {
  // The origin supplies a non-negative base and the move is a signed offset from it. With size
  // 100, a move of -20 from STREAM_SEEK_END gives 80. With pos 10, a move of -15 from
  // STREAM_SEEK_CUR gives -5, which returns `before`. *out is written only on success, so callers
  // must test the result before using it.
  LONGLONG base;
  switch (origin) {
    case STREAM_SEEK_SET:
      base = 0;
      break;
    case STREAM_SEEK_CUR:
      base = LONGLONG(pos);
      break;
    case STREAM_SEEK_END:
      base = LONGLONG(size);
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  LONGLONG target;
  // The base is never negative, so the sum can only overflow upwards, past INT64_MAX. This check
  // has to come before the sign test, because a wrapped sum would look like a seek before the
  // start.
  if (__builtin_add_overflow(base, move.QuadPart, &target)) return STG_E_INVALIDFUNCTION;
  if (target < 0) return before;
  *out = ULONGLONG(target);
  return S_OK;
}

// ---- Share modes among the file streams of this process ----

struct ShareEntry {
  // Each field counts the registered OpenFile objects that hold that right or denial, not the
  // streams; clones share one OpenFile and count once.
  int readers = 0, writers = 0, denyRead = 0, denyWrite = 0;
};
// Device and inode together identify the file itself, so two paths or hard links to the same file
// meet in one ShareEntry.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};
std::mutex g_shareLock;
// The caller must hold g_shareLock. The map is allocated once and never destroyed, so a stream
// released late in process exit can still unregister.
std::map<FileId, ShareEntry>& Shares() {
  static std::map<FileId, ShareEntry>* shares = new std::map<FileId, ShareEntry>();
  return *shares;
}

struct Access {
  bool read, write, denyRead, denyWrite;
};

// Expects the access bits to be 0, 1 or 2; SHCreateStreamOnFileW rejects 3 beforehand. The share
// modes are compared as whole values because their bits overlap: STGM_SHARE_DENY_READ (0x30)
// contains the bits of both STGM_SHARE_EXCLUSIVE (0x10) and STGM_SHARE_DENY_WRITE (0x20). A mode
// with no share bits denies nothing.
Access AccessOf(DWORD mode) {
  const DWORD rw = mode & 3;
  const DWORD share = mode & 0x70;
  Access a;
  a.read = rw != STGM_WRITE;
  a.write = rw != STGM_READ;
  a.denyRead = share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ;
  a.denyWrite = share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_WRITE;
  return a;
}

// The file, its share registration and its locks, shared by a stream and its clones.
struct OpenFile {
  // Owned by this object and closed in the destructor, which runs when the last stream holding the
  // shared_ptr goes away.
  int fd = -1;
  FileId id{};
  Access access{};
  // Set only once Register has added the counts, so that the destructor of a refused open doesn't
  // subtract what was never added.
  bool registered = false;
  std::mutex lock;  // the position of each stream is its own; this orders reads and writes with SetSize
  ~OpenFile() {
    if (registered) {
      std::lock_guard<std::mutex> g(g_shareLock);
      auto it = Shares().find(id);
      if (it != Shares().end()) {
        ShareEntry& e = it->second;
        // The bools act as 0 or 1, undoing exactly what Register added. This relies on access and
        // id staying unchanged after registration.
        e.readers -= access.read;
        e.writers -= access.write;
        e.denyRead -= access.denyRead;
        e.denyWrite -= access.denyWrite;
        if (!e.readers && !e.writers && !e.denyRead && !e.denyWrite) Shares().erase(it);
      }
    }
    if (fd >= 0) close(fd);
  }
  // Registers the access, or refuses it when it conflicts with a stream already open.
  HRESULT Register() {
    // Check and update happen under one lock, so two conflicting opens can't both pass.
    std::lock_guard<std::mutex> g(g_shareLock);
    try {
      ShareEntry& e = Shares()[id];
      // The test runs both ways: what we want against what others deny, and what we deny against
      // what others already do. If A reads and denies writing, B asking to write is refused, C
      // asking only to read is accepted, and D reading while denying reads is refused because A
      // counts as a reader.
      if ((access.read && e.denyRead) || (access.write && e.denyWrite) || (access.denyRead && e.readers) ||
          (access.denyWrite && e.writers)) {
        if (!e.readers && !e.writers && !e.denyRead && !e.denyWrite) Shares().erase(id);
        return kSharingViolation;
      }
      e.readers += access.read;
      e.writers += access.write;
      e.denyRead += access.denyRead;
      e.denyWrite += access.denyWrite;
      registered = true;
      return S_OK;
    } catch (...) {
      // Only the map insertion can throw here, and it comes before the counts change, so a failure
      // leaves nothing to undo.
      return E_OUTOFMEMORY;
    }
  }
};

// Reference counting shared by both stream classes. The count starts at 1, and that first
// reference is the one handed to the caller, so the creating functions and Clone don't call
// AddRef.
template <class Iface>
class CUnknownImpl : public Iface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the object, m_refs included, may be gone by the
    // return.
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

 protected:
  // Virtual so that `delete this` in Release destroys the derived stream and drops its shared_ptr;
  // protected so that outside code has to go through Release.
  virtual ~CUnknownImpl() = default;
  std::atomic<ULONG> m_refs{1};
};

// Copies up to cb bytes from one stream to another through a buffer.
HRESULT CopyBetween(IStream* from, IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                    ULARGE_INTEGER* pcbWritten) {
  // Holds no lock of its own: each Read and Write takes and frees the stream's lock. Copying from
  // a stream to its own clone therefore doesn't deadlock on the mutex they share.
  if (!to) return STG_E_INVALIDPOINTER;
  BYTE buffer[65536];
  ULONGLONG left = cb.QuadPart, read = 0, written = 0;
  HRESULT hr = S_OK;
  while (left) {
    ULONG chunk = ULONG(std::min<ULONGLONG>(left, sizeof buffer)), got = 0, put = 0;
    hr = from->Read(buffer, chunk, &got);
    // Reading nothing means the end of the source. For a 100000-byte file and cb of 200000, the
    // reads give 65536, 34464 and then 0 bytes; both totals are 100000 and the result is S_OK.
    if (FAILED(hr) || got == 0) break;
    read += got;
    hr = to->Write(buffer, got, &put);
    // Counted before the failure test, so a partial write still shows in the total. After such a
    // write the source position is ahead of what reached the target.
    written += put;
    if (FAILED(hr) || put < got) break;
    left -= got;
  }
  // The totals are reported on failure as well, which tells the caller how far the copy got.
  if (pcbRead) pcbRead->QuadPart = read;
  if (pcbWritten) pcbWritten->QuadPart = written;
  return FAILED(hr) ? hr : S_OK;
}

// ---- File stream ----

class CFileStream final : public CUnknownImpl<IStream> {
 public:
  // Takes a file that is already opened and registered; mode is kept only for Stat and for clones,
  // while permission checks use m_file->access.
  CFileStream(std::shared_ptr<OpenFile> file, DWORD mode) : m_file(std::move(file)), m_mode(mode) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    // Cleared first so that the early error returns report zero bytes.
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (!m_file->access.read) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> g(m_file->lock);
    ULONG done = 0;
    while (done < cb) {
      // pread leaves the descriptor's own offset alone. Clones share the descriptor, so each
      // stream has to pass its own m_pos.
      ssize_t n = pread(m_file->fd, static_cast<BYTE*>(pv) + done, cb - done, off_t(m_pos));
      if (n < 0) {
        if (errno == EINTR) continue;
        if (pcbRead) *pcbRead = done;
        // An error after some data is reported as a short read, since those bytes were delivered
        // and m_pos has moved past them. The next Read starts at the failing spot and returns the
        // error if it persists.
        return done ? S_FALSE : STG_E_READFAULT;
      }
      if (n == 0) break;
      done += ULONG(n);
      m_pos += ULONGLONG(n);
    }
    if (pcbRead) *pcbRead = done;
    return done < cb ? S_FALSE : S_OK;
  }

  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (!m_file->access.write) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> g(m_file->lock);
    // The sum can't wrap: m_pos is at most INT64_MAX and cb is below 2^32, so it fits in an
    // unsigned 64-bit value.
    if (m_pos + cb > kMaxOffset) return STG_E_MEDIUMFULL;
    ULONG done = 0;
    while (done < cb) {
      ssize_t n = pwrite(m_file->fd, static_cast<const BYTE*>(pv) + done, cb - done, off_t(m_pos));
      if (n < 0) {
        if (errno == EINTR) continue;
        if (pcbWritten) *pcbWritten = done;
        // Bytes written before the error stay in the file and m_pos stands after them, so a retry
        // must pass only the remainder.
        return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
      }
      done += ULONG(n);
      m_pos += ULONGLONG(n);
    }
    if (pcbWritten) *pcbWritten = done;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    std::lock_guard<std::mutex> g(m_file->lock);
    ULONGLONG size = 0;
    // Only a seek from the end needs the current size; it is asked of the file each time, since
    // clones and other openers can change it.
    if (origin == STREAM_SEEK_END) {
      struct stat st;
      if (fstat(m_file->fd, &st) != 0) return STG_E_SEEKERROR;
      size = ULONGLONG(st.st_size);
    }
    ULONGLONG target;
    // Like the file functions underneath: ERROR_NEGATIVE_SEEK.
    HRESULT hr = SeekTarget(m_pos, size, move, origin, HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK), &target);
    if (FAILED(hr)) return hr;
    // A target beyond the end is accepted. Reads there return no bytes, and a write there extends
    // the file with a gap that reads as zeros.
    m_pos = target;
    if (newPos) newPos->QuadPart = m_pos;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
    if (!m_file->access.write) return STG_E_ACCESSDENIED;
    if (size.QuadPart > kMaxOffset) return STG_E_INVALIDFUNCTION;
    std::lock_guard<std::mutex> g(m_file->lock);
    // Growth reads as zeros. No stream's position is moved, so after a shrink one may stand beyond
    // the end.
    if (ftruncate(m_file->fd, off_t(size.QuadPart)) != 0) return STG_E_MEDIUMFULL;
    return S_OK;
  }

  STDMETHODIMP CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                      ULARGE_INTEGER* pcbWritten) override {
    return CopyBetween(this, to, cb, pcbRead, pcbWritten);
  }

  // Write hands its data straight to the file and transacted mode is refused at creation, so
  // Commit and Revert have no pending changes to act on.
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  STDMETHODIMP Stat(STATSTG* st, DWORD) override {
    if (!st) return STG_E_INVALIDPOINTER;
    struct stat fs;
    if (fstat(m_file->fd, &fs) != 0) return STG_E_ACCESSDENIED;
    memset(st, 0, sizeof *st);
    st->pwcsName = nullptr;
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = ULONGLONG(fs.st_size);
    st->mtime = ToFileTime(fs.st_mtim);
    st->ctime = ToFileTime(fs.st_ctim);
    st->atime = ToFileTime(fs.st_atim);
    st->grfMode = m_mode;
    return S_OK;
  }

  STDMETHODIMP Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    // The clone shares the OpenFile, so it doesn't register again; a second registration would
    // conflict with the first for a stream opened with STGM_SHARE_EXCLUSIVE.
    CFileStream* c = new (std::nothrow) CFileStream(m_file, m_mode);
    if (!c) return E_OUTOFMEMORY;
    // m_pos is guarded by the shared file lock, so the copy can't catch this stream in the middle
    // of a read or write. Afterwards the two positions move independently.
    std::lock_guard<std::mutex> g(m_file->lock);
    c->m_pos = m_pos;
    *out = c;
    return S_OK;
  }

 private:
  std::shared_ptr<OpenFile> m_file;
  DWORD m_mode;
  ULONGLONG m_pos = 0;
};

// ---- Memory stream ----

struct MemoryBlock {
  // Shared by a stream and its clones, which therefore see the same contents and size. The lock
  // guards the handle and size as well as the position of each stream on the block.
  HGLOBAL h = nullptr;
  bool deleteOnRelease = false;
  ULONGLONG size = 0;  // the stream's size; the block may be larger
  std::mutex lock;
  ~MemoryBlock() {
    // Without deleteOnRelease the memory outlives the last stream and freeing it is up to the
    // holder of the handle.
    if (deleteOnRelease && h) GlobalFree(h);
  }
  // Makes the block hold at least `need` bytes, growing geometrically.
  bool Reserve(ULONGLONG need) {
    // The caller must hold the lock and must not keep a pointer from GlobalLock across this call,
    // since growing may move the memory. The stream's size is left for the caller to update.
    SIZE_T have = GlobalSize(h);
    if (need <= have) return true;
    if (need > kMaxOffset) return false;
    // At least doubling keeps many small writes from reallocating each time. An empty block asked
    // for 10 bytes gets 4096; a 4096-byte block asked for 5000 gets 8192; an 8192-byte block asked
    // for 20000 gets 20000.
    ULONGLONG want = std::max<ULONGLONG>(need, std::max<ULONGLONG>(4096, ULONGLONG(have) * 2));
    HGLOBAL n = GlobalReAlloc(h, SIZE_T(want), GMEM_MOVEABLE);
    // When the generous size can't be had, the exact need is tried. If that fails too, h is
    // unchanged and the old contents remain usable.
    if (!n && want > need) n = GlobalReAlloc(h, SIZE_T(need), GMEM_MOVEABLE);
    if (!n) return false;
    h = n;
    return true;
  }
};

class CHGlobalStream final : public CUnknownImpl<IStream> {
 public:
  explicit CHGlobalStream(std::shared_ptr<MemoryBlock> block) : m_block(std::move(block)) {}

  // Read under the lock because Reserve can replace the handle while another thread writes.
  HGLOBAL Handle() {
    std::lock_guard<std::mutex> g(m_block->lock);
    return m_block->h;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream ||
        riid == IID_OrvHGlobalStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> g(m_block->lock);
    ULONG n = 0;
    // At or past the end n stays 0 and the block isn't locked at all. The subtraction is guarded
    // by the comparison, as it would wrap for a position beyond the size.
    if (m_pos < m_block->size) n = ULONG(std::min<ULONGLONG>(cb, m_block->size - m_pos));
    if (n) {
      const BYTE* data = static_cast<const BYTE*>(GlobalLock(m_block->h));
      if (!data) return STG_E_READFAULT;
      memcpy(pv, data + m_pos, n);
      GlobalUnlock(m_block->h);
      m_pos += n;
    }
    if (pcbRead) *pcbRead = n;
    return S_OK;  // a short read at the end of a memory stream is not an error
  }

  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // Without this return, an empty write at a position past the end would go on to enlarge the
    // stream.
    if (!cb) return S_OK;
    std::lock_guard<std::mutex> g(m_block->lock);
    const ULONGLONG end = m_pos + cb;
    if (end > kMaxOffset || !m_block->Reserve(end)) return STG_E_MEDIUMFULL;
    BYTE* data = static_cast<BYTE*>(GlobalLock(m_block->h));
    if (!data) return STG_E_WRITEFAULT;
    // Fills the gap left by a seek past the end. With size 10, position 20 and 5 bytes to write,
    // bytes 10 to 19 become zero and the size becomes 25. The block may hold old data there, left
    // from before a shrink.
    if (m_pos > m_block->size) memset(data + m_block->size, 0, SIZE_T(m_pos - m_block->size));
    memcpy(data + m_pos, pv, cb);
    GlobalUnlock(m_block->h);
    m_pos = end;
    // Overwriting inside the stream must not shorten it, hence the maximum.
    m_block->size = std::max(m_block->size, end);
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    std::lock_guard<std::mutex> g(m_block->lock);
    ULONGLONG target;
    HRESULT hr = SeekTarget(m_pos, m_block->size, move, origin, STG_E_SEEKERROR, &target);
    if (FAILED(hr)) return hr;
    m_pos = target;
    if (newPos) newPos->QuadPart = m_pos;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
    std::lock_guard<std::mutex> g(m_block->lock);
    const ULONGLONG n = size.QuadPart;
    if (n > m_block->size) {
      if (!m_block->Reserve(n)) return STG_E_MEDIUMFULL;
      BYTE* data = static_cast<BYTE*>(GlobalLock(m_block->h));
      if (!data) return STG_E_MEDIUMFULL;
      // Capacity beyond the old size can hold bytes from before an earlier shrink, so the new part
      // is cleared even if Reserve had nothing to allocate.
      memset(data + m_block->size, 0, SIZE_T(n - m_block->size));
      GlobalUnlock(m_block->h);
    }
    // Shrinking changes only the recorded size; the block keeps its capacity and positions stay
    // where they are.
    m_block->size = n;
    return S_OK;
  }

  STDMETHODIMP CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                      ULARGE_INTEGER* pcbWritten) override {
    return CopyBetween(this, to, cb, pcbRead, pcbWritten);
  }

  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  STDMETHODIMP Stat(STATSTG* st, DWORD) override {
    if (!st) return STG_E_INVALIDPOINTER;
    // Leaves the name null and the times zero, as a memory stream has neither.
    memset(st, 0, sizeof *st);
    std::lock_guard<std::mutex> g(m_block->lock);
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = m_block->size;
    st->grfMode = STGM_READWRITE;
    return S_OK;
  }

  STDMETHODIMP Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    CHGlobalStream* c = new (std::nothrow) CHGlobalStream(m_block);
    if (!c) return E_OUTOFMEMORY;
    std::lock_guard<std::mutex> g(m_block->lock);
    c->m_pos = m_pos;
    *out = c;
    return S_OK;
  }

 private:
  std::shared_ptr<MemoryBlock> m_block;
  ULONGLONG m_pos = 0;
};

// Errors not listed, including EACCES, come back as access denied.
HRESULT ErrnoResult(int e) {
  switch (e) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kPathNotFound;
    case EEXIST:
      return kFileExists;
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return kAccessDenied;
  }
}

}  // namespace

HRESULT WINAPI SHCreateStreamOnFileW(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  if (!pszFile || !pszFile[0]) return E_INVALIDARG;
  if (grfMode & STGM_TRANSACTED) return STG_E_INVALIDFLAG;
  // The value 3 is none of STGM_READ, STGM_WRITE and STGM_READWRITE, and AccessOf would take it
  // for both reading and writing.
  if ((grfMode & 3) == 3) return STG_E_INVALIDFLAG;
  try {
    std::string path;
    if (!orv::utf::AppendUtf8(pszFile, orv::utf::Length16(pszFile), &path)) return kPathNotFound;
    auto file = std::make_shared<OpenFile>();
    file->access = AccessOf(grfMode);
    int flags = O_CLOEXEC;
    if (file->access.read && file->access.write)
      flags |= O_RDWR;
    else if (file->access.write)
      flags |= O_WRONLY;
    else
      flags |= O_RDONLY;
    if (grfMode & STGM_CREATE) flags |= O_CREAT;  // truncated below, once the share check has passed
    // Only regular files: a directory, FIFO or device is refused without waiting for it.
    struct stat st;
    file->fd = orv::files::OpenRegular(path.c_str(), flags, 0666, &st);
    // Tested before the general negative case so that it doesn't go through ErrnoResult.
    if (file->fd == orv::files::kWrongKind) return kAccessDenied;
    if (file->fd < 0) return ErrnoResult(errno);
    // The identity comes from the stat data filled in by the open, not from a second lookup of the
    // path, which could by then name another file.
    file->id = FileId{st.st_dev, st.st_ino};
    HRESULT hr = file->Register();
    // Returning drops the only reference to the OpenFile, which closes the descriptor without
    // touching the share counts.
    if (FAILED(hr)) return hr;
    if ((grfMode & STGM_CREATE) && ftruncate(file->fd, 0) != 0) return kAccessDenied;
    CFileStream* s = new (std::nothrow) CFileStream(std::move(file), grfMode);
    if (!s) return E_OUTOFMEMORY;
    *ppstm = s;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  std::shared_ptr<MemoryBlock> block;
  try {
    block = std::make_shared<MemoryBlock>();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (hGlobal) {
    // Locking serves only to test the handle. block->h is still null here, so a refused handle
    // isn't freed by the block's destructor.
    if (!GlobalLock(hGlobal)) return E_INVALIDARG;
    GlobalUnlock(hGlobal);
    block->h = hGlobal;
    // The whole allocation counts as existing content, so reading starts with the caller's data
    // and STREAM_SEEK_END refers to the block's size.
    block->size = GlobalSize(hGlobal);
  } else {
    // The stream starts empty; the first write makes Reserve allocate real space.
    block->h = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!block->h) return E_OUTOFMEMORY;
  }
  block->deleteOnRelease = fDeleteOnRelease;
  CHGlobalStream* s = new (std::nothrow) CHGlobalStream(block);
  if (!s) {
    if (!hGlobal) block->deleteOnRelease = true;  // our own block goes with the failure
    return E_OUTOFMEMORY;
  }
  *ppstm = s;
  return S_OK;
}

HRESULT WINAPI GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
  if (!phglobal) return E_INVALIDARG;
  *phglobal = nullptr;
  if (!pstm) return E_INVALIDARG;
  void* p = nullptr;
  // Only CHGlobalStream answers to this identifier, which is what makes the downcast below valid;
  // other IStream implementations end in E_INVALIDARG.
  if (FAILED(pstm->QueryInterface(IID_OrvHGlobalStream, &p)) || !p) return E_INVALIDARG;
  // Goes through IStream* first because that is the pointer type QueryInterface stored in the
  // void*.
  CHGlobalStream* s = static_cast<CHGlobalStream*>(static_cast<IStream*>(p));
  *phglobal = s->Handle();
  // Gives back the reference QueryInterface added. The handle returned still belongs to the
  // stream's block, and a later write that grows the block may replace it.
  s->Release();
  return S_OK;
}
