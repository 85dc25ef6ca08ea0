// Shows the settings page in the platform's property frame on a new mixer's
// settings until it is closed, for screenshots: prints "shown L T R B" (the
// frame's rectangle on the screen) once the frame is up.
#include <stdio.h>

#include "page.h"
#include "page_fixture.h"

CFactoryTemplate g_Templates[] = {
    {WSTR("Orvane Video Mixer Filter Properties"), &CLSID_BlendraFilterProperties,
     CBlendraFilterProperties::CreateInstance, NULL, NULL},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

HWND g_frame;
BOOL CALLBACK FindFrame(HWND hwnd, LPARAM) {
  if (IsWindowVisible(hwnd) && FindWindowExW(hwnd, NULL, L"SysTabControl32", NULL)) {
    g_frame = hwnd;
    return FALSE;
  }
  return TRUE;
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), FindFrame, 0);
  if (!g_frame) return;
  KillTimer(NULL, id);
  RECT rc;
  GetWindowRect(g_frame, &rc);
  printf("shown %ld %ld %ld %ld\n", rc.left, rc.top, rc.right, rc.bottom);
  fflush(stdout);
}

}  // namespace

int main() {
  if (FAILED(CoInitialize(NULL))) return 1;
  IClassFactory* factory = NULL;
  DWORD cookie = 0;
  if (FAILED(DllGetClassObject(CLSID_BlendraFilterProperties, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory))) ||
      FAILED(CoRegisterClassObject(CLSID_BlendraFilterProperties, factory, CLSCTX_INPROC_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie))) {
    fprintf(stderr, "page_show: cannot register the page's class\n");
    return 1;
  }
  pagetest::CStandInMixer mixer;
  IUnknown* unk = &mixer;
  CLSID page = CLSID_BlendraFilterProperties;
  SetTimer(NULL, 0, 50, OnTimer);
  HRESULT hr = OleCreatePropertyFrame(NULL, 40, 40, L"Orvane Video Mixer", 1, &unk, 1, &page, 0, 0, NULL);
  CoRevokeClassObject(cookie);
  factory->Release();
  CoUninitialize();
  if (FAILED(hr)) {
    fprintf(stderr, "page_show: the property frame failed: 0x%08lX\n", (unsigned long)hr);
    return 1;
  }
  return 0;
}
