// The system locale: real C library locales compiled with localedef into a
// temporary directory, the environment variables that choose one, and the
// translation of their formats into default pictures.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../common/test_env.h"
#include "native/orvtest.h"
#include "orvwin.h"

// glibc keeps the file names of locales it loaded through LOCPATH for the
// life of the process; LeakSanitizer reports them as leaks.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  // Matches allocations whose call stack contains a function of this name; other leaks are still
  // reported.
  return "leak:__argz_add_sep\n";
}

namespace {

// The braces fill SYSTEMTIME in member order, where the day of the week stands before the day: 3
// is Wednesday, 17 the day.
const SYSTEMTIME kExample = {2025, 12, 3, 17, 14, 5, 9, 0};
const SYSTEMTIME kMarch = {2005, 3, 1, 7, 9, 8, 7, 0};

// A locale of our own: literal letters, an apostrophe, a time zone to leave
// out and a 12-hour clock with markers of its own.
const char kTestLocaleSource[] =
    "comment_char %\n"
    "escape_char /\n"
    "LC_CTYPE\ncopy \"en_US\"\nEND LC_CTYPE\n"
    "LC_TIME\n"
    "abday \"Sun\";\"Mon\";\"Tue\";\"Wed\";\"Thu\";\"Fri\";\"Sat\"\n"
    "day \"Sunday\";\"Monday\";\"Tuesday\";\"Wednesday\";\"Thursday\";\"Friday\";\"Saturday\"\n"
    "abmon \"Jan\";\"Feb\";\"Mar\";\"Apr\";\"May\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";\"Oct\";\"Nov\";\"Dec\"\n"
    "mon \"January\";\"February\";\"March\";\"April\";\"May\";\"June\";\"July\";\"August\";"
    "\"September\";\"October\";\"November\";\"December\"\n"
    "d_t_fmt \"%a %d %b %Y %T\"\n"
    "d_fmt \"%A, %e de %B de %Y\"\n"
    "t_fmt \"%Z kl. %l:%M %p o'clock%%\"\n"
    "am_pm \"vm\";\"nm\"\n"
    "t_fmt_ampm \"\"\n"
    "END LC_TIME\n";

// The locales are built once for the suite, and LOCPATH points glibc at them until the suite ends.
// A failure to build them sets s_skipReason, which makes SetUp skip each test. Around each test
// the three variables that choose a locale are saved and restored, and the locale goes back to C,
// so a test may change both.
class LocaleSystem : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (system("command -v localedef >/dev/null 2>&1") != 0) {
      s_skipReason = "localedef is not installed";
      return;
    }
    s_tmp.reset(new orv::test::TempDir);
    if (s_tmp->Dir().empty()) {
      s_skipReason = "no temporary directory";
      return;
    }
    s_dir = s_tmp->Dir();
    // The temporary stream is closed at the end of this statement, so the source is complete on
    // disk before localedef reads it.
    std::ofstream(s_dir + "/xx_TEST") << kTestLocaleSource;
    // -c: the test locale defines only two categories.
    // Output paths with a slash: a bare name would go into the system's archive.
    std::string command = "cd '" + s_dir + "' && (localedef -i de_DE -f UTF-8 ./de_DE.UTF-8 & " +
                          "localedef -i de_DE -f ISO-8859-1 ./de_DE.ISO-8859-1 & " +
                          "localedef -i en_US -f UTF-8 ./en_US.UTF-8 & " +
                          "localedef -c -i ./xx_TEST -f UTF-8 ./xx_TEST.UTF-8 & wait) >/dev/null 2>&1";
    (void)system(command.c_str());
    // The four builds run in parallel and a plain wait returns 0 whatever they did, so the files
    // themselves have to show whether each build worked.
    for (const char* name : {"de_DE.UTF-8", "de_DE.ISO-8859-1", "en_US.UTF-8", "xx_TEST.UTF-8"}) {
      if (access((s_dir + "/" + name + "/LC_TIME").c_str(), F_OK) != 0) {
        s_skipReason = std::string("localedef could not build ") + name;
        return;
      }
    }
    const char* old = getenv("LOCPATH");
    s_hadLocpath = old != nullptr;
    // A copy, because the setenv below may invalidate the pointer from getenv.
    if (old) s_oldLocpath = old;
    setenv("LOCPATH", s_dir.c_str(), 1);
  }

  static void TearDownTestSuite() {
    if (s_hadLocpath) {
      setenv("LOCPATH", s_oldLocpath.c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
    // LOCPATH no longer points into the directory when its object is destroyed.
    s_tmp.reset();
    OrvTestSetLocale("C");
  }

  void SetUp() override {
    // Returning here leaves m_saved empty, so TearDown changes no variables.
    if (!s_skipReason.empty()) GTEST_SKIP() << s_skipReason;
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
      const char* v = getenv(var);
      // The flag keeps an unset variable apart from an empty one, so TearDown can restore either.
      m_saved.push_back(v ? std::make_pair(true, std::string(v)) : std::make_pair(false, std::string()));
    }
  }

  void TearDown() override {
    // The same order as in SetUp, since m_saved is matched by index.
    const char* vars[] = {"LC_ALL", "LC_TIME", "LANG"};
    for (size_t i = 0; i < m_saved.size(); ++i) {
      if (m_saved[i].first) {
        setenv(vars[i], m_saved[i].second.c_str(), 1);
      } else {
        unsetenv(vars[i]);
      }
    }
    OrvTestSetLocale("C");
  }

  static std::string Date(const SYSTEMTIME& st, const char* picture) {
    char out[256];
    int n = GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &st, picture, out, sizeof out);
    if (n == 0) return "<failed>";
    // strlen counts bytes, so a UTF-8 letter of two bytes adds two to the expected length.
    EXPECT_EQ(size_t(n), strlen(out) + 1);
    return out;
  }
  static std::string Time(const SYSTEMTIME& st, const char* picture) {
    char out[256];
    int n = GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, &st, picture, out, sizeof out);
    if (n == 0) return "<failed>";
    EXPECT_EQ(size_t(n), strlen(out) + 1);
    return out;
  }

  // Null removes a variable, while "" sets it to an empty string; the environment test needs both.
  static void SetEnvironment(const char* all, const char* time, const char* lang) {
    const char* values[] = {all, time, lang};
    const char* vars[] = {"LC_ALL", "LC_TIME", "LANG"};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(vars[i], values[i], 1);
      } else {
        unsetenv(vars[i]);
      }
    }
  }

  static std::unique_ptr<orv::test::TempDir> s_tmp;
  static std::string s_dir;
  // Empty when the tests can run.
  static std::string s_skipReason;
  static bool s_hadLocpath;
  static std::string s_oldLocpath;
  std::vector<std::pair<bool, std::string>> m_saved;
};

std::unique_ptr<orv::test::TempDir> LocaleSystem::s_tmp;
std::string LocaleSystem::s_dir;
std::string LocaleSystem::s_skipReason;
bool LocaleSystem::s_hadLocpath = false;
std::string LocaleSystem::s_oldLocpath;

TEST_F(LocaleSystem, GermanPicturesAndNames) {
  ASSERT_TRUE(OrvTestSetLocale("de_DE.UTF-8"));
  EXPECT_EQ(Date(kExample, nullptr), "17.12.2025");
  EXPECT_EQ(Time(kExample, nullptr), "14:05:09");
  EXPECT_EQ(Date(kExample, "dddd, d. MMMM yyyy"), "Mittwoch, 17. Dezember 2025");
  EXPECT_EQ(Date(kExample, "ddd MMM"), "Mi Dez");
  EXPECT_EQ(Time(kExample, "HH:mm tt"), "14:05 ");  // German has no AM/PM markers
  // UTF-8 names: the result counts bytes.
  EXPECT_EQ(Date(kMarch, "MMM"), "M\xC3\xA4r");
  // M, two bytes for the umlaut, r, z and the terminator make 6.
  EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &kMarch, "MMMM", nullptr, 0), 6);
  EXPECT_EQ(Date(kMarch, "MMMM"), "M\xC3\xA4rz");
}

TEST_F(LocaleSystem, NamesOfAnotherCharacterSetBecomeUtf8) {
  // This locale stores the a-umlaut as the single byte E4, so C3 A4 in the result shows the
  // conversion to UTF-8.
  ASSERT_TRUE(OrvTestSetLocale("de_DE.ISO-8859-1"));
  EXPECT_EQ(Date(kMarch, "MMMM yyyy"), "M\xC3\xA4rz 2005");
  EXPECT_EQ(Date(kExample, nullptr), "17.12.2025");
}

TEST_F(LocaleSystem, TwelveHourLocaleUsesItsAmPmFormat) {
  ASSERT_TRUE(OrvTestSetLocale("en_US.UTF-8"));
  EXPECT_EQ(Date(kExample, nullptr), "12/17/2025");
  // Month, day and hour are padded here, unlike 2:05:09 PM in the C locale, because the pictures
  // come from this locale's own formats.
  EXPECT_EQ(Date(kMarch, nullptr), "03/07/2005");
  EXPECT_EQ(Time(kExample, nullptr), "02:05:09 PM");
  EXPECT_EQ(Time(kMarch, nullptr), "09:08:07 AM");
}

TEST_F(LocaleSystem, LiteralTextIsQuotedAndUnknownConversionsLeftOut) {
  ASSERT_TRUE(OrvTestSetLocale("xx_TEST.UTF-8"));
  // d_fmt is "%A, %e de %B de %Y". Without quotes in the picture, the d of "de" would be taken as
  // the day element and give "17 17e". %e becomes an unpadded day, as the 7 below shows.
  EXPECT_EQ(Date(kExample, nullptr), "Wednesday, 17 de December de 2025");
  EXPECT_EQ(Date(kMarch, nullptr), "Monday, 7 de March de 2005");
  // %Z is dropped with the space after it, %l gives 2, %p the marker nm, and %% a single percent
  // sign. The apostrophe in o'clock has to be doubled in the picture to come out once.
  EXPECT_EQ(Time(kExample, nullptr), "kl. 2:05 nm o'clock%");
  EXPECT_EQ(Time(kMarch, "t tt"), "v vm");
}

TEST_F(LocaleSystem, EnvironmentChoosesTheLocale) {
  struct Case {
    const char* all;
    const char* time;
    const char* lang;
    const char* date;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "C", "C", "17.12.2025"},          // LC_ALL first
      {"", "de_DE.UTF-8", "C", "17.12.2025"},           // empty counts as unset
      {nullptr, "C", "de_DE.UTF-8", "12/17/2025"},      // LC_TIME before LANG
      {nullptr, nullptr, "de_DE.UTF-8", "17.12.2025"},  // then LANG
      {nullptr, nullptr, nullptr, "12/17/2025"},        // none: the C locale
      {nullptr, nullptr, "C.UTF-8", "12/17/2025"},      // C.UTF-8 is the C locale
      {"POSIX", nullptr, nullptr, "12/17/2025"},
      {"xx_NOWHERE.UTF-8", nullptr, nullptr, "12/17/2025"},  // not installed: the C locale
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.all ? c.all : "-") << " " << (c.time ? c.time : "-") << " "
                                    << (c.lang ? c.lang : "-"));
    SetEnvironment(c.all, c.time, c.lang);
    // Null makes the locale be chosen from the environment again. It returns true even for a
    // locale that is not installed, which then counts as C; the next test shows that a missing
    // locale asked for by name returns false.
    ASSERT_TRUE(OrvTestSetLocale(nullptr));
    EXPECT_EQ(Date(kExample, nullptr), c.date);
  }
  SetEnvironment(nullptr, nullptr, nullptr);
  ASSERT_TRUE(OrvTestSetLocale(nullptr));
  EXPECT_EQ(Time(kExample, nullptr), "2:05:09 PM");
  EXPECT_EQ(Date(kExample, "dddd MMMM"), "Wednesday December");
}

TEST_F(LocaleSystem, UnknownNamedLocaleKeepsTheCurrentOne) {
  ASSERT_TRUE(OrvTestSetLocale("de_DE.UTF-8"));
  EXPECT_FALSE(OrvTestSetLocale("xx_NOWHERE.UTF-8"));
  // The failed call must not fall back to C, whose date would be 12/17/2025.
  EXPECT_EQ(Date(kExample, nullptr), "17.12.2025");
  ASSERT_TRUE(OrvTestSetLocale("C"));
  EXPECT_EQ(Date(kExample, nullptr), "12/17/2025");
}

}  // namespace
