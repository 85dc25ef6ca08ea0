// A small filter library built with the kit, loaded by the registration
// tests: one in-place video filter with setup data.
#include "streams.h"

// {9B1E4C70-2D5A-4F63-8E21-7C4B0A9D3E01}
DEFINE_GUID(CLSID_OrvTestLibFilter, 0x9B1E4C70, 0x2D5A, 0x4F63, 0x8E, 0x21, 0x7C, 0x4B, 0x0A, 0x9D, 0x3E,
            0x01);

namespace {

// CTransInPlaceFilter supplies both pins and the sample passing; this class settles the accepted
// type and leaves the sample's bytes alone.
class CNullInPlace : public CTransInPlaceFilter {
 public:
  explicit CNullInPlace(HRESULT* phr)
      : CTransInPlaceFilter(NAME("Null in-place"), nullptr, CLSID_OrvTestLibFilter, phr) {}
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN, HRESULT* phr) {
    // With nothrow a failed allocation gives null, reported as E_OUTOFMEMORY, so no exception
    // leaves the factory.
    CNullInPlace* f = new (std::nothrow) CNullInPlace(phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
  }
  HRESULT CheckInputType(const CMediaType* mt) override {
    // Just the major type is tested, so video of a subtype other than the registered RGB24
    // connects too.
    return *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample*) override { return S_OK; }
};

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
// The four flags are rendered, output, zero and many; the second one set marks the output pin.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(WSTR("Input")), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, WSTR("Output"), 1, kTypes},
    {const_cast<LPWSTR>(WSTR("Output")), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, WSTR("Input"), 1, kTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_OrvTestLibFilter, WSTR("Orvane Test Library Filter"),
                                    MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {WSTR("Orvane Test Library Filter"), &CLSID_OrvTestLibFilter, CNullInPlace::CreateInstance, nullptr,
     &kFilter},
};
// Must equal the number of entries in g_Templates, since registration and class lookup walk the
// table by this count.
int g_cTemplates = 1;

ORV_API HRESULT STDAPICALLTYPE DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
ORV_API HRESULT STDAPICALLTYPE DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
