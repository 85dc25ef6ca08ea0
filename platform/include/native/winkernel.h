// Native kernel subset: modules and the local clock.
#pragma once

#include "wintypes.h"

// Modules: GetModuleHandleA(NULL) is the host program; its file name is the
// program's full path.
ORV_API HMODULE WINAPI GetModuleHandleA(LPCSTR name);
ORV_API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// Errors
ORV_API DWORD WINAPI GetLastError(void);
ORV_API void WINAPI SetLastError(DWORD code);
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_INSUFFICIENT_BUFFER 122L

// Local wall-clock time (from the C library's local time zone).
ORV_API void WINAPI GetLocalTime(LPSYSTEMTIME st);
ORV_API BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft);
ORV_API BOOL WINAPI FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st);

// ---- Handles, modules, debug output and code pages ----

// More of the thread's last-error codes (also the registry's return values).
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_KEY_DELETED 1018L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_COMMITMENT_LIMIT 1455L

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// Closes a kernel object handle (event, semaphore, thread, file mapping). The
// object lives on while a wait on it is in progress.
ORV_API BOOL WINAPI CloseHandle(HANDLE handle);

// Files by name. MoveFileExW renames within one file system (MOVEFILE_COPY_ALLOWED
// is not supported); an existing target is replaced only with MOVEFILE_REPLACE_EXISTING.
#define MOVEFILE_REPLACE_EXISTING 0x00000001
ORV_API BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);
ORV_API BOOL WINAPI DeleteFileW(LPCWSTR path);

// Modules are shared libraries (dlopen). LoadLibrary takes a native path; a
// library loaded twice gives the same handle and needs two FreeLibrary calls.
// A path with a '/' is checked before the loader sees it: what is no regular
// file gives ERROR_ACCESS_DENIED, a file that is no shared library of this
// machine or whose headers reach past its end ERROR_BAD_EXE_FORMAT, a missing
// one ERROR_MOD_NOT_FOUND. A bare name is searched for as the loader does.
// GetModuleHandleA/W(NULL) is the program; GetModuleFileName(NULL or that
// handle) its full path, of a library its full path. GCC warns on casting
// FARPROC to another function type directly: cast through void*.
typedef INT_PTR(WINAPI* FARPROC)(void);
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
ORV_API HMODULE WINAPI LoadLibraryA(LPCSTR path);
ORV_API HMODULE WINAPI LoadLibraryW(LPCWSTR path);
ORV_API BOOL WINAPI FreeLibrary(HMODULE module);
ORV_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
ORV_API HMODULE WINAPI GetModuleHandleW(LPCWSTR name);
ORV_API BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module);
ORV_API BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);
ORV_API DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// Debugger output. Natively there is no debugger to read it: the text goes
// nowhere unless ORVANE_DEBUG_OUTPUT is set (and not "0"): to stderr when it is "1", else
// appended to the file it names.
ORV_API void WINAPI OutputDebugStringA(LPCSTR text);
ORV_API void WINAPI OutputDebugStringW(LPCWSTR text);

// Code pages: the ANSI code page is UTF-8 natively. CP_ACP, CP_OEMCP,
// CP_THREAD_ACP and CP_UTF8 convert between UTF-16 and UTF-8; an unpaired
// surrogate or a malformed byte sequence becomes U+FFFD unless the
// ..._ERR_INVALID_CHARS flag asks for ERROR_NO_UNICODE_TRANSLATION.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_COMPOSITECHECK 0x00000200
#define WC_DEFAULTCHAR 0x00000040
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080
ORV_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide,
                                       int wideSize);
ORV_API int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text,
                                       int size, LPCSTR defaultChar, LPBOOL usedDefaultChar);
