// Native locale subset: date and time formatting for the system locale.
// The system locale is the C library's (LC_ALL / LC_TIME / LANG).
#pragma once

#include "wintypes.h"

#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif

// Locale: LOCALE_SYSTEM_DEFAULT, LOCALE_USER_DEFAULT or 0, all the same one.
// Flags: only 0 (use the picture, or the locale's default when it is NULL);
// others fail with ERROR_INVALID_FLAGS. A NULL date or time is the current
// local time. Returns the characters written including the null (size 0: the
// size needed); 0 with ERROR_INSUFFICIENT_BUFFER when out is too small (out
// then holds an empty string), with ERROR_INVALID_PARAMETER for an invalid
// date (year 1601-30828) or time.
ORV_API int WINAPI GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR picture, LPSTR out,
                                  int size);
ORV_API int WINAPI GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR picture, LPSTR out,
                                  int size);
