// Native GDI subset: screen-compatible device contexts, 32-bit surfaces that
// hold 24-bit colour exactly, fonts and text on FreeType, glyph-outline paths,
// device-independent read-back and BMP loading.
#pragma once

#include "wintypes.h"

// Object types (GetObjectType is not provided; the values are for bmType).
#define OBJ_BITMAP 7

// Background modes
#define TRANSPARENT 1
#define OPAQUE 2

// Font weights and qualities
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_QUALITY 0
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1

// Pen styles
#define PS_SOLID 0

// DIB colour usage
#define DIB_RGB_COLORS 0

// Raster operations
#define SRCCOPY 0x00CC0020

// LoadImage
#define IMAGE_BITMAP 0
#define LR_DEFAULTCOLOR 0x00000000
#define LR_LOADFROMFILE 0x00000010
#define LR_CREATEDIBSECTION 0x00002000

#define CLR_INVALID 0xFFFFFFFF
#define HGDI_ERROR ((HGDIOBJ)(intptr_t)-1)

// Windows and device contexts
ORV_API HWND WINAPI GetDesktopWindow(void);
ORV_API HDC WINAPI GetDC(HWND hwnd);
ORV_API int WINAPI ReleaseDC(HWND hwnd, HDC hdc);
ORV_API HDC WINAPI CreateCompatibleDC(HDC hdc);
// Only the display ("DISPLAY", no device, output or mode): a screen context
// that DeleteDC frees.
ORV_API HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void* mode);
ORV_API BOOL WINAPI DeleteDC(HDC hdc);

// Objects
ORV_API HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ obj);
ORV_API BOOL WINAPI DeleteObject(HGDIOBJ obj);
ORV_API int WINAPI GetObjectA(HANDLE obj, int size, LPVOID out);

// Fonts and text
ORV_API HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lf);
ORV_API BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, LPSIZE size);
ORV_API COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color);
ORV_API int WINAPI SetBkMode(HDC hdc, int mode);
ORV_API COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color);
ORV_API BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR text, int count);

// Bitmaps, brushes, pens
ORV_API HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int width, int height);
ORV_API HBRUSH WINAPI CreateSolidBrush(COLORREF color);
ORV_API HPEN WINAPI CreatePen(int style, int width, COLORREF color);
ORV_API int WINAPI FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
ORV_API BOOL WINAPI BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);

// Paths
ORV_API BOOL WINAPI BeginPath(HDC hdc);
ORV_API BOOL WINAPI EndPath(HDC hdc);
ORV_API BOOL WINAPI StrokeAndFillPath(HDC hdc);

// Device-independent bits (24- and 32-bit BI_RGB layouts, bottom-up or top-down)
ORV_API int WINAPI GetDIBits(HDC hdc, HBITMAP bm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO bmi,
                             UINT usage);
ORV_API int WINAPI SetDIBits(HDC hdc, HBITMAP bm, UINT start, UINT lines, const void* bits,
                             const BITMAPINFO* bmi, UINT usage);

// Images: IMAGE_BITMAP from a BMP file (LR_LOADFROMFILE) or from a bitmap
// resource of the module (see OrvRegisterBitmapResource), at its own size.
ORV_API HANDLE WINAPI LoadImageA(HINSTANCE inst, LPCSTR name, UINT type, int cx, int cy, UINT flags);
