/* The script stream source's public face for hosts: its class identifier,
 * the identifier of its control interface, IScriptStreamSettings itself, the
 * limits of a command, and the Windows Media script-stream identifiers and
 * records that its media type carries; usable from C and from C++. The
 * order of the methods is the contract.
 *
 * A command is two zero-terminated UTF-16 strings, a type (such as "TEXT")
 * and a parameter. The source sends one sample a millisecond; the first one
 * filled after SetScriptCommand carries the command, once. Such a sample
 * holds the type's code units, a zero code unit, the parameter's code units
 * and a zero code unit, and zeros after them to the end of the buffer; its
 * actual length is 2 x (type length + parameter length) + 4 bytes. A sample
 * without a command has actual length 0.
 *
 * In C, define INITGUID in one translation unit before including this header
 * to define the identifiers there. */
#ifndef ORVANE_SCRIPTSTREAM_H
#define ORVANE_SCRIPTSTREAM_H

#include <stddef.h>

#include "orvwin.h"

/* {37EEBDCE-4BE2-4C8B-93E2-B771B00B8DB0} */
DEFINE_GUID(CLSID_Cuecaster, 0x37EEBDCE, 0x4BE2, 0x4C8B, 0x93, 0xE2, 0xB7, 0x71, 0xB0, 0x0B, 0x8D, 0xB0);
/* {71280D15-01B9-4C55-B227-62C6E5829F3B} */
DEFINE_GUID(IID_IScriptStreamSettings, 0x71280D15, 0x01B9, 0x4C55, 0xB2, 0x27, 0x62, 0xC6, 0xE5, 0x82, 0x9F,
            0x3B);

/* Windows Media Format identifiers of script streams, as published. */
/* {73636D64-0000-0010-8000-00AA00389B71} */
DEFINE_GUID(WMMEDIATYPE_Script, 0x73636D64, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
/* {5C8510F2-DEBE-4CA7-BBA5-F07A104F8DFF} */
DEFINE_GUID(WMFORMAT_Script, 0x5C8510F2, 0xDEBE, 0x4CA7, 0xBB, 0xA5, 0xF0, 0x7A, 0x10, 0x4F, 0x8D, 0xFF);
/* {82F38A70-C29F-11D1-97AD-00A0C95EA850} */
DEFINE_GUID(WMSCRIPTTYPE_TwoStrings, 0x82F38A70, 0xC29F, 0x11D1, 0x97, 0xAD, 0x00, 0xA0, 0xC9, 0x5E, 0xA8,
            0x50);

/* Limits of a command: each string below kMaxScriptString characters, and
 * type plus parameter at most kMaxScriptCommand characters, so that both
 * strings with their terminators fit one sample of kScriptSampleBytes. */
enum { kMaxScriptString = 260, kMaxScriptCommand = 120, kScriptSampleBytes = 244 };

/* The Windows Media media-type record (the layout of AM_MEDIA_TYPE) that
 * forms the format block of the source's media type, and the script format
 * record it points to. */
#ifndef ORV_WM_MEDIA_TYPE_DEFINED
#define ORV_WM_MEDIA_TYPE_DEFINED
typedef struct _WMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
} WM_MEDIA_TYPE;

typedef struct _WMScriptFormat {
  GUID scriptType;
} WMSCRIPTFORMAT;
#endif

#ifdef __cplusplus
#define ORV_SCRIPTSTREAM_ASSERT(cond, what) static_assert(cond, what)
#else
#define ORV_SCRIPTSTREAM_ASSERT(cond, what) _Static_assert(cond, what)
#endif

/* A full command and its two terminators fill one sample exactly. */
ORV_SCRIPTSTREAM_ASSERT(sizeof(WCHAR) == 2, "UTF-16 code units");
ORV_SCRIPTSTREAM_ASSERT((kMaxScriptCommand + 2) * sizeof(WCHAR) == kScriptSampleBytes,
                        "script sample layout");

/* The layout of AM_MEDIA_TYPE on each architecture: 72 bytes with 4-byte
 * pointers; 88 with 8-byte ones, padded before pUnk and before pbFormat. */
ORV_SCRIPTSTREAM_ASSERT(sizeof(WMSCRIPTFORMAT) == 16, "WMSCRIPTFORMAT layout");
ORV_SCRIPTSTREAM_ASSERT(offsetof(WM_MEDIA_TYPE, subtype) == 16 &&
                            offsetof(WM_MEDIA_TYPE, bFixedSizeSamples) == 32 &&
                            offsetof(WM_MEDIA_TYPE, bTemporalCompression) == 36 &&
                            offsetof(WM_MEDIA_TYPE, lSampleSize) == 40 &&
                            offsetof(WM_MEDIA_TYPE, formattype) == 44,
                        "WM_MEDIA_TYPE layout");
ORV_SCRIPTSTREAM_ASSERT(sizeof(void*) == 4
                            ? sizeof(WM_MEDIA_TYPE) == 72 && offsetof(WM_MEDIA_TYPE, pUnk) == 60 &&
                                  offsetof(WM_MEDIA_TYPE, cbFormat) == 64 &&
                                  offsetof(WM_MEDIA_TYPE, pbFormat) == 68
                            : sizeof(WM_MEDIA_TYPE) == 88 && offsetof(WM_MEDIA_TYPE, pUnk) == 64 &&
                                  offsetof(WM_MEDIA_TYPE, cbFormat) == 72 &&
                                  offsetof(WM_MEDIA_TYPE, pbFormat) == 80,
                        "WM_MEDIA_TYPE layout for the pointer size");
#ifdef __cplusplus
/* In C++, also against the platform's AM_MEDIA_TYPE itself. */
static_assert(sizeof(WM_MEDIA_TYPE) == sizeof(AM_MEDIA_TYPE) &&
                  offsetof(WM_MEDIA_TYPE, pUnk) == offsetof(AM_MEDIA_TYPE, pUnk) &&
                  offsetof(WM_MEDIA_TYPE, cbFormat) == offsetof(AM_MEDIA_TYPE, cbFormat) &&
                  offsetof(WM_MEDIA_TYPE, pbFormat) == offsetof(AM_MEDIA_TYPE, pbFormat),
              "WM_MEDIA_TYPE has the layout of the platform's AM_MEDIA_TYPE");
#endif
#undef ORV_SCRIPTSTREAM_ASSERT

/* The methods after those of IUnknown, in slot order.
 *
 * SetScriptCommand: the next sample carries the command once; a later call
 * before it goes out replaces it, and a command with an empty string is kept
 * but never sent. E_POINTER for a null string; E_INVALIDARG, keeping the
 * pending command, for a string of kMaxScriptString characters or more or a
 * command longer than kMaxScriptCommand characters in all. */
#define ORV_SCRIPTSTREAM_METHODS(M, This) \
  /* 3 */ M(SetScriptCommand, (This const WCHAR* type, const WCHAR* param))

#ifdef __cplusplus

#define ORV_SCRIPTSTREAM_CXX(name, params) virtual HRESULT STDMETHODCALLTYPE name params = 0;
#define ORV_SCRIPTSTREAM_CXX_THIS

interface IScriptStreamSettings : public IUnknown {
  ORV_SCRIPTSTREAM_METHODS(ORV_SCRIPTSTREAM_CXX, ORV_SCRIPTSTREAM_CXX_THIS)

 protected:
  ~IScriptStreamSettings() = default;
};

#undef ORV_SCRIPTSTREAM_CXX
#undef ORV_SCRIPTSTREAM_CXX_THIS

#else /* C */

typedef struct IScriptStreamSettings IScriptStreamSettings;
#define ORV_SCRIPTSTREAM_C(name, params) HRESULT(STDMETHODCALLTYPE* name) params;
#define ORV_SCRIPTSTREAM_C_THIS IScriptStreamSettings* This,
typedef struct IScriptStreamSettingsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IScriptStreamSettings* This, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(IScriptStreamSettings* This);
  ULONG(STDMETHODCALLTYPE* Release)(IScriptStreamSettings* This);
  ORV_SCRIPTSTREAM_METHODS(ORV_SCRIPTSTREAM_C, ORV_SCRIPTSTREAM_C_THIS)
} IScriptStreamSettingsVtbl;
#undef ORV_SCRIPTSTREAM_C
#undef ORV_SCRIPTSTREAM_C_THIS

struct IScriptStreamSettings {
  const IScriptStreamSettingsVtbl* lpVtbl;
};

#endif

#endif
