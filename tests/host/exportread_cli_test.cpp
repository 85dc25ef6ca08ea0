// orvane export-read where the section cannot be had or the wait is long:
// objects others put under the section's name, a shared-memory folder too
// small for the frame, an output that cannot be written, a frame found by
// any byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "orvane_command.h"
#include "orvwin.h"

namespace {

using Result = orv::test::CommandResult;

const char kSection[] = "Global\\MyFileMappingObject";

// The file of the section's shared-memory object, as another program sees it.
std::string SectionFile() {
  std::string file(OrvSectionFileName(kSection, nullptr, 0), '\0');
  OrvSectionFileName(kSection, &file[0], DWORD(file.size() + 1));
  return file;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ExportRead : public orv::test::OrvaneCommand {};

// An object under the section's name that is not the reader's to use: each
// message says whose it is or what is wrong, and what to do. It is left as
// it was.
TEST_F(ExportRead, AnObjectUnderTheNameSaysWhatIsWrongWithIt) {
  const std::string file = SectionFile();
  ASSERT_EQ(file, "/dev/shm/orvane." + std::to_string(geteuid()) + ".MyFileMappingObject");
  const std::string object = file.substr(strlen("/dev/shm"));
  const struct {
    const char* what;
    mode_t mode;
    off_t size;
    bool anotherUser;
    const char* says;
  } cases[] = {
      {"another user's", 0600, 1 << 20, true, "belongs to another user (uid 65534)"},
      {"open to others", 0644, 1 << 20, false, "may be read or written by others (mode 0644)"},
      {"the user's own, too small", 0600, 4096, false, "exists already"},
      {"the user's own, large enough", 0600, 1 << 20, false, "exists already"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.anotherUser && geteuid() != 0) {
      printf("skipped \"%s\": giving the object to another user needs root\n", c.what);
      continue;
    }
    shm_unlink(object.c_str());
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(fchmod(fd, c.mode), 0);
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    if (c.anotherUser) {
      ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    }
    Result r = Orvane("export-read --size 64x48 --timeout 0.1 --out " + F("e.bmp"));
    close(fd);
    EXPECT_EQ(shm_unlink(object.c_str()), 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, c.says)) << r.err;
    EXPECT_TRUE(Has(r.err, file)) << r.err;
    EXPECT_FALSE(Has(r.err, "waiting")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("e.bmp")));
  }
}

// In a shared-memory folder of 1 MiB (a container's small /dev/shm, mounted
// in a mount namespace of the reader's own), a 1024x1024 frame does not fit:
// the reader says so and exits, where it used to die of SIGBUS at its first
// look into the section. Needs unshare(1) and the right to mount, skipped
// otherwise.
TEST_F(ExportRead, ASharedMemoryFolderTooSmallForTheFrameIsReported) {
  if (system("unshare -m sh -c 'mount -t tmpfs -o size=1m orvane-test /dev/shm' 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace of its own for the test here (needs unshare and root)";
  const Result r = orv::test::RunOrvane(
      m_dir.Dir(), "export-read --size 1024x1024 --timeout 5 --out " + F("e.bmp"),
      "unshare -m sh -c 'mount -t tmpfs -o size=1m orvane-test /dev/shm && exec \"$0\" \"$@\"' ");
  const std::string& err = r.err;
  EXPECT_EQ(r.status, 1) << err;
  EXPECT_TRUE(Has(err, "/dev/shm has too little room for the section")) << err;
  EXPECT_TRUE(Has(err, "(3.1 MB; 1.0 MB free)")) << err;  // 1024 x 1024 x 3 bytes, an empty 1 MiB
  EXPECT_FALSE(Has(err, "waiting")) << err;
}

// An output that cannot be written is reported before the wait, not after it.
TEST_F(ExportRead, AnOutputThatCannotBeWrittenFailsAtOnce) {
  ASSERT_EQ(mkdir(m_dir.File("folder.bmp").c_str(), 0700), 0);
  const struct {
    const char* what;
    std::string out;
  } cases[] = {
      {"a folder that is not there", m_dir.File("missing/e.bmp")},
      {"a folder in the file's place", m_dir.File("folder.bmp")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Orvane("export-read --size 64x48 --timeout 10 --out '" + c.out + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "cannot write " + c.out)) << r.err;
    EXPECT_FALSE(Has(r.err, "waiting")) << r.err;
  }
}

// Frames are found wherever their first byte that is not zero lies, also
// where a few bytes looked at often would miss it.
TEST_F(ExportRead, AFrameIsFoundByAnyByteThatIsNotZero) {
  const int w = 640, h = 480;
  const size_t bytes = size_t(w) * h * 3;
  const struct {
    const char* what;
    size_t at;
  } cases[] = {
      {"the first byte", 0},
      {"a byte in the middle", bytes / 2 + 7},
      {"the last byte", bytes - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = m_dir.File("e.bmp");
    std::filesystem::remove(out);
    orv::test::OrvaneProcess reader;
    ASSERT_TRUE(
        reader.Start({"export-read", "--size", "640x480", "--timeout", "20", "--out", out}, m_dir.Dir()));
    ASSERT_TRUE(reader.AwaitFirstLine("waiting", 20)) << reader.Stderr();
    HANDLE section = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kSection);
    ASSERT_NE(section, nullptr);
    BYTE* view = static_cast<BYTE*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    view[c.at] = 0x7F;
    UnmapViewOfFile(view);
    CloseHandle(section);
    const Result r = reader.Finish(30);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bmp = orv::test::ReadFile(out);
    ASSERT_EQ(bmp.size(), 54 + bytes);  // rows of 640 x 3 bytes need no padding
    EXPECT_EQ(bmp[54 + c.at], 0x7F);
  }
}

}  // namespace
