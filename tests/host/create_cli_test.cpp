// The commands that create filters by their class, when that fails: a class
// that is not registered is to be registered (with --no-fallback, which
// keeps them from loading it from their own folder), a registry file that
// cannot be used is named with what is wrong with it, and no command says
// otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "orvane_command.h"

namespace {

using Result = orv::test::CommandResult;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CreateFailure : public orv::test::OrvaneCommand {};

TEST_F(CreateFailure, SaysWhatIsWrongWithTheRegistry) {
  const std::string registry = m_dir.File("registry");
  enum State { kNoFile, kDamaged, kFolder, kOpenToOthers };
  const struct {
    const char* what;
    State state;
    const char* says;  // after "the registry file PATH", or the advice when the file is fine
  } states[] = {
      {"no registry file yet", kNoFile, nullptr},
      {"a damaged file", kDamaged, " is damaged; move it aside"},
      {"a folder in its place", kFolder, " is not a regular file"},
      {"a file others may write", kOpenToOthers, " is not used: another user could change it"},
  };
  const struct {
    const char* args;
    const char* library;
  } commands[] = {
      {"stamp --pattern 8x8 --frames 1 --no-fallback", "libStampFilter.so"},
      {"mix --in1 pattern:8x8 --size 8x8 --frames 1 --no-fallback", "libBlendraFilter.so"},
      {"live --seconds 1 --out none --thumbnail none --no-fallback", "libBlendraFilter.so"},
      {"page --no-fallback", "libBlendraFilter.so"},
      {"cues --seconds 1 --no-fallback", "libCuecaster.so"},
  };
  for (const auto& s : states) {
    SCOPED_TRACE(s.what);
    std::filesystem::remove_all(registry);
    if (s.state == kDamaged) std::ofstream(registry) << "not a registry\n";
    if (s.state == kFolder) std::filesystem::create_directory(registry);
    if (s.state == kOpenToOthers) {
      std::ofstream(registry) << "";
      chmod(registry.c_str(), 0666);
    }
    for (const auto& c : commands) {
      SCOPED_TRACE(c.args);
      Result r = Orvane(c.args);
      EXPECT_EQ(r.status, 1) << r.err;
      const std::string advice = std::string("; register ") + c.library + " with 'orvane register'";
      if (s.says) {
        EXPECT_TRUE(Has(r.err, "the registry file " + registry + s.says)) << r.err;
        EXPECT_FALSE(Has(r.err, advice)) << r.err;
      } else {
        EXPECT_TRUE(Has(r.err, advice)) << r.err;
        EXPECT_FALSE(Has(r.err, "registry file")) << r.err;
      }
    }
  }
}

}  // namespace
