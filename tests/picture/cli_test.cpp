// `orvane picture`, run as a program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "fixtures.h"
#include "picture.h"

#ifdef ORVANE_PATH
namespace {

struct Result {
  int status;
  std::string err;
};

Result Orvane(const std::string& args, fixtures::TempDir* dir) {
  const std::string errFile = dir->File("stderr.txt");
  const std::string cmd = std::string(ORVANE_PATH) + " picture " + args + " >/dev/null 2>" + errFile;
  const int rc = system(cmd.c_str());
  Result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ""};
  if (FILE* f = fopen(errFile.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.err.append(buf, n);
    fclose(f);
  }
  return r;
}

class PictureCommand : public testing::Test {
 protected:
  void SetUp() override {
    m_in = m_dir.Write("in.bmp", orvtest::EncodeBmp(fixtures::MakePicture(100, 50, [](int x, int y) {
                         return uint32_t(x * 2) << 16 | uint32_t(y * 4);
                       })));
    m_out = m_dir.File("out.bmp");
  }
  // The size of the BMP written, read back through the loader.
  std::pair<int, int> OutputSize() {
    HBITMAP bm = LoadPictureBitmap(fixtures::Wide(m_out).c_str());
    int w = 0, h = 0;
    fixtures::BitmapSize(bm, &w, &h);
    if (bm) DeleteObject(bm);
    return {w, h};
  }
  fixtures::TempDir m_dir;
  std::string m_in, m_out;
};

TEST_F(PictureCommand, ScalesAndWrites) {
  EXPECT_EQ(Orvane("--in " + m_in + " --size 160x120 --out " + m_out, &m_dir).status, 0);
  EXPECT_EQ(OutputSize(), std::make_pair(160, 120));
  EXPECT_EQ(Orvane("--in " + m_in + " --size 40x20 --out " + m_out, &m_dir).status, 0);
  EXPECT_EQ(OutputSize(), std::make_pair(40, 20));
}

TEST_F(PictureCommand, MixedScalingNeedsFit) {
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
  for (const std::string& bad :
       {std::string(""), "--in " + m_in + " --out " + m_out, "--in " + m_in + " --size 10 --out " + m_out,
        "--in " + m_in + " --size 0x10 --out " + m_out, "--in " + m_in + " --size 10x10x --out " + m_out,
        "--in " + m_in + " --size 10x10 --out " + m_out + " --bogus", std::string("--in")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Orvane(bad, &m_dir).status, 2);
  }
}

}  // namespace
#endif
