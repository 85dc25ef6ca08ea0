// IWatermark as the host calls it: the watermark filter's class and
// interface identifiers and the interface's 28 methods in their slot order.
// To be replaced by the StampFilter library's public header when it lands.
#pragma once

#include "orvwin.h"

// {64DE3214-51CF-41A8-98F0-C11EB53ACCC7}
DEFINE_GUID(CLSID_StampFilter, 0x64DE3214, 0x51CF, 0x41A8, 0x98, 0xF0, 0xC1, 0x1E, 0xB5, 0x3A, 0xCC, 0xC7);
// {4D58F8EA-0A84-4C39-B3AF-19272D2A2A1D}
DEFINE_GUID(IID_IWatermark, 0x4D58F8EA, 0x0A84, 0x4C39, 0xB3, 0xAF, 0x19, 0x27, 0x2D, 0x2A, 0x2A, 0x1D);

// Integers are 32-bit signed, booleans 32-bit, colours COLORREF (red in the
// low byte); strings in are zero-terminated wide strings, a string out is a
// BSTR the caller frees; a frame out is copied into the caller's buffer,
// given as the address of the buffer's pointer.
interface IWatermark : public IUnknown {
  STDMETHOD(GetImageRect)(int* x, int* y, int* width, int* height) PURE;
  STDMETHOD(SetImageRect)(int x, int y, int width, int height) PURE;
  STDMETHOD(GetImageFile)(BSTR* name) PURE;
  STDMETHOD(SetImageFile)(const WCHAR* name) PURE;
  STDMETHOD(GetImageBlend)(int* transparency, COLORREF* keyColor, int* keyTolerance) PURE;
  STDMETHOD(SetImageBlend)(int transparency, COLORREF keyColor, int keyTolerance) PURE;
  STDMETHOD(UseBuiltInImage)(BOOL use) PURE;
  STDMETHOD(GetInputFrame)(BYTE** buffer, int* width, int* height) PURE;
  STDMETHOD(ShowText)(BOOL show) PURE;
  STDMETHOD(SetTextPosition)(int x, int y) PURE;
  STDMETHOD(SetText)(const WCHAR* text) PURE;
  STDMETHOD(SetFontName)(const WCHAR* name) PURE;
  STDMETHOD(SetFontSize)(int size) PURE;
  STDMETHOD(SetItalic)(BOOL italic) PURE;
  STDMETHOD(SetUnderlined)(BOOL underlined) PURE;
  STDMETHOD(SetStrikeOut)(BOOL strikeOut) PURE;
  STDMETHOD(SetFontWeight)(int weight) PURE;
  STDMETHOD(SetTextMode)(int mode) PURE;
  STDMETHOD(SetTextColor)(COLORREF color) PURE;
  STDMETHOD(SetTextOpacity)(int percent) PURE;
  STDMETHOD(EnableFrameExport)(BOOL enable) PURE;
  STDMETHOD(ExportFrame)() PURE;
  STDMETHOD(EnableSnapshot)(BOOL enable) PURE;
  STDMETHOD(SetSnapshotDelay)(int seconds) PURE;
  STDMETHOD(SetSnapshotWidth)(int width) PURE;
  STDMETHOD(SetSnapshotHeight)(int height) PURE;
  STDMETHOD(SetSnapshotFile)(const WCHAR* path) PURE;
  STDMETHOD(GetRecentFrame)(BYTE** buffer, int* length, int* width, int* height) PURE;

 protected:
  ~IWatermark() = default;
};
