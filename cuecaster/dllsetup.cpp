// The library's class factory template, its registration data and the
// registration entry points.
#include "pushsource.h"

namespace {

// Describes the filter to the registry and the class factory. The records build on one another:
// media type, pin, filter, then g_Templates, which the base classes' factory code and
// AMovieDllRegisterServer2 find by that name, with g_cTemplates as its length.
const AMOVIESETUP_MEDIATYPE kPinTypes = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};

const AMOVIESETUP_PIN kOutputPin = {const_cast<LPWSTR>(WSTR("Output")),  // name
                                    FALSE,                               // rendered
                                    TRUE,                                // output
                                    FALSE,                               // zero
                                    FALSE,                               // many
                                    &CLSID_NULL,                         // connects to filter
                                    NULL,                                // connects to pin
                                    1,                                   // media types
                                    &kPinTypes};

// This merit keeps the graph builder from choosing the filter by itself; a host has to create it
// by class identifier.
const AMOVIESETUP_FILTER kFilter = {&CLSID_Cuecaster, WSTR("Orvane Script Stream Filter"), MERIT_DO_NOT_USE,
                                    1, &kOutputPin};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {WSTR("Orvane Script Stream Filter"), &CLSID_Cuecaster, CPushSourceDesktop::CreateInstance, NULL,
     &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// TRUE registers the templates in g_Templates; the same call with FALSE removes them.
ORV_API HRESULT STDAPICALLTYPE DllRegisterServer(void) { return AMovieDllRegisterServer2(TRUE); }

ORV_API HRESULT STDAPICALLTYPE DllUnregisterServer(void) { return AMovieDllRegisterServer2(FALSE); }
