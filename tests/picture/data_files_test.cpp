// The JPEG and GIF files built into the suite are what the fixture encoders write (native only: the
// encoders are libjpeg's and giflib's).
#include <gtest/gtest.h>

#include "fixture_encoders.h"

namespace {

TEST(DataFiles, AreWhatTheEncodersWrite) {
  const auto files = orv::test::EncodeDataFiles();
  EXPECT_EQ(orv::test::kDataFileCount, files.size());
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(orv::test::Data(name) == bytes)
        << "tests/picture/data/" << name << " is out of date: run picture_fixture_files tests/picture/data";
  }
}

}  // namespace
