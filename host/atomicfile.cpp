#include "atomicfile.h"

#include <atomic>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// What a path names, once looked at.
struct Target {
  std::string path;  // links followed
  bool exists = false;
  unsigned mode = 0;  // permission bits of the existing file
};

// The primitives each target provides; every one returns "" or the reason it failed.
std::string ResolveTarget(const std::string& path, Target* target);
// *taken: the name is in use, try another.
std::string CreateExclusive(const std::string& path, const Target& target, intptr_t* file, bool* taken);
std::string WriteAll(intptr_t file, const char* data, size_t size);
std::string SyncAndClose(intptr_t file);
void CloseFile(intptr_t file);
std::string ReplaceWith(const std::string& temp, const std::string& target);
void RemoveFile(const std::string& path);
int ProcessId();

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// "dir/name" -> "dir" and "name"; "name" -> "." and "name"; "/name" -> "/" and "name".
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) cut--;
  *name = path.substr(cut);
  if (cut == 0) {
    *folder = ".";
    return;
  }
  size_t end = cut;
  while (end > 1 && IsSeparator(path[end - 2])) end--;
  *folder = path.substr(0, end == 1 ? 1 : end - 1);
}

std::atomic<unsigned> g_serial{0};

// A name beside the target that no other writer picks: a hidden file named
// after the target, this process and a serial number.
std::string TempName(const std::string& folder, const std::string& name) {
  const std::string prefix = folder == "."                ? std::string()
                             : IsSeparator(folder.back()) ? folder
                                                          : folder + "/";
  // Room for the suffix within the 255 bytes a name may have.
  const std::string stem = name.substr(0, 200);
  return prefix + "." + stem + "." + std::to_string(ProcessId()) + "-" +
         std::to_string(g_serial.fetch_add(1)) + ".tmp";
}

#ifdef _WIN32

std::string LastError() { return "system error " + std::to_string(GetLastError()); }
HANDLE AsHandle(intptr_t file) { return reinterpret_cast<HANDLE>(file); }

std::string ResolveTarget(const std::string& path, Target* target) {
  target->path = path;
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::string();
  if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return "not a regular file";
  if (attrs & FILE_ATTRIBUTE_READONLY) return "the file is read-only";
  target->exists = true;
  return std::string();
}

std::string CreateExclusive(const std::string& path, const Target&, intptr_t* file, bool* taken) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  *taken = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS;
  if (h == INVALID_HANDLE_VALUE) return LastError();
  *file = reinterpret_cast<intptr_t>(h);
  return std::string();
}

std::string WriteAll(intptr_t file, const char* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : DWORD(size);
    DWORD done = 0;
    if (!WriteFile(AsHandle(file), data, chunk, &done, nullptr) || done == 0) return LastError();
    data += done;
    size -= done;
  }
  return std::string();
}

std::string SyncAndClose(intptr_t file) {
  std::string why = FlushFileBuffers(AsHandle(file)) ? std::string() : LastError();
  if (!CloseHandle(AsHandle(file)) && why.empty()) why = LastError();
  return why;
}

void CloseFile(intptr_t file) { CloseHandle(AsHandle(file)); }

std::string ReplaceWith(const std::string& temp, const std::string& target) {
  if (MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::string();
  return LastError();
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }
int ProcessId() { return int(GetCurrentProcessId()); }

#else

std::string Reason(int error) { return strerror(error); }

const char* Kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

// Follows links of the last component by hand, so that what the path names
// is looked at, never opened.
std::string ResolveTarget(const std::string& path, Target* target) {
  std::string at = path;
  for (int links = 0;; links++) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return Reason(errno);
      target->path = at;  // a new file; its folder is tried when the temporary file is made
      return std::string();
    }
    if (S_ISLNK(st.st_mode)) {
      if (links >= 40) return Reason(ELOOP);
      char to[PATH_MAX];
      const ssize_t n = readlink(at.c_str(), to, sizeof to);
      if (n < 0) return Reason(errno);
      if (n == 0 || size_t(n) >= sizeof to) return Reason(ENAMETOOLONG);
      std::string next(to, size_t(n));
      if (next[0] != '/') {
        std::string folder, name;
        SplitPath(at, &folder, &name);
        if (folder != ".") next = (folder == "/" ? folder : folder + "/") + next;
      }
      at = next;
      continue;
    }
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file (") + Kind(st.st_mode) + ")";
    // A file this process may not write is not replaced either.
    if (access(at.c_str(), W_OK) != 0) return Reason(errno);
    target->path = at;
    target->exists = true;
    target->mode = unsigned(st.st_mode & 0777);
    return std::string();
  }
}

std::string CreateExclusive(const std::string& path, const Target& target, intptr_t* file, bool* taken) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  *taken = fd < 0 && errno == EEXIST;
  if (fd < 0) return Reason(errno);
  // A replaced file keeps its permissions.
  if (target.exists) (void)fchmod(fd, mode_t(target.mode));
  *file = fd;
  return std::string();
}

std::string WriteAll(intptr_t file, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(int(file), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Reason(n < 0 ? errno : EIO);
    data += n;
    size -= size_t(n);
  }
  return std::string();
}

std::string SyncAndClose(intptr_t file) {
  std::string why = fsync(int(file)) == 0 ? std::string() : Reason(errno);
  if (close(int(file)) != 0 && why.empty()) why = Reason(errno);
  return why;
}

void CloseFile(intptr_t file) { close(int(file)); }

std::string ReplaceWith(const std::string& temp, const std::string& target) {
  if (rename(temp.c_str(), target.c_str()) != 0) return Reason(errno);
  // The new name reaches the disk with its folder.
  std::string folder, name;
  SplitPath(target, &folder, &name);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
  return std::string();
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }
int ProcessId() { return int(getpid()); }

#endif

}  // namespace

bool CAtomicFile::Open(const std::string& path, std::string* error) {
  Discard();
  m_error.clear();
  Target target;
  std::string why = path.empty() ? std::string("no file name") : ResolveTarget(path, &target);
  std::string folder, name;
  if (why.empty()) {
    SplitPath(target.path, &folder, &name);
    if (name.empty() || name == "." || name == "..") why = "not a file name";
  }
  if (!why.empty()) {
    *error = why;
    return false;
  }
  for (int attempt = 0; attempt < 100; attempt++) {
    const std::string temp = TempName(folder, name);
    bool taken = false;
    why = CreateExclusive(temp, target, &m_file, &taken);
    if (why.empty()) {
      m_target = target.path;
      m_temp = temp;
      return true;
    }
    if (!taken) break;
  }
  *error = "cannot create a file in '" + folder + "': " + why;
  return false;
}

bool CAtomicFile::Write(const void* data, size_t size) {
  if (!IsOpen() || !m_error.empty()) return false;
  m_error = WriteAll(m_file, static_cast<const char*>(data), size);
  return m_error.empty();
}

bool CAtomicFile::Commit(std::string* error) {
  if (!IsOpen()) {
    *error = "no file open";
    return false;
  }
  std::string why = m_error;
  const std::string closed = SyncAndClose(m_file);
  m_file = kNoFile;
  if (why.empty()) why = closed;
  if (why.empty()) why = ReplaceWith(m_temp, m_target);
  if (!why.empty()) RemoveFile(m_temp);
  m_temp.clear();
  if (!why.empty()) *error = why;
  return why.empty();
}

void CAtomicFile::Discard() {
  if (!IsOpen()) return;
  CloseFile(m_file);
  m_file = kNoFile;
  RemoveFile(m_temp);
  m_temp.clear();
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error) {
  CAtomicFile file;
  if (!file.Open(path, error)) return false;
  file.Write(data, size);  // a failed write fails the commit
  return file.Commit(error);
}
