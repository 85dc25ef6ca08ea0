// The registry functions over the file-backed store.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "kernel/files.h"
#include "kernel/utf.h"
#include "native/winreg.h"
#include "registry/store.h"

namespace {

using orv::reg::Key;
using orv::reg::Value;

// An open key: its path from a predefined root, and the rights it was opened with.
struct OpenKey {
  std::vector<std::u16string> path;
  REGSAM access = 0;
};

// The store as last read, with the identity of the file it came from.
struct Cache {
  std::string file;
  bool valid = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime = {0, 0};
  bool exists = false;  // the file was there when last read, with this owner and mode
  uid_t uid = 0;
  mode_t mode = 0;
  LONG error = ERROR_SUCCESS;
  Key root;
};

std::mutex g_lock;  // guards everything below, and serialises this process's writers
Cache* g_cache = new Cache();
std::set<OpenKey*>* g_open = new std::set<OpenKey*>();

std::string StorePath() {
  const char* env = getenv("ORVANE_REGISTRY");
  if (env && *env) return env;
  const char* data = getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/orvane/registry";
  const char* home = getenv("HOME");
  if (!home || !*home) {
    passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || !*home) return std::string();
  return std::string(home) + "/.local/share/orvane/registry";
}

bool SameFile(const Cache& c, const struct stat& st) {
  return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
         c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

void Remember(Cache* c, const struct stat& st) {
  c->dev = st.st_dev;
  c->ino = st.st_ino;
  c->size = st.st_size;
  c->mtime = st.st_mtim;
  c->exists = true;
  c->uid = st.st_uid;
  c->mode = st.st_mode;
}

// ---- Where the store may live ----
//
// The store decides which library a process loads for a class (its
// InprocServer32 entries), so it is used only where no other user can change
// it: the file, the folder that holds it and the folder of each symbolic link
// on the way to it belong to us or to root, and neither the group nor others
// may write the file or a folder. A folder that others may write is accepted
// with the sticky bit (like /tmp), where no one else can rename or remove our
// files; a link must belong to us or to root. Anything else is refused with
// ERROR_ACCESS_DENIED.

bool TrustedOwner(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

using orv::files::FolderOf;

// The folder that holds path; one that does not exist yet holds nothing.
LONG CheckFolder(const std::string& path) {
  struct stat st;
  if (stat(FolderOf(path).c_str(), &st) != 0) return errno == ENOENT ? ERROR_SUCCESS : ERROR_CANTREAD;
  if (!S_ISDIR(st.st_mode)) return ERROR_CANTREAD;
  if (!TrustedOwner(st) || ((st.st_mode & 022) && !(st.st_mode & S_ISVTX))) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// The store file itself, as opened (or found) there.
LONG CheckFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return ERROR_CANTREAD;  // a directory, FIFO or device
  if (!TrustedOwner(st) || (st.st_mode & 022)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// The file the store is kept in: the named path with symbolic links followed,
// so that a write replaces the link's target and the link stays.
LONG Locate(std::string* file) {
  std::string path = StorePath();
  if (path.empty()) return ERROR_CANTOPEN;
  for (int links = 0;; ++links) {
    LONG r = CheckFolder(path);
    if (r != ERROR_SUCCESS) return r;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;  // errors show when it is opened
    if (!TrustedOwner(st)) return ERROR_ACCESS_DENIED;
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (links == 40 || n <= 0 || size_t(n) >= sizeof target) return ERROR_CANTOPEN;
    std::string next(target, size_t(n));
    path = next[0] == '/' ? next : FolderOf(path) + "/" + next;
  }
  *file = path;
  return ERROR_SUCCESS;
}

// Brings the cache up to date with the file; force re-reads it even when it
// looks unchanged. Returns the store's state: success, or why it is unusable.
LONG Refresh(bool force) {
  Cache* c = g_cache;
  std::string file;
  LONG located = Locate(&file);
  if (located != ERROR_SUCCESS) return located;
  if (file != c->file) {
    c->file = file;
    c->valid = false;
  }
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) return ERROR_CANTREAD;
    // No file yet: an empty store.
    orv::reg::InitTree(&c->root);
    c->valid = false;
    c->exists = false;
    c->error = ERROR_SUCCESS;
    return ERROR_SUCCESS;
  }
  LONG unusable = CheckFile(st);
  if (unusable != ERROR_SUCCESS) return unusable;
  if (!force && c->valid && SameFile(*c, st)) return c->error;
  c->valid = false;
  int fd = orv::files::OpenRegular(file.c_str(), O_RDONLY, 0, &st);
  if (fd < 0) return ERROR_CANTREAD;
  // What was opened is what counts.
  unusable = CheckFile(st);
  std::string text;
  bool ok = unusable == ERROR_SUCCESS;
  if (ok && size_t(st.st_size) > orv::reg::kMaxFileSize) {
    c->error = ERROR_BADDB;
  } else if (ok) {
    text.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      ssize_t n = read(fd, &text[got], text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    ok = got == text.size();
    if (ok) c->error = orv::reg::Parse(text.data(), text.size(), &c->root) ? ERROR_SUCCESS : ERROR_BADDB;
  }
  close(fd);
  if (unusable != ERROR_SUCCESS) return unusable;
  if (!ok) return ERROR_CANTREAD;
  if (c->error != ERROR_SUCCESS) orv::reg::InitTree(&c->root);
  Remember(c, st);
  c->valid = true;
  return c->error;
}

bool MakeParents(const std::string& file) {
  for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    std::string dir = file.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Opens (creating it) the lock file that serialises writers: never through a
// link, and only a regular file that belongs to us or to root.
LONG OpenLock(const std::string& name, int* fd) {
  struct stat st;
  *fd = orv::files::OpenRegular(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600, &st);
  if (*fd == orv::files::kWrongKind || (*fd < 0 && errno == ELOOP)) return ERROR_ACCESS_DENIED;
  if (*fd < 0) return ERROR_CANTWRITE;
  if (!TrustedOwner(st)) {
    close(*fd);
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// Applies change to the current store and writes it back: under a lock file,
// after re-reading the file, through a temporary file renamed over it.
LONG Update(const std::function<LONG(Key* root)>& change) {
  std::string file;
  LONG result = Locate(&file);
  if (result != ERROR_SUCCESS) return result;
  if (!MakeParents(file)) return ERROR_CANTWRITE;
  result = CheckFolder(file);
  if (result != ERROR_SUCCESS) return result;
  int lockFd = -1;
  result = OpenLock(file + ".lock", &lockFd);
  if (result != ERROR_SUCCESS) return result;
  while (flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(lockFd);
      return ERROR_CANTWRITE;
    }
  }
  result = Refresh(true);
  Cache* c = g_cache;
  // A file that we may not write is left as it is, not replaced.
  if (result == ERROR_SUCCESS && c->exists && (c->uid != geteuid() || !(c->mode & S_IWUSR))) {
    result = ERROR_CANTWRITE;
  }
  if (result == ERROR_SUCCESS) result = change(&c->root);
  std::string text;
  if (result == ERROR_SUCCESS) {
    text = orv::reg::Serialize(c->root);
    // A store too large to be read back is not written.
    if (text.size() > orv::reg::kMaxFileSize) result = ERROR_CANTWRITE;
  }
  if (result == ERROR_SUCCESS) {
    struct stat st;
    // The new file keeps the old one's mode.
    if (orv::files::ReplaceFile(c->file, text.data(), text.size(), c->exists ? c->mode : 0600, true, &st)) {
      Remember(c, st);
      c->valid = true;
      c->error = ERROR_SUCCESS;
    } else {
      c->valid = false;  // the tree holds a change the file does not
      result = ERROR_CANTWRITE;
    }
  } else {
    c->valid = false;
  }
  flock(lockFd, LOCK_UN);
  close(lockFd);
  return result;
}

int RootIndex(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return 0;
  if (key == HKEY_CURRENT_USER) return 1;
  if (key == HKEY_LOCAL_MACHINE) return 2;
  if (key == HKEY_USERS) return 3;
  return -1;
}

// The path and rights behind a handle; false for an invalid handle.
bool HandlePath(HKEY key, std::vector<std::u16string>* path, REGSAM* access) {
  int root = RootIndex(key);
  if (root >= 0) {
    path->assign(1, orv::reg::kRootNames[root]);
    *access = KEY_ALL_ACCESS;
    return true;
  }
  OpenKey* open = reinterpret_cast<OpenKey*>(key);
  if (g_open->find(open) == g_open->end()) return false;
  *path = open->path;
  *access = open->access;
  return true;
}

// Splits a subkey path at backslashes. Empty components are refused, except
// that a trailing backslash is ignored.
LONG SplitPath(LPCWSTR subKey, std::vector<std::u16string>* parts) {
  if (!subKey) return ERROR_SUCCESS;
  std::u16string text = subKey;
  if (!text.empty() && text[0] == u'\\') return ERROR_BAD_PATHNAME;
  if (!text.empty() && text.back() == u'\\') text.pop_back();
  if (text.empty()) return ERROR_SUCCESS;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(u'\\', start);
    std::u16string part =
        text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (part.empty() || part.size() > orv::reg::kMaxKeyName) return ERROR_BAD_PATHNAME;
    parts->push_back(part);
    if (parts->size() > orv::reg::kMaxDepth) return ERROR_BAD_PATHNAME;
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

Key* Find(Key* root, const std::vector<std::u16string>& path) {
  Key* key = root;
  for (const std::u16string& part : path) {
    key = key->Child(part);
    if (!key) return nullptr;
  }
  return key;
}

// Resolves handle + subkey under the current store. Sets *key to null when the
// subkey does not exist; returns ERROR_KEY_DELETED when the handle's own key is gone.
LONG Resolve(HKEY handle, LPCWSTR subKey, REGSAM need, Key** key, std::vector<std::u16string>* fullPath) {
  std::vector<std::u16string> path;
  REGSAM access = 0;
  if (!HandlePath(handle, &path, &access)) return ERROR_INVALID_HANDLE;
  if ((access & need) != need) return ERROR_ACCESS_DENIED;
  LONG state = Refresh(false);
  if (state != ERROR_SUCCESS) return state;
  Key* base = Find(&g_cache->root, path);
  if (!base) return ERROR_KEY_DELETED;
  std::vector<std::u16string> parts;
  LONG split = SplitPath(subKey, &parts);
  if (split != ERROR_SUCCESS) return split;
  Key* k = base;
  for (const std::u16string& part : parts) {
    k = k ? k->Child(part) : nullptr;
  }
  *key = k;
  if (fullPath) {
    *fullPath = path;
    fullPath->insert(fullPath->end(), parts.begin(), parts.end());
  }
  return ERROR_SUCCESS;
}

// Generic and maximum rights become the key rights they stand for.
REGSAM MapAccess(REGSAM access) {
  const REGSAM kGenericRead = 0x80000000, kGenericWrite = 0x40000000, kGenericExecute = 0x20000000,
               kGenericAll = 0x10000000, kMaximumAllowed = 0x02000000;
  REGSAM mapped = access & 0x00FFFFFF & ~kMaximumAllowed;
  if (access & (kGenericAll | kMaximumAllowed)) mapped |= KEY_ALL_ACCESS;
  if (access & kGenericRead) mapped |= KEY_READ;
  if (access & kGenericWrite) mapped |= KEY_WRITE;
  if (access & kGenericExecute) mapped |= KEY_EXECUTE;
  return mapped;
}

LONG NewHandle(std::vector<std::u16string> path, REGSAM access, PHKEY result) {
  access = MapAccess(access);
  OpenKey* open = new (std::nothrow) OpenKey();
  if (!open) return ERROR_OUTOFMEMORY;
  open->path = std::move(path);
  open->access = access;
  try {
    g_open->insert(open);
  } catch (const std::bad_alloc&) {
    delete open;
    return ERROR_OUTOFMEMORY;
  }
  *result = reinterpret_cast<HKEY>(open);
  return ERROR_SUCCESS;
}

// Canonical spelling of a path as stored (the first spelling wins).
std::vector<std::u16string> StoredPath(Key* root, const std::vector<std::u16string>& path) {
  std::vector<std::u16string> out;
  Key* key = root;
  for (const std::u16string& part : path) {
    key = key ? key->Child(part) : nullptr;
    out.push_back(key ? key->name : part);
  }
  return out;
}

// Copies a name out with the enumeration functions' size rules.
LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD length) {
  if (!length) return ERROR_INVALID_PARAMETER;
  if (!buffer || *length < name.size() + 1) return ERROR_MORE_DATA;
  memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  *length = DWORD(name.size());
  return ERROR_SUCCESS;
}

// Copies value data out with the query functions' size rules.
LONG CopyData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (type) *type = v.type;
  if (!size) return ERROR_SUCCESS;
  DWORD need = DWORD(v.data.size());
  if (data && *size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (data && need) memcpy(data, v.data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

LONG SetValue(Key* key, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD size) {
  std::u16string name = valueName ? valueName : u"";
  if (name.size() > orv::reg::kMaxValueName) return ERROR_INVALID_PARAMETER;
  Value* v = key->FindValue(name);
  if (!v) {
    key->values.emplace_back();
    v = &key->values.back();
    v->name = name;
  }
  v->type = type;
  v->data.assign(data, data + size);
  return ERROR_SUCCESS;
}

// Runs a registry call, absorbing allocation failure.
template <typename F>
LONG Guard(F f) {
  try {
    std::lock_guard<std::mutex> hold(g_lock);
    return f();
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

}  // namespace

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM desired,
                               const LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return Guard([&]() -> LONG {
    Key* found = nullptr;
    std::vector<std::u16string> path;
    LONG r = Resolve(key, subKey, 0, &found, &path);
    if (r != ERROR_SUCCESS) return r;
    if (path.size() > orv::reg::kMaxDepth + 1) return ERROR_BAD_PATHNAME;
    if (found) {
      if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
      return NewHandle(StoredPath(&g_cache->root, path), desired, result);
    }
    std::vector<std::u16string> base;
    REGSAM access = 0;
    HandlePath(key, &base, &access);
    if (!(access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    bool created = false;
    r = Update([&](Key* root) -> LONG {
      Key* k = Find(root, base);
      if (!k) return ERROR_KEY_DELETED;
      for (size_t i = base.size(); i < path.size(); ++i) {
        Key* child = k->Child(path[i]);
        if (!child) {
          auto made = std::make_unique<Key>();
          made->name = path[i];
          child = made.get();
          k->children[orv::reg::Fold(path[i])] = std::move(made);
          created = true;
        }
        k = child;
      }
      return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS) return r;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return NewHandle(StoredPath(&g_cache->root, path), desired, result);
  });
}

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return Guard([&]() -> LONG {
    Key* found = nullptr;
    std::vector<std::u16string> path;
    LONG r = Resolve(key, subKey, 0, &found, &path);
    if (r != ERROR_SUCCESS) return r;
    if (!found) return ERROR_FILE_NOT_FOUND;
    return NewHandle(StoredPath(&g_cache->root, path), desired, result);
  });
}

DWORD WINAPI OrvRegistryFileName(LPSTR buffer, DWORD size) {
  return DWORD(orv::files::CopyName(StorePath(), buffer, size));
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  if (RootIndex(key) >= 0) return ERROR_SUCCESS;
  return Guard([&]() -> LONG {
    OpenKey* open = reinterpret_cast<OpenKey*>(key);
    if (g_open->erase(open) == 0) return ERROR_INVALID_HANDLE;
    delete open;
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  return Guard([&]() -> LONG {
    Key* found = nullptr;
    std::vector<std::u16string> path;
    LONG r = Resolve(key, nullptr, KEY_SET_VALUE, &found, &path);
    if (r != ERROR_SUCCESS) return r;
    return Update([&](Key* root) -> LONG {
      Key* k = Find(root, path);
      return k ? SetValue(k, valueName, type, data, size) : ERROR_KEY_DELETED;
    });
  });
}

LSTATUS WINAPI RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data,
                               DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  HKEY target = key;
  if (subKey && *subKey) {
    LONG r = RegCreateKeyExW(key, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &target, nullptr);
    if (r != ERROR_SUCCESS) return r;
  }
  LONG r = RegSetValueExW(target, valueName, 0, type, static_cast<const BYTE*>(data), size);
  if (target != key) RegCloseKey(target);
  return r;
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  return Guard([&]() -> LONG {
    Key* found = nullptr;
    LONG r = Resolve(key, nullptr, KEY_QUERY_VALUE, &found, nullptr);
    if (r != ERROR_SUCCESS) return r;
    Value* v = found->FindValue(valueName ? valueName : u"");
    if (!v) return ERROR_FILE_NOT_FOUND;
    return CopyData(*v, type, data, size);
  });
}

LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                             LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime) {
  if (reserved || !nameLength) return ERROR_INVALID_PARAMETER;
  return Guard([&]() -> LONG {
    Key* found = nullptr;
    LONG r = Resolve(key, nullptr, KEY_ENUMERATE_SUB_KEYS, &found, nullptr);
    if (r != ERROR_SUCCESS) return r;
    if (index >= found->children.size()) return ERROR_NO_MORE_ITEMS;
    auto it = found->children.begin();
    std::advance(it, index);
    r = CopyName(it->second->name, name, nameLength);
    if (r != ERROR_SUCCESS) return r;
    if (keyClass && classLength && *classLength > 0) keyClass[0] = 0;
    if (classLength) *classLength = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength,
                             LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (reserved || !valueNameLength) return ERROR_INVALID_PARAMETER;
  return Guard([&]() -> LONG {
    Key* found = nullptr;
    LONG r = Resolve(key, nullptr, KEY_QUERY_VALUE, &found, nullptr);
    if (r != ERROR_SUCCESS) return r;
    if (index >= found->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = found->values[index];
    r = CopyName(v.name, valueName, valueNameLength);
    if (r != ERROR_SUCCESS) return r;
    return CopyData(v, type, data, size);
  });
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  return Guard([&]() -> LONG {
    Key* found = nullptr;
    std::vector<std::u16string> path;
    LONG r = Resolve(key, nullptr, KEY_SET_VALUE, &found, &path);
    if (r != ERROR_SUCCESS) return r;
    std::u16string name = orv::reg::Fold(valueName ? valueName : u"");
    return Update([&](Key* root) -> LONG {
      Key* k = Find(root, path);
      if (!k) return ERROR_KEY_DELETED;
      for (auto it = k->values.begin(); it != k->values.end(); ++it) {
        if (orv::reg::Fold(it->name) == name) {
          k->values.erase(it);
          return ERROR_SUCCESS;
        }
      }
      return ERROR_FILE_NOT_FOUND;
    });
  });
}

// Deletes path's key (whole = with its subkeys) or, for an empty subkey, the
// key's contents.
static LONG DeleteKey(HKEY key, LPCWSTR subKey, bool tree) {
  return Guard([&]() -> LONG {
    Key* found = nullptr;
    std::vector<std::u16string> path;
    LONG r = Resolve(key, subKey, 0, &found, &path);
    if (r != ERROR_SUCCESS) return r;
    if (!found) return ERROR_FILE_NOT_FOUND;
    std::vector<std::u16string> base;
    REGSAM access = 0;
    HandlePath(key, &base, &access);
    bool self = path.size() == base.size();
    if (!tree && self) return ERROR_ACCESS_DENIED;  // a key is deleted through its parent
    if (tree && self &&
        (access & (KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE)) !=
            (KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE)) {
      return ERROR_ACCESS_DENIED;
    }
    if (path.size() == 1 && !self) return ERROR_ACCESS_DENIED;
    return Update([&](Key* root) -> LONG {
      Key* k = Find(root, path);
      if (!k) return ERROR_FILE_NOT_FOUND;
      if (self) {
        k->values.clear();
        k->children.clear();
        return ERROR_SUCCESS;
      }
      if (!tree && !k->children.empty()) return ERROR_ACCESS_DENIED;
      std::vector<std::u16string> parentPath(path.begin(), path.end() - 1);
      Key* parent = Find(root, parentPath);
      if (!parent) return ERROR_FILE_NOT_FOUND;
      parent->children.erase(orv::reg::Fold(path.back()));
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(key, subKey, false);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey) { return DeleteKey(key, subKey, true); }
