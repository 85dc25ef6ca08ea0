// Reading the C library's locale (without touching the process locale) and
// translating its strftime formats into date and time pictures.
#include "locale/locale_data.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace orv::locale {
namespace {

// --- strftime to picture ---------------------------------------------------

class PictureBuilder {
 public:
  explicit PictureBuilder(bool time) : m_time(time) {}

  // Letters must be quoted, or the formatter would take them for elements. The quote stays open
  // across neighbouring letters and closes at the next other character: "%d de %B" becomes "dd
  // 'de' MMMM".
  void Literal(char c) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == '\'') {
      m_out += "''";  // one apostrophe, inside quotes or out
    } else if (letter) {
      if (!m_quoted) m_out += '\'';
      m_quoted = true;
      m_out += c;
    } else {
      CloseQuote();
      m_out += c;
    }
  }

  // An open quote has to end first, otherwise the element would be copied as text.
  void Element(const char* element) {
    CloseQuote();
    m_out += element;
  }

  // Drops the element when a time picture is being built; TimeElement does the reverse. Translate
  // can therefore pass on every conversion without knowing which picture is wanted.
  void DateElement(const char* element) {
    if (!m_time) Element(element);
  }
  void TimeElement(const char* element) {
    if (m_time) Element(element);
  }

  // Call once, after the last piece. Trimming cannot cut into quoted text, since only letters and
  // apostrophes are ever inside quotes. A picture of nothing but blanks becomes empty, which
  // ReadLocale replaces with a default.
  std::string Finish() {
    CloseQuote();
    // Left-out conversions (a time zone, for instance) may leave separators.
    size_t first = m_out.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = m_out.find_last_not_of(" \t");
    return m_out.substr(first, last - first + 1);
  }

 private:
  void CloseQuote() {
    if (m_quoted) m_out += '\'';
    m_quoted = false;
  }

  bool m_time;
  bool m_quoted = false;
  std::string m_out;
};

// The time flag says which of the two pictures the conversion belongs to.
struct Conversion {
  char letter;
  const char* picture;
  bool time;
};

const Conversion kConversions[] = {
    {'d', "dd", false},      {'e', "d", false},    {'m', "MM", false},       {'y', "yy", false},
    {'Y', "yyyy", false},    {'b', "MMM", false},  {'h', "MMM", false},      {'B', "MMMM", false},
    {'a', "ddd", false},     {'A', "dddd", false}, {'D', "MM/dd/yy", false}, {'F', "yyyy-MM-dd", false},
    {'H', "HH", true},       {'k', "H", true},     {'I', "hh", true},        {'l', "h", true},
    {'M', "mm", true},       {'S', "ss", true},    {'p', "tt", true},        {'P', "tt", true},
    {'T', "HH:mm:ss", true}, {'R', "HH:mm", true},
};

// Walks the format once and feeds the builder. depth is 0 for the locale's own format and 1 inside
// its AM/PM format, which limits the recursion to one level.
void Translate(const char* format, const char* ampmFormat, PictureBuilder& b, int depth) {
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      b.Literal(*p);
      continue;
    }
    ++p;
    // glibc flags and width (%-d, %_H, %02d) and the E/O modifiers.
    while (*p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#') ++p;
    while (*p >= '1' && *p <= '9') ++p;
    if (*p == 'E' || *p == 'O') ++p;
    // A format that ends within a conversion stops here; going on would let the loop's increment
    // step past the terminator.
    if (!*p) break;
    if (*p == 'r') {
      // The nested call gets no AM/PM format, so a %r inside the AM/PM format itself takes the
      // fixed picture instead of recursing for ever.
      if (ampmFormat && *ampmFormat && depth == 0) {
        Translate(ampmFormat, nullptr, b, depth + 1);
      } else {
        b.TimeElement("hh:mm:ss tt");
      }
      continue;
    }
    if (*p == 'n' || *p == 't' || *p == '%') {
      b.Literal(*p == 'n' ? '\n' : *p == 't' ? '\t' : '%');
      continue;
    }
    for (const Conversion& c : kConversions) {
      if (c.letter != *p) continue;
      if (c.time) {
        b.TimeElement(c.picture);
      } else {
        b.DateElement(c.picture);
      }
      break;
    }
    // Anything else (a time zone, a week number, ...) has no picture.
  }
}

// --- reading a locale --------------------------------------------------------

bool IsCLocale(const char* name) {
  // The "C." prefix covers names such as C.UTF-8. These locales use the built-in tables and never
  // reach newlocale.
  return strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0 || strncmp(name, "C.", 2) == 0;
}

const char* const kDayAbbrev[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDayName[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthName[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};

// Names and pictures of the C locale. Every string fits a std::string's
// inline buffer, so building it allocates nothing.
LocaleData CLocaleData() {
  LocaleData d;
  d.datePicture = "M/d/yyyy";
  d.timePicture = "h:mm:ss tt";
  for (int i = 0; i < 7; ++i) {
    d.dayAbbrev[i] = kDayAbbrev[i];
    d.dayName[i] = kDayName[i];
  }
  for (int i = 0; i < 12; ++i) {
    d.monthAbbrev[i] = kMonthAbbrev[i];
    d.monthName[i] = kMonthName[i];
  }
  d.am = "AM";
  d.pm = "PM";
  return d;
}

// The fallback when memory runs out while a locale is read.
const LocaleData& CDefaults() {
  // Built on first use; initialisation of a local static is thread-safe. CurrentLocale returns
  // this object without installing it.
  static const LocaleData d = CLocaleData();
  return d;
}

// The heap copy can throw bad_alloc, which CurrentLocale and ReloadLocale catch.
std::unique_ptr<LocaleData> MakeCLocale() {
  return std::unique_ptr<LocaleData>(new LocaleData(CLocaleData()));
}

// Converts the locale's names to UTF-8 when its character set is another.
class ToUtf8 {
 public:
  explicit ToUtf8(const char* codeset) {
    // UTF-8 names need no converter, so m_cd keeps its -1. It also ends up as -1 when iconv_open
    // does not know the character set, and the names then pass through unchanged.
    if (codeset && *codeset && strcasecmp(codeset, "UTF-8") != 0 && strcasecmp(codeset, "utf8") != 0) {
      m_cd = iconv_open("UTF-8", codeset);
    }
  }
  ~ToUtf8() {
    if (m_cd != iconv_t(-1)) iconv_close(m_cd);
  }
  // Copying is barred because two objects would close the same descriptor.
  ToUtf8(const ToUtf8&) = delete;
  ToUtf8& operator=(const ToUtf8&) = delete;

  std::string operator()(const char* text) const {
    std::string in = text ? text : "";
    if (m_cd == iconv_t(-1) || in.empty()) return in;
    // A UTF-8 character takes at most four bytes, hence four per input byte plus some spare.
    // "März" in ISO-8859-1 is 4 bytes, gets a buffer of 20, leaves 15 unused and is cut to 5.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = &in[0];
    size_t srcLeft = in.size();
    char* dst = &out[0];
    size_t dstLeft = out.size();
    // Puts the shared descriptor back in its initial state, so a conversion that failed earlier
    // cannot affect this one.
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    // A name that cannot be converted is returned in its original bytes rather than lost.
    if (iconv(m_cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1)) return in;
    out.resize(out.size() - dstLeft);
    return out;
  }

 private:
  iconv_t m_cd = iconv_t(-1);
};

// Returns null when the C library cannot open the named locale; the callers decide whether that is
// a failure or means the C locale.
std::unique_ptr<LocaleData> ReadLocale(const char* name) {
  if (IsCLocale(name)) return MakeCLocale();
  // LC_CTYPE gives the character set of the names; without it they are
  // taken as UTF-8.
  bool withCtype = true;
  locale_t loc = newlocale(LC_CTYPE_MASK | LC_TIME_MASK, name, locale_t(0));
  if (loc == locale_t(0)) {
    withCtype = false;
    loc = newlocale(LC_TIME_MASK, name, locale_t(0));
  }
  if (loc == locale_t(0)) return nullptr;
  // Frees the locale on every way out, including a bad_alloc from the strings below. The texts
  // from nl_langinfo_l belong to the locale, so they must be copied into d before this runs.
  struct Free {
    locale_t loc;
    ~Free() { freelocale(loc); }
  } freeLater{loc};
  std::unique_ptr<LocaleData> d(new LocaleData);
  ToUtf8 conv(withCtype ? nl_langinfo_l(CODESET, loc) : "UTF-8");
  const char* ampm = nl_langinfo_l(T_FMT_AMPM, loc);
  d->datePicture = PictureFromStrftime(nl_langinfo_l(D_FMT, loc), ampm, false);
  d->timePicture = PictureFromStrftime(nl_langinfo_l(T_FMT, loc), ampm, true);
  if (d->datePicture.empty()) d->datePicture = "M/d/yyyy";
  if (d->timePicture.empty()) d->timePicture = "h:mm:ss tt";
  for (int i = 0; i < 7; ++i) {
    // The nl_langinfo constants run consecutively from Sunday and from January, which is the order
    // LocaleData uses.
    d->dayAbbrev[i] = conv(nl_langinfo_l(nl_item(ABDAY_1 + i), loc));
    d->dayName[i] = conv(nl_langinfo_l(nl_item(DAY_1 + i), loc));
  }
  for (int i = 0; i < 12; ++i) {
    d->monthAbbrev[i] = conv(nl_langinfo_l(nl_item(ABMON_1 + i), loc));
    d->monthName[i] = conv(nl_langinfo_l(nl_item(MON_1 + i), loc));
  }
  d->am = conv(nl_langinfo_l(AM_STR, loc));
  d->pm = conv(nl_langinfo_l(PM_STR, loc));
  return d;
}

// The first variable that is set and not empty wins: with LC_ALL empty and LC_TIME=de_DE, LANG is
// not looked at. The pointer belongs to the environment and is used at once.
const char* EnvironmentLocaleName() {
  for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = getenv(var);
    if (value && *value) return value;
  }
  return "C";
}

// Readers take the current locale without a lock; every locale ever read is
// kept until exit, so a reference handed out never dangles.
std::atomic<const LocaleData*> g_current{nullptr};
// Guards AllLocales and the replacing of g_current; it is held while a locale is read, so threads
// that need the first one together read it once.
std::mutex g_mutex;
std::vector<std::unique_ptr<LocaleData>>& AllLocales() {
  static std::vector<std::unique_ptr<LocaleData>> all;
  return all;
}

// Called with g_mutex held.
bool Install(std::unique_ptr<LocaleData> d) {
  if (!d) return false;
  // The pointer is taken before the move empties d. The list takes ownership before the pointer is
  // published, so if push_back throws, g_current still names the previous locale.
  const LocaleData* p = d.get();
  AllLocales().push_back(std::move(d));
  // Pairs with the acquire loads in CurrentLocale: a reader that sees the pointer also sees the
  // filled-in strings.
  g_current.store(p, std::memory_order_release);
  return true;
}

}  // namespace

std::string PictureFromStrftime(const char* format, const char* ampmFormat, bool time) {
  PictureBuilder b(time);
  // A null format leaves the builder empty, and the result is an empty string.
  if (format) Translate(format, ampmFormat, b, 0);
  return b.Finish();
}

const LocaleData& CurrentLocale() {
  const LocaleData* p = g_current.load(std::memory_order_acquire);
  if (p) return *p;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Another thread may have installed a locale while this one waited for the lock.
  p = g_current.load(std::memory_order_acquire);
  if (p) return *p;
  try {
    std::unique_ptr<LocaleData> d = ReadLocale(EnvironmentLocaleName());
    if (!d) d = MakeCLocale();
    Install(std::move(d));
    return *g_current.load(std::memory_order_acquire);
  } catch (const std::bad_alloc&) {
    return CDefaults();  // tried again on the next call
  }
}

bool ReloadLocale(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  try {
    // An unknown name gives Install a null pointer, which it refuses, so the current locale stays.
    // The environment branch below falls back to the C locale instead.
    if (name) return Install(ReadLocale(name));
    std::unique_ptr<LocaleData> d = ReadLocale(EnvironmentLocaleName());
    if (!d) d = MakeCLocale();
    return Install(std::move(d));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace orv::locale
