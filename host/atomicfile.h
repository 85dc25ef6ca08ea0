// Files written whole or not at all: the bytes go to a new temporary file in
// the target's folder, which is flushed to disk and renamed over the target
// once complete. A target that exists and is not a regular file (a device, a
// FIFO, a folder) is refused before anything is opened, so nothing blocks on
// it; a symbolic link is followed to the file it names. On failure the target
// is left as it was and the temporary file is removed. A replaced file keeps
// its permissions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// A finished temporary file and the file it is to replace.
struct PendingFile {
  std::string temp;
  std::string target;
};

class CAtomicFile {
 public:
  CAtomicFile() = default;
  ~CAtomicFile() { Discard(); }
  CAtomicFile(const CAtomicFile&) = delete;
  CAtomicFile& operator=(const CAtomicFile&) = delete;

  // Starts a new content for path (discarding one not committed); on failure
  // sets *error to the reason.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return m_file != kNoFile; }
  // Appends. After a failed write further writes are ignored and Commit fails.
  bool Write(const void* data, size_t size);
  // Replaces the target with what was written, then closes; on failure the
  // target stays as it was and *error says why.
  bool Commit(std::string* error);
  // Closes what was written, on disk under its temporary name, and hands it
  // over for InstallFiles (with other files that go together); on failure the
  // temporary file is removed and *error says why.
  bool Finish(PendingFile* file, std::string* error);
  // Drops what was written; the target stays as it was.
  void Discard();

 private:
  static constexpr intptr_t kNoFile = -1;
  std::string m_target;  // the file the content replaces, links followed
  std::string m_temp;
  intptr_t m_file = kNoFile;  // descriptor, or handle on Windows
  std::string m_error;        // the first failed write
};

// Writes size bytes to path through a CAtomicFile.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error);

// What path names, as CAtomicFile::Open looks at it: true when a new file may
// be made there or the regular file it names (links followed, *resolved names
// it) may be replaced; else false and *error says why.
bool CheckTarget(const std::string& path, std::string* resolved, std::string* error);

// The folder of a path: "dir/name" -> "dir", "name" -> ".", "/name" -> "/".
std::string FolderOf(const std::string& path);

// A new file of our own in the target's folder, ".NAME.<16 random hex
// digits>SUFFIX": never an existing name and never through a link, so that
// nothing but its creator writes into it. *file is the descriptor (a handle
// on Windows); on failure *error says why (natively errno too).
bool CreateTemporaryBeside(const std::string& target, const std::string& suffix, intptr_t* file,
                           std::string* name, std::string* error);

// Removes every temporary file CreateTemporaryBeside has made in this process
// that is still there under its temporary name; for a process that ends at
// once (a second Ctrl-C). Safe in a signal handler; natively only.
void RemoveTemporariesNow();

// Installs each temporary file over its target, which keeps its permissions
// when it exists: all of them, or none. When one cannot be installed, the
// targets installed before it are put back as they were, every temporary
// file that is left is removed, *error says why and *failed (when given) is
// that file's index.
bool InstallFiles(const std::vector<PendingFile>& files, std::string* error, size_t* failed = nullptr);
