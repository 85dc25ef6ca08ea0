// The one platform header: the real Windows headers on Windows, our native
// layer elsewhere. Code outside platform/ and host/ includes only this.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <ole2.h>
#include <olectl.h>
#include <shlwapi.h>
#include <dshow.h>
#ifdef __cplusplus
#include <gdiplus.h>
#endif
// Identifiers declared by our own headers are defined where they are
// declared, one definition per program, as natively (C keeps INITGUID).
#ifdef __cplusplus
#undef DEFINE_GUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif
#define ORV_PATH_SEP '\\'
#define WSTR(s) L##s
#else
#include "native/wintypes.h"
#include "native/wincom.h"
#include "native/winkernel.h"
#include "native/winsync.h"
#include "native/winreg.h"
#include "native/winnls.h"
#include "native/wingdi.h"
#include "native/winmem.h"
#include "native/winole.h"
#include "native/winuser.h"
#include "native/dshow.h"
#include "native/gdiplus.h"
#endif
