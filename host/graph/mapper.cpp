// The filter mapper: filters registered under their category key in the
// registry, with a FilterData value that keeps merit, pins and media types.
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "filterdata.h"
#include "orvgraph.h"
#include "util.h"

namespace orv::graph {
namespace {

// The path is relative to HKEY_CLASSES_ROOT. Registration and removal both build it here, so they
// always agree on where a category keeps its filters.
std::u16string InstanceKey(const CLSID& category) { return u"CLSID\\" + GuidText(category) + u"\\Instance"; }

// Turns a registry status into an HRESULT, so callers of the mapper see the Win32 code wrapped as
// a failure.
HRESULT FromStatus(LSTATUS rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc); }

LSTATUS SetText(HKEY key, const char16_t* name, const std::u16string& value) {
  // REG_SZ data is sized in bytes and includes the terminator: "abc" is written as (3 + 1) * 2 = 8
  // bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        DWORD((value.size() + 1) * sizeof(char16_t)));
}

// Writes one instance key: FriendlyName, CLSID and, when given, FilterData
// and Merit.
HRESULT WriteInstance(const CLSID& category, const std::u16string& instance, const std::u16string& name,
                      const CLSID& clsid, const std::vector<uint8_t>* data, const DWORD* merit) {
  std::u16string path = InstanceKey(category) + u"\\" + instance;
  HKEY key = nullptr;
  // Creates the key with any missing parents, or opens one that is there already, so registering
  // again under the same instance name overwrites the values.
  LSTATUS rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return FromStatus(rc);
  // Each write runs only if the one before it succeeded, and the first error is returned. Values
  // written up to then stay in place; the key handle is closed either way.
  rc = SetText(key, u"FriendlyName", name);
  if (rc == ERROR_SUCCESS) rc = SetText(key, u"CLSID", GuidText(clsid));
  if (rc == ERROR_SUCCESS && data)
    rc = RegSetValueExW(key, u"FilterData", 0, REG_BINARY, data->data(), DWORD(data->size()));
  if (rc == ERROR_SUCCESS && merit)
    rc = RegSetValueExW(key, u"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(merit), sizeof(DWORD));
  RegCloseKey(key);
  return FromStatus(rc);
}

// Turns either version of the caller's structure into one FilterData. On an error fd may be partly
// filled, so the caller must discard it.
HRESULT BuildFilterData(const REGFILTER2* rf, FilterData* fd) {
  fd->merit = rf->dwMerit;
  if (rf->dwVersion == 1) {
    if (rf->cPins && !rf->rgPins) return E_POINTER;
    for (ULONG i = 0; i < rf->cPins; i++) {
      const REGFILTERPINS& in = rf->rgPins[i];
      PinData p;
      // Version 1 describes a pin by separate BOOLs, which are folded into the flag bits version 2
      // uses directly. A pin with bOutput and bMany set gets REG_PINFLAG_B_OUTPUT |
      // REG_PINFLAG_B_MANY.
      p.flags = (in.bRendered ? REG_PINFLAG_B_RENDERER : 0) | (in.bOutput ? REG_PINFLAG_B_OUTPUT : 0) |
                (in.bZero ? REG_PINFLAG_B_ZERO : 0) | (in.bMany ? REG_PINFLAG_B_MANY : 0);
      // Kept apart from the name itself, so that a pin with no name differs from one whose name is
      // empty.
      p.hasName = in.strName != nullptr;
      if (in.strName) p.name = in.strName;
      if (in.clsConnectsToFilter) p.connectsToFilter = *in.clsConnectsToFilter;
      if (in.strConnectsToPin) p.connectsToPin = in.strConnectsToPin;
      if (in.nMediaTypes && !in.lpMediaType) return E_POINTER;
      for (UINT t = 0; t < in.nMediaTypes; t++) {
        const REGPINTYPES& rt = in.lpMediaType[t];
        // A missing major or minor type is stored as GUID_NULL, so each entry keeps both parts.
        p.types.push_back(
            {rt.clsMajorType ? *rt.clsMajorType : GUID_NULL, rt.clsMinorType ? *rt.clsMinorType : GUID_NULL});
      }
      fd->pins.push_back(std::move(p));
    }
    return S_OK;
  }
  if (rf->dwVersion == 2) {
    if (rf->cPins2 && !rf->rgPins2) return E_POINTER;
    for (ULONG i = 0; i < rf->cPins2; i++) {
      const REGFILTERPINS2& in = rf->rgPins2[i];
      PinData p;
      p.flags = in.dwFlags;
      p.instances = in.cInstances;
      if (in.clsPinCategory) p.category = *in.clsPinCategory;
      // A count without its array is refused before either loop would read through the null
      // pointer. A zero count with a null array is fine.
      if ((in.nMediaTypes && !in.lpMediaType) || (in.nMediums && !in.lpMedium)) return E_POINTER;
      for (UINT t = 0; t < in.nMediaTypes; t++) {
        const REGPINTYPES& rt = in.lpMediaType[t];
        p.types.push_back(
            {rt.clsMajorType ? *rt.clsMajorType : GUID_NULL, rt.clsMinorType ? *rt.clsMinorType : GUID_NULL});
      }
      for (UINT m = 0; m < in.nMediums; m++)
        p.mediums.push_back({in.lpMedium[m].clsMedium, in.lpMedium[m].dw1, in.lpMedium[m].dw2});
      fd->pins.push_back(std::move(p));
    }
    return S_OK;
  }
  // Any other version has an unknown layout, so nothing past the merit is read.
  return E_INVALIDARG;
}

// Keeps no state between calls: each method works directly on the registry. Allocation failures
// are caught in the methods, since a C++ exception must not cross a COM interface.
class CFilterMapper final : public CSingleInterface<IFilterMapper2, &IID_IFilterMapper2> {
 public:

  STDMETHODIMP CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override {
    if (!description) return E_POINTER;
    try {
      // A category is stored like a filter, as an instance under CLSID_ActiveMovieCategories named
      // after its own CLSID. It has no pins to describe, so its merit goes into a separate Merit
      // value.
      return WriteInstance(CLSID_ActiveMovieCategories, GuidText(category), description, category, nullptr,
                           &merit);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override {
    try {
      // The defaults mirror those of RegisterFilter: no category means the legacy one, and no
      // instance name means the filter's CLSID. A filter registered with a name of its own must be
      // removed with that same name.
      std::u16string path = InstanceKey(category ? *category : CLSID_LegacyAmFilterCategory) + u"\\" +
                            (instance ? std::u16string(instance) : GuidText(filter));
      // The tree may go with its key or leave the key empty; either way the key goes.
      LSTATUS rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
      // A tree that cannot be deleted, or was never there, ends the call with that error.
      if (rc != ERROR_SUCCESS) return FromStatus(rc);
      rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
      return rc == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(rc);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  STDMETHODIMP RegisterFilter(REFCLSID clsid, LPCWSTR name, IMoniker** ppMoniker, const CLSID* category,
                              LPCOLESTR instance, const REGFILTER2* rf) override {
    if (!name || !rf) return E_POINTER;
    // No monikers natively: a caller that asks for one gets none.
    if (ppMoniker) {
      if (*ppMoniker) return E_NOTIMPL;
    }
    try {
      FilterData fd;
      // The description is checked and encoded before the registry is touched, so bad input leaves
      // no half-written key.
      HRESULT hr = BuildFilterData(rf, &fd);
      if (FAILED(hr)) return hr;
      std::vector<uint8_t> data = EncodeFilterData(fd);
      // No separate Merit value is written for a filter, because its merit is already part of the
      // encoded FilterData.
      return WriteInstance(category ? *category : CLSID_LegacyAmFilterCategory,
                           instance ? std::u16string(instance) : GuidText(clsid), name, clsid, &data,
                           nullptr);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*) override {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~CFilterMapper() = default;
};

}  // namespace

HRESULT CreateFilterMapper(REFIID riid, void** ppv) {
  CFilterMapper* mapper = new (std::nothrow) CFilterMapper();
  if (!mapper) return E_OUTOFMEMORY;
  // Holds the new object during QueryInterface; if that fails, the Release below is the last one
  // and frees the mapper.
  mapper->AddRef();
  HRESULT hr = mapper->QueryInterface(riid, ppv);
  mapper->Release();
  return hr;
}

}  // namespace orv::graph
