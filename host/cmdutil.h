// Pieces the commands that run a filter share: option values, messages under
// the command's name, creating the filter by its class, COM for the run.
#pragma once

#include <string>

#include "orvgraph.h"
#include "orvwin.h"

namespace orvhost {

// Comma-separated whole numbers from lo to hi, minCount to maxCount of them.
bool ParseInts(const char* text, int minCount, int maxCount, long lo, long hi, int* out, int* count);

// Exactly count comma-separated whole numbers from lo to hi.
inline bool ParseInts(const char* text, int count, long lo, long hi, int* out) {
  int got = 0;
  return ParseInts(text, count, count, lo, hi, out, &got);
}

// A number of frames: a whole number above 0.
bool ParseFrameCount(const char* text, LONGLONG* frames);

// "orvane COMMAND: message" on stderr; the exit status of a bad argument, 2.
int BadArgument(const char* command, const std::string& message);

// "orvane COMMAND: what (HRESULT 0x...)" on stderr; the exit status of a failed run, 1.
int Failed(const char* command, const std::string& what, HRESULT hr);

// 0 when the file opens for reading; else says why and returns 1. For files
// that a filter takes without saying why it cannot open them.
int CheckReadable(const char* command, const std::string& path);

// Creates the filter of the class, which `library` registers, and queries its
// steering interface `iid` (named `iface`); `what` names the filter ("the
// video mixer"). 0, or says what failed, leaves both pointers null and
// returns 1.
int CreateFilter(const char* command, REFCLSID clsid, const char* what, const char* library, REFIID iid,
                 const char* iface, IBaseFilter** filter, void** steering);

// Runs the command's work in COM with the graph's classes registered.
template <class Run>
int WithGraphClasses(Run run) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  OrvGraphRegisterClasses();
  const int status = run();
  if (SUCCEEDED(init)) CoUninitialize();
  return status;
}

}  // namespace orvhost
