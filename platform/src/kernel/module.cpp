// Modules (shared libraries through dlopen) and the thread's last error.
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/files.h"
#include "kernel/utf.h"
#include "native/winkernel.h"

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// Modules are dlopen handles. The table counts the references this layer
// holds on each (one per LoadLibrary or counted GetModuleHandleEx); a handle
// is valid while it is in the table or is the program's.
std::mutex g_moduleLock;
std::map<void*, long>& Modules() {
  static auto* modules = new std::map<void*, long>();
  return *modules;
}

void* ProgramHandle() {
  static void* program = dlopen(nullptr, RTLD_LAZY);
  return program;
}

std::string ProgramPath() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", &path[0], path.size());
  if (n <= 0) return std::string();
  path.resize(size_t(n));
  return path;
}

// Copies src into buffer as the platform does: truncated to size - 1 characters
// with ERROR_INSUFFICIENT_BUFFER when it does not fit, always terminated.
template <typename Char>
DWORD CopyOut(const std::basic_string<Char>& src, Char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (src.size() >= size) {
    memcpy(buffer, src.data(), (size - 1) * sizeof(Char));
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(buffer, src.c_str(), (src.size() + 1) * sizeof(Char));
  SetLastError(ERROR_SUCCESS);
  return DWORD(src.size());
}

// Records one more reference that this layer holds on handle (already taken
// from dlopen).
void AddReference(void* handle) { ++Modules()[handle]; }

// The full path of a module, empty for an unknown handle.
bool ModulePath(HMODULE module, std::string* path) {
  void* handle = module;
  if (!handle || handle == ProgramHandle()) {
    *path = ProgramPath();
    return !path->empty();
  }
  std::lock_guard<std::mutex> hold(g_moduleLock);
  if (Modules().find(handle) == Modules().end()) return false;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return false;
  char resolved[PATH_MAX];
  if (map->l_name[0] != '/' && realpath(map->l_name, resolved)) {
    *path = resolved;
  } else {
    *path = map->l_name;
  }
  return !path->empty();
}

// Finds the handle of an already loaded library by path or soname.
bool FindLoaded(const char* name, DWORD flags, HMODULE* module) {
  void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  std::lock_guard<std::mutex> hold(g_moduleLock);
  bool known = Modules().find(handle) != Modules().end();
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) && known) {
    dlclose(handle);
  } else {
    // A library not loaded through this layer keeps the reference taken here
    // for the rest of the process, so its handle stays valid.
    AddReference(handle);
  }
  *module = static_cast<HMODULE>(handle);
  return true;
}

bool ReadAt(int fd, void* buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, static_cast<char*>(buffer) + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Whether a range of the file lies within its size.
bool Within(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// The machine this layer was built for, from its own mapped ELF header; 0 when
// that header cannot be found.
uint16_t OwnMachine() {
  static const uint16_t machine = [] {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&OwnMachine), &info) || !info.dli_fbase) return uint16_t(0);
    const ElfW(Ehdr)* own = static_cast<const ElfW(Ehdr)*>(info.dli_fbase);
    return memcmp(own->e_ident, ELFMAG, SELFMAG) == 0 ? uint16_t(own->e_machine) : uint16_t(0);
  }();
  return machine;
}

// Checks a shared library's headers against its file before the loader maps
// it: the loader trusts them, and touching a mapped page past the end of the
// file faults (SIGBUS).
DWORD CheckElf(int fd, uint64_t size) {
  ElfW(Ehdr) header;
  if (size < sizeof header || !ReadAt(fd, &header, sizeof header, 0)) return ERROR_BAD_EXE_FORMAT;
  const unsigned char ownClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  const unsigned char ownData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ownClass ||
      header.e_ident[EI_DATA] != ownData || header.e_ident[EI_VERSION] != EV_CURRENT ||
      header.e_type != ET_DYN || (OwnMachine() && header.e_machine != OwnMachine()) ||
      header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phnum == PN_XNUM ||
      !Within(header.e_phoff, uint64_t(header.e_phnum) * sizeof(ElfW(Phdr)), size)) {
    return ERROR_BAD_EXE_FORMAT;
  }
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!ReadAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), off_t(header.e_phoff))) {
    return ERROR_BAD_EXE_FORMAT;
  }
  bool loads = false;
  for (const ElfW(Phdr) & segment : segments) {
    if (!Within(segment.p_offset, segment.p_filesz, size)) return ERROR_BAD_EXE_FORMAT;
    if (segment.p_type == PT_LOAD) {
      if (segment.p_filesz > segment.p_memsz) return ERROR_BAD_EXE_FORMAT;
      loads = true;
    }
  }
  return loads ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

// Checks the file a library path names, opened without blocking.
DWORD CheckLibraryFile(const char* path) {
  struct stat st;
  int fd = orv::files::OpenRegular(path, O_RDONLY, 0, &st);
  if (fd == orv::files::kWrongKind) return ERROR_ACCESS_DENIED;
  if (fd < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND;
  DWORD result = CheckElf(fd, uint64_t(st.st_size));
  close(fd);
  return result;
}

}  // namespace

DWORD WINAPI GetLastError(void) { return t_lastError; }
void WINAPI SetLastError(DWORD code) { t_lastError = code; }

HMODULE WINAPI LoadLibraryA(LPCSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A bare name is the loader's to find along its search path.
  if (strchr(path, '/')) {
    DWORD problem = CheckLibraryFile(path);
    if (problem != ERROR_SUCCESS) {
      SetLastError(problem);
      return nullptr;
    }
  }
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(g_moduleLock);
  AddReference(handle);
  return static_cast<HMODULE>(handle);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string narrow = orv::utf::ToUtf8(path);
  return LoadLibraryA(narrow.c_str());
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  void* handle = module;
  if (handle && handle == ProgramHandle()) return TRUE;
  std::lock_guard<std::mutex> hold(g_moduleLock);
  auto it = Modules().find(handle);
  if (it == Modules().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--it->second == 0) Modules().erase(it);
  dlclose(handle);
  return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  if (!name || reinterpret_cast<uintptr_t>(name) < 0x10000) {
    // Ordinals have no native counterpart.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* handle = module ? static_cast<void*>(module) : ProgramHandle();
  void* symbol = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_moduleLock);
    if (handle != ProgramHandle() && Modules().find(handle) == Modules().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    symbol = dlsym(handle, name);
  }
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  if (name == nullptr) return static_cast<HMODULE>(ProgramHandle());
  HMODULE module = nullptr;
  return FindLoaded(name, GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, &module) ? module : nullptr;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR name) {
  if (name == nullptr) return GetModuleHandleA(nullptr);
  std::string narrow = orv::utf::ToUtf8(name);
  return GetModuleHandleA(narrow.c_str());
}

BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    if (!name) {
      *module = static_cast<HMODULE>(ProgramHandle());
      return TRUE;
    }
    return FindLoaded(name, flags, module) ? TRUE : FALSE;
  }
  Dl_info info;
  link_map* map = nullptr;
  if (!dladdr1(name, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // The program's own map has an empty name.
  if (!map->l_name || !map->l_name[0]) {
    *module = static_cast<HMODULE>(ProgramHandle());
    return TRUE;
  }
  return FindLoaded(map->l_name, flags, module) ? TRUE : FALSE;
}

BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    return GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(name), module);
  }
  if (!name) return GetModuleHandleExA(flags, nullptr, module);
  std::string narrow = orv::utf::ToUtf8(name);
  return GetModuleHandleExA(flags, narrow.c_str(), module);
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path;
  if (!ModulePath(module, &path)) {
    SetLastError(module ? ERROR_MOD_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return CopyOut(path, buffer, size);
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string path;
  if (!ModulePath(module, &path)) {
    SetLastError(module ? ERROR_MOD_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return CopyOut(orv::utf::ToUtf16(path), buffer, size);
}
