// File functions of the layer on paths that are no regular file: a FIFO, a
// directory, a device. None may wait on a FIFO or read a device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "orvwin.h"

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class OddFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/orvane-odd-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    m_fifo = m_dir + "/fifo";
    ASSERT_EQ(mkfifo(m_fifo.c_str(), 0600), 0);
    m_folder = m_dir + "/folder";
    ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
  }
  void TearDown() override {
    unsetenv("ORVANE_DEBUG_OUTPUT");
    std::string cmd = "rm -rf '" + m_dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string m_dir, m_fifo, m_folder;
};

// Each call's result: an HRESULT, or the last error of a failed call (0 when it succeeded).
using Call = std::function<long(const std::string& path)>;

long StreamResult(const std::string& path, DWORD mode) {
  IStream* stream = nullptr;
  HRESULT hr = SHCreateStreamOnFileW(Wide(path).c_str(), mode, &stream);
  if (stream) stream->Release();
  return hr;
}

TEST_F(OddFiles, AreRefusedWithoutBlocking) {
  const long kDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  struct {
    const char* what;
    Call call;
    long expected;
  } calls[] = {
      {"stream for reading", [](const std::string& p) { return StreamResult(p, STGM_READ); }, kDenied},
      {"stream for writing", [](const std::string& p) { return StreamResult(p, STGM_WRITE); }, kDenied},
      {"stream created", [](const std::string& p) { return StreamResult(p, STGM_CREATE | STGM_READWRITE); },
       kDenied},
      {"bitmap file",
       [](const std::string& p) -> long {
         HANDLE h = LoadImageA(nullptr, p.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
         if (h) DeleteObject(h);
         return h ? 0 : long(GetLastError());
       },
       ERROR_INVALID_DATA},
  };
  const std::string paths[] = {m_fifo, m_folder, "/dev/null"};
  for (const auto& c : calls) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(std::string(c.what) + " on " + path);
      EXPECT_EQ(c.call(path), c.expected);
    }
  }
  struct stat st;
  ASSERT_EQ(stat(m_fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(OddFiles, DebugOutputWritesToAFifoOnlyWhileItHasAReader) {
  setenv("ORVANE_DEBUG_OUTPUT", m_fifo.c_str(), 1);
  OutputDebugStringA("nobody reads this\n");  // returns at once, the text dropped
  int reader = open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  OutputDebugStringW(WSTR("read\n"));
  char text[32] = {};
  EXPECT_EQ(read(reader, text, sizeof text - 1), 5);
  EXPECT_STREQ(text, "read\n");
  close(reader);
  // A device takes the text too.
  setenv("ORVANE_DEBUG_OUTPUT", "/dev/null", 1);
  OutputDebugStringA("gone\n");
}

}  // namespace
