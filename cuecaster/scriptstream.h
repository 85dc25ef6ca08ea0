// The script stream source's public face: its class and interface
// identifiers, the control interface, and the Windows Media script-stream
// identifiers and records that its media type carries.
#pragma once

#include <stddef.h>

#include "orvwin.h"

// {37EEBDCE-4BE2-4C8B-93E2-B771B00B8DB0}
DEFINE_GUID(CLSID_Cuecaster, 0x37EEBDCE, 0x4BE2, 0x4C8B, 0x93, 0xE2, 0xB7, 0x71, 0xB0, 0x0B, 0x8D, 0xB0);
// {71280D15-01B9-4C55-B227-62C6E5829F3B}
DEFINE_GUID(IID_IScriptStreamSettings, 0x71280D15, 0x01B9, 0x4C55, 0xB2, 0x27, 0x62, 0xC6, 0xE5, 0x82, 0x9F,
            0x3B);

// Windows Media Format identifiers of script streams, as published.
// {73636D64-0000-0010-8000-00AA00389B71}
DEFINE_GUID(WMMEDIATYPE_Script, 0x73636D64, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
// {5C8510F2-DEBE-4CA7-BBA5-F07A104F8DFF}
DEFINE_GUID(WMFORMAT_Script, 0x5C8510F2, 0xDEBE, 0x4CA7, 0xBB, 0xA5, 0xF0, 0x7A, 0x10, 0x4F, 0x8D, 0xFF);
// {82F38A70-C29F-11D1-97AD-00A0C95EA850}
DEFINE_GUID(WMSCRIPTTYPE_TwoStrings, 0x82F38A70, 0xC29F, 0x11D1, 0x97, 0xAD, 0x00, 0xA0, 0xC9, 0x5E, 0xA8,
            0x50);

// The Windows Media media-type record (the layout of AM_MEDIA_TYPE) and the
// script format record it points to.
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

// The layout of AM_MEDIA_TYPE on each architecture: 72 bytes with 4-byte
// pointers; 88 with 8-byte ones, padded before pUnk and before pbFormat.
static_assert(sizeof(WMSCRIPTFORMAT) == 16, "WMSCRIPTFORMAT layout");
static_assert(offsetof(WM_MEDIA_TYPE, subtype) == 16 && offsetof(WM_MEDIA_TYPE, bFixedSizeSamples) == 32 &&
                  offsetof(WM_MEDIA_TYPE, bTemporalCompression) == 36 &&
                  offsetof(WM_MEDIA_TYPE, lSampleSize) == 40 && offsetof(WM_MEDIA_TYPE, formattype) == 44,
              "WM_MEDIA_TYPE layout");
static_assert(sizeof(void*) == 4 ? sizeof(WM_MEDIA_TYPE) == 72 && offsetof(WM_MEDIA_TYPE, pUnk) == 60 &&
                                       offsetof(WM_MEDIA_TYPE, cbFormat) == 64 &&
                                       offsetof(WM_MEDIA_TYPE, pbFormat) == 68
                                 : sizeof(WM_MEDIA_TYPE) == 88 && offsetof(WM_MEDIA_TYPE, pUnk) == 64 &&
                                       offsetof(WM_MEDIA_TYPE, cbFormat) == 72 &&
                                       offsetof(WM_MEDIA_TYPE, pbFormat) == 80,
              "WM_MEDIA_TYPE layout for the pointer size");
static_assert(sizeof(WM_MEDIA_TYPE) == sizeof(AM_MEDIA_TYPE) &&
                  offsetof(WM_MEDIA_TYPE, pUnk) == offsetof(AM_MEDIA_TYPE, pUnk) &&
                  offsetof(WM_MEDIA_TYPE, cbFormat) == offsetof(AM_MEDIA_TYPE, cbFormat) &&
                  offsetof(WM_MEDIA_TYPE, pbFormat) == offsetof(AM_MEDIA_TYPE, pbFormat),
              "WM_MEDIA_TYPE has the layout of the platform's AM_MEDIA_TYPE");

// The control interface: the next sample carries the command set here once.
interface IScriptStreamSettings : public IUnknown {
  // Both strings zero-terminated UTF-16. E_POINTER for a null string;
  // E_INVALIDARG, keeping the pending command, for a string of
  // kMaxScriptString characters or more or a command longer than
  // kMaxScriptCommand characters in all.
  STDMETHOD(SetScriptCommand)(const WCHAR* type, const WCHAR* param) PURE;

 protected:
  ~IScriptStreamSettings() = default;
};

// Limits of a command: each string below 260 characters, and type plus
// parameter at most 120 characters, so that both strings with their
// terminators fit one 244-byte sample.
const int kMaxScriptString = 260;
const int kMaxScriptCommand = 120;
const int kScriptSampleBytes = 244;
