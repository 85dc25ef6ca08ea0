/* A host written in C: the mixer's class object from the library, the filter
 * from it, and IBlendra through its table of methods. The library's path is
 * the first argument; the exit status is the number of failures. */
#define INITGUID
#include "../common/c_client.h"
#include "orvane/blendrafilter.h"

int main(int argc, char** argv) {
  HMODULE module;
  IUnknown* filter;
  IBlendra* mixer;
  BlendraSettings s;
  int w = -1, h = -1;
  BYTE* buffer = NULL;

  if (argc < 2) return 100;
  if (!OpenFilter(argv[1], &CLSID_BlendraFilter, &IID_IBlendra, &module, &filter, (void**)&mixer))
    return g_failures;

  /* Every slot, first to last. */
  CHECK(mixer->lpVtbl->GetSettings(mixer, &s) == S_OK);
  CHECK(s.x1 == 0 && s.width1 == 300 && s.height1 == 300 && s.width2 == 800 && s.height2 == 600 &&
        s.mainInput == 1);
  CHECK(mixer->lpVtbl->SetSettings(mixer, 1, 2, 321, 4, 5, 6, 640, 8, 2) == S_OK);
  CHECK(mixer->lpVtbl->GetSettings(mixer, &s) == S_OK);
  CHECK(s.x1 == 1 && s.y1 == 2 && s.width1 == 324 && s.height1 == 4 && s.x2 == 5 && s.y2 == 6 &&
        s.width2 == 640 && s.height2 == 8 && s.mainInput == 2);
  CHECK(mixer->lpVtbl->GetSettings(mixer, NULL) == E_POINTER);
  CHECK(mixer->lpVtbl->SetOutputSize(mixer, 641, 480) == S_OK);
  CHECK(mixer->lpVtbl->SetBackgroundImage(mixer, WSTR("no-such-picture.bmp")) == E_FAIL);
  CHECK(mixer->lpVtbl->SetBackgroundImage(mixer, NULL) == S_OK);
  CHECK(mixer->lpVtbl->Reserved1(mixer, NULL) == S_OK);
  CHECK(mixer->lpVtbl->CopyInputFrame(mixer, 1, &w, &h, &buffer) == S_OK);
  CHECK(w == 0 && h == 0);
  w = h = 7;
  CHECK(mixer->lpVtbl->CopyInputFrame(mixer, 3, &w, &h, NULL) == S_OK);
  CHECK(w == 7 && h == 7);
  CHECK(mixer->lpVtbl->CopyInputFrame(mixer, 2, NULL, &h, NULL) == E_POINTER);
  CHECK(mixer->lpVtbl->SetChromaKey(mixer, 2, TRUE, 0, 255, 0, 20, 1) == S_OK);
  CHECK(mixer->lpVtbl->Reserved2(mixer, 0) == S_OK);
  CHECK(mixer->lpVtbl->Reserved3(mixer) == S_OK);

  /* The driving input's rule, compiled here from the header alone. */
  CHECK(BlendraDrivingInput(TRUE, 333333, TRUE, 1000000) == 1);
  CHECK(BlendraDrivingInput(TRUE, 400000, TRUE, 400000) == 2);
  CHECK(BlendraDrivingInput(TRUE, BLENDRA_LONGEST_PERIOD + 1, TRUE, 400000) == 1);
  CHECK(BlendraDrivingInput(TRUE, -1, TRUE, -1) == 2);
  CHECK(BlendraDrivingInput(FALSE, 0, TRUE, 400000) == 2);
  CHECK(BlendraDrivingInput(FALSE, 0, FALSE, 0) == 0);

  return CloseFilter(module, filter, mixer);
}
