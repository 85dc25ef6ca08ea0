// Proleptic Gregorian calendar helpers shared by the clock and the formatters.
#pragma once

#include <stdint.h>

#include "native/wintypes.h"

namespace orv::locale {

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1-12
// Year 1601-30828, month 1-12, day within the month; other members ignored.
bool IsValidDate(const SYSTEMTIME& st);
// Hour 0-23, minute and second 0-59, milliseconds 0-999; other members ignored.
bool IsValidTime(const SYSTEMTIME& st);
int64_t DaysSince1601(int year, int month, int day);
int DayOfWeek(int year, int month, int day);  // 0 = Sunday

}  // namespace orv::locale
