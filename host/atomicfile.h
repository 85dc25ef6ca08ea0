// Files written whole or not at all: the bytes go to a new temporary file in
// the target's folder, which is flushed to disk and renamed over the target
// once complete. A target that exists and is not a regular file (a device, a
// FIFO, a folder) is refused before anything is opened, so nothing blocks on
// it; a symbolic link is followed to the file it names. On failure the target
// is left as it was and the temporary file is removed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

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
