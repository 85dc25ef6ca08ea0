// File functions of the layer on paths that are no regular file (a FIFO, a
// directory, a device) and on damaged library files. None may wait on a FIFO,
// read a device or crash.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../common/test_env.h"
#include "orvwin.h"

namespace {

// Hands awkward paths to the layer's file functions and checks the exact error each gives back.
// The fixture makes a FIFO and a folder in a temporary directory; one test runs a table of calls
// over these and a device, another sends debug output into the FIFO with and without a reader. The
// last test copies a real shared library, cuts or patches each copy according to offsets taken
// from its own ELF headers, and tries to load it. The tests steer the layer through process-wide
// environment variables, which have to be cleared again.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class OddFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_tmp.Dir().empty());
    m_dir = m_tmp.Dir();
    m_fifo = m_dir + "/fifo";
    // A blocking open of a FIFO waits for its other end, so a function that opens it carelessly
    // hangs the test instead of failing it.
    ASSERT_EQ(mkfifo(m_fifo.c_str(), 0600), 0);
    m_folder = m_dir + "/folder";
    ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
  }
  void TearDown() override {
    // Cleared here as well, so that a test that stops early does not leave later ones writing to a
    // path that is gone.
    unsetenv("ORVANE_DEBUG_OUTPUT");
    ASSERT_TRUE(m_tmp.Remove());
  }
  orv::test::TempDir m_tmp;
  std::string m_dir, m_fifo, m_folder;
};

// Each call's result: an HRESULT, or the last error of a failed call (0 when it succeeded).
using Call = std::function<long(const std::string& path)>;

// Releases a stream that was opened against expectation, so that only the HRESULT is left to
// compare.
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
         // Success is turned into 0, which differs from the expected error and so fails the
         // comparison. The last error is read only when the call failed.
         return h ? 0 : long(GetLastError());
       },
       ERROR_INVALID_DATA},
      {"library",
       [](const std::string& p) -> long {
         HMODULE m = LoadLibraryA(p.c_str());
         if (m) FreeLibrary(m);
         return m ? 0 : long(GetLastError());
       },
       ERROR_ACCESS_DENIED},
      {"registry store",
       [](const std::string& p) -> long {
         // The variable points the registry store at the path for this one call and is removed
         // before returning, so the next path starts afresh.
         setenv("ORVANE_REGISTRY", p.c_str(), 1);
         HKEY key = nullptr;
         LONG r = RegOpenKeyExW(HKEY_USERS, nullptr, 0, KEY_READ, &key);
         if (key) RegCloseKey(key);
         unsetenv("ORVANE_REGISTRY");
         return r;
       },
       ERROR_CANTREAD},
  };
  const std::string paths[] = {m_fifo, m_folder, "/dev/null"};
  for (const auto& c : calls) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(std::string(c.what) + " on " + path);
      EXPECT_EQ(c.call(path), c.expected);
    }
  }
  // The row that creates a stream could have replaced the FIFO with a regular file; the type shows
  // that it did not.
  struct stat st;
  ASSERT_EQ(stat(m_fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(OddFiles, DebugOutputWritesToAFifoOnlyWhileItHasAReader) {
  setenv("ORVANE_DEBUG_OUTPUT", m_fifo.c_str(), 1);
  OutputDebugStringA("nobody reads this\n");  // returns at once, the text dropped
  // With O_NONBLOCK the open for reading returns at once although there is no writer, and from
  // here on the FIFO has a reader.
  int reader = open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  OutputDebugStringW(WSTR("read\n"));
  char text[32] = {};
  // Exactly the 5 bytes of "read\n": the earlier text was not kept for a later reader, and the
  // UTF-16 text arrives as single bytes. The descriptor is non-blocking, so the read cannot hang
  // if nothing came.
  EXPECT_EQ(read(reader, text, sizeof text - 1), 5);
  EXPECT_STREQ(text, "read\n");
  close(reader);
  // A device takes the text too.
  setenv("ORVANE_DEBUG_OUTPUT", "/dev/null", 1);
  OutputDebugStringA("gone\n");
}

using Header = ElfW(Ehdr);
using Segment = ElfW(Phdr);

// A file that cannot be opened gives an empty vector, which the caller's size check catches.
std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies of a real library, cut short or with a header changed. The loader
// trusts the headers and faults on pages past the end of the file, so each
// must be refused before it gets there.
TEST_F(OddFiles, DamagedLibrariesAreRefused) {
  const std::vector<char> library = ReadBytes(ORV_TEST_SERVER);
  Header header;
  ASSERT_GT(library.size(), sizeof header);
  // Copied out rather than cast, since a char buffer promises no alignment for the header.
  memcpy(&header, library.data(), sizeof header);
  std::vector<Segment> segments(header.e_phnum);
  // The offset just past the program header table. With 9 entries of 56 bytes at offset 64 it is
  // 64 + 504 = 568, and a file cut to 567 bytes lacks the table's last byte.
  const size_t tableEnd = header.e_phoff + segments.size() * sizeof(Segment);
  ASSERT_LE(tableEnd, library.size());
  memcpy(segments.data(), library.data() + header.e_phoff, segments.size() * sizeof(Segment));
  // An index equal to segments.size() means that no PT_LOAD entry has been found yet.
  size_t firstLoad = segments.size(), loadedEnd = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].p_type != PT_LOAD) continue;
    if (firstLoad == segments.size()) firstLoad = i;
    // Counts p_filesz, not p_memsz: the zero-filled part of a segment takes no room in the file.
    // The maximum is used so that the result does not depend on the order of the entries.
    loadedEnd = std::max<size_t>(loadedEnd, segments[i].p_offset + segments[i].p_filesz);
  }
  ASSERT_LT(firstLoad, segments.size());
  ASSERT_LT(loadedEnd, library.size());  // section headers and the like follow the segments

  // Wraps a change to the header into a patch for the whole file: copy out, change, copy back. The
  // inner lambda captures the change by value because it outlives this call.
  auto patchHeader = [&](std::function<void(Header&)> change) {
    return [change](std::vector<char>& bytes) {
      Header h;
      memcpy(&h, bytes.data(), sizeof h);
      change(h);
      memcpy(bytes.data(), &h, sizeof h);
    };
  };
  const uint16_t otherMachine = header.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  const size_t size = library.size();
  // File offset of the first PT_LOAD entry in the table, for the row that moves that segment.
  const size_t firstLoadAt = header.e_phoff + firstLoad * sizeof(Segment);
  struct {
    const char* what;
    // Bytes of the library to keep. The rows that cut the file have no patch, so a patch always
    // finds the headers complete.
    size_t length;
    std::function<void(std::vector<char>&)> patch;
    DWORD expected;  // ERROR_SUCCESS: it loads
  } cases[] = {
      {"whole", size, nullptr, ERROR_SUCCESS},
      {"without what follows the segments", loadedEnd, nullptr, ERROR_SUCCESS},
      {"empty", 0, nullptr, ERROR_BAD_EXE_FORMAT},
      {"cut in the identification", 8, nullptr, ERROR_BAD_EXE_FORMAT},
      {"cut in the header", sizeof header - 1, nullptr, ERROR_BAD_EXE_FORMAT},
      {"cut in the program headers", tableEnd - 1, nullptr, ERROR_BAD_EXE_FORMAT},
      {"cut in the segments", loadedEnd - 1, nullptr, ERROR_BAD_EXE_FORMAT},
      {"cut halfway through the segments", loadedEnd / 2, nullptr, ERROR_BAD_EXE_FORMAT},
      {"not ELF", size, [](std::vector<char>& b) { memcpy(b.data(), "#!/bin/sh\n", 10); },
       ERROR_BAD_EXE_FORMAT},
      {"other class", size, patchHeader([](Header& h) {
         h.e_ident[EI_CLASS] = h.e_ident[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
       }),
       ERROR_BAD_EXE_FORMAT},
      {"other machine", size, patchHeader([&](Header& h) { h.e_machine = otherMachine; }),
       ERROR_BAD_EXE_FORMAT},
      {"a program, not a library", size, patchHeader([](Header& h) { h.e_type = ET_EXEC; }),
       ERROR_BAD_EXE_FORMAT},
      {"program headers past the end", size, patchHeader([&](Header& h) { h.e_phoff = size; }),
       ERROR_BAD_EXE_FORMAT},
      {"a segment past the end", size,
       [&](std::vector<char>& b) {
         Segment s;
         memcpy(&s, b.data() + firstLoadAt, sizeof s);
         // Half of the segment ends up outside the file. With a size of 20000 and a p_filesz of
         // 4000 the offset becomes 18000 and the end 22000, while the header itself stays
         // readable.
         s.p_offset = size - s.p_filesz / 2;
         memcpy(b.data() + firstLoadAt, &s, sizeof s);
       },
       ERROR_BAD_EXE_FORMAT},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> bytes(library.begin(), library.begin() + long(c.length));
    if (c.patch) c.patch(bytes);
    // Each row gets a file name of its own, so no load can be answered with a library loaded under
    // the same name before.
    std::string path = m_dir + "/lib" + std::to_string(n++) + ".so";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the load.
    std::ofstream(path, std::ios::binary).write(bytes.data(), long(bytes.size()));
    // Cleared so that an error left by the previous row cannot pass for this one's.
    SetLastError(0);
    HMODULE module = LoadLibraryA(path.c_str());
    if (c.expected == ERROR_SUCCESS) {
      EXPECT_NE(module, nullptr);
      if (module) {
        EXPECT_TRUE(FreeLibrary(module));
      }
    } else {
      EXPECT_EQ(module, nullptr);
      EXPECT_EQ(GetLastError(), c.expected);
    }
  }
}

}  // namespace
