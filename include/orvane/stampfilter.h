/* The watermark filter's public face for hosts: its class identifier, the
 * identifier of its control interface, and IWatermark itself, usable from C
 * and from C++. The order of the methods is the contract: clients compile
 * against it and never look the methods up by name.
 *
 * Conventions of the interface: integers are 32-bit signed, booleans 32-bit
 * (zero is false); colours are COLORREF values, red in the low byte; strings
 * passed in are zero-terminated wide strings, a null pointer counting as
 * empty; a string passed out is a BSTR that the caller frees with
 * SysFreeString; a frame passed out is copied into memory of the caller's,
 * given as the address of the caller's buffer pointer.
 *
 * Text given to SetText and SetFontName becomes one field of the filter's
 * overlay description, in which "-" separates fields and "|" items: such
 * characters in the text split it there.
 *
 * In C, define INITGUID in one translation unit before including this header
 * to define the identifiers there. */
#ifndef ORVANE_STAMPFILTER_H
#define ORVANE_STAMPFILTER_H

#include "orvwin.h"

/* {64DE3214-51CF-41A8-98F0-C11EB53ACCC7} */
DEFINE_GUID(CLSID_StampFilter, 0x64DE3214, 0x51CF, 0x41A8, 0x98, 0xF0, 0xC1, 0x1E, 0xB5, 0x3A, 0xCC, 0xC7);
/* {4D58F8EA-0A84-4C39-B3AF-19272D2A2A1D} */
DEFINE_GUID(IID_IWatermark, 0x4D58F8EA, 0x0A84, 0x4C39, 0xB3, 0xAF, 0x19, 0x27, 0x2D, 0x2A, 0x2A, 0x1D);

/* The methods after those of IUnknown, in slot order: ORV_WATERMARK_METHODS(M)
 * expands M(name, parameter list) for each; the C++ and C declarations below
 * are both made from it, so they cannot disagree. */
#define ORV_WATERMARK_METHODS(M, This)                                                                 \
  /* 1 */ M(GetImageRect, (This int* x, int* y, int* width, int* height))                             \
  /* 2 */ M(SetImageRect, (This int x, int y, int width, int height))                                 \
  /* 3 */ M(GetImageFile, (This BSTR * name))                                                         \
  /* 4 */ M(SetImageFile, (This LPCWSTR name))                                                        \
  /* 5 */ M(GetImageBlend, (This int* transparency, COLORREF* keyColor, int* keyTolerance))           \
  /* 6 */ M(SetImageBlend, (This int transparency, COLORREF keyColor, int keyTolerance))              \
  /* 7 */ M(UseBuiltInImage, (This BOOL use))                                                         \
  /* 8 */ M(GetInputFrame, (This BYTE * *buffer, int* width, int* height))                            \
  /* 9 */ M(ShowText, (This BOOL show))                                                               \
  /* 10 */ M(SetTextPosition, (This int x, int y))                                                    \
  /* 11 */ M(SetText, (This LPCWSTR text))                                                            \
  /* 12 */ M(SetFontName, (This LPCWSTR faceName))                                                    \
  /* 13 */ M(SetFontSize, (This int size))                                                            \
  /* 14 */ M(SetItalic, (This BOOL italic))                                                           \
  /* 15 */ M(SetUnderlined, (This BOOL underlined))                                                   \
  /* 16 */ M(SetStrikeOut, (This BOOL strikeOut))                                                     \
  /* 17 */ M(SetFontWeight, (This int weight))                                                        \
  /* 18 */ M(SetTextMode, (This int mode))                                                            \
  /* 19 */ M(SetTextColor, (This COLORREF color))                                                     \
  /* 20 */ M(SetTextOpacity, (This int percent))                                                      \
  /* 21 */ M(EnableFrameExport, (This BOOL enable))                                                   \
  /* 22 */ M(ExportFrame, (This##_VOID))                                                              \
  /* 23 */ M(EnableSnapshot, (This BOOL enable))                                                      \
  /* 24 */ M(SetSnapshotDelay, (This int seconds))                                                    \
  /* 25 */ M(SetSnapshotWidth, (This int width))                                                      \
  /* 26 */ M(SetSnapshotHeight, (This int height))                                                    \
  /* 27 */ M(SetSnapshotFile, (This LPCWSTR path))                                                    \
  /* 28 */ M(GetRecentFrame, (This BYTE * *buffer, int* length, int* width, int* height))

/* Text modes of SetTextMode. */
#define WATERMARK_TEXT_TIME 0
#define WATERMARK_TEXT_DATE 1
#define WATERMARK_TEXT_DATE_TIME 2
#define WATERMARK_TEXT_OWN 3

#ifdef __cplusplus

#define ORV_WATERMARK_CXX(name, params) virtual HRESULT STDMETHODCALLTYPE name params = 0;
#define ORV_WATERMARK_CXX_THIS
#define ORV_WATERMARK_CXX_THIS_VOID

interface IWatermark : public IUnknown {
  ORV_WATERMARK_METHODS(ORV_WATERMARK_CXX, ORV_WATERMARK_CXX_THIS)

 protected:
  ~IWatermark() = default;
};

#undef ORV_WATERMARK_CXX
#undef ORV_WATERMARK_CXX_THIS
#undef ORV_WATERMARK_CXX_THIS_VOID

#else /* C */

typedef struct IWatermark IWatermark;
#define ORV_WATERMARK_C(name, params) HRESULT(STDMETHODCALLTYPE* name) params;
#define ORV_WATERMARK_C_THIS IWatermark* This,
#define ORV_WATERMARK_C_THIS_VOID IWatermark* This
typedef struct IWatermarkVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IWatermark* This, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(IWatermark* This);
  ULONG(STDMETHODCALLTYPE* Release)(IWatermark* This);
  ORV_WATERMARK_METHODS(ORV_WATERMARK_C, ORV_WATERMARK_C_THIS)
} IWatermarkVtbl;
#undef ORV_WATERMARK_C
#undef ORV_WATERMARK_C_THIS
#undef ORV_WATERMARK_C_THIS_VOID

struct IWatermark {
  const IWatermarkVtbl* lpVtbl;
};

#endif

#endif
