// Test-only hooks of the native platform layer. Never used by filter code.
#pragma once

#include "wintypes.h"

// Replaces the local clock: GetLocalTime returns *st until called again;
// NULL restores the real clock.
ORV_API void OrvTestSetLocalTime(const SYSTEMTIME* st);
// Re-reads the system locale; name NULL takes it from the environment
// (LC_ALL, LC_TIME, LANG), otherwise from the named C library locale.
// Returns FALSE when the named locale is not installed.
ORV_API BOOL OrvTestSetLocale(const char* name);
// Replaces the tick count: GetTickCount returns *tick until called again;
// NULL restores the real count. The other clocks keep running.
ORV_API void OrvTestSetTickCount(const DWORD* tick);
