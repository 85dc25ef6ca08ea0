// What the test suites need from the process they run in, on both targets:
// temporary directories and files, environment variables, and the filter
// graph's classes. Natively the graph and the registry are our own
// (orvgraph, a registry file per test); on Windows they are the platform's,
// and the libraries under test are registered in the prefix before the
// suites run.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvwin.h"

#if !defined(_WIN32) && __has_include("orvgraph.h")
#include "orvgraph.h"
#define ORVTEST_HAS_GRAPH 1
#elif defined(_WIN32)
#define ORVTEST_HAS_GRAPH 1
#endif

namespace orv::test {

// The whole file ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes the bytes as the whole file; false when it cannot.
inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  f.close();
  return !f.fail();
}

// A fresh directory under the system's temporary directory, the owner's
// alone, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path();
    std::error_code ec;
    for (int i = 0; i < 1000; i++) {
      fs::path p =
          base / ("orvane-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
      if (fs::create_directory(p, ec)) {
        fs::permissions(p, fs::perms::owner_all, ec);
        m_path = p;
        break;
      }
    }
  }
  ~TempDir() { Remove(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory as a narrow path ("" if it could not be made).
  std::string Dir() const { return m_path.string(); }
  // A file name inside it.
  std::string File(const std::string& name) const { return (m_path / name).string(); }
  // Writes the file of that name with the bytes; its path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = File(name);
    WriteBytes(path, bytes);
    return path;
  }

  // Removes the directory and everything in it now, folders a test made
  // read-only too; false when something stays.
  bool Remove() {
    namespace fs = std::filesystem;
    if (m_path.empty()) return true;
    std::error_code ec;
    fs::remove_all(m_path, ec);
    if (ec) {
      fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
      for (auto it = fs::recursive_directory_iterator(m_path, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
          fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      ec.clear();
      fs::remove_all(m_path, ec);
    }
    const bool removed = !fs::exists(fs::symlink_status(m_path, ec));
    if (removed) m_path.clear();
    return removed;
  }

 private:
  std::filesystem::path m_path;
};

// A path of the build as the program under test opens it: under Wine a Unix
// path is reached through the Z: drive, which maps the root of the Unix file
// system.
inline std::string TargetPath(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

// A path of plain ASCII characters as the platform's wide text.
inline std::basic_string<WCHAR> WidePath(const std::string& s) {
  return std::basic_string<WCHAR>(s.begin(), s.end());
}

// Sets (value non-null) or removes an environment variable of this process.
inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Points the native registry at a file of the test's own for the object's
// life. On Windows the registry is the prefix's, made fresh for each run.
class TempRegistry {
 public:
  TempRegistry() {
#ifndef _WIN32
    const char* old = getenv("ORVANE_REGISTRY");
    m_hadOld = old != nullptr;
    if (old) m_old = old;
    SetEnv("ORVANE_REGISTRY", File().c_str());
#endif
  }
  ~TempRegistry() {
#ifndef _WIN32
    SetEnv("ORVANE_REGISTRY", m_hadOld ? m_old.c_str() : nullptr);
#endif
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  std::string File() const { return m_dir.File("registry"); }
  std::string Dir() const { return m_dir.Dir(); }

 private:
  TempDir m_dir;
  std::string m_old;
  bool m_hadOld = false;
};

#ifdef ORVTEST_HAS_GRAPH
// Makes CLSID_FilterGraph, CLSID_FilterMapper2 and the system clock creatable
// in this process: natively our graph manager's classes, on Windows already so.
inline HRESULT RegisterGraphClasses() {
#ifdef _WIN32
  return S_OK;
#else
  return OrvGraphRegisterClasses();
#endif
}
#endif

}  // namespace orv::test
