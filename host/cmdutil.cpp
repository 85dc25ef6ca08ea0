/*
 * Turns option text into checked numbers, reports failures under the command's name, and creates a
 * filter through COM. The parsers only return false on bad text and leave the wording to their
 * caller, while the reporting functions return an exit status that can be handed straight on.
 * CreateFilter joins the parts: when the class cannot be created, it has CreateFailure explain why
 * from the state of the registry and prints that through Failed.
 */
#include "cmdutil.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvhost {

// Each pass reads one number at p, which must be followed by the end of the text or a comma. With
// room for four, "1,2,3" stores three values and sets count to 3, while "1,2," fails because no
// number follows the last comma. On failure out may be partly filled.
bool ParseInts(const char* text, int minCount, int maxCount, long lo, long hi, int* out, int* count) {
  const char* p = text;
  for (int i = 0; i < maxCount; i++) {
    char* end = nullptr;
    // strtol reports overflow through errno and does not reset it on success, so an old error
    // would look like a new one.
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

std::string CreateFailure(const char* what, const char* library) {
  const std::string failed = std::string("cannot create ") + what;
  // The registry's own state tells its faults from a class that is not in it.
  HKEY root = nullptr;
  const LONG state = RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, &root);
  if (root) RegCloseKey(root);
  // The first call is made without a buffer, for the length alone; the second fills the string,
  // with one more byte for its terminating null.
  std::string file(OrvRegistryFileName(nullptr, 0), '\0');
  OrvRegistryFileName(&file[0], DWORD(file.size() + 1));
  const std::string registry = "the registry file " + file;
  struct stat st;
  switch (state) {
    case ERROR_SUCCESS:
      return failed + "; register " + library + " with 'orvane register'";
    case ERROR_BADDB:
      return failed + ": " + registry + " is damaged; move it aside, then register " + library +
             " and the other filter libraries you use again with 'orvane register'";
    case ERROR_ACCESS_DENIED:
      return failed + ": " + registry + " is not used: another user could change it (it or a folder on " +
             "its way belongs to someone other than you or root, or the group or others may write it); " +
             "make them yours and writable by you alone";
    default:
      break;
  }
  // States without a case of their own come here, where the file itself is looked at for the
  // reason.
  if (file.empty()) return failed + ": there is no registry file; set HOME, or ORVANE_REGISTRY to a file";
  std::string why = "cannot be read";
  if (stat(file.c_str(), &st) != 0)
    why += std::string(" (") + strerror(errno) + ")";
  else if (!S_ISREG(st.st_mode))
    why = "is not a regular file";
  else if (access(file.c_str(), R_OK) != 0)
    why += std::string(" (") + strerror(errno) + ")";
  return failed + ": " + registry + " " + why +
         "; make it a file you may read, or name another one with ORVANE_REGISTRY";
}

int CreateFilter(const char* command, REFCLSID clsid, const char* what, const char* library, REFIID iid,
                 const char* iface, IBaseFilter** filter, void** steering) {
  *filter = nullptr;
  *steering = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
  if (FAILED(hr)) return Failed(command, CreateFailure(what, library), hr);
  hr = (*filter)->QueryInterface(iid, steering);
  // The filter exists by now, so its reference is given up before the pointer is cleared; after a
  // failure the caller has nothing to release.
  if (FAILED(hr)) {
    (*filter)->Release();
    *filter = nullptr;
    *steering = nullptr;
    return Failed(command, std::string(what) + " has no " + iface + " interface", hr);
  }
  return 0;
}

}  // namespace orvhost
