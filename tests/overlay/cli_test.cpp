// `orvane overlay`, run as a program.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_writer.h"

#ifdef ORV_ORVANE
#include "orvane_command.h"

namespace {

using orv::test::ReadBmp;

class OverlayCommand : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_tmp.Dir().empty());
    m_dir = m_tmp.Dir();
    m_out = m_dir + "/out.bmp";
  }

  // Runs orvane overlay with the arguments (each one quoted) after the shell
  // commands of `prefix`; returns the exit status.
  int Run(const std::vector<std::string>& args, const std::string& prefix = "") {
    std::string line = "overlay";
    for (const std::string& a : args) line += " " + orv::test::ShellWord(a);
    const orv::test::CommandResult r = orv::test::RunOrvane(m_dir, line, prefix);
    m_stderr = r.err;
    return r.status;
  }

  orv::test::TempDir m_tmp;
  std::string m_dir, m_out, m_stderr;
};

TEST_F(OverlayCommand, DefaultDescriptionDrawsOnABlackFrame) {
  ASSERT_EQ(Run({"--out", m_out}), 0) << m_stderr;
  orv::test::Picture bmp;
  ASSERT_TRUE(ReadBmp(m_out, &bmp));
  EXPECT_EQ(bmp.width, 640);
  EXPECT_EQ(bmp.height, 480);
  int lit = 0;
  for (int y = 0; y < bmp.height; ++y)
    for (int x = 0; x < bmp.width; ++x) lit += bmp.At(x, y) != 0;
  EXPECT_GT(lit, 1000);
  EXPECT_EQ(bmp.At(639, 0), 0u);  // nothing drawn in the bottom-right corner
}

TEST_F(OverlayCommand, ItemPlacedFromTheBottomLeft) {
  // A green box behind red text at x 5, y 3 on a 101 x 40 frame (rows of 303 bytes).
  ASSERT_EQ(Run({"--size", "101x40", "--description", "W-5-3-Arial-16-400-FF0000--00FF00-", "--out", m_out}),
            0)
      << m_stderr;
  orv::test::Picture bmp;
  ASSERT_TRUE(ReadBmp(m_out, &bmp));
  ASSERT_EQ(bmp.width, 101);
  ASSERT_EQ(bmp.height, 40);
  EXPECT_EQ(bmp.At(4, 3), 0u);
  EXPECT_EQ(bmp.At(5, 2), 0u);
  // Full opacity stores 255 as 254 (the blend divides by 256).
  EXPECT_EQ(bmp.At(5, 3), 0x00FE00u);
  EXPECT_EQ(bmp.At(6, 4), 0x00FE00u);
}

TEST_F(OverlayCommand, InputPictureOpacityAndEmptyDescription) {
  const std::string in = m_dir + "/in.bmp";
  const auto white = orv::test::MakePicture(24, 16, [](int, int) { return 0xFFFFFFu; });
  ASSERT_TRUE(orv::test::WriteBmp(in, white, orv::test::BmpFormat::kPal4));

  ASSERT_EQ(Run({"--in", in, "--description", "", "--out", m_out}), 0) << m_stderr;
  orv::test::Picture bmp;
  ASSERT_TRUE(ReadBmp(m_out, &bmp));
  EXPECT_EQ(bmp.width, 24);
  EXPECT_EQ(bmp.At(0, 0), 0xFFFFFFu);

  // At opacity 0 a covered pixel still loses one step: (255 * 255) >> 8 = 254.
  ASSERT_EQ(Run({"--in", in, "--description", "x-0-0-Arial-12-400-000000--000000-", "--opacity", "0", "--out",
                 m_out}),
            0)
      << m_stderr;
  ASSERT_TRUE(ReadBmp(m_out, &bmp));
  EXPECT_EQ(bmp.At(0, 0), 0xFEFEFEu);
  EXPECT_EQ(bmp.At(23, 15), 0xFFFFFFu);
}

TEST_F(OverlayCommand, BadArgumentsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--size"},
      {"--size", "0x10"},
      {"--size", "10"},
      {"--size", "20000x10"},
      {"--opacity", "x"},
      {"--in", "a.bmp", "--size", "10x10"},
  };
  for (const auto& args : cases) {
    EXPECT_EQ(Run(args), 2) << args[0];
    EXPECT_NE(m_stderr.find("usage:"), std::string::npos) << args[0];
  }
}

TEST_F(OverlayCommand, UnreadableInputOrOutputExitOne) {
  const std::string missing = m_dir + "/missing.bmp";
  EXPECT_EQ(Run({"--in", missing, "--out", m_out}), 1);
  EXPECT_NE(m_stderr.find(missing), std::string::npos);

  const std::string notBmp = m_dir + "/text.bmp";
  std::ofstream(notBmp) << "not a picture";
  EXPECT_EQ(Run({"--in", notBmp, "--out", m_out}), 1);
  EXPECT_NE(m_stderr.find(notBmp), std::string::npos);

  const std::string unwritable = m_dir + "/no/such/dir/out.bmp";
  EXPECT_EQ(Run({"--size", "8x8", "--out", unwritable}), 1);
  EXPECT_NE(m_stderr.find(unwritable), std::string::npos);
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The names in a folder.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// A write that fails, or a target that is no regular file, leaves what was
// there as it was, and no temporary file beside it; a FIFO is not opened.
TEST_F(OverlayCommand, FailedOrRefusedWriteLeavesTheTargetAsItWas) {
  const std::string dir = m_dir + "/target";
  const std::string out = dir + "/out.bmp";
  const struct {
    const char* what;
    std::function<bool()> make;  // false: this case cannot be set up here
    const char* shell;           // run before orvane
    const char* message;
    std::function<bool()> intact;
  } cases[] = {
      {"a write beyond the file size limit", [&] { return bool(std::ofstream(out) << "old"); },
       "trap '' XFSZ; ulimit -f 16; ", "File too large", [&] { return ReadAll(out) == "old"; }},
      {"an existing file in a folder it may not write",
       [&] {
         if (geteuid() == 0) return false;  // root writes anyway
         return bool(std::ofstream(out) << "old") && chmod(dir.c_str(), 0555) == 0;
       },
       "", "Permission denied", [&] { return ReadAll(out) == "old"; }},
      {"a link to /dev/full", [&] { return symlink("/dev/full", out.c_str()) == 0; }, "",
       "not a regular file (a character device)",
       [&] {
         char to[64] = {};
         return readlink(out.c_str(), to, sizeof to - 1) > 0 && std::string(to) == "/dev/full";
       }},
      {"a device node", [&] { return mknod(out.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0; }, "",
       "not a regular file (a character device)",
       [&] {
         struct stat st;
         return lstat(out.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 7);
       }},
      {"a FIFO", [&] { return mkfifo(out.c_str(), 0600) == 0; }, "", "not a regular file (a FIFO)",
       [&] {
         struct stat st;
         return lstat(out.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
       }},
      {"a folder", [&] { return mkdir(out.c_str(), 0700) == 0; }, "", "not a regular file (a directory)",
       [&] {
         struct stat st;
         return lstat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && Entries(out).empty();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)system(("chmod -R u+w '" + m_dir + "' 2>/dev/null; rm -rf '" + dir + "'").c_str());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    if (!c.make()) continue;
    // A FIFO gets a reader that never reads: a writer that opened it would not
    // block, and what it wrote would show.
    struct stat st;
    const bool fifo = lstat(out.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    const int reader = fifo ? open(out.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    // 12,342 bytes: past the size limit, within a pipe's buffer.
    EXPECT_EQ(Run({"--size", "64x64", "--out", out}, c.shell), 1);
    EXPECT_NE(m_stderr.find("cannot write '" + out + "'"), std::string::npos) << m_stderr;
    EXPECT_NE(m_stderr.find(c.message), std::string::npos) << m_stderr;
    EXPECT_TRUE(c.intact());
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.bmp"});
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0);
      close(reader);
    }
  }
}

// Through a link the file it names is replaced, keeping its permissions.
TEST_F(OverlayCommand, WritesThroughALinkToTheFileItNames) {
  const std::string file = m_dir + "/real.bmp", link = m_dir + "/link.bmp";
  ASSERT_TRUE(bool(std::ofstream(file) << "old"));
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(symlink("real.bmp", link.c_str()), 0);
  ASSERT_EQ(Run({"--size", "8x4", "--out", link}), 0) << m_stderr;
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  orv::test::Picture bmp;
  ASSERT_TRUE(ReadBmp(file, &bmp));
  EXPECT_EQ(bmp.width, 8);
}

}  // namespace
#endif
