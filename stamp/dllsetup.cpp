// The library's class factory template, its registration data and the
// registration entry points.
#include "stamp.h"

namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};

const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(WSTR("Input")),  // name
     FALSE,                              // rendered
     FALSE,                              // output
     FALSE,                              // zero
     FALSE,                              // many
     &CLSID_NULL,                        // connects to filter
     NULL,                               // connects to pin
     1,                                  // media types
     &kPinTypes},
    {const_cast<LPWSTR>(WSTR("Output")), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, NULL, 1, &kPinTypes},
};

const AMOVIESETUP_FILTER kFilter = {&CLSID_StampFilter, WSTR("Orvane Watermark Filter"), MERIT_DO_NOT_USE, 2,
                                    kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {WSTR("Orvane Watermark Filter"), &CLSID_StampFilter, CStampFilter::CreateInstance, NULL, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

ORV_API HRESULT STDAPICALLTYPE DllRegisterServer(void) { return AMovieDllRegisterServer2(TRUE); }

ORV_API HRESULT STDAPICALLTYPE DllUnregisterServer(void) { return AMovieDllRegisterServer2(FALSE); }
