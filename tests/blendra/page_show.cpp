// Shows the settings page in the platform's property frame until it is
// closed, for screenshots: prints "shown L T R B" (the frame's rectangle on
// the screen) once the frame is up. page_show LIBRARY shows the page of the
// mixer's library on a new mixer; without it, the page of this program on a
// stand-in mixer.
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

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);

int Fail(const char* what) {
  fprintf(stderr, "page_show: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  if (FAILED(CoInitialize(NULL))) return Fail("no COM");
  GetClassObjectFn getClassObject = DllGetClassObject;
  if (argc > 1) {
    HMODULE module = LoadLibraryA(argv[1]);
    if (!module) return Fail("cannot load the library");
    getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject) return Fail("the library has no DllGetClassObject");
  }
  orv::test::CStandInMixer standIn;
  IUnknown* object = &standIn;
  if (argc > 1) {
    IClassFactory* mixers = NULL;
    if (FAILED(getClassObject(CLSID_BlendraFilter, IID_IClassFactory, reinterpret_cast<void**>(&mixers))) ||
        FAILED(mixers->CreateInstance(NULL, IID_IUnknown, reinterpret_cast<void**>(&object))))
      return Fail("cannot create the mixer");
    mixers->Release();
  }
  IClassFactory* factory = NULL;
  DWORD cookie = 0;
  if (FAILED(getClassObject(CLSID_BlendraFilterProperties, IID_IClassFactory,
                            reinterpret_cast<void**>(&factory))) ||
      FAILED(CoRegisterClassObject(CLSID_BlendraFilterProperties, factory, CLSCTX_INPROC_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie)))
    return Fail("cannot register the page's class");
  CLSID page = CLSID_BlendraFilterProperties;
  SetTimer(NULL, 0, 50, OnTimer);
  HRESULT hr = OleCreatePropertyFrame(NULL, 40, 40, L"Orvane Video Mixer", 1, &object, 1, &page, 0, 0, NULL);
  CoRevokeClassObject(cookie);
  factory->Release();
  if (object != &standIn) object->Release();
  CoUninitialize();
  return FAILED(hr) ? Fail("the property frame failed") : 0;
}
