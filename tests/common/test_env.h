// What the test suites need from the process they run in, on both targets:
// temporary directories, environment variables, and the filter graph's
// classes. Natively the graph and the registry are our own (orvgraph, a
// registry file per test); on Windows they are the platform's, and the
// libraries under test are registered in the prefix before the suites run.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "orvwin.h"

#if !defined(_WIN32) && __has_include("orvgraph.h")
#include "orvgraph.h"
#define ORVTEST_HAS_GRAPH 1
#elif defined(_WIN32)
#define ORVTEST_HAS_GRAPH 1
#endif

namespace orvtest {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::error_code ec;
    for (int i = 0; i < 1000; i++) {
      std::filesystem::path p = base / ("orvane-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                        std::to_string(counter++));
      if (std::filesystem::create_directory(p, ec)) {
        m_path = p;
        break;
      }
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory as a narrow path ("" if it could not be made).
  std::string Dir() const { return m_path.string(); }
  // A file name inside it.
  std::string File(const std::string& name) const { return (m_path / name).string(); }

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

}  // namespace orvtest
