#include "atomicfile.h"

#include <string.h>

#include <atomic>
#include <random>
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

// The primitives each target provides; every one returns "" or the reason it failed.
// *resolved: the path with links followed.
std::string ResolveTarget(const std::string& path, std::string* resolved);
// *taken: the name is in use, try another.
std::string CreateExclusive(const std::string& path, intptr_t* file, bool* taken);
std::string WriteAll(intptr_t file, const char* data, size_t size);
std::string SyncAndClose(intptr_t file);
void CloseFile(intptr_t file);
bool Exists(const std::string& path);
// A target that exists must be a regular file still; temp gets its permissions.
std::string PrepareReplace(const std::string& temp, const std::string& target);
std::string MoveOver(const std::string& from, const std::string& to);
// A second name for a file, to put it back later; *taken as above.
std::string LinkAs(const std::string& file, const std::string& name, bool* taken);
// The folder's entries reach the disk.
void SyncFolder(const std::string& path);
void RemoveFile(const std::string& path);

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

// A hidden name beside the target that no other writer guesses:
// ".NAME.<16 random hex digits>SUFFIX".
std::string TempName(const std::string& target, const std::string& suffix) {
  std::random_device random;
  std::string folder, name;
  SplitPath(target, &folder, &name);
  const std::string prefix = folder == "."                ? std::string()
                             : IsSeparator(folder.back()) ? folder
                                                          : folder + "/";
  char tag[17];
  const unsigned long long bits = (unsigned long long)random() << 32 | random();
  for (int i = 0; i < 16; i++) tag[i] = "0123456789abcdef"[(bits >> (4 * i)) & 15];
  tag[16] = 0;
  // Room for the rest within the 255 bytes a name may have.
  return prefix + "." + name.substr(0, 200) + "." + tag + suffix;
}

// Keeps the target under a second name (a link, or where links cannot be
// made, by moving it: *moved) until the files that go with it are in.
std::string Backup(const std::string& target, std::string* backup, bool* moved) {
  *moved = false;
  std::string why;
  for (int attempt = 0; attempt < 100; attempt++) {
    *backup = TempName(target, ".old");
    bool taken = false;
    why = LinkAs(target, *backup, &taken);
    if (why.empty()) return why;
    if (!taken) {
      *moved = true;
      return MoveOver(target, *backup);
    }
  }
  return why;
}

#ifdef _WIN32

std::string LastError() { return "system error " + std::to_string(GetLastError()); }
HANDLE AsHandle(intptr_t file) { return reinterpret_cast<HANDLE>(file); }

std::string ResolveTarget(const std::string& path, std::string* resolved) {
  *resolved = path;
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::string();
  if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return "not a regular file";
  if (attrs & FILE_ATTRIBUTE_READONLY) return "the file is read-only";
  return std::string();
}

std::string CreateExclusive(const std::string& path, intptr_t* file, bool* taken) {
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

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Read-only targets are refused; there are no other permissions to keep.
std::string PrepareReplace(const std::string&, const std::string& target) {
  const DWORD attrs = GetFileAttributesA(target.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return "not a regular file";
  return std::string();
}

std::string MoveOver(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::string();
  return LastError();
}

std::string LinkAs(const std::string& file, const std::string& name, bool* taken) {
  const bool made = CreateHardLinkA(name.c_str(), file.c_str(), nullptr);
  *taken = !made && GetLastError() == ERROR_ALREADY_EXISTS;
  return made ? std::string() : LastError();
}

void SyncFolder(const std::string&) {}
void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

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
std::string ResolveTarget(const std::string& path, std::string* resolved) {
  std::string at = path;
  for (int links = 0;; links++) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return Reason(errno);
      *resolved = at;  // a new file; its folder is tried when the temporary file is made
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
    *resolved = at;
    return std::string();
  }
}

std::string CreateExclusive(const std::string& path, intptr_t* file, bool* taken) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  *taken = fd < 0 && errno == EEXIST;
  if (fd < 0) return Reason(errno);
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

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string PrepareReplace(const std::string& temp, const std::string& target) {
  struct stat old, made;
  if (stat(target.c_str(), &old) != 0) return errno == ENOENT ? std::string() : Reason(errno);
  if (!S_ISREG(old.st_mode)) return std::string("not a regular file (") + Kind(old.st_mode) + ")";
  // The temporary file is ours: a plain file, never a link to another.
  if (lstat(temp.c_str(), &made) != 0) return Reason(errno);
  if (!S_ISREG(made.st_mode)) return "the temporary file " + temp + " is not a regular file";
  if ((made.st_mode & 0777) == (old.st_mode & 0777)) return std::string();
  return chmod(temp.c_str(), old.st_mode & 0777) == 0 ? std::string() : Reason(errno);
}

std::string MoveOver(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? std::string() : Reason(errno);
}

std::string LinkAs(const std::string& file, const std::string& name, bool* taken) {
  const bool made = link(file.c_str(), name.c_str()) == 0;
  *taken = !made && errno == EEXIST;
  return made ? std::string() : Reason(errno);
}

void SyncFolder(const std::string& path) {
  const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)fsync(dir);
  close(dir);
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

#endif

// The names CreateTemporaryBeside made, for RemoveTemporariesNow: fixed
// slots, each written once before it is published, so that a signal handler
// reads them without a lock. A name renamed into place or removed since is
// gone from its folder and its unlink does nothing.
const int kTemporarySlots = 64;
char g_temporaries[kTemporarySlots][4096];
std::atomic<int> g_temporaryCount{0};
std::atomic<int> g_temporaryTaken{0};

void RememberTemporary(const std::string& name) {
  if (name.size() >= sizeof g_temporaries[0]) return;
  const int slot = g_temporaryTaken.fetch_add(1);
  if (slot >= kTemporarySlots) return;
  memcpy(g_temporaries[slot], name.c_str(), name.size() + 1);
  // Published in order: a slot counts once every slot before it is written.
  int expected = slot;
  while (!g_temporaryCount.compare_exchange_weak(expected, slot + 1)) expected = slot;
}

}  // namespace

void RemoveTemporariesNow() {
#ifndef _WIN32
  const int n = g_temporaryCount.load();
  for (int i = 0; i < n; i++) unlink(g_temporaries[i]);
#endif
}

std::string FolderOf(const std::string& path) {
  std::string folder, name;
  SplitPath(path, &folder, &name);
  return folder;
}

bool CheckTarget(const std::string& path, std::string* resolved, std::string* error) {
  std::string why = path.empty() ? std::string("no file name") : ResolveTarget(path, resolved);
  if (why.empty()) {
    std::string folder, name;
    SplitPath(*resolved, &folder, &name);
    if (name.empty() || name == "." || name == "..") why = "not a file name";
  }
  if (why.empty()) return true;
  *error = why;
  return false;
}

bool CreateTemporaryBeside(const std::string& target, const std::string& suffix, intptr_t* file,
                           std::string* name, std::string* error) {
  std::string why;
  for (int attempt = 0; attempt < 100; attempt++) {
    *name = TempName(target, suffix);
    bool taken = false;
    why = CreateExclusive(*name, file, &taken);
    if (why.empty()) {
      RememberTemporary(*name);
      return true;
    }
    if (!taken) break;
  }
  name->clear();
  *error = why;
  return false;
}

bool InstallFiles(const std::vector<PendingFile>& files, std::string* error, size_t* failed) {
  struct Installed {
    const PendingFile* file;
    bool existed;
    std::string backup;  // where the replaced file is kept meanwhile
  };
  std::vector<Installed> installed;
  std::string why;
  size_t at = 0;
  for (; at < files.size(); at++) {
    const PendingFile& f = files[at];
    Installed done{&f, Exists(f.target), std::string()};
    bool moved = false;
    why = PrepareReplace(f.temp, f.target);
    // The last file needs no backup: nothing after it can fail.
    if (why.empty() && done.existed && at + 1 < files.size()) why = Backup(f.target, &done.backup, &moved);
    if (why.empty()) why = MoveOver(f.temp, f.target);
    if (!why.empty()) {
      if (moved)
        MoveOver(done.backup, f.target);
      else if (!done.backup.empty())
        RemoveFile(done.backup);
      break;
    }
    installed.push_back(done);
  }
  if (why.empty()) {
    for (const Installed& done : installed) {
      if (!done.backup.empty()) RemoveFile(done.backup);
      SyncFolder(done.file->target);
    }
    return true;
  }
  // Back to the files as they were, the last installed first.
  for (auto done = installed.rbegin(); done != installed.rend(); ++done) {
    if (!done->existed) {
      RemoveFile(done->file->target);
    } else if (!MoveOver(done->backup, done->file->target).empty()) {
      why += "; the earlier " + done->file->target + " is kept as " + done->backup;
    }
  }
  for (size_t i = at; i < files.size(); i++) RemoveFile(files[i].temp);
  *error = why;
  if (failed) *failed = at;
  return false;
}

bool CAtomicFile::Open(const std::string& path, std::string* error) {
  Discard();
  m_error.clear();
  std::string target;
  if (!CheckTarget(path, &target, error)) return false;
  std::string why;
  if (!CreateTemporaryBeside(target, ".tmp", &m_file, &m_temp, &why)) {
    m_file = kNoFile;
    *error = "cannot create a file in '" + FolderOf(target) + "': " + why;
    return false;
  }
  m_target = target;
  return true;
}

bool CAtomicFile::Write(const void* data, size_t size) {
  if (!IsOpen() || !m_error.empty()) return false;
  m_error = WriteAll(m_file, static_cast<const char*>(data), size);
  return m_error.empty();
}

bool CAtomicFile::Finish(PendingFile* file, std::string* error) {
  if (!IsOpen()) {
    *error = "no file open";
    return false;
  }
  std::string why = m_error;
  const std::string closed = SyncAndClose(m_file);
  m_file = kNoFile;
  if (why.empty()) why = closed;
  if (!why.empty()) {
    RemoveFile(m_temp);
    m_temp.clear();
    *error = why;
    return false;
  }
  file->temp = m_temp;
  file->target = m_target;
  m_temp.clear();
  return true;
}

bool CAtomicFile::Commit(std::string* error) {
  PendingFile file;
  return Finish(&file, error) && InstallFiles({file}, error);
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
