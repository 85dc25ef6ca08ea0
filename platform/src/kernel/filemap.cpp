// Named file mappings over POSIX shared memory.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <new>
#include <string>

#include "kernel/files.h"
#include "kernel/handles.h"
#include "kernel/utf.h"

#define ERROR_MAPPED_ALIGNMENT 1132L
#define ERROR_INVALID_ADDRESS 487L

namespace {

using orv::kernel::Kind;
using orv::kernel::Object;

struct Mapping : Object {
  Mapping() : Object(Kind::kMapping) {}
  ~Mapping() override {
    if (fd >= 0) close(fd);
    if (unlinkOnClose) shm_unlink(shmName.c_str());
  }
  bool Waitable() const override { return false; }
  bool Signalled() const override { return false; }
  int fd = -1;
  bool writable = false;
  bool unlinkOnClose = false;
  std::string shmName;
};

// A mapped view: its length, and what it shows.
struct View {
  size_t length;
  dev_t dev;
  ino_t ino;
  ULONGLONG offset;
  int prot;
  bool shared;
  bool Shows(const View& other) const {
    return shared && other.shared && length == other.length && dev == other.dev && ino == other.ino &&
           offset == other.offset && prot == other.prot;
  }
};

// Views by base address, for UnmapViewOfFile and VirtualQuery; and the last
// shared view unmapped, kept for the next view of the same object, offset,
// length and access (a host that maps a section anew for every frame would
// otherwise pay a page fault for each of its pages every time). Guarded by
// g_viewLock.
std::mutex g_viewLock;
std::map<uintptr_t, View>& Views() {
  static auto* views = new std::map<uintptr_t, View>();
  return *views;
}
uintptr_t g_spareBase = 0;
View g_spare;

// The native name of a section: "Global\N", "Local\N" and "N" all name the
// shared-memory object "/orvane.<uid>.N", <uid> being the effective user id in
// decimal, every character of N outside [A-Za-z0-9._-] replaced by '_', and
// the whole cut to 250 characters. Sections are private to their user: an
// object of that name is used only when our user owns it and no one else may
// read or write it (see Trusted).
std::string NativeName(const std::string& name) {
  std::string n = name;
  for (const char* prefix : {"Global\\", "Local\\"}) {
    size_t len = strlen(prefix);
    if (n.compare(0, len, prefix) == 0) {
      n.erase(0, len);
      break;
    }
  }
  std::string out = "/orvane." + std::to_string(geteuid()) + ".";
  for (char c : n) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-';
    out.push_back(plain ? c : '_');
  }
  if (out.size() > 250) out.resize(250);
  return out;
}

// Whether an existing object may be used: ours, for no one else, and at least
// `size` bytes long. Anyone may create a name in the shared-memory folder, so
// an object that fails this is another user's, who could read what we write
// or shrink it under our views.
bool Trusted(int fd, ULONGLONG size) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
         ULONGLONG(st.st_size) >= size;
}

HANDLE Wrap(Mapping* m) {
  HANDLE h = orv::kernel::NewHandle(m);
  return h;
}

bool WantsWrite(DWORD access) { return (access & FILE_MAP_WRITE) || access == FILE_MAP_ALL_ACCESS; }

HANDLE CreateMapping(HANDLE file, DWORD protect, ULONGLONG size, const char* name) {
  if (file != INVALID_HANDLE_VALUE) {
    // Only sections backed by memory exist natively.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  DWORD page = protect & 0xFF;
  if ((page != PAGE_READWRITE && page != PAGE_READONLY) || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Mapping* m = new (std::nothrow) Mapping();
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  m->writable = page == PAGE_READWRITE;
  bool existed = false;
  if (name && *name) {
    m->shmName = NativeName(name);
    // A name that goes between the two opens (its creator closed it) is tried again.
    for (int attempt = 0; attempt < 8 && m->fd < 0; ++attempt) {
      m->fd = shm_open(m->shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (m->fd >= 0) {
        // The section's name lives as long as the handle that created it.
        m->unlinkOnClose = true;
      } else if (errno == EEXIST) {
        m->fd = shm_open(m->shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
        existed = m->fd >= 0;
        if (m->fd < 0 && errno == ENOENT) continue;
      }
      break;
    }
  } else {
    m->fd = memfd_create("orvane-section", MFD_CLOEXEC);
  }
  if (m->fd < 0) {
    DWORD error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
    delete m;
    SetLastError(error);
    return nullptr;
  }
  if (existed && !Trusted(m->fd, size)) {
    delete m;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The mode is set again in case the umask took the owner's rights. The
  // pages are reserved as the size is set: a shared-memory folder too small
  // for the section fails here, not with a fault (SIGBUS) at a later write or
  // read of the view, and no one who opens the name meanwhile sees a size
  // without its pages.
  if (!existed) {
    const int reserved =
        m->unlinkOnClose && fchmod(m->fd, 0600) != 0 ? errno : posix_fallocate(m->fd, 0, off_t(size));
    if (reserved != 0) {
      delete m;
      SetLastError(reserved == ENOSPC || reserved == EFBIG ? ERROR_COMMITMENT_LIMIT
                                                           : ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  HANDLE h = Wrap(m);
  if (h) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenMapping(DWORD access, const char* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Mapping* m = new (std::nothrow) Mapping();
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  m->shmName = NativeName(name);
  m->writable = WantsWrite(access);
  m->fd = shm_open(m->shmName.c_str(), (m->writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
  if (m->fd < 0) {
    DWORD error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    delete m;
    SetLastError(error);
    return nullptr;
  }
  if (!Trusted(m->fd, 0)) {
    delete m;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return Wrap(m);
}

std::string Narrow(LPCWSTR name) { return name ? orv::utf::ToUtf8(name) : std::string(); }

}  // namespace

DWORD WINAPI OrvSectionFileName(LPCSTR name, LPSTR buffer, DWORD size) {
  const std::string file = name && *name ? "/dev/shm" + NativeName(name) : std::string();
  return DWORD(orv::files::CopyName(file, buffer, size));
}

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCSTR name) {
  return CreateMapping(file, protect, (ULONGLONG(maximumSizeHigh) << 32) | maximumSizeLow, name);
}

HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCWSTR name) {
  std::string narrow = Narrow(name);
  return CreateMapping(file, protect, (ULONGLONG(maximumSizeHigh) << 32) | maximumSizeLow,
                       name ? narrow.c_str() : nullptr);
}

HANDLE WINAPI OpenFileMappingA(DWORD desiredAccess, BOOL, LPCSTR name) {
  return OpenMapping(desiredAccess, name);
}

HANDLE WINAPI OpenFileMappingW(DWORD desiredAccess, BOOL, LPCWSTR name) {
  std::string narrow = Narrow(name);
  return OpenMapping(desiredAccess, name ? narrow.c_str() : nullptr);
}

LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytes) {
  Object* object = orv::kernel::Reference(mapping);
  if (!object) return nullptr;
  int fd = -1;
  bool writable = false;
  pthread_mutex_lock(orv::kernel::KernelLock());
  if (object->kind == Kind::kMapping) {
    Mapping* m = static_cast<Mapping*>(object);
    fd = dup(m->fd);
    writable = m->writable;
  }
  orv::kernel::ReleaseLocked(object);
  pthread_mutex_unlock(orv::kernel::KernelLock());
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ULONGLONG offset = (ULONGLONG(offsetHigh) << 32) | offsetLow;
  bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  bool copy = (desiredAccess & FILE_MAP_COPY) != 0 && desiredAccess != FILE_MAP_ALL_ACCESS;
  struct stat st;
  DWORD error = ERROR_SUCCESS;
  if (offset % 65536 != 0) {
    error = ERROR_MAPPED_ALIGNMENT;
  } else if (write && !writable && !copy) {
    error = ERROR_ACCESS_DENIED;
  } else if (fstat(fd, &st) != 0 || ULONGLONG(st.st_size) <= offset) {
    error = ERROR_ACCESS_DENIED;
  } else if (bytes == 0) {
    bytes = SIZE_T(ULONGLONG(st.st_size) - offset);
  } else if (ULONGLONG(bytes) > ULONGLONG(st.st_size) - offset) {
    error = ERROR_ACCESS_DENIED;
  }
  if (error != ERROR_SUCCESS) {
    close(fd);
    SetLastError(error);
    return nullptr;
  }
  const View view = {bytes, st.st_dev, st.st_ino, offset, PROT_READ | ((write || copy) ? PROT_WRITE : 0), !copy};
  {
    std::lock_guard<std::mutex> hold(g_viewLock);
    if (g_spareBase != 0 && g_spare.Shows(view)) {
      const uintptr_t base = g_spareBase;
      g_spareBase = 0;
      Views()[base] = view;
      close(fd);
      return reinterpret_cast<LPVOID>(base);
    }
  }
  void* base = mmap(nullptr, bytes, view.prot, copy ? MAP_PRIVATE : MAP_SHARED, fd, off_t(offset));
  close(fd);
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(g_viewLock);
  Views()[reinterpret_cast<uintptr_t>(base)] = view;
  return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID base) {
  uintptr_t unmap = 0;
  size_t length = 0;
  {
    std::lock_guard<std::mutex> hold(g_viewLock);
    auto it = Views().find(reinterpret_cast<uintptr_t>(base));
    if (it == Views().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    unmap = it->first;
    length = it->second.length;
    if (it->second.shared) {
      // Kept as the spare; the spare before it goes.
      unmap = g_spareBase;
      length = g_spare.length;
      g_spareBase = it->first;
      g_spare = it->second;
    }
    Views().erase(it);
  }
  if (unmap != 0) munmap(reinterpret_cast<void*>(unmap), length);
  return TRUE;
}

SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length) {
  if (!info || length < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  std::lock_guard<std::mutex> hold(g_viewLock);
  auto it = Views().upper_bound(a);
  if (it == Views().begin()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  --it;
  if (a >= it->first + it->second.length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  uintptr_t pageSize = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t page = a & ~(pageSize - 1);
  info->BaseAddress = reinterpret_cast<PVOID>(page);
  info->AllocationBase = reinterpret_cast<PVOID>(it->first);
  info->AllocationProtect = PAGE_READWRITE;
  info->RegionSize = SIZE_T(it->first + it->second.length - page);
  info->State = MEM_COMMIT;
  info->Protect = PAGE_READWRITE;
  info->Type = MEM_MAPPED;
  return sizeof(MEMORY_BASIC_INFORMATION);
}
