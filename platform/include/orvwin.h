// The one platform header: the real Windows headers on Windows, our native
// layer elsewhere. Code outside platform/ and host/ includes only this.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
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
#endif
