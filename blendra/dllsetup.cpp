// The library's class factory templates, its registration data and the
// registration entry points.
#include "blendra.h"
#include "page.h"

namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};

// The registration describes one input, although the filter has two.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(WSTR("Input")),  // name
     FALSE,                              // rendered
     FALSE,                              // output
     FALSE,                              // zero
     FALSE,                              // many
     &CLSID_NULL,                        // connects to filter
     const_cast<LPWSTR>(WSTR("Output")), // connects to pin
     1,                                  // media types
     &kPinTypes},
    {const_cast<LPWSTR>(WSTR("Output")), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL,
     const_cast<LPWSTR>(WSTR("Input")), 1, &kPinTypes},
};

const AMOVIESETUP_FILTER kFilter = {&CLSID_BlendraFilter, WSTR("Orvane Video Mixer"), MERIT_DO_NOT_USE, 2,
                                    kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {WSTR("Orvane Video Mixer"), &CLSID_BlendraFilter, CMuxFilter::CreateInstance, NULL, &kFilter},
    {WSTR("Orvane Video Mixer Filter Properties"), &CLSID_BlendraFilterProperties,
     CBlendraFilterProperties::CreateInstance, NULL, NULL},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

ORV_API HRESULT STDAPICALLTYPE DllRegisterServer(void) { return AMovieDllRegisterServer2(TRUE); }

ORV_API HRESULT STDAPICALLTYPE DllUnregisterServer(void) { return AMovieDllRegisterServer2(FALSE); }
