// Native COM basics: GUIDs, HRESULT values and IUnknown. The COM runtime
// (allocator, BSTR, class objects) is declared further down this header.
#pragma once

#include <string.h>

#include "wintypes.h"

#define interface struct
#define PURE = 0
#define THIS_
#define THIS void
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;

#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
// One definition per program whatever the number of includes (C++17 inline variables).
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

#else
// C: references are pointers, as the platform's C declarations have them.
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
#define IsEqualGUID(a, b) (memcmp((a), (b), sizeof(GUID)) == 0)
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
// Declared everywhere, defined in the one translation unit that defines INITGUID.
#ifdef INITGUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) extern const GUID name
#endif
#endif

#ifndef __cplusplus
#include <assert.h>
#endif
static_assert(sizeof(GUID) == 16, "GUID layout");

// Length-prefixed wide strings (the allocation functions belong to the COM runtime below).
typedef OLECHAR* BSTR;

// HRESULT
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define MAKE_HRESULT(sev, fac, code) \
  ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | ((uint32_t)(code))))
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000)))

#define S_OK ((HRESULT)0L)
#define S_FALSE ((HRESULT)1L)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_HANDLE ((HRESULT)0x80070006L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002L)
#define STG_E_PATHNOTFOUND ((HRESULT)0x80030003L)
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005L)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009L)
#define STG_E_INSUFFICIENTMEMORY ((HRESULT)0x80030008L)
#define STG_E_INVALIDPARAMETER ((HRESULT)0x80030057L)
#define STG_E_READFAULT ((HRESULT)0x8003001EL)
#define STG_E_SHAREVIOLATION ((HRESULT)0x80030020L)
#define CTL_E_INVALIDPICTURE ((HRESULT)0x800A01E1L)

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
#define CLSID_NULL GUID_NULL
#define IID_NULL GUID_NULL

// One method list per interface, expanded into both the C++ declaration and
// the C table of methods, so that the two cannot differ.
//
// ORV_METHODS_T(M, V, T) lists T's own methods in their published order:
// M(type, name, T, (parameters)) for a method with parameters, V(type, name, T)
// for one without. ORV_ALL_T(M, V, T) is the whole table, the bases' methods
// first (IUnknown's at slots 0 to 2). ORV_INTERFACE(T, BASE) declares T from
// them: in C++ a class derived from BASE, in C the table T##Vtbl, each method
// taking the object first, and the object T, a pointer to its table.
#define ORV_PARAMS(...) __VA_ARGS__
#ifdef __cplusplus
#define ORV_CXX_M(type, name, T, params) virtual type STDMETHODCALLTYPE name(ORV_PARAMS params) = 0;
#define ORV_CXX_V(type, name, T) virtual type STDMETHODCALLTYPE name() = 0;
#define ORV_INTERFACE(T, BASE)                    \
  interface T : public BASE {                     \
    ORV_METHODS_##T(ORV_CXX_M, ORV_CXX_V, T)      \
   protected:                                     \
    ~T() = default;                               \
  }
#else
#define ORV_C_M(type, name, T, params) type(STDMETHODCALLTYPE* name)(T * This, ORV_PARAMS params);
#define ORV_C_V(type, name, T) type(STDMETHODCALLTYPE* name)(T * This);
#define ORV_INTERFACE(T, BASE)                    \
  typedef struct T##Vtbl {                        \
    ORV_ALL_##T(ORV_C_M, ORV_C_V, T)              \
  } T##Vtbl;                                      \
  struct T {                                      \
    const T##Vtbl* lpVtbl;                        \
  }
#endif
typedef interface IUnknown IUnknown;

// The methods of an enumerator T of ITEMs.
#define ORV_ENUM_METHODS(M, V, T, ITEM)                        \
  M(HRESULT, Next, T, (ULONG count, ITEM * items, ULONG * fetched)) \
  M(HRESULT, Skip, T, (ULONG count))                           \
  V(HRESULT, Reset, T)                                         \
  M(HRESULT, Clone, T, (T * *ppEnum))

#define ORV_METHODS_IUnknown(M, V, T)                \
  M(HRESULT, QueryInterface, T, (REFIID riid, void** ppv)) \
  V(ULONG, AddRef, T)                                \
  V(ULONG, Release, T)
#define ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IUnknown(M, V, T)
#ifdef __cplusplus
interface IUnknown {
  ORV_METHODS_IUnknown(ORV_CXX_M, ORV_CXX_V, IUnknown)

 protected:
  ~IUnknown() = default;
};
#else
ORV_INTERFACE(IUnknown, );
#endif
typedef IUnknown* LPUNKNOWN;

#define ORV_METHODS_IClassFactory(M, V, T)                                \
  M(HRESULT, CreateInstance, T, (IUnknown * outer, REFIID riid, void** ppv)) \
  M(HRESULT, LockServer, T, (BOOL lock))
#define ORV_ALL_IClassFactory(M, V, T) ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IClassFactory(M, V, T)
typedef interface IClassFactory IClassFactory;
ORV_INTERFACE(IClassFactory, IUnknown);

// ---- COM runtime (allocator, BSTR functions, class objects) below this line ----

#include "winkernel.h"

// Further result codes of the COM runtime.
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8L)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)
#define CO_E_OBJNOTREG ((HRESULT)0x800401FBL)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)

// CoInitializeEx: natively every apartment behaves as the multithreaded one
// (objects are called directly, nothing is marshalled). The first call on a
// thread returns S_OK, later ones S_FALSE, a call with the other model
// RPC_E_CHANGED_MODE. Class objects and CoCreateInstance need an initialised
// thread, or any thread of the process in the multithreaded apartment (as on
// Windows' implicit MTA); otherwise they give CO_E_NOTINITIALIZED.
typedef enum tagCOINIT {
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_MULTITHREADED = 0x0,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8
} COINIT;

typedef enum tagCLSCTX {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

typedef enum tagREGCLS {
  REGCLS_SINGLEUSE = 0,
  REGCLS_MULTIPLEUSE = 1,
  REGCLS_MULTI_SEPARATE = 2,
  REGCLS_SUSPENDED = 4,
  REGCLS_SURROGATE = 8
} REGCLS;

// Remote activation is not supported natively; the pointer must be NULL.
typedef struct _COSERVERINFO COSERVERINFO;

ORV_API HRESULT WINAPI CoInitialize(LPVOID reserved);
ORV_API HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit);
ORV_API void WINAPI CoUninitialize(void);

// The task allocator: malloc-compatible blocks shared by every module of the process.
ORV_API LPVOID WINAPI CoTaskMemAlloc(SIZE_T size);
ORV_API LPVOID WINAPI CoTaskMemRealloc(LPVOID block, SIZE_T size);
ORV_API void WINAPI CoTaskMemFree(LPVOID block);

// BSTR: a 4-byte byte count (excluding the terminator) stored just before the
// characters, then the characters and a null WCHAR. NULL is a valid empty BSTR.
ORV_API BSTR WINAPI SysAllocString(const OLECHAR* text);
ORV_API BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length);
ORV_API BSTR WINAPI SysAllocStringByteLen(LPCSTR bytes, UINT length);
ORV_API INT WINAPI SysReAllocString(BSTR* bstr, const OLECHAR* text);
ORV_API UINT WINAPI SysStringLen(BSTR bstr);
ORV_API UINT WINAPI SysStringByteLen(BSTR bstr);
ORV_API void WINAPI SysFreeString(BSTR bstr);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal digits.
// StringFromGUID2 returns the characters written including the null, 0 when
// the buffer holds fewer than 39. StringFromCLSID allocates with CoTaskMemAlloc.
ORV_API int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
ORV_API HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
ORV_API HRESULT WINAPI StringFromIID(REFIID iid, LPOLESTR* text);
ORV_API HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
ORV_API HRESULT WINAPI IIDFromString(LPCOLESTR text, LPIID iid);

// Class objects: those registered with CoRegisterClassObject come first, then
// in-process servers of the registry (HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32,
// default value = the library's path). Each library is loaded once per process
// and unloaded once its DllCanUnloadNow returns S_OK: by CoFreeUnusedLibraries
// at once when called in a single-threaded apartment, otherwise (as for
// CoFreeUnusedLibrariesEx with INFINITE) only when DllCanUnloadNow has kept
// returning S_OK for ten minutes, since another thread may still be returning
// from the library's code; CoFreeUnusedLibrariesEx takes the delay in ms.
ORV_API HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO* server, REFIID riid,
                                        LPVOID* ppv);
ORV_API HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid,
                                        LPVOID* ppv);
ORV_API HRESULT WINAPI CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN object, DWORD clsContext, DWORD flags,
                                             LPDWORD cookie);
ORV_API HRESULT WINAPI CoRevokeClassObject(DWORD cookie);
ORV_API void WINAPI CoFreeUnusedLibraries(void);
ORV_API void WINAPI CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);

// The entry points of an in-process server.
#ifndef STDAPICALLTYPE
#define STDAPICALLTYPE
#endif
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)(void);
