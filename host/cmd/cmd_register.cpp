// orvane register / unregister / filters: a filter library's registration
// entry points, and the filters the registry holds.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cmdutil.h"
#include "commands.h"
#include "filterdata.h"
#include "hostutil.h"
#include "orvgraph.h"
#include "orvwin.h"

namespace {

using orv::host::Narrow;


// What an HRESULT means, for the codes registration gives most.
const char* Describe(HRESULT hr) {
  // A code outside this table gives null, which PrintFailure takes as a sign to print the bare
  // number.
  switch (hr) {
    case HRESULT_FROM_WIN32(ERROR_BADDB):
    case HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT):
      return "the registry file is damaged";
    case HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED):
      return "access denied";
    case HRESULT_FROM_WIN32(ERROR_CANTWRITE):
      return "the registry file cannot be written";
    case HRESULT_FROM_WIN32(ERROR_CANTREAD):
    case HRESULT_FROM_WIN32(ERROR_CANTOPEN):
      return "the registry file cannot be read";
    case HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND):
      return "not found";
    case E_OUTOFMEMORY:
      return "out of memory";
    case REGDB_E_CLASSNOTREG:
      return "class not registered";
    case E_FAIL:
      return "unspecified failure";
    default:
      return nullptr;
  }
}

// For access denied the line ends "failed: 0x80070005 (access denied)"; without a description it
// ends after the number. The temporary string behind c_str() lives until the whole fprintf call is
// done.
void PrintFailure(const char* what, const char* lib, HRESULT hr) {
  const char* text = Describe(hr);
  fprintf(stderr, "orvane: %s %s failed: 0x%08X%s%s\n", what, lib, unsigned(hr), text ? " " : "",
          text ? (std::string("(") + text + ")").c_str() : "");
}

// One body for both commands: registering picks the entry point's name and the wording. status
// starts at 1 and becomes 0 at a single place, after the entry point has returned success.
int CallEntry(int argc, char** argv, bool registering) {
  const char* entry = registering ? "DllRegisterServer" : "DllUnregisterServer";
  const char* lib = nullptr;
  const orv::host::CommandLine line = {
      registering ? "register" : "unregister",
      "LIB",
      std::string("Loads the filter library LIB and calls its ") + entry + " entry point, which " +
          (registering ? "writes" : "removes") + " its COM classes and filters " +
          (registering ? "into" : "from") + " the registry (the file named by ORVANE_REGISTRY, if set).",
      {{"LIB", "", "the filter library's file; a name without a folder is the file in the current folder",
        orv::host::TakeText(&lib)}},
      true};
  const int parsed = orv::host::ParseCommandLine(line, argc, argv);
  if (parsed >= 0) return parsed;
  if (!lib) return orv::host::BadArgument(line, "give the filter library: LIB");
  // A file named without a directory is the one in the current directory,
  // not one of the loader's search path.
  std::string path = lib;
  char resolved[PATH_MAX];
  // Turns "my.so" in /tmp into "/tmp/my.so", so the loader gets a path with a folder. If realpath
  // fails, the name goes to the loader as typed. The messages keep using lib, the user's own
  // spelling.
  if (realpath(lib, resolved)) path = resolved;

  HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  OrvGraphRegisterClasses();
  int status = 1;
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    fprintf(stderr, "orvane: cannot load the library %s\n", lib);
  } else {
    typedef HRESULT(STDAPICALLTYPE * EntryFn)(void);
    // GetProcAddress returns an untyped function pointer, so EntryFn has to match the entry
    // point's real form: no arguments, an HRESULT result and the STDAPICALLTYPE convention.
    EntryFn fn = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
    if (!fn) {
      fprintf(stderr, "orvane: %s has no %s entry point\n", lib, entry);
    } else {
      HRESULT hr = fn();
      if (FAILED(hr)) {
        PrintFailure(registering ? "registering" : "unregistering", lib, hr);
      } else {
        fprintf(stderr, "orvane: %s %s\n", registering ? "registered" : "unregistered", lib);
        status = 0;
      }
    }
    // Unloads the library after its entry point has returned, and while COM is still initialised.
    FreeLibrary(module);
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return status;
}

// Asks for type and size first, then reads into a buffer of that size. A missing value, one that
// is not REG_SZ and a failed read all come back as an empty string, so callers cannot tell them
// apart.
std::u16string QueryText(HKEY key, const char16_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
    return u"";
  // The registry counts bytes and a UTF-16 unit takes two, hence the halving. The extra unit
  // leaves room for a terminator the stored value may lack: 10 bytes give 6 units, so the next
  // call is offered 12 bytes.
  std::u16string value(size / 2 + 1, u'\0');
  size = DWORD(value.size() * 2);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size) != ERROR_SUCCESS)
    return u"";
  // size now holds the bytes really read. "abc" stored with its terminator is 8 bytes, so 4 units,
  // and the loop after this trims it to 3.
  value.resize(size / 2);
  while (!value.empty() && value.back() == 0) value.pop_back();
  return value;
}

// Gives short names to the types listed here and the braced GUID text to the rest. GUID_NULL
// prints as "any", since in a media type it stands for no restriction.
std::string GuidName(const GUID& g) {
  if (g == GUID_NULL) return "any";
  if (g == MEDIATYPE_Video) return "Video";
  if (g == MEDIATYPE_Audio) return "Audio";
  if (g == MEDIATYPE_Stream) return "Stream";
  if (g == MEDIASUBTYPE_RGB24) return "RGB24";
  if (g == MEDIASUBTYPE_RGB32) return "RGB32";
  OLECHAR text[40];
  StringFromGUID2(g, text, 40);
  return Narrow(text);
}

// Joins the pins with commas, for example "In" in [Video/RGB24], #2 out [any/any]. A pin without a
// name gets its position counted from 1.
std::string PinsText(const orv::graph::FilterData& fd) {
  std::string out;
  for (size_t i = 0; i < fd.pins.size(); i++) {
    const orv::graph::PinData& p = fd.pins[i];
    if (i) out += ", ";
    out += p.hasName ? "\"" + Narrow(p.name) + "\"" : "#" + std::to_string(i + 1);
    // There is no flag for an input pin; a clear output bit means input.
    out += (p.flags & REG_PINFLAG_B_OUTPUT) ? " out" : " in";
    if (p.flags & REG_PINFLAG_B_RENDERER) out += " rendered";
    if (p.flags & REG_PINFLAG_B_ZERO) out += " zero";
    if (p.flags & REG_PINFLAG_B_MANY) out += " many";
    out += " [";
    for (size_t t = 0; t < p.types.size(); t++) {
      if (t) out += " ";
      out += GuidName(p.types[t].major) + "/" + GuidName(p.types[t].minor);
    }
    out += "]";
  }
  // A filter that decoded but has no pins prints "none", as opposed to the "unknown" CmdFilters
  // prints when decoding failed.
  return out.empty() ? "none" : out;
}

}  // namespace

int CmdRegister(int argc, char** argv) { return CallEntry(argc, argv, true); }

int CmdUnregister(int argc, char** argv) { return CallEntry(argc, argv, false); }

int CmdFilters(int argc, char** argv) {
  const orv::host::CommandLine line = {
      "filters",
      "",
      "Lists the registered DirectShow filters, one a line: class identifier, merit, name, pins (name, "
      "direction, flags and media types). Reads the registry file named by ORVANE_REGISTRY, if set.",
      {},
      true};
  const int parsed = orv::host::ParseCommandLine(line, argc, argv);
  if (parsed >= 0) return parsed;
  std::u16string path =
      u"CLSID\\" + std::u16string(u"{083863F1-70DE-11D0-BD40-00A0C911CE86}") + u"\\Instance";
  HKEY instances = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &instances);
  // A missing key means that no filter has been registered yet, so the list is empty and the
  // command succeeds.
  if (rc == ERROR_FILE_NOT_FOUND) return 0;
  if (rc != ERROR_SUCCESS) {
    // Registry calls return Win32 codes; the conversion makes them the HRESULTs that Describe
    // compares with.
    PrintFailure("reading", "the registry", HRESULT_FROM_WIN32(rc));
    return 1;
  }
  int status = 0;
  for (DWORD i = 0;; i++) {
    WCHAR name[256];
    // RegEnumKeyExW replaces length with the size of the name it found, so it has to be set anew
    // each round. A key name has at most 255 characters, which fit with the terminator.
    DWORD length = 256;
    rc = RegEnumKeyExW(instances, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      PrintFailure("reading", "the registry", HRESULT_FROM_WIN32(rc));
      // Rows already printed stay, and the exit status tells that the list is incomplete.
      status = 1;
      break;
    }
    HKEY key = nullptr;
    // An entry that cannot be opened is left out of the list without changing the exit status.
    if (RegOpenKeyExW(instances, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    std::u16string clsid = QueryText(key, u"CLSID");
    std::u16string friendly = QueryText(key, u"FriendlyName");
    std::vector<uint8_t> data;
    DWORD type = 0, size = 0;
    // This first call fetches just the size, to make the buffer fit; an empty value counts as no
    // data.
    if (RegQueryValueExW(key, u"FilterData", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
      data.resize(size);
      if (RegQueryValueExW(key, u"FilterData", nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        data.clear();
      data.resize(size);
    }
    RegCloseKey(key);
    orv::graph::FilterData fd;
    bool ok = !data.empty() && orv::graph::DecodeFilterData(data.data(), data.size(), &fd);
    // An entry without a CLSID value is listed under its key name. If its data did not decode, it
    // still gets a row, with merit 0 and pins "unknown".
    printf("%s 0x%08X %s pins: %s\n", Narrow(clsid.empty() ? std::u16string(name) : clsid).c_str(),
           ok ? unsigned(fd.merit) : 0u, Narrow(friendly).c_str(), ok ? PinsText(fd).c_str() : "unknown");
  }
  RegCloseKey(instances);
  return status;
}
