#include "cmdutil.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace orvhost {

bool ParseInts(const char* text, int minCount, int maxCount, long lo, long hi, int* out, int* count) {
  const char* p = text;
  for (int i = 0; i < maxCount; i++) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(p, &end, 10);
    if (end == p || errno || v < lo || v > hi) return false;
    out[i] = int(v);
    if (!*end) {
      *count = i + 1;
      return *count >= minCount;
    }
    if (*end != ',') return false;
    p = end + 1;
  }
  return false;
}

bool ParseFrameCount(const char* text, LONGLONG* frames) {
  char* end = nullptr;
  errno = 0;
  const long long f = strtoll(text, &end, 10);
  if (end == text || *end || errno || f < 1) return false;
  *frames = f;
  return true;
}

int BadArgument(const char* command, const std::string& message) {
  fprintf(stderr, "orvane %s: %s\n", command, message.c_str());
  return 2;
}

int Failed(const char* command, const std::string& what, HRESULT hr) {
  fprintf(stderr, "orvane %s: %s (HRESULT 0x%08X)\n", command, what.c_str(), unsigned(hr));
  return 1;
}

int CheckReadable(const char* command, const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    fprintf(stderr, "orvane %s: cannot open %s: %s\n", command, path.c_str(), strerror(errno));
    return 1;
  }
  fclose(f);
  return 0;
}

int CreateFilter(const char* command, REFCLSID clsid, const char* what, const char* library, REFIID iid,
                 const char* iface, IBaseFilter** filter, void** steering) {
  *filter = nullptr;
  *steering = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
  if (FAILED(hr))
    return Failed(command,
                  std::string("cannot create ") + what + "; register " + library + " with 'orvane register'",
                  hr);
  hr = (*filter)->QueryInterface(iid, steering);
  if (FAILED(hr)) {
    (*filter)->Release();
    *filter = nullptr;
    *steering = nullptr;
    return Failed(command, std::string(what) + " has no " + iface + " interface", hr);
  }
  return 0;
}

}  // namespace orvhost
