// The file-backed registry: values, names, enumeration, deletion, concurrent
// writers, damaged stores, and the files and folders that the store trusts.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/test_env.h"
#include "orvwin.h"

namespace {

// Runs the registry calls against a store file named by the ORVANE_REGISTRY environment variable.
// The fixture gives each test a fresh folder, and Use switches the store in mid-test, which is how
// tests make the registry read a copied, linked or altered file. Create, SetString and GetString
// work through handles that the test must close, while Write and Read do one complete round with a
// value under Software and hand back the error code. ReadFile, WriteFile, Names and ModeOf go
// around the registry to the files themselves. W widens byte by byte, so it takes ASCII text.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A folder that cannot be opened gives an empty set. The set also sorts the names, as readdir
// returns them in no fixed order.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  }
  closedir(d);
  return names;
}

// 07777 keeps the permission bits with set-id and sticky and drops the file type. stat follows
// links, and 0 stands for a failure.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each test gets a store of its own in a fresh directory.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.Dir().empty());
    dir_ = tmp_.Dir();
    // The folder sub does not exist yet, so the first write has to create it; tests that place a
    // file there by hand call mkdir first.
    Use(dir_ + "/sub/registry");
  }
  void TearDown() override {
    unsetenv("ORVANE_REGISTRY");
    ASSERT_TRUE(tmp_.Remove());
  }
  void Use(const std::string& file) {
    file_ = file;
    setenv("ORVANE_REGISTRY", file.c_str(), 1);
  }
  // Opens the key if it exists and otherwise creates it with the missing keys above it. The caller
  // must close the handle.
  HKEY Create(HKEY parent, const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(parent, W(path).c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  LONG Open(HKEY parent, const char* path, HKEY* key, REGSAM access = KEY_READ) {
    return RegOpenKeyExW(parent, W(path).c_str(), 0, access, key);
  }
  void SetString(HKEY key, const char* name, const char* value) {
    std::u16string v = W(value);
    // The size is in bytes and includes the terminator: "Both" gives (4 + 1) * 2 = 10. A null name
    // means the key's default value. The temporary from W lives until the call returns.
    EXPECT_EQ(RegSetValueExW(key, name ? W(name).c_str() : nullptr, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2)),
              ERROR_SUCCESS);
  }
  std::string GetString(HKEY key, const char* name) {
    char16_t buffer[256] = {};
    // Two bytes are held back, so the zeroed last character ends the string even if the stored
    // data has no terminator.
    DWORD size = sizeof buffer - 2;
    DWORD type = 0;
    LONG r = RegQueryValueExW(key, name ? W(name).c_str() : nullptr, nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer), &size);
    // Errors come back as text, so a test can compare them like values: a missing value gives
    // "<error 2>".
    if (r != ERROR_SUCCESS) return "<error " + std::to_string(r) + ">";
    std::u16string s(buffer);
    return std::string(s.begin(), s.end());
  }

  // Sets HKEY_CURRENT_USER\Software\<name>, or reads it back.
  LONG Write(const char* name) {
    DWORD one = 1;
    // RegSetKeyValueW creates Software when it is missing, so this works on a store with no keys.
    return RegSetKeyValueW(HKEY_CURRENT_USER, u"Software", W(name).c_str(), REG_DWORD, &one, 4);
  }
  LONG Read(const char* name) {
    HKEY key = nullptr;
    LONG r = Open(HKEY_CURRENT_USER, "Software", &key);
    // A missing key and a missing value both give ERROR_FILE_NOT_FOUND, so callers cannot tell
    // them apart.
    if (r != ERROR_SUCCESS) return r;
    DWORD value = 0, size = 4;
    r = RegQueryValueExW(key, W(name).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return r;
  }

  orv::test::TempDir tmp_;
  std::string dir_;
  std::string file_;
};

TEST_F(Registry, ValuesOfEveryTypeSurviveAReread) {
  HKEY key = Create(HKEY_CLASSES_ROOT, "CLSID\\{6A1F3C2E-9B7D-4E21-8C55-0D3E7A9B1F40}\\InprocServer32");
  DWORD disposition = 0;
  HKEY again = nullptr;
  // CLSID was created on the way to the deeper key above, so it must be reported as existing.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, W("CLSID").c_str(), 0, nullptr, 0, KEY_READ, nullptr, &again,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  RegCloseKey(again);

  SetString(key, nullptr, "/usr/lib/orvane/libStampFilter.so");
  SetString(key, "ThreadingModel", "Both");
  DWORD merit = 0x200000;
  ASSERT_EQ(RegSetValueExW(key, W("Merit").c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&merit), 4),
            ERROR_SUCCESS);
  // Zero, quote, backslash and newline could break a text file if they were written raw.
  const BYTE blob[] = {0, 1, 2, 0xFF, '"', '\\', '\n'};
  ASSERT_EQ(RegSetValueExW(key, W("Blob").c_str(), 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  // The literal adds its own zero after the written one, which makes the empty string that ends a
  // REG_MULTI_SZ: 9 characters, 18 bytes.
  const char16_t multi[] = u"one\0two\0";
  ASSERT_EQ(RegSetValueExW(key, W("Multi").c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi),
                           sizeof multi),
            ERROR_SUCCESS);
  // 0xD800 is half of a surrogate pair and has no UTF-8 form, so the file has to represent it in
  // another way. The array serves as both name and data, which covers both paths.
  const char16_t odd[] = {u'\u00e9', u'"', u'\\', 0xD800, 0};
  ASSERT_EQ(RegSetValueExW(key, odd, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(odd), sizeof odd),
            ERROR_SUCCESS);
  // A value with no data must still exist after the reread, and so must the key with no values
  // below.
  ASSERT_EQ(RegSetValueExW(key, W("Empty").c_str(), 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  RegCloseKey(key);
  HKEY empty = Create(HKEY_LOCAL_MACHINE, "Software\\Orvane\\EmptyKey");
  RegCloseKey(empty);

  // Another store file with the same bytes is read from scratch.
  std::string copy = dir_ + "/copy";
  WriteFile(copy, ReadFile(file_));
  Use(copy);
  // The lower-case path also checks that lookup ignores case.
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, "clsid\\{6a1f3c2e-9b7d-4e21-8c55-0d3e7a9b1f40}\\inprocserver32", &key),
            ERROR_SUCCESS);
  EXPECT_EQ(GetString(key, nullptr), "/usr/lib/orvane/libStampFilter.so");
  EXPECT_EQ(GetString(key, ""), "/usr/lib/orvane/libStampFilter.so");
  EXPECT_EQ(GetString(key, "threadingmodel"), "Both");
  DWORD type = 0, value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, W("MERIT").c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_EQ(value, merit);
  BYTE data[64];
  // size is both input and output, so it is set to the buffer's size before each query.
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExW(key, W("Blob").c_str(), nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  ASSERT_EQ(size, sizeof blob);
  EXPECT_EQ(memcmp(data, blob, sizeof blob), 0);
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExW(key, W("Multi").c_str(), nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
  ASSERT_EQ(size, sizeof multi);
  EXPECT_EQ(memcmp(data, multi, sizeof multi), 0);
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExW(key, odd, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_EXPAND_SZ));
  ASSERT_EQ(size, sizeof odd);
  EXPECT_EQ(memcmp(data, odd, sizeof odd), 0);
  // 99 is a marker that the call has to overwrite with 0.
  size = 99;
  EXPECT_EQ(RegQueryValueExW(key, W("Empty").c_str(), nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  RegCloseKey(key);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\orvane\\emptykey", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // Only the store and its lock file exist: the temporary files were renamed.
  EXPECT_EQ(Names(dir_ + "/sub"), (std::set<std::string>{"registry", "registry.lock"}));
}

TEST_F(Registry, QuerySizeRules) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Test");
  SetString(key, "Name", "abcdef");
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, W("Name").c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 14u);
  BYTE small[4];
  size = sizeof small;
  // A short buffer gives an error but still reports the size needed, so the caller can allocate
  // and ask again. Six letters and the terminator, two bytes each, make 14.
  EXPECT_EQ(RegQueryValueExW(key, W("Name").c_str(), nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(RegQueryValueExW(key, W("Name").c_str(), nullptr, &type, small, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key, W("Missing").c_str(), nullptr, &type, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  // The null name asks for the default value, which was not set; that is an error and not an empty
  // string.
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  HKEY none = nullptr;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Nope", &none), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
  RegCloseKey(key);
  // A closed handle has to be recognised as such, for a second close as well as for a query.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\MixedCase");
  SetString(key, "Value", "1");
  SetString(key, "VALUE", "2");  // the same value
  HKEY same = Create(HKEY_CURRENT_USER, "SOFTWARE\\mixedcase");
  EXPECT_EQ(GetString(same, "value"), "2");
  WCHAR name[32];
  DWORD length = 32;
  EXPECT_EQ(RegEnumValueW(same, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Value");
  // The end of the list at index 1 shows that Value and VALUE are one entry.
  EXPECT_EQ(RegEnumValueW(same, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  HKEY software = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "software", &software), ERROR_SUCCESS);
  length = 32;
  EXPECT_EQ(RegEnumKeyExW(software, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"MixedCase");
  // On return the length leaves out the terminator, unlike the sizes of string data.
  EXPECT_EQ(length, 9u);
  RegCloseKey(software);
  RegCloseKey(same);
  RegCloseKey(key);
}

TEST_F(Registry, EnumerationOrderAndBufferRules) {
  HKEY root = Create(HKEY_LOCAL_MACHINE, "Software\\Enum");
  for (const char* name : {"beta", "Alpha", "gamma"}) RegCloseKey(Create(root, name));
  for (const char* name : {"z", "a", "m"}) SetString(root, name, name);
  std::vector<std::u16string> keys;
  WCHAR name[16];
  for (DWORD i = 0;; ++i) {
    // Going in, this is the capacity with the terminator; coming out, the length without it. It is
    // set anew each round, or a short name would shrink the room for the next.
    DWORD length = 16;
    LONG r = RegEnumKeyExW(root, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    keys.push_back(name);
  }
  // Sorted, although beta was created first; the values below keep the order in which they were
  // set.
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  DWORD tiny = 5;  // "Alpha" needs 6 with the terminator
  EXPECT_EQ(RegEnumKeyExW(root, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  std::vector<std::u16string> values;
  for (DWORD i = 0;; ++i) {
    DWORD length = 16, type = 0, size = 0;
    LONG r = RegEnumValueW(root, i, name, &length, nullptr, &type, nullptr, &size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, 4u);
    values.push_back(name);
  }
  EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"a", u"m"}));  // in the order they were set
  DWORD length = 16, size = 2;
  BYTE data[2];
  EXPECT_EQ(RegEnumValueW(root, 0, name, &length, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);

  HKEY readOnly = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Enum", &readOnly, KEY_READ), ERROR_SUCCESS);
  DWORD v = 1;
  // The rights come from the access mask given when the handle was opened, not from the key.
  EXPECT_EQ(RegSetValueExW(readOnly, W("x").c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
            ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);
  RegCloseKey(root);
}

TEST_F(Registry, DeleteKeysValuesAndTrees) {
  HKEY base = Create(HKEY_CLASSES_ROOT, "CLSID\\{X}");
  RegCloseKey(Create(base, "InprocServer32\\Deep"));
  SetString(base, nullptr, "name");
  SetString(base, "Other", "o");
  EXPECT_EQ(RegDeleteValueW(base, W("other").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(base, W("other").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(base, W("InprocServer32").c_str()), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKeyW(base, W("InprocServer32\\Deep").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(base, W("InprocServer32").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(base, W("InprocServer32").c_str()), ERROR_FILE_NOT_FOUND);

  RegCloseKey(Create(base, "A\\B\\C"));
  SetString(base, "Kept", "k");
  // With no subkey name the key itself stays, emptied.
  EXPECT_EQ(RegDeleteTreeW(base, nullptr), ERROR_SUCCESS);
  HKEY probe = nullptr;
  EXPECT_EQ(Open(base, "A", &probe), ERROR_FILE_NOT_FOUND);
  // base was not closed, and the handle still works after the tree is emptied: error 2 means that
  // the value is missing, not the key.
  EXPECT_EQ(GetString(base, "Kept"), "<error 2>");

  RegCloseKey(Create(base, "A\\B\\C"));
  // inner stays open across the deletion below to show what a handle to a vanished key returns.
  HKEY inner = Create(base, "A\\B");
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, W("clsid\\{x}").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(Open(HKEY_CLASSES_ROOT, "CLSID\\{X}", &probe), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(HKEY_CLASSES_ROOT, "CLSID", &probe), ERROR_SUCCESS);
  RegCloseKey(probe);
  // Handles to deleted keys report it.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(inner, nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExW(base, W("x").c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
            ERROR_KEY_DELETED);
  // Deleting it again by path reports not found, whereas the open handles report
  // ERROR_KEY_DELETED.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, W("CLSID\\{X}").c_str()), ERROR_FILE_NOT_FOUND);
  RegCloseKey(inner);
  RegCloseKey(base);
}

TEST_F(Registry, SetKeyValueCreatesTheSubkey) {
  const char16_t text[] = u"Both";
  EXPECT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, W("CLSID\\{Y}\\InprocServer32").c_str(),
                            W("ThreadingModel").c_str(), REG_SZ, text, sizeof text),
            ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, "CLSID\\{Y}\\InprocServer32", &key), ERROR_SUCCESS);
  EXPECT_EQ(GetString(key, "ThreadingModel"), "Both");
  RegCloseKey(key);
}

TEST_F(Registry, BadPathsAreRefused) {
  HKEY key = nullptr;
  // An empty part, at the start or between two backslashes, is not a key name. EXPECT_NE leaves
  // the exact error code open.
  EXPECT_NE(RegCreateKeyExW(HKEY_CURRENT_USER, W("\\Lead").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_NE(RegCreateKeyExW(HKEY_CURRENT_USER, W("a\\\\b").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // Windows allows 255 characters in a key name; this is one more.
  std::string longName(256, 'n');
  EXPECT_NE(RegCreateKeyExW(HKEY_CURRENT_USER, W(longName).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // Keys nest at most 512 levels below a root.
  std::string deep = "a";
  // One a and 511 more make 512 levels.
  for (int i = 1; i < 512; ++i) deep += "\\a";
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, W(deep).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  HKEY deeper = nullptr;
  // The depth counts from the root, so a path of one level fails when its handle is already at
  // 512.
  EXPECT_NE(RegCreateKeyExW(key, u"b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The store with the deepest key reads back.
  WriteFile(dir_ + "/copy", ReadFile(file_));
  Use(dir_ + "/copy");
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, W(deep).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(uintptr_t(0x5550)), nullptr, 0, KEY_READ, &key),
            ERROR_INVALID_HANDLE);
}

// Writers in several processes and threads at once: every key arrives.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
  const int kProcesses = 3, kThreads = 2, kKeys = 15;
  // Returns a result instead of asserting, because it also runs in child processes, whose failures
  // the test framework in the parent would not see.
  auto writeKeys = [&](const std::string& prefix) {
    for (int i = 0; i < kKeys; ++i) {
      std::string path = "Software\\Concurrent\\" + prefix + "_" + std::to_string(i);
      HKEY key = nullptr;
      if (RegCreateKeyExW(HKEY_CURRENT_USER, W(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
        return false;
      }
      DWORD v = DWORD(i);
      LONG r = RegSetValueExW(key, W("i").c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
      RegCloseKey(key);
      if (r != ERROR_SUCCESS) return false;
    }
    return true;
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    fflush(nullptr);
    // The forks come before the threads start. A child has a copy of just the forking thread, so a
    // lock held by another thread at that moment would stay locked in it.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child without running the rest of the test, the fixture's cleanup of the
    // shared folder or exit handlers. The exit code carries the result.
    if (pid == 0) _exit(writeKeys("p" + std::to_string(p)) ? 0 : 1);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  // int and not bool: vector<bool> packs its elements into bits, and threads writing neighbouring
  // bits would race.
  std::vector<int> ok(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { ok[size_t(t)] = writeKeys("t" + std::to_string(t)); });
  }
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[size_t(t)]);

  HKEY parent = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Concurrent", &parent), ERROR_SUCCESS);
  DWORD count = 0;
  WCHAR name[64];
  for (;; ++count) {
    DWORD length = 64;
    if (RegEnumKeyExW(parent, count, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
  }
  // (3 + 2) writers times 15 keys make 75. A writer that saved a stale copy of the store would
  // erase another's keys and lower the count.
  EXPECT_EQ(count, DWORD((kProcesses + kThreads) * kKeys));
  HKEY one = nullptr;
  ASSERT_EQ(Open(parent, "p2_14", &one), ERROR_SUCCESS);
  DWORD v = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(one, W("i").c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(v, 14u);
  RegCloseKey(one);
  RegCloseKey(parent);
}

TEST_F(Registry, ChangesByAnotherProcessAreSeen) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Shared");
  SetString(key, "v", "before");
  // Reading once first gives the registry a chance to hold the old contents, so the next read
  // through the same handle must notice the changed file.
  EXPECT_EQ(GetString(key, "v"), "before");
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HKEY k = nullptr;
    const char16_t after[] = u"after";
    bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_WRITE, &k) == ERROR_SUCCESS &&
              RegSetValueExW(k, u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(after), sizeof after) ==
                  ERROR_SUCCESS;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetString(key, "v"), "after");
  RegCloseKey(key);
}

TEST_F(Registry, DamagedStoreGivesAnErrorAndIsLeftAlone) {
  // K names a key from its root down, and V gives a value's name, type number, a letter for the
  // form and the data, for the last K. Each text has one fault: in the short DWORD, 0x1 stands
  // where the good file further down has the eight digits of 0x00000010.
  const char* cases[] = {
      "ORVANE REGISTRY 2\n",                                                    // unknown version
      "ORVANE REGISTRY 1\nK \"NOT_A_ROOT\"\n",                                  // unknown root
      "ORVANE REGISTRY 1\nV \"x\" 1 s \"y\"\n",                                 // value before any key
      "ORVANE REGISTRY 1\nK \"HKEY_USERS\" \"a\n",                              // unterminated string
      "ORVANE REGISTRY 1\nK \"HKEY_USERS\" \"\"\n",                             // empty key name
      "ORVANE REGISTRY 1\nK \"HKEY_USERS\"\nV \"x\" 4 d 0x1\n",                 // short DWORD
      "ORVANE REGISTRY 1\nK \"HKEY_USERS\"\nV \"x\" 3 x 0a0\n",                 // odd hex
      "ORVANE REGISTRY 1\nK \"HKEY_USERS\"\nV \"x\" 3 x 00\nV \"X\" 3 x 00\n",  // duplicate value
      "ORVANE REGISTRY 1\nK \"HKEY_USERS\" \"\\q\"\n",                          // bad escape
      "ORVANE REGISTRY 1\nQ\n",                                                 // unknown line
      "ORVANE REGISTRY 1\nK \"HKEY_USERS\"\nV \"x\" 99999999999 x 00\n",        // type out of range
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    mkdir((dir_ + "/sub").c_str(), 0700);
    WriteFile(file_, text);
    HKEY key = nullptr;
    // Opening the root itself, with no subkey, must already read the file and notice the damage.
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, nullptr, 0, KEY_READ, &key), ERROR_BADDB);
    if (key) RegCloseKey(key);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_BADDB);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(HKEY_USERS, u"x", nullptr, nullptr, nullptr, &size), ERROR_BADDB);
    // A write that treated damage as an empty store would wipe what could still be recovered by
    // hand.
    EXPECT_EQ(ReadFile(file_), text);
  }
  // A well-formed file with comments and blank lines reads.
  WriteFile(file_,
            "ORVANE REGISTRY 1\n# comment\n\nK \"HKEY_USERS\" \"a\\u00e9\"\r\nV \"\" 4 d 0x00000010\n");
  HKEY key = nullptr;
  // The key matches in another case, the escape in its name gives the accented letter, and the
  // line that ends with a carriage return is accepted.
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, u"A\u00e9", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD v = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(v, 16u);
  RegCloseKey(key);
}

TEST_F(Registry, EmptyFileIsAnEmptyStore) {
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  WriteFile(file_, "");
  // Zero bytes lack even the version line, yet count as a store with no keys instead of a damaged
  // one.
  EXPECT_EQ(Read("a"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Write("a"), ERROR_SUCCESS);
  EXPECT_EQ(Read("a"), ERROR_SUCCESS);
}

TEST_F(Registry, FilesPlantedNextToTheStoreAreNotFollowed) {
  ASSERT_EQ(Write("before"), ERROR_SUCCESS);
  const std::string victim = dir_ + "/victim";
  const std::string lock = dir_ + "/sub/registry.lock";
  // A link in place of the lock file.
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
  EXPECT_EQ(Write("x"), ERROR_ACCESS_DENIED);
  // victim did not exist, so creating the lock file through the link would have made it.
  EXPECT_NE(access(victim.c_str(), F_OK), 0);
  ASSERT_EQ(unlink(lock.c_str()), 0);
  // Another name of a file, where a temporary file of a fixed name would go.
  WriteFile(victim, "keep");
  // Both names lead to one file, so writing to registry.tmp in place would change victim. The
  // write has to succeed all the same, with victim keeping its text.
  ASSERT_EQ(link(victim.c_str(), (dir_ + "/sub/registry.tmp").c_str()), 0);
  EXPECT_EQ(Write("y"), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_EQ(Read("y"), ERROR_SUCCESS);
}

TEST_F(Registry, StoreReachedThroughALinkIsWrittenInPlace) {
  ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  // A relative target is resolved from the link's folder, so ../real/a from sub is real/a. The
  // third link goes through sub/a, which the first round made, so the order matters and both write
  // to real/a.
  struct {
    const char* what;
    std::string link, target;  // target as the link holds it
    std::string file;          // where the store then is
  } cases[] = {
      {"relative, to a file not there yet", dir_ + "/sub/a", "../real/a", dir_ + "/real/a"},
      {"absolute", dir_ + "/sub/b", dir_ + "/real/b", dir_ + "/real/b"},
      {"to another link", dir_ + "/sub/c", "a", dir_ + "/real/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(symlink(c.target.c_str(), c.link.c_str()), 0);
    Use(c.link);
    EXPECT_EQ(Write(c.what), ERROR_SUCCESS);
    struct stat st;
    ASSERT_EQ(lstat(c.link.c_str(), &st), 0);
    // Replacing the link with a new file by a rename would leave the real store unchanged.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    Use(c.file);
    EXPECT_EQ(Read(c.what), ERROR_SUCCESS);
  }
  // Only the stores and their lock files are where the links lead.
  EXPECT_EQ(Names(dir_ + "/real"), (std::set<std::string>{"a", "a.lock", "b", "b.lock"}));
}

// A store that someone else can change would choose the libraries we load.
TEST_F(Registry, StoresOthersMayChangeAreRefused) {
  struct Case {
    const char* what;
    // Changes the store at folder/registry; returns the path to name it by.
    std::function<std::string(const std::string& folder, const std::string& file)> spoil;
    // Giving files to another user takes root, so these cases are passed over for other users.
    bool needsRoot;
    // Expected from both the read and the write: a refused store is not even read.
    LONG expected;
  } cases[] = {
      {"file readable by all",
       [](const std::string&, const std::string& f) {
         chmod(f.c_str(), 0644);
         return f;
       },
       false, ERROR_SUCCESS},
      {"sticky folder writable by all",
       [](const std::string& d, const std::string& f) {
         // The sticky bit keeps other users from renaming or deleting files they do not own, so
         // they cannot swap the store despite the open folder.
         chmod(d.c_str(), 01777);
         return f;
       },
       false, ERROR_SUCCESS},
      {"file writable by the group",
       [](const std::string&, const std::string& f) {
         chmod(f.c_str(), 0620);
         return f;
       },
       false, ERROR_ACCESS_DENIED},
      {"file writable by others",
       [](const std::string&, const std::string& f) {
         chmod(f.c_str(), 0606);
         return f;
       },
       false, ERROR_ACCESS_DENIED},
      {"folder writable by the group",
       [](const std::string& d, const std::string& f) {
         // The file's own mode is unchanged here, but whoever can write to the folder can replace
         // the file.
         chmod(d.c_str(), 0770);
         return f;
       },
       false, ERROR_ACCESS_DENIED},
      {"folder writable by all",
       [](const std::string& d, const std::string& f) {
         chmod(d.c_str(), 0777);
         return f;
       },
       false, ERROR_ACCESS_DENIED},
      {"link in a folder writable by all",
       [](const std::string& d, const std::string& f) {
         // The store's own mode and its folder's stay as they were. What is refused is the folder
         // of the link, where others could put a different link in its place.
         std::string open = d + "/open";
         mkdir(open.c_str(), 0777);
         // mkdir's mode is reduced by the umask, so chmod sets the full 0777.
         chmod(open.c_str(), 0777);
         symlink(f.c_str(), (open + "/registry").c_str());
         return open + "/registry";
       },
       false, ERROR_ACCESS_DENIED},
      {"file of another user",
       [](const std::string&, const std::string& f) {
         // The permission bits stay as they were, so the owner alone must cause the refusal; an
         // owner can change a file's mode later.
         chown(f.c_str(), 65534, 65534);
         return f;
       },
       true, ERROR_ACCESS_DENIED},
      {"folder of another user",
       [](const std::string& d, const std::string& f) {
         chown(d.c_str(), 65534, 65534);
         return f;
       },
       true, ERROR_ACCESS_DENIED},
      {"link of another user",
       [](const std::string& d, const std::string& f) {
         std::string link = d + "/link";
         symlink(f.c_str(), link.c_str());
         // lchown changes the link itself; chown would follow it and hand over the store.
         lchown(link.c_str(), 65534, 65534);
         return link;
       },
       true, ERROR_ACCESS_DENIED},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) {
      printf("skipped \"%s\": giving a file to another user needs root\n", c.what);
      continue;
    }
    const std::string folder = dir_ + "/c" + std::to_string(n++);
    const std::string file = folder + "/registry";
    Use(file);
    // The store works before it is spoiled, so a later refusal comes from the change.
    ASSERT_EQ(Write("before"), ERROR_SUCCESS);
    const std::string before = ReadFile(file);
    Use(c.spoil(folder, file));
    EXPECT_EQ(Read("before"), c.expected);
    EXPECT_EQ(Write("after"), c.expected);
    // In the accepted cases the second write did change the file, so the comparison is for
    // refusals.
    if (c.expected != ERROR_SUCCESS) {
      EXPECT_EQ(ReadFile(file), before);
    }
  }
}

TEST_F(Registry, RewriteKeepsTheModeAndSparesAReadOnlyFile) {
  ASSERT_EQ(Write("a"), ERROR_SUCCESS);
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  EXPECT_EQ(Write("b"), ERROR_SUCCESS);
  // The store is replaced by a renamed new file, which must take over the mode of the old one.
  EXPECT_EQ(ModeOf(file_), 0640u);
  ASSERT_EQ(chmod(file_.c_str(), 0400), 0);
  const std::string before = ReadFile(file_);
  // A rename needs rights to the folder and not to the file, so a read-only store would be
  // replaced unless its mode is checked; root would also get past the mode when opening it.
  EXPECT_EQ(Write("c"), ERROR_CANTWRITE);
  EXPECT_EQ(ModeOf(file_), 0400u);
  EXPECT_EQ(ReadFile(file_), before);
  EXPECT_EQ(Read("b"), ERROR_SUCCESS);
  EXPECT_EQ(Read("c"), ERROR_FILE_NOT_FOUND);
}

}  // namespace
