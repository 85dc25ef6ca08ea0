// The system locale as the date and time formatters see it: default pictures
// and the names of days, months and the AM/PM markers (all UTF-8).
#pragma once

#include <string>

namespace orv::locale {

struct LocaleData {
  std::string datePicture;   // default short date picture
  std::string timePicture;   // default time picture
  std::string dayAbbrev[7];  // Sunday first
  std::string dayName[7];
  std::string monthAbbrev[12];  // January first
  std::string monthName[12];
  std::string am;
  std::string pm;
};

// The cached system locale; read from the environment on first use.
// The reference stays valid for the life of the process.
const LocaleData& CurrentLocale();

// Re-reads the locale: name NULL takes it from the environment (LC_ALL,
// LC_TIME, LANG), otherwise the named C library locale. Returns false (and
// keeps the current locale) when a named locale is not installed.
bool ReloadLocale(const char* name);

// Translates a strftime format into a date picture (time == false) or a time
// picture (time == true). Conversions of the other kind are left out; %r
// expands to ampmFormat (or the C library's default when it is empty).
std::string PictureFromStrftime(const char* format, const char* ampmFormat, bool time);

}  // namespace orv::locale
