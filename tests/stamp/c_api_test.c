/* A host written in C: the filter's class object from the library, the
 * filter from it, and IWatermark and IWatermarkTextStyle through their tables
 * of methods. The library's
 * path is the first argument; the exit status is the number of failures. */
#define INITGUID
#include "../common/c_client.h"
#include "orvane/stampfilter.h"

int main(int argc, char** argv) {
  HMODULE module;
  IUnknown* filter;
  IWatermark* wm;
  IWatermarkTextStyle* style = NULL;
  BOOL show = -1;
  int opacity = -1, padding = -1;
  int x = -1, y = -1, w = -1, h = -1, transparency = -1, tolerance = -1;
  COLORREF key = 1;
  BSTR name = NULL;

  if (argc < 2) return 100;
  if (!OpenFilter(argv[1], &CLSID_StampFilter, &IID_IWatermark, &module, &filter, (void**)&wm))
    return g_failures;

  /* Methods from the first, the middle and the last slots. */
  CHECK(wm->lpVtbl->SetImageRect(wm, 10, 20, 33, 40) == S_OK);
  CHECK(wm->lpVtbl->GetImageRect(wm, &x, &y, &w, &h) == S_OK);
  CHECK(x == 10 && y == 20 && w == 36 && h == 40);
  CHECK(wm->lpVtbl->SetImageBlend(wm, 25, 0x00FF00, 4) == S_OK);
  CHECK(wm->lpVtbl->GetImageBlend(wm, &transparency, &key, &tolerance) == S_OK);
  CHECK(transparency == 25 && key == 0x00FF00 && tolerance == 4);
  CHECK(wm->lpVtbl->SetImageFile(wm, WSTR("no-such-picture.bmp")) == S_OK);
  CHECK(wm->lpVtbl->GetImageFile(wm, &name) == S_OK);
  CHECK(name != NULL && SysStringLen(name) == 19 && name[0] == 'n');
  SysFreeString(name);
  CHECK(wm->lpVtbl->SetTextColor(wm, 0x0000FF) == S_OK);
  CHECK(wm->lpVtbl->ExportFrame(wm) == S_OK);
  CHECK(wm->lpVtbl->GetInputFrame(wm, NULL, &w, &h) == S_OK);
  CHECK(w == 0 && h == 0);
  CHECK(wm->lpVtbl->GetRecentFrame(wm, NULL, &w, NULL, NULL) == S_OK);
  CHECK(w == 0);
  CHECK(wm->lpVtbl->GetRecentFrame(wm, NULL, NULL, NULL, NULL) == E_POINTER);
  /* The second interface, its first and last slots. */
  CHECK(wm->lpVtbl->QueryInterface(wm, &IID_IWatermarkTextStyle, (void**)&style) == S_OK);
  if (style != NULL) {
    CHECK(style->lpVtbl->SetTextOutline(style, TRUE, 0x0000FF, 9) == E_INVALIDARG);
    CHECK(style->lpVtbl->SetTextBox(style, TRUE, 0x102030, 40, 6) == S_OK);
    CHECK(style->lpVtbl->GetTextBox(style, &show, &key, &opacity, &padding) == S_OK);
    CHECK(show == 1 && key == 0x102030 && opacity == 40 && padding == 6);
    style->lpVtbl->Release(style);
  }
  CHECK(wm->lpVtbl->UseBuiltInImage(wm, TRUE) == S_OK);
  CHECK(wm->lpVtbl->GetImageFile(wm, &name) == E_INVALIDARG);

  return CloseFilter(module, filter, wm);
}
