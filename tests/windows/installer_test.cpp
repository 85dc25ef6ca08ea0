// The Windows installer and the example hosts on the installed files, in a
// prefix of this program's own kind (32-bit on 32-bit Windows, 64-bit on
// 64-bit Windows). The suite Installed runs the setup silently once and looks
// at what it left: the DLLs in Program Files, each view of the registry
// naming them, the Programs and Features entry, the example client creating
// each filter by its class identifier, and the example live host running its
// graph, with the mixer's page shown and dismissed. Uninstalled then runs the
// uninstaller silently and finds no file and no class left.
//
// Environment (scripts/test-windows sets it): ORV_SETUP, the setup program;
// ORV_CLIENTS, the example clients (create_filters.exe) to run, separated by
// ";"; ORV_LIVE_HOST, the example live host (live_host.exe).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/blendrafilter.h"
#include "orvane/scriptstream.h"
#include "orvane/stampfilter.h"
#include "picture_file.h"
#include "test_env.h"
// After the platform header.
#include <shlobj.h>

namespace {

using WString = std::wstring;

WString Widen(const std::string& s) { return WString(s.begin(), s.end()); }
std::string Narrow(const WString& s) { return std::string(s.begin(), s.end()); }

WString Lower(WString s) {
  for (wchar_t& c : s) c = wchar_t(towlower(c));
  return s;
}

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// ---- Programs run by the tests.

struct Ran {
  bool started = false, finished = false;
  DWORD status = 0;
  std::string out;  // standard output and error
};

// Runs the command line with its output into a file, waiting up to
// `seconds`; `during` is called while it runs with its process.
Ran RunProgram(const WString& commandLine, DWORD seconds,
               const std::function<void(const PROCESS_INFORMATION&)>& during = {}) {
  Ran r;
  orv::test::TempDir dir;
  const WString outFile = Widen(dir.File("out.txt"));
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return r;
  STARTUPINFOW si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi;
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  r.started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != 0;
  CloseHandle(out);
  if (!r.started) return r;
  if (during) during(pi);
  r.finished = WaitForSingleObject(pi.hProcess, seconds * 1000) == WAIT_OBJECT_0;
  if (!r.finished) TerminateProcess(pi.hProcess, 255);
  GetExitCodeProcess(pi.hProcess, &r.status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  FILE* f = _wfopen(outFile.c_str(), L"rb");
  if (f) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) r.out.append(buffer, n);
    fclose(f);
  }
  // Lines as the program wrote them, without the carriage returns of its
  // text mode.
  r.out.erase(std::remove(r.out.begin(), r.out.end(), '\r'), r.out.end());
  return r;
}

WString Quoted(const WString& s) { return L"\"" + s + L"\""; }

// ---- What the installer installs and registers.

struct Class {
  const CLSID* clsid;
  const wchar_t* dll;
  const wchar_t* filterName;  // the filter's entry in the filter category; null for the page
};
const Class kClasses[] = {
    {&CLSID_StampFilter, L"StampFilter.dll", L"Orvane Watermark Filter"},
    {&CLSID_BlendraFilter, L"BlendraFilter.dll", L"Orvane Video Mixer"},
    {&CLSID_BlendraFilterProperties, L"BlendraFilter.dll", nullptr},
    {&CLSID_Cuecaster, L"Cuecaster.dll", L"Orvane Script Stream Filter"},
};
const wchar_t* const kDlls[] = {L"StampFilter.dll", L"BlendraFilter.dll", L"Cuecaster.dll"};
const wchar_t kFilterCategory[] = L"{083863F1-70DE-11D0-BD40-00A0C911CE86}";  // DirectShow filters
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneFilters";

WString GuidText(const GUID& g) {
  wchar_t text[64];
  StringFromGUID2(g, text, 64);
  return text;
}

bool Is64BitWindows() {
#ifdef _WIN64
  return true;
#else
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

// A view of the registry and the folder of the DLLs it names.
struct View {
  REGSAM sam;
  const wchar_t* folder;
  const char* name;
};
std::vector<View> Views() {
  std::vector<View> v = {{KEY_WOW64_32KEY, L"x86", "32-bit view"}};
  if (Is64BitWindows()) v.push_back({KEY_WOW64_64KEY, L"x64", "64-bit view"});
  return v;
}

// The string value (empty name: the key's default) of a key; false when the
// key or the value is not there.
bool RegString(HKEY root, const WString& key, const wchar_t* value, REGSAM view, WString* out) {
  HKEY h;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
  wchar_t data[1024];
  DWORD type = 0, size = sizeof data - sizeof(wchar_t);
  const LONG rc = RegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  data[size / sizeof(wchar_t)] = 0;
  *out = data;
  return true;
}

bool KeyExists(HKEY root, const WString& key, REGSAM view) {
  HKEY h;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// Where the setup installs by default: Program Files of this program's own
// kind, which is the system's.
WString DefaultInstallDir() {
  wchar_t folder[MAX_PATH] = L"";
  SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder);
  return WString(folder) + L"\\Orvane Filters";
}

bool FileExists(const WString& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// ---- The example live host's output frame.

// The host places the camera at the top-right, 8 pixels in, keyed on pure
// green with tolerance 40; the watermark filter draws the built-in logo at
// the bottom-left (320 x 100) and the text at the top-left.
const int kCameraMargin = 8, kKeyTolerance = 40;

struct Rect {
  int x0, y0, x1, y1;  // rows counted from the bottom
  bool Has(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

bool Keyed(const BYTE* p) {
  const int key[3] = {0, 255, 0};
  for (int c = 0; c < 3; c++)
    if (!(p[c] > key[c] - kKeyTolerance && p[c] < key[c] + kKeyTolerance)) return false;
  return true;
}

struct FrameCheck {
  int stray = 0;      // differ from the mixed picture outside the logo and the text
  int logo = 0;       // differ inside the logo's rectangle
  int text = 0;       // differ inside the text's
  int presenter = 0;  // the camera's presenter where it belongs
};

// How the frame differs from the desktop with the camera keyed over it at
// `camera`.
FrameCheck CheckFrame(const orv::test::Picture& frame, const orv::test::Picture& desktop,
                      const orv::test::Picture& cam, const Rect& camera, const Rect& logo,
                      const Rect& text) {
  FrameCheck r;
  for (int y = 0; y < frame.height; y++)
    for (int x = 0; x < frame.width; x++) {
      const BYTE* expected = desktop.Pixel(x, y);
      bool fromCamera = false;
      if (camera.Has(x, y)) {
        const BYTE* c = cam.Pixel(x - camera.x0, y - camera.y0);
        if (!Keyed(c)) {
          expected = c;
          fromCamera = true;
        }
      }
      const bool same = memcmp(frame.Pixel(x, y), expected, 3) == 0;
      if (same && fromCamera) r.presenter++;
      if (same) continue;
      if (logo.Has(x, y))
        r.logo++;
      else if (text.Has(x, y))
        r.text++;
      else
        r.stray++;
    }
  return r;
}

// ---- The mixer's page, shown by another process: found among its windows.

struct PageSearch {
  DWORD pid;
  HWND frame = nullptr, page = nullptr;
};

BOOL CALLBACK FindPageIn(HWND hwnd, LPARAM arg) {
  PageSearch* s = reinterpret_cast<PageSearch*>(arg);
  // Edits 1000 to 1003 and the combo box 1016 make the mixer's page, filled
  // once the frame has activated it (the text of a window of another
  // process is asked for with the message: GetWindowText gives its caption).
  HWND edit = GetDlgItem(hwnd, 1003);
  if (edit && GetDlgItem(hwnd, 1016) && SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0) > 0) {
    s->page = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindFrame(HWND hwnd, LPARAM arg) {
  PageSearch* s = reinterpret_cast<PageSearch*>(arg);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != s->pid) return TRUE;
  EnumChildWindows(hwnd, FindPageIn, arg);
  if (!s->page) return TRUE;
  s->frame = hwnd;
  return FALSE;
}

BOOL CALLBACK FindButton(HWND hwnd, LPARAM arg) {
  auto* want = reinterpret_cast<std::pair<int, HWND>*>(arg);
  if (GetDlgCtrlID(hwnd) == want->first) {
    want->second = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND Button(HWND frame, int id) {
  std::pair<int, HWND> want(id, nullptr);
  EnumChildWindows(frame, FindButton, reinterpret_cast<LPARAM>(&want));
  return want.second;
}

// ---- The suites.

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_setup = Env("ORV_SETUP");
    if (s_setup.empty()) return;
    s_ran = RunProgram(Quoted(Widen(orv::test::TargetPath(s_setup))) + L" /S", 120);
  }
  void SetUp() override {
    ASSERT_FALSE(s_setup.empty()) << "ORV_SETUP names no setup program";
    ASSERT_TRUE(sizeof(void*) == 8 || !Is64BitWindows()) << "on 64-bit Windows, run the 64-bit test program";
    ASSERT_TRUE(s_ran.started) << s_setup;
    ASSERT_TRUE(s_ran.finished) << "the setup did not end";
    ASSERT_EQ(s_ran.status, 0u) << s_ran.out;
  }
  static std::string s_setup;
  static Ran s_ran;
};
std::string Installed::s_setup;
Ran Installed::s_ran;

TEST_F(Installed, PutsTheDllsOfEachKindIntoProgramFiles) {
  const WString dir = DefaultInstallDir();
  for (const View& v : Views())
    for (const wchar_t* dll : kDlls) {
      const WString path = dir + L"\\" + v.folder + L"\\" + dll;
      SCOPED_TRACE(Narrow(path));
      EXPECT_TRUE(FileExists(path));
    }
  EXPECT_TRUE(FileExists(dir + L"\\uninstall.exe"));
  // On 32-bit Windows there is no 64-bit DLL to install.
  if (!Is64BitWindows()) {
    EXPECT_FALSE(FileExists(dir + L"\\x64"));
  }
}

TEST_F(Installed, EachViewOfTheRegistryNamesItsOwnKindOfDll) {
  const WString dir = Lower(DefaultInstallDir());
  for (const View& v : Views())
    for (const Class& c : kClasses) {
      const WString key = L"CLSID\\" + GuidText(*c.clsid);
      SCOPED_TRACE(std::string(v.name) + " " + Narrow(key));
      WString server, model, name;
      ASSERT_TRUE(RegString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"", v.sam, &server));
      EXPECT_EQ(Lower(server), dir + L"\\" + v.folder + L"\\" + Lower(c.dll));
      ASSERT_TRUE(RegString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", v.sam, &model));
      EXPECT_EQ(model, L"Both");
      if (!c.filterName) continue;
      // The filter's entry in the DirectShow filters' category.
      ASSERT_TRUE(RegString(HKEY_CLASSES_ROOT,
                            WString(L"CLSID\\") + kFilterCategory + L"\\Instance\\" + GuidText(*c.clsid),
                            L"FriendlyName", v.sam, &name));
      EXPECT_EQ(name, c.filterName);
    }
}

TEST_F(Installed, ProgramsAndFeaturesEntry) {
  // In the system's own view, as the installer of a 64-bit program writes it.
  const REGSAM sam = Is64BitWindows() ? KEY_WOW64_64KEY : 0;
  const WString dir = DefaultInstallDir();
  const struct {
    const wchar_t* value;
    WString expected;
  } kValues[] = {
      {L"DisplayName", L"Orvane filters"},
      {L"DisplayVersion", Widen(ORV_VERSION)},
      {L"Publisher", L"Orvane"},
      {L"InstallLocation", dir},
      {L"UninstallString", Quoted(dir + L"\\uninstall.exe")},
      {L"QuietUninstallString", Quoted(dir + L"\\uninstall.exe") + L" /S"},
  };
  for (const auto& v : kValues) {
    SCOPED_TRACE(Narrow(v.value));
    WString got;
    ASSERT_TRUE(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, v.value, sam, &got));
    EXPECT_EQ(Lower(got), Lower(v.expected));
  }
}

// The example client of each kind the system runs, from the installed DLLs.
TEST_F(Installed, ExampleClientCreatesEachFilter) {
  const std::vector<std::string> clients = Split(Env("ORV_CLIENTS"), ';');
  ASSERT_FALSE(clients.empty()) << "ORV_CLIENTS names no client";
  for (const std::string& client : clients) {
    SCOPED_TRACE(client);
    const Ran r = RunProgram(Quoted(Widen(orv::test::TargetPath(client))), 60);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0u) << r.out;
    for (const char* line :
         {"StampFilter: created, IWatermark, 2 pins", "BlendraFilter: created, IBlendra, 3 pins",
          "Cuecaster: created, IScriptStreamSettings, 1 pins"})
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

// The live host: its graph from the installed filters and the platform's
// file sources, AVI splitters, sample grabbers and null renderers. The
// mixer's page is shown before the run, and the test closes the frame with
// OK once the page shows the mixer's settings (Wine's frame applies no page
// on OK, so nothing is typed into it here; the page's own suite types).
TEST_F(Installed, ExampleLiveHostMixesStampsAndCaptions) {
  const std::string host = Env("ORV_LIVE_HOST");
  ASSERT_FALSE(host.empty()) << "ORV_LIVE_HOST names no live host";
  const std::string inputs = ORV_INPUTS;
  orv::test::Picture desktop, camera, frame;
  ASSERT_TRUE(orv::test::DecodePictureFile(inputs + "/desktop.bmp", &desktop));
  ASSERT_TRUE(orv::test::DecodePictureFile(inputs + "/camera.bmp", &camera));
  orv::test::TempDir dir;
  const std::string frameFile = dir.File("frame.bmp");

  // Captions with the overlay's separators in them: the script stream
  // carries them as they are.
  const char* const kCaptions[] = {"Good evening", "Tonight - in the studio", "Back | after the break"};
  const int kCaptionMs[] = {200, 700, 1200};
  WString line = Quoted(Widen(orv::test::TargetPath(host))) + L" --desktop " +
                 Quoted(Widen(orv::test::TargetPath(inputs + "/desktop.avi"))) + L" --camera " +
                 Quoted(Widen(orv::test::TargetPath(inputs + "/camera.avi"))) +
                 L" --seconds 2 --page --frame " + Quoted(Widen(frameFile));
  for (size_t i = 0; i < 3; i++)
    line += L" --caption " + Quoted(std::to_wstring(kCaptionMs[i]) + L":" + Widen(kCaptions[i]));

  bool pageFound = false;
  const Ran r = RunProgram(line, 60, [&](const PROCESS_INFORMATION& pi) {
    PageSearch s;
    s.pid = pi.dwProcessId;
    // Looked for every 20 ms while the host runs, for 30 s at most.
    const DWORD begun = GetTickCount();
    while (GetTickCount() - begun < 30000) {
      EnumWindows(FindFrame, reinterpret_cast<LPARAM>(&s));
      if (s.frame || WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) break;
    }
    if (!s.frame) return;
    pageFound = true;
    PostMessageW(s.frame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(Button(s.frame, IDOK)));
  });
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(r.finished) << "the live host did not end\n" << r.out;
  EXPECT_TRUE(pageFound) << "no page shown\n" << r.out;
  EXPECT_EQ(r.status, 0u) << r.out;

  // Each caption came back out of the script stream once, in order.
  size_t at = 0;
  for (const char* caption : kCaptions) {
    SCOPED_TRACE(caption);
    const std::string expected = std::string(" ms CAPTION: ") + caption + "\n";
    const size_t found = r.out.find(expected, at);
    ASSERT_NE(found, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(expected, found + 1), std::string::npos) << r.out;
    at = found + expected.size();
  }
  EXPECT_NE(r.out.find("3 of 3 captions received"), std::string::npos) << r.out;
  // Frames came at the desktop's pace, 15 a second, each mixed once; a loose
  // bound, the machine may be busy.
  int mixed = 0, stamped = 0;
  const size_t run = r.out.find("run: 2 s, ");
  ASSERT_NE(run, std::string::npos) << r.out;
  ASSERT_EQ(sscanf(r.out.c_str() + run, "run: 2 s, %d frames mixed, %d stamped", &mixed, &stamped), 2)
      << r.out;
  EXPECT_GE(stamped, 10);
  EXPECT_LE(stamped, 31);
  EXPECT_NEAR(mixed, stamped, 1);

  // The camera at the top-right, as the page left it, the logo and the text
  // stamped, and every other pixel the mixed picture's.
  const int x2 = desktop.width - camera.width - kCameraMargin,
            y2 = desktop.height - camera.height - kCameraMargin;
  EXPECT_NE(r.out.find("page: closed; video 1 at 0,0, video 2 at " + std::to_string(x2) + "," +
                       std::to_string(y2) + "\n"),
            std::string::npos)
      << r.out;
  ASSERT_TRUE(orv::test::DecodePictureFile(frameFile, &frame)) << r.out;
  ASSERT_EQ(frame.width, desktop.width);
  ASSERT_EQ(frame.height, desktop.height);
  const Rect cam = {x2, y2, x2 + camera.width, y2 + camera.height};
  const Rect logo = {0, 0, 320, 100};
  const Rect text = {4, desktop.height - 44, cam.x0, desktop.height};
  const FrameCheck c = CheckFrame(frame, desktop, camera, cam, logo, text);
  int presenter = 0;
  for (int y = 0; y < camera.height; y++)
    for (int x = 0; x < camera.width; x++) presenter += !Keyed(camera.Pixel(x, y));
  EXPECT_EQ(c.stray, 0);
  EXPECT_EQ(c.presenter, presenter);
  EXPECT_GT(c.logo, 2000);
  EXPECT_GT(c.text, 150);
}

// Runs last: gtest keeps the order of definition.
TEST(Uninstalled, SilentUninstallLeavesNoFileAndNoClass) {
  const WString dir = DefaultInstallDir(), uninstaller = dir + L"\\uninstall.exe";
  ASSERT_TRUE(FileExists(uninstaller)) << "nothing installed";
  // The uninstaller copies itself away and runs the copy, which the caller
  // cannot wait for; run from a copy of our own with _?= (the folder it
  // removes), as NSIS documents, it runs in place and is waited for.
  orv::test::TempDir temp;
  const WString copy = Widen(temp.File("uninstall.exe"));
  ASSERT_TRUE(CopyFileW(uninstaller.c_str(), copy.c_str(), FALSE));
  const Ran r = RunProgram(Quoted(copy) + L" /S _?=" + dir, 120);
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(r.finished) << "the uninstaller did not end";
  EXPECT_EQ(r.status, 0u) << r.out;

  EXPECT_FALSE(FileExists(dir)) << "the folder is left";
  for (const View& v : Views()) {
    SCOPED_TRACE(v.name);
    for (const Class& c : kClasses) {
      SCOPED_TRACE(Narrow(GuidText(*c.clsid)));
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidText(*c.clsid), v.sam));
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT,
                             WString(L"CLSID\\") + kFilterCategory + L"\\Instance\\" + GuidText(*c.clsid),
                             v.sam));
    }
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, v.sam));
  }
}

}  // namespace
