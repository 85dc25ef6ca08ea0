// Native registry: a per-user file-backed store. Its file is named by
// ORVANE_REGISTRY, by default $XDG_DATA_HOME/orvane/registry (or
// ~/.local/share/orvane/registry). Every change rewrites the file atomically
// under a lock, after re-reading it, so concurrent writers in several
// processes lose nothing; a symbolic link keeps pointing at the rewritten file,
// and the file keeps its mode. A damaged file gives ERROR_BADDB (an empty one
// is an empty store), a path that is no regular file ERROR_CANTREAD, and a
// read-only file refuses changes with ERROR_CANTWRITE. The store chooses the
// libraries that processes load, so a file or folder (the file's, or a
// link's) that another user than root owns, or that the group or others may
// write (a folder: unless it is sticky, like /tmp), gives ERROR_ACCESS_DENIED,
// as does a lock file that is a link or another user's. Names compare
// case-insensitively (ASCII). HKEY_CLASSES_ROOT is a tree of its own (not a
// merged view of the other two). The functions return Win32 error codes.
#pragma once

#include "winkernel.h"
#include "wintypes.h"

ORV_DECLARE_HANDLE(HKEY);
typedef HKEY* PHKEY;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_EXECUTE KEY_READ
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

ORV_API LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                       DWORD options, REGSAM desired, const LPSECURITY_ATTRIBUTES attributes,
                                       PHKEY result, LPDWORD disposition);
ORV_API LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
ORV_API LSTATUS WINAPI RegCloseKey(HKEY key);
ORV_API LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type,
                                      const BYTE* data, DWORD size);
ORV_API LSTATUS WINAPI RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data,
                                       DWORD size);
ORV_API LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                        LPBYTE data, LPDWORD size);
ORV_API LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                     LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime);
ORV_API LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength,
                                     LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
ORV_API LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Fails with ERROR_ACCESS_DENIED while the key has subkeys.
ORV_API LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// subKey NULL: deletes the key's values and subkeys, keeping the key.
ORV_API LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey);

// Natively only: the store's file as named (ORVANE_REGISTRY or the default
// above, links not followed), for messages about it. Copies as much of it as
// fits into buffer, null-terminated when size is above 0, and returns the
// length of the whole name (0 when there is none: no home folder).
ORV_API DWORD WINAPI OrvRegistryFileName(LPSTR buffer, DWORD size);
