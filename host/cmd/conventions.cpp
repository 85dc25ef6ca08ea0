// The conventions of orvane's command line that every command shares:
// times, colours, percentages, positions, thumbnail names, the version, and
// filters loaded from orvane's own folder when their classes are not
// registered.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "cmdutil.h"
#include "atomicfile.h"
#include "hostutil.h"

// The orvane program is built with both (host/CMakeLists.txt); tests that
// build these pieces into programs of their own load no filter of orvane's.
#ifndef ORV_VERSION
#define ORV_VERSION "unknown"
#endif
#ifndef ORV_FILTER_FOLDERS  // ':' between them, each from orvane's own folder
#define ORV_FILTER_FOLDERS ""
#endif

namespace orv::host {

namespace {

// The CSS named colours, red first.
const struct {
  const char* name;
  unsigned rgb;
} kNamedColours[] = {
    {"aliceblue", 0xF0F8FF}, {"antiquewhite", 0xFAEBD7}, {"aqua", 0x00FFFF}, {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF}, {"beige", 0xF5F5DC}, {"bisque", 0xFFE4C4}, {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD}, {"blue", 0x0000FF}, {"blueviolet", 0x8A2BE2}, {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887}, {"cadetblue", 0x5F9EA0}, {"chartreuse", 0x7FFF00}, {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50}, {"cornflowerblue", 0x6495ED}, {"cornsilk", 0xFFF8DC}, {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF}, {"darkblue", 0x00008B}, {"darkcyan", 0x008B8B}, {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9}, {"darkgreen", 0x006400}, {"darkgrey", 0xA9A9A9}, {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B}, {"darkolivegreen", 0x556B2F}, {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC}, {"darkred", 0x8B0000}, {"darksalmon", 0xE9967A}, {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B}, {"darkslategray", 0x2F4F4F}, {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1}, {"darkviolet", 0x9400D3}, {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF}, {"dimgray", 0x696969}, {"dimgrey", 0x696969}, {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222}, {"floralwhite", 0xFFFAF0}, {"forestgreen", 0x228B22}, {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC}, {"ghostwhite", 0xF8F8FF}, {"gold", 0xFFD700}, {"goldenrod", 0xDAA520},
    {"gray", 0x808080}, {"green", 0x008000}, {"greenyellow", 0xADFF2F}, {"grey", 0x808080},
    {"honeydew", 0xF0FFF0}, {"hotpink", 0xFF69B4}, {"indianred", 0xCD5C5C}, {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0}, {"khaki", 0xF0E68C}, {"lavender", 0xE6E6FA}, {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00}, {"lemonchiffon", 0xFFFACD}, {"lightblue", 0xADD8E6}, {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF}, {"lightgoldenrodyellow", 0xFAFAD2}, {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90}, {"lightgrey", 0xD3D3D3}, {"lightpink", 0xFFB6C1}, {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA}, {"lightskyblue", 0x87CEFA}, {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899}, {"lightsteelblue", 0xB0C4DE}, {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00}, {"limegreen", 0x32CD32}, {"linen", 0xFAF0E6}, {"magenta", 0xFF00FF},
    {"maroon", 0x800000}, {"mediumaquamarine", 0x66CDAA}, {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3}, {"mediumpurple", 0x9370DB}, {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE}, {"mediumspringgreen", 0x00FA9A}, {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585}, {"midnightblue", 0x191970}, {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1}, {"moccasin", 0xFFE4B5}, {"navajowhite", 0xFFDEAD}, {"navy", 0x000080},
    {"oldlace", 0xFDF5E6}, {"olive", 0x808000}, {"olivedrab", 0x6B8E23}, {"orange", 0xFFA500},
    {"orangered", 0xFF4500}, {"orchid", 0xDA70D6}, {"palegoldenrod", 0xEEE8AA}, {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE}, {"palevioletred", 0xDB7093}, {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9}, {"peru", 0xCD853F}, {"pink", 0xFFC0CB}, {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6}, {"purple", 0x800080}, {"rebeccapurple", 0x663399}, {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F}, {"royalblue", 0x4169E1}, {"saddlebrown", 0x8B4513}, {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460}, {"seagreen", 0x2E8B57}, {"seashell", 0xFFF5EE}, {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0}, {"skyblue", 0x87CEEB}, {"slateblue", 0x6A5ACD}, {"slategray", 0x708090},
    {"slategrey", 0x708090}, {"snow", 0xFFFAFA}, {"springgreen", 0x00FF7F}, {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C}, {"teal", 0x008080}, {"thistle", 0xD8BFD8}, {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0}, {"violet", 0xEE82EE}, {"wheat", 0xF5DEB3}, {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5}, {"yellow", 0xFFFF00}, {"yellowgreen", 0x9ACD32},
};

// Keywords of a position: how far across (-1 left, 1 right) and up (-1 bottom, 1 top).
const struct {
  const char* word;
  int across, up;
} kPlaces[] = {
    {"top-left", -1, 1}, {"top", 0, 1},      {"top-right", 1, 1},       {"left", -1, 0},   {"center", 0, 0},
    {"right", 1, 0},     {"bottom-left", -1, -1}, {"bottom", 0, -1}, {"bottom-right", 1, -1},
};

std::string g_command = "";
bool g_loadUnregistered = true;

// orvane's own folder, from the running program's file.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  return FolderOf(path);
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The library file in the first of orvane's filter folders that holds it
// (the installation's, then the build tree's); "" when none does. *installed
// says which kind of folder it came from.
std::string OwnLibrary(const char* library, bool* installed) {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return "";
  const std::string folders = ORV_FILTER_FOLDERS;
  bool first = true;
  for (size_t at = 0; at < folders.size(); first = false) {
    const size_t colon = std::min(folders.find(':', at), folders.size());
    const std::string path = folder + "/" + folders.substr(at, colon - at) + "/" + library;
    at = colon + 1;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      *installed = first;
      return RealPath(path);
    }
  }
  return "";
}

// The class object of the library loaded from orvane's own folder. The
// library stays loaded to the end of the process.
HRESULT OwnClassObject(const CLSID& clsid, const char* library, IClassFactory** factory) {
  static std::mutex lock;
  static std::map<std::string, HMODULE> loaded;
  static bool said = false;
  bool installed = false;
  const std::string path = OwnLibrary(library, &installed);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  std::lock_guard<std::mutex> hold(lock);
  HMODULE& module = loaded[path];
  if (!module) module = LoadLibraryA(path.c_str());
  if (!module) return REGDB_E_CLASSNOTREG;
  typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
  const GetClassObject get =
      reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (!get) return REGDB_E_CLASSNOTREG;
  const HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
  if (SUCCEEDED(hr) && !said) {
    said = true;
    const std::string where = installed ? "orvane's installation, " + FolderOf(path)
                                        : "orvane's build tree, " + RealPath(ProgramFolder() + "/..");
    fprintf(stderr,
            "orvane%s%s: filters whose classes are not registered are loaded from %s ('orvane register' "
            "registers them for other hosts; --no-fallback turns this off)\n",
            g_command.empty() ? "" : " ", g_command.c_str(), where.c_str());
  }
  return hr;
}

// Why a time option's argument is refused.
std::string TimeNeeded(const std::string& name, bool zero, double most) {
  char bound[64];
  snprintf(bound, sizeof bound, "%s, at most %g s", zero ? "0 or more" : "above 0", most);
  return name + " needs a time " + bound + ": seconds (90, 1.5) or [[HH:]MM:]SS[.mmm] (1:30, 00:01:30.5)";
}

}  // namespace

bool ParseTime(const char* text, REFERENCE_TIME* time) {
  std::vector<std::string> parts(1);
  for (const char* c = text; *c; c++) {
    if (*c == ':')
      parts.emplace_back();
    else
      parts.back() += *c;
  }
  if (parts.size() > 3) return false;
  double seconds = 0;
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    // Whole hours and minutes (below 60 after hours), counted in seconds.
    const std::string& p = parts[i];
    if (p.empty() || p.size() > 9 || strspn(p.c_str(), "0123456789") != p.size()) return false;
    const double v = strtod(p.c_str(), nullptr);
    if (i > 0 && v >= 60) return false;
    seconds = seconds * 60 + v * 60;
  }
  const std::string& last = parts.back();
  if (last.empty() || !(isdigit(static_cast<unsigned char>(last[0])) || last[0] == '.')) return false;
  char* end = nullptr;
  errno = 0;
  const double v = strtod(last.c_str(), &end);
  if (end == last.c_str() || errno || !(v >= 0)) return false;
  const std::string unit = end;
  double scale = 1;
  if (parts.size() == 1 && unit == "ms")
    scale = 1e-3;
  else if (parts.size() == 1 && unit == "us")
    scale = 1e-6;
  else if (!unit.empty() && !(parts.size() == 1 && unit == "s"))
    return false;
  if (parts.size() > 1 && v >= 60) return false;
  seconds += v * scale;
  if (!(seconds <= 1e9)) return false;
  *time = REFERENCE_TIME(seconds * 1e7 + 0.5);
  return true;
}

OptionHandler TakeSeconds(double* seconds, bool zero, double most) {
  return [=](const OptionArg& a) {
    REFERENCE_TIME t = 0;
    if (!ParseTime(a.value, &t) || (!zero && t == 0) || t > REFERENCE_TIME(most * 1e7 + 0.5))
      return TimeNeeded(a.name, zero, most);
    *seconds = double(t) / 1e7;
    return std::string();
  };
}

std::string SnapshotStem(const std::string& path) {
  const size_t n = path.size();
  if (n > 4 && path.compare(n - 4, 4, ".jpg") == 0 && path[n - 5] != '/') return path.substr(0, n - 4);
  return path;
}

bool ParseColour(const char* text, COLORREF* colour) {
  const char* hex = text[0] == '#' ? text + 1 : text;
  if (strlen(hex) == 6 && strspn(hex, "0123456789abcdefABCDEF") == 6) {
    const unsigned long v = strtoul(hex, nullptr, 16);
    *colour = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return true;
  }
  for (const auto& c : kNamedColours) {
    if (strcasecmp(text, c.name) == 0) {
      *colour = RGB((c.rgb >> 16) & 0xFF, (c.rgb >> 8) & 0xFF, c.rgb & 0xFF);
      return true;
    }
  }
  return false;
}

std::string ColourNeeded(const std::string& name) {
  return name + " needs a colour, red first: RRGGBB, #RRGGBB or a CSS colour name (white, lime, ...)";
}

OptionHandler TakeColour(COLORREF* colour) {
  return [colour](const OptionArg& a) { return ParseColour(a.value, colour) ? "" : ColourNeeded(a.name); };
}

bool ParsePercent(const char* text, int lo, int hi, int* percent) {
  const size_t n = strlen(text);
  const std::string number = n > 0 && text[n - 1] == '%' ? std::string(text, n - 1) : std::string(text);
  return ParseInts(number.c_str(), 1, lo, hi, percent);
}

void Position::Place(long W, long H, long w, long h, int* outX, int* outY) const {
  if (!keyword) {
    *outX = x;
    *outY = y;
    return;
  }
  auto along = [this](int side, long frame, long item) {
    const long at = side < 0 ? x : side > 0 ? frame - item - x : (frame - item) / 2;
    return int(at > 0 ? at : 0);
  };
  *outX = along(across, W, w);
  *outY = along(up, H, h);
}

bool ParsePosition(const char* text, Position* position) {
  const char* plus = strchr(text, '+');
  const std::string word = plus ? std::string(text, plus) : std::string(text);
  for (const auto& p : kPlaces) {
    if (word != p.word) continue;
    int margin = 0;
    if (plus && !ParseInts(plus + 1, 1, 0, 100000, &margin)) return false;
    *position = Position{true, margin, 0, p.across, p.up};
    return true;
  }
  int xy[2];
  if (!ParseInts(text, 2, -100000, 100000, xy)) return false;
  *position = Position{false, xy[0], xy[1], 0, 0};
  return true;
}

const char kPositionHelp[] =
    "X,Y counts from the frame's bottom-left corner to the item's; or top-left, top, top-right, left, "
    "center, right, bottom-left, bottom, bottom-right, with a margin: top-right+20";

OptionHandler TakePosition(Position* position) {
  return [position](const OptionArg& a) {
    return ParsePosition(a.value, position)
               ? ""
               : a.name + " needs X,Y or a place (top-left, top, top-right, left, center, right, bottom-left, "
                          "bottom, bottom-right) with an optional margin (top-right+20)";
  };
}

const char* Version() { return ORV_VERSION; }

void SetCommandName(const char* name) { g_command = name; }

void SetLoadUnregistered(bool on) { g_loadUnregistered = on; }

Option NoFallbackOption() {
  return {"--no-fallback", "",
          "a filter that is not registered fails the command instead of being loaded from orvane's own "
          "installation or build tree",
          [](const OptionArg&) {
            SetLoadUnregistered(false);
            return "";
          }};
}

HRESULT CreateServedObject(const CLSID& clsid, const char* library, const IID& iid, void** object) {
  *object = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
  if (hr != REGDB_E_CLASSNOTREG || !g_loadUnregistered) return hr;
  IClassFactory* factory = nullptr;
  if (FAILED(OwnClassObject(clsid, library, &factory)) || !factory) return hr;
  hr = factory->CreateInstance(nullptr, iid, object);
  factory->Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

}  // namespace orv::host
