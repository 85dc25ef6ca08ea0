// `orvane picture`, run as a program.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"
#include "picture.h"

#ifdef ORV_ORVANE
#include "orvane_command.h"

namespace {

using Result = orv::test::CommandResult;
using orv::test::ReadFile;

// Runs orvane picture in the directory after the shell commands of `prefix`.
Result Orvane(const std::string& args, orv::test::TempDir* dir, const std::string& prefix = "") {
  return orv::test::RunOrvane(dir->Dir(), "picture " + args, prefix);
}

// Each test gets its own directory with a 100 x 50 in.bmp. For out.bmp only the path is set; the
// file appears once a run or the test itself writes it.
class PictureCommand : public testing::Test {
 protected:
  void SetUp() override {
    // x * 2 reaches 198 and y * 4 reaches 196, so each stays inside its eight-bit channel.
    m_in = m_dir.Write("in.bmp", orv::test::EncodeBmp(orv::test::MakePicture(100, 50, [](int x, int y) {
                         return uint32_t(x * 2) << 16 | uint32_t(y * 4);
                       })));
    m_out = m_dir.File("out.bmp");
  }
  // The size of the BMP written, read back through the loader.
  std::pair<int, int> OutputSize() {
    // When the load fails, BitmapSize leaves w and h alone and the result is 0 x 0, a size no test
    // expects.
    HBITMAP bm = LoadPictureBitmap(orv::test::WidePath(m_out).c_str());
    int w = 0, h = 0;
    orv::test::BitmapSize(bm, &w, &h);
    if (bm) DeleteObject(bm);
    return {w, h};
  }
  orv::test::TempDir m_dir;
  std::string m_in, m_out;
};

TEST_F(PictureCommand, ScalesAndWrites) {
  EXPECT_EQ(Orvane("--in " + m_in + " --size 160x120 --out " + m_out, &m_dir).status, 0);
  EXPECT_EQ(OutputSize(), std::make_pair(160, 120));
  // This run finds the out.bmp of the run above, so reading back 40 x 20 shows that an existing
  // file is replaced.
  EXPECT_EQ(Orvane("--in " + m_in + " --size 40x20 --out " + m_out, &m_dir).status, 0);
  EXPECT_EQ(OutputSize(), std::make_pair(40, 20));
}

TEST_F(PictureCommand, MixedScalingNeedsFit) {
  // The width grows from 100 to 160 while the height shrinks from 50 to 20, which ends with status
  // 1 unless --fit is given.
  Result r = Orvane("--in " + m_in + " --size 160x20 --out " + m_out, &m_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("grows along one axis and shrinks along the other"), std::string::npos) << r.err;
  EXPECT_EQ(Orvane("--in " + m_in + " --size 160x20 --fit --out " + m_out, &m_dir).status, 0);
  EXPECT_EQ(OutputSize(), std::make_pair(160, 20));
}

TEST_F(PictureCommand, Errors) {
  const std::string missing = m_dir.File("missing.jpg");
  Result r = Orvane("--in " + missing + " --size 10x10 --out " + m_out, &m_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
  EXPECT_EQ(Orvane("--help", &m_dir).status, 0);
  // Malformed command lines end with 2, which keeps them apart from the 1 of a well-formed run
  // that fails.
  for (const std::string& bad :
       {std::string(""), "--in " + m_in + " --out " + m_out, "--in " + m_in + " --size 10 --out " + m_out,
        "--in " + m_in + " --size 0x10 --out " + m_out, "--in " + m_in + " --size 10x10x --out " + m_out,
        "--in " + m_in + " --size 10x10 --out " + m_out + " --bogus", std::string("--in")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Orvane(bad, &m_dir).status, 2);
  }
}

// A write that fails, or a target that is no file, leaves what was there and
// no temporary file beside it.
TEST_F(PictureCommand, FailedWriteLeavesTheTargetAsItWas) {
  const struct {
    const char* what;
    // An ignored XFSZ stays ignored in the program the shell starts, so a write past the limit
    // returns an error instead of killing the process.
    const char* shell;  // run before orvane
    bool link;          // the target is a link to /dev/full, else a file holding "old"
    const char* message;
  } cases[] = {
      {"a write beyond the file size limit", "trap '' XFSZ; ulimit -f 16; ", false, "File too large"},
      {"a link to /dev/full", "", true, "not a regular file (a character device)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // symlink fails when the name is taken, so the file of the case before has to go first.
    remove(m_out.c_str());
    if (c.link)
      ASSERT_EQ(symlink("/dev/full", m_out.c_str()), 0);
    else
      m_dir.Write("out.bmp", {'o', 'l', 'd'});
    // 57,654 bytes, past the size limit.
    Result r = Orvane("--in " + m_in + " --size 160x120 --out " + m_out, &m_dir, c.shell);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // readlink adds no terminator; the zeroed buffer with one byte held back supplies it.
    char to[64] = {};
    if (c.link)
      EXPECT_EQ(std::string("/dev/full"), readlink(m_out.c_str(), to, sizeof to - 1) > 0 ? to : "");
    else
      EXPECT_EQ(ReadFile(m_out), "old");
    // A temporary file left behind would show up as a fifth name. The listing has no fixed order,
    // hence the sort.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Dir()))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>({"in.bmp", "out.bmp", "stderr", "stdout"}));
  }
}

}  // namespace
#endif
