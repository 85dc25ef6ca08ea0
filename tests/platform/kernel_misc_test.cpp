// Modules, code-page conversion, debugger output and named file mappings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../common/test_env.h"
#include "com_testserver.h"
#include "orvwin.h"

namespace {

// Exercises library handles, UTF-8 and UTF-16 conversion, debugger output and named shared memory,
// and compares return values and last errors with the Win32 rules. The tests share state of the
// process and the system: the test library's load count, the last error, an environment variable
// and the shared-memory objects behind section names. Each therefore frees, closes or unlinks what
// it took. The mapping tests go from plain use to two processes, then to objects planted under a
// section's name, and finally to a shared-memory folder without enough room, using forked children
// where another process or mount is needed.
TEST(KernelModule, LoadLibraryGetProcAddressAndFileName) {
  HMODULE module = LoadLibraryA(ORV_TEST_SERVER);
  ASSERT_NE(module, nullptr);
  // Loading again returns the same handle and adds a reference, which is why two FreeLibrary calls
  // succeed below and the third fails.
  EXPECT_EQ(LoadLibraryW(reinterpret_cast<LPCWSTR>(
                std::u16string(ORV_TEST_SERVER, ORV_TEST_SERVER + strlen(ORV_TEST_SERVER)).c_str())),
            module);
  EXPECT_NE(GetProcAddress(module, "DllGetClassObject"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);

  char path[4096];
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  ASSERT_GT(n, 0u);
  char resolved[4096];
  // The module's name is the resolved absolute path, whatever form was used to load it.
  ASSERT_NE(realpath(ORV_TEST_SERVER, resolved), nullptr);
  EXPECT_STREQ(path, resolved);
  WCHAR wide[4096];
  // Both forms count characters without the terminator, so for an ASCII path the lengths agree.
  EXPECT_EQ(GetModuleFileNameW(module, wide, 4096), n);
  // A too-small buffer is truncated and terminated.
  char small[8];
  // On truncation the result is the buffer's size, 8, not the length needed: 7 characters and the
  // terminator.
  EXPECT_EQ(GetModuleFileNameA(module, small, sizeof small), DWORD(sizeof small));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[7], '\0');

  // Looking up the handle takes no reference; otherwise the third FreeLibrary below would succeed.
  EXPECT_EQ(GetModuleHandleA(ORV_TEST_SERVER), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetModuleHandleA(ORV_TEST_SERVER), nullptr);
}

TEST(KernelModule, FailuresSetTheLastError) {
  EXPECT_EQ(LoadLibraryA("/nonexistent/libnothing.so"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
  // An address that no load returned; it has to be refused without being followed.
  HMODULE bogus = reinterpret_cast<HMODULE>(uintptr_t(0x1234560));
  EXPECT_EQ(GetProcAddress(bogus, "x"), nullptr);
  char path[64];
  EXPECT_EQ(GetModuleFileNameA(bogus, path, sizeof path), 0u);
}

TEST(KernelModule, ProgramAndOwnAddress) {
  HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(GetModuleHandleW(nullptr), program);
  char a[4096], b[4096];
  ASSERT_GT(GetModuleFileNameA(nullptr, a, sizeof a), 0u);
  ASSERT_GT(GetModuleFileNameA(program, b, sizeof b), 0u);
  EXPECT_STREQ(a, b);
  char exe[4096];
  // readlink writes no terminator, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  EXPECT_STREQ(a, exe);

  HMODULE self = nullptr;
  // Static, so that its address lies in the program's image; a local would be on the stack, which
  // belongs to no module.
  static int marker;
  // With the from-address flag the string argument is taken as an address. The other flag leaves
  // the count alone, so no FreeLibrary follows.
  EXPECT_TRUE(GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&marker), &self));
  EXPECT_EQ(self, program);
}

TEST(KernelModule, LibraryFindsItsOwnHandle) {
  HMODULE module = LoadLibraryA(ORV_TEST_SERVER);
  ASSERT_NE(module, nullptr);
  typedef HRESULT (*GetClassObject)(REFCLSID, REFIID, void**);
  auto get =
      reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  ASSERT_NE(get, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get(CLSID_TestValue, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ITestValue* value = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, reinterpret_cast<void**>(&value)), S_OK);
  // The object reports the module handle that the library found for itself, which must be the one
  // the loader gave us.
  EXPECT_EQ(value->Module(), module);
  // A counted handle from an address needs its own FreeLibrary.
  HMODULE counted = nullptr;
  EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(get)), &counted));
  EXPECT_EQ(counted, module);
  // The objects go before the library is freed, because the code of their Release lies in it.
  value->Release();
  factory->Release();
  EXPECT_TRUE(FreeLibrary(counted));
  EXPECT_TRUE(FreeLibrary(module));
  // Two references were taken, by the load and by the lookup from an address; with both returned
  // the library is gone.
  EXPECT_EQ(GetModuleHandleA(ORV_TEST_SERVER), nullptr);
}

// ---- Code pages ----

TEST(KernelCodePage, Utf16ToUtf8SizesAndConversion) {
  const WCHAR* text = WSTR("Gr\u00fc\u00dfe \u20ac \U0001F600");
  // The ANSI and thread code pages have to behave as UTF-8 here, giving the same bytes as CP_UTF8.
  for (UINT cp : {UINT(CP_ACP), UINT(CP_THREAD_ACP), UINT(CP_UTF8)}) {
    int need = WideCharToMultiByte(cp, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The literal is split because the "e" after \x9f would be read as another hex digit.
    std::string expected =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe2\x82\xac \xf0\x9f\x98\x80";
    // Length -1 counts the terminator too. The text takes 16 bytes (2 each for the two accented
    // letters, 3 for the euro sign, 4 for the emoji), so 17 are needed.
    EXPECT_EQ(need, int(expected.size() + 1));
    std::string out(size_t(need), 'x');
    EXPECT_EQ(WideCharToMultiByte(cp, 0, text, -1, &out[0], need, nullptr, nullptr), need);
    EXPECT_EQ(out, expected + '\0');
    // Too small: nothing returned, ERROR_INSUFFICIENT_BUFFER.
    char small[4];
    EXPECT_EQ(WideCharToMultiByte(cp, 0, text, -1, small, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  }
  // An explicit length converts exactly that many units, without a terminator.
  char two[2];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, WSTR("ab"), 2, two, 2, nullptr, nullptr), 2);
  // A length of 0 is an error, not an empty conversion, so its 0 comes with a last error.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, WSTR("ab"), 0, two, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(KernelCodePage, Utf8ToUtf16) {
  const char* text = "\xe2\x82\xac\xf0\x9f\x98\x80!";
  int need = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  // The euro sign takes one unit, the emoji two, then "!" and the terminator: 5 in all.
  EXPECT_EQ(need, 5);
  WCHAR out[5];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, out, 5), 5);
  EXPECT_EQ(out[0], 0x20AC);
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(out[1], 0xD83D);
  EXPECT_EQ(out[2], 0xDE00);
  EXPECT_EQ(out[3], u'!');
  EXPECT_EQ(out[4], 0);
  WCHAR small[2];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}

TEST(KernelCodePage, InvalidInput) {
  const WCHAR lone[] = {u'a', 0xD800, u'b', 0};
  char out[16];
  // The unpaired surrogate becomes U+FFFD, 3 bytes in UTF-8, so the count is 1 + 3 + 1 and the
  // terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, sizeof out, nullptr, nullptr), 6);
  EXPECT_STREQ(out,
               "a\xef\xbf\xbd"
               "b");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, out, sizeof out, nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
  BOOL used = FALSE;
  // CP_UTF8 takes no default character and no used-default flag; passing either pointer is an
  // error. CP_ACP accepts both, as the next call shows, although it converts to UTF-8 as well.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, sizeof out, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_GT(WideCharToMultiByte(CP_ACP, 0, lone, -1, out, sizeof out, "?", &used), 0);
  EXPECT_STREQ(out, "a?b");
  EXPECT_TRUE(used);

  // C3 opens a two-byte sequence, but "(" cannot continue it, so C3 alone is replaced and "(" is
  // kept. FF is never valid. That makes 5 units: a, U+FFFD, (, U+FFFD and the terminator.
  const char bad[] = "a\xc3(\xff";
  WCHAR wide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, bad, -1, wide, 8), 5);
  EXPECT_EQ(wide[1], 0xFFFD);
  EXPECT_EQ(wide[2], u'(');
  EXPECT_EQ(wide[3], 0xFFFD);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
  // Code page 1252 is not supported, even for plain ASCII text.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", -1, wide, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FLAGS);
}

// ---- Debugger output ----

TEST(KernelDebugOutput, GoesToTheNamedFileOnly) {
  orv::test::TempDir dir;
  ASSERT_FALSE(dir.Dir().empty());
  std::string file = dir.File("out.txt");
  // Without the variable the text is dropped; it must not turn up in the file named afterwards.
  unsetenv("ORVANE_DEBUG_OUTPUT");
  OutputDebugStringA("dropped\n");
  setenv("ORVANE_DEBUG_OUTPUT", file.c_str(), 1);
  OutputDebugStringW(WSTR("Set TEXT\n"));
  // The second call has to append: truncating at each call would lose the first line.
  OutputDebugStringA("second\n");
  unsetenv("ORVANE_DEBUG_OUTPUT");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "Set TEXT\nsecond\n");
}

// ---- Named file mappings ----

TEST(KernelFileMapping, OpenMapWriteAndReadBack) {
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\OrvaneTestNoSection"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  const char* name = "Global\\OrvaneTestSection";
  // INVALID_HANDLE_VALUE asks for shared memory with no file behind it. The size is given as a
  // high and a low half.
  HANDLE created = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10000, name);
  ASSERT_NE(created, nullptr);
  HANDLE opened = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, WSTR("Global\\OrvaneTestSection"));
  ASSERT_NE(opened, nullptr);
  // A length of 0 maps the whole section.
  BYTE* view = static_cast<BYTE*>(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  MEMORY_BASIC_INFORMATION info;
  ASSERT_EQ(VirtualQuery(view, &info, sizeof info), sizeof info);
  // The region is rounded up to whole pages: 10000 bytes become 12288 with 4096-byte pages. The
  // upper bound leaves room for a few pages more.
  EXPECT_GE(info.RegionSize, SIZE_T(10000));
  EXPECT_LT(info.RegionSize, SIZE_T(10000 + 4096 * 4));
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_FAILED);  // not waitable
  // The view outlives the handle it came from.
  EXPECT_TRUE(CloseHandle(opened));
  memset(view, 0xAB, 10000);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));

  // Mapped through the creator's handle, so it shows that bytes written through the other handle
  // went to the same memory.
  BYTE* reader = static_cast<BYTE*>(MapViewOfFile(created, FILE_MAP_READ, 0, 0, 100));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader[0], 0xAB);
  EXPECT_EQ(reader[99], 0xAB);
  UnmapViewOfFile(reader);
  // View offsets must be multiples of the 64 KiB allocation granularity, so being aligned to a
  // page is not enough.
  EXPECT_EQ(MapViewOfFile(created, FILE_MAP_READ, 0, 4096, 0), nullptr);   // misaligned offset
  EXPECT_EQ(MapViewOfFile(created, FILE_MAP_READ, 0, 0, 20000), nullptr);  // past the end
  EXPECT_TRUE(CloseHandle(created));
  // The section's name went with its creator's handle.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name), nullptr);
}

TEST(KernelFileMapping, ViewsMappedAgainShowTheirOwnSection) {
  // A view unmapped and mapped again (the native layer may keep the mapping
  // for that) shows its section, never another one of the same size, and
  // is unknown while unmapped.
  HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 70000, "OrvaneTestViewA");
  HANDLE b = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 70000, "OrvaneTestViewB");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Each round must find what the round before left: 0 in round 0, 0xA0 in round 1, 0xA1 in round
  // 2. The other section uses values from 0xB0, so a mix-up of the two would show.
  for (int round = 0; round < 3; round++) {
    BYTE* va = static_cast<BYTE*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(va, nullptr);
    // The last byte of the 70000 is checked, so the whole length has to have kept its content.
    EXPECT_EQ(va[69999], round == 0 ? 0 : 0xA0 + round - 1) << round;
    memset(va, 0xA0 + round, 70000);
    EXPECT_TRUE(UnmapViewOfFile(va));
    MEMORY_BASIC_INFORMATION info;
    // No region is reported for the address, even if the layer still keeps the mapping underneath.
    EXPECT_EQ(VirtualQuery(va, &info, sizeof info), SIZE_T(0));
    EXPECT_FALSE(UnmapViewOfFile(va));

    BYTE* vb = static_cast<BYTE*>(MapViewOfFile(b, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(vb[0], round == 0 ? 0 : 0xB0 + round - 1) << round;
    memset(vb, 0xB0 + round, 70000);
    EXPECT_TRUE(UnmapViewOfFile(vb));
    // A read-only view of the same section is a view of its own.
    const BYTE* ra = static_cast<const BYTE*>(MapViewOfFile(a, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ra[0], 0xA0 + round);
    EXPECT_TRUE(UnmapViewOfFile(ra));
  }
  CloseHandle(a);
  CloseHandle(b);
}

TEST(KernelFileMapping, AnotherProcessWritesIntoTheSection) {
  HANDLE created = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536,
                                      "Global\\OrvaneTestCrossProcess");
  ASSERT_NE(created, nullptr);
  // Output still buffered would be copied into the child, which could then write it a second time.
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Opened by name, as an unrelated process would do it, and not through the handle inherited by
    // the fork.
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\OrvaneTestCrossProcess");
    void* view = h ? MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
    if (view) memcpy(view, "frame", 6);
    // _exit leaves without running the test framework's or the library's exit handlers in the
    // child. The status tells the parent whether the view could be mapped.
    _exit(view ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char* view = static_cast<char*>(MapViewOfFile(created, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view, "frame");
  UnmapViewOfFile(view);
  CloseHandle(created);
}

TEST(KernelFileMapping, ReadOnlyHandleRefusesAWritableView) {
  HANDLE created = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                      WSTR("Local\\OrvaneTestReadOnly"));
  ASSERT_NE(created, nullptr);
  // Opened without the "Local\" prefix that it was created with: both names lead to the same
  // section.
  HANDLE reader = OpenFileMappingA(FILE_MAP_READ, FALSE, "OrvaneTestReadOnly");
  ASSERT_NE(reader, nullptr);
  // The access asked for when opening limits the views, even though the section itself was created
  // writable.
  EXPECT_EQ(MapViewOfFile(reader, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CloseHandle(reader);
  CloseHandle(created);
}

// The shared-memory object behind a section name, as another program reaches it.
std::string ObjectName(const std::string& sectionName) {
  // For user id 1000 and section "Demo" this gives "/orvane.1000.Demo". The caller leaves out the
  // "Global\" prefix.
  return "/orvane." + std::to_string(geteuid()) + "." + sectionName;
}

TEST(KernelFileMapping, TheObjectIsTheUsersOwn) {
  HANDLE created =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, "Global\\OrvaneTest Own");
  ASSERT_NE(created, nullptr);
  // The prefix is dropped from the object's name and the space in the section's name becomes an
  // underscore.
  int fd = shm_open(ObjectName("OrvaneTest_Own").c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 8192);
  close(fd);
  CloseHandle(created);
}

// Objects that someone put under one of our section names before us: none is
// adopted, and each is left as it was.
TEST(KernelFileMapping, ObjectsOthersMayReachAreRefused) {
  // 1 MiB; the rows that are not about size use it for the object too, so that only the mode or
  // the owner can be the reason for refusal.
  const off_t kAsked = 1 << 20;
  struct Case {
    const char* what;
    mode_t mode;
    off_t size;
    bool anotherUser;
    bool openRefused;  // OpenFileMapping asks for no size
  } cases[] = {
      {"readable and writable by all", 0666, kAsked, false, true},
      {"readable by the group", 0640, kAsked, false, true},
      {"writable by others", 0602, kAsked, false, true},
      {"smaller than asked", 0600, 4096, false, false},
      {"owned by another user", 0600, kAsked, true, true},
  };
  const char* section = "Global\\OrvaneTestForeign";
  const std::string object = ObjectName("OrvaneTestForeign");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.anotherUser && geteuid() != 0) {
      printf("skipped \"%s\": giving the object to another user needs root\n", c.what);
      continue;
    }
    // Removes what an interrupted run may have left; O_EXCL would fail on it.
    shm_unlink(object.c_str());
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Set separately because the umask takes bits away from the mode given to shm_open.
    ASSERT_EQ(fchmod(fd, c.mode), 0);
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    if (c.anotherUser) {
      ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    }

    SetLastError(0);
    // Refused in every row, also for the object that is ours and private but has 4096 bytes where
    // 1 MiB is asked.
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(kAsked), section),
              nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    SetLastError(0);
    HANDLE opened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, section);
    // Opening names no size, so the object that is merely too small can be opened; its views are
    // then held to its real size.
    if (c.openRefused) {
      EXPECT_EQ(opened, nullptr);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    } else {
      ASSERT_NE(opened, nullptr);
      // Views stay within the object.
      EXPECT_EQ(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, SIZE_T(kAsked)), nullptr);
      void* view = MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 0);
      ASSERT_NE(view, nullptr);
      MEMORY_BASIC_INFORMATION info;
      ASSERT_EQ(VirtualQuery(view, &info, sizeof info), sizeof info);
      EXPECT_LE(info.RegionSize, SIZE_T(c.size));
      UnmapViewOfFile(view);
      CloseHandle(opened);
    }
    struct stat st;
    // Checked through the descriptor kept open since creation, so it is the planted object itself
    // that is examined.
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, c.size);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    close(fd);
    // The refused calls did not take the name away.
    EXPECT_EQ(shm_unlink(object.c_str()), 0);
  }
}

// A section's pages are reserved when it is made: one that the shared-memory
// folder has no room for fails then, with nothing left under its name, rather
// than faulting (SIGBUS) at a later write or read of its view.
TEST(KernelFileMapping, ASectionTheFolderHasNoRoomForIsRefused) {
  struct statvfs vfs;
  ASSERT_EQ(statvfs("/dev/shm", &vfs), 0);
  const ULONGLONG whole = ULONGLONG(vfs.f_blocks) * vfs.f_frsize;
  // A tmpfs mounted without a limit reports 0 blocks, so no size could be chosen that is sure to
  // fail.
  if (whole == 0) GTEST_SKIP() << "/dev/shm has no size limit here";
  const char* name = "Global\\OrvaneTestTooLarge";
  // 1 MiB more than the folder's whole capacity, so the request fails however empty the folder is.
  const ULONGLONG asked = whole + (ULONGLONG(1) << 20);
  SetLastError(0);
  // The 64-bit size is split in two: 8 GiB and 1 MiB, 0x200100000, is passed as high 2 and low
  // 0x00100000.
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(asked >> 32), DWORD(asked),
                                name);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_COMMITMENT_LIMIT);
  if (h) CloseHandle(h);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

// The same in a shared-memory folder of 1 MiB, half of it used (a container's
// small /dev/shm), mounted in a mount namespace of a child's own: a section
// within the room left is made and can be written to its end; one beyond it
// is refused. Needs the right to mount (root), skipped otherwise.
TEST(KernelFileMapping, ASmallSharedMemoryFolderRefusesWhatItCannotHold) {
  const struct {
    const char* what;
    DWORD bytes;
    bool made;
  } cases[] = {
      {"within the room left", 256 << 10, true},
      {"beyond the room left, within the folder's size", 768 << 10, false},
      {"beyond the folder's size", 2 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fflush(nullptr);
    // Each row runs in a child of its own, so its mount and its filler file vanish with the child,
    // and a SIGBUS does not end the test program.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child answers only through its exit status. Its mounts are made private before the small
    // folder is mounted, so that the new mount does not spread to the rest of the system.
    if (pid == 0) {
      // 2: no namespace or mount here; 3: the folder could not be filled; 4: the wrong answer.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("orvane-test", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
        _exit(2);
      const int filler = open("/dev/shm/filler", O_RDWR | O_CREAT | O_EXCL, 0600);
      // Fills 512 KiB of the 1 MiB with reserved blocks; ftruncate would only leave a hole that
      // takes no room. Of the three rows only the 256 KiB one fits in what is left.
      if (filler < 0 || posix_fallocate(filler, 0, 512 << 10) != 0) _exit(3);
      HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, c.bytes,
                                    "Global\\OrvaneTestSmallFolder");
      // A refusal counts as right only in a row that expects one and only with the commitment
      // error.
      if (!h) _exit(!c.made && GetLastError() == ERROR_COMMITMENT_LIMIT ? 0 : 4);
      BYTE* view = static_cast<BYTE*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
      if (!view) _exit(4);
      memset(view, 0x5A, c.bytes);  // a fault here ends the child with SIGBUS
      _exit(c.made ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Status 2 means that the child could not set up its mount, so the row is skipped and not
    // failed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
      printf("skipped \"%s\": no mount namespace of its own for the test here (needs root)\n", c.what);
      continue;
    }
    // A death by signal is reported apart from a wrong answer, since it means that pages were
    // promised but not there.
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

}  // namespace
