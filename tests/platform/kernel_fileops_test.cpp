// Files by name: MoveFileExW and DeleteFileW.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "../common/test_env.h"
#include "orvwin.h"

namespace {

// Moves and deletes small files in a temporary folder, reading their text back to see which one
// survived. The steps of the test build on each other: a refused move must leave both files in
// place for the replacing move after it.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Gives the first line only, or an empty string if the file cannot be opened.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

TEST(KernelFiles, MoveReplacesOnlyWhenAsked) {
  orv::test::TempDir dir;
  ASSERT_FALSE(dir.Dir().empty());
  const std::string a = dir.File("a"), b = dir.File("b");
  std::ofstream(a) << "first";
  std::ofstream(b) << "second";
  EXPECT_FALSE(MoveFileExW(Wide(a).c_str(), Wide(b).c_str(), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Read(b), "second");
  EXPECT_TRUE(MoveFileExW(Wide(a).c_str(), Wide(b).c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Read(b), "first");
  // The successful move took the source away, so repeating it finds nothing to move.
  EXPECT_FALSE(MoveFileExW(Wide(a).c_str(), Wide(b).c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(DeleteFileW(Wide(b).c_str()));
  EXPECT_FALSE(DeleteFileW(Wide(b).c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(MoveFileExW(nullptr, Wide(b).c_str(), 0));
}

}  // namespace
