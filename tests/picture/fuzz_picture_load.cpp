// libFuzzer target for OleLoadPicture on a memory stream: format sniffing, the bitmap, JPEG and GIF
// decoders, and the picture object with its bitmap.
#include <string.h>

#include <cstddef>
#include <cstdint>

#include "orvwin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!h) return 0;
  if (size) memcpy(GlobalLock(h), data, size);
  GlobalUnlock(h);
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(h, TRUE, &stream))) {
    GlobalFree(h);
    return 0;
  }
  IPicture* picture = nullptr;
  if (SUCCEEDED(OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(&picture)))) {
    SHORT type = 0;
    OLE_HANDLE handle = 0;
    picture->get_Type(&type);
    picture->get_Handle(&handle);
    if (type == PICTYPE_BITMAP) {
      BITMAP bm;
      memset(&bm, 0, sizeof bm);
      HBITMAP b = reinterpret_cast<HBITMAP>(UINT_PTR(handle));
      if (!GetObjectA(b, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) __builtin_trap();
    }
    picture->Release();
  }
  stream->Release();
  return 0;
}
