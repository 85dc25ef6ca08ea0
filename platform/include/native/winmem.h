// Native global memory blocks (the HGLOBAL functions), as memory streams use them.
#pragma once

#include "wintypes.h"

typedef HANDLE HGLOBAL;

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// A fixed block's handle is its address; a moveable block's handle is not, and GlobalLock gives the
// address (each lock is counted). A size of 0 makes a valid block of 0 bytes. Handles that are not
// live blocks of this layer fail (NULL, 0 or FALSE) and never crash.
ORV_API HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// Resizes a block. A moveable block keeps its handle; a fixed one may move only with GMEM_MOVEABLE in
// flags, and then the new handle is returned. GMEM_ZEROINIT clears the bytes added. NULL on failure,
// the block unchanged.
ORV_API HGLOBAL WINAPI GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
ORV_API LPVOID WINAPI GlobalLock(HGLOBAL mem);
// TRUE while the block is still locked, FALSE once its lock count is 0.
ORV_API BOOL WINAPI GlobalUnlock(HGLOBAL mem);
ORV_API SIZE_T WINAPI GlobalSize(HGLOBAL mem);
// NULL on success, the handle itself on failure.
ORV_API HGLOBAL WINAPI GlobalFree(HGLOBAL mem);
