// The filter as COM sees it: identity, interfaces, aggregation, and the
// library's registration and creation through the registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/library_fixture.h"
#include "../common/test_env.h"
#include "cue_fixture.h"

namespace {

// COM has no call that only reads a reference count, so this takes a reference and gives it
// straight back. Release reports the count left afterwards, which equals the count before the call
// as long as no other thread touches the object in between.
ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

TEST(CueFilter, IdentityAndPin) {
  SourceRef src;
  ASSERT_NE(src.base, nullptr);
  CLSID clsid;
  EXPECT_EQ(src.base->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Cuecaster);

  IEnumPins* pins = NULL;
  ASSERT_EQ(src.base->EnumPins(&pins), S_OK);
  IPin* pin[2] = {NULL, NULL};
  ULONG got = 0;
  // Two pins are asked for and one is expected, so S_FALSE with got at 1 proves both that a pin
  // exists and that no second one does.
  EXPECT_EQ(pins->Next(2, pin, &got), S_FALSE);
  pins->Release();
  ASSERT_EQ(got, 1u);
  PIN_INFO info;
  ASSERT_EQ(pin[0]->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(WString(info.achName), WSTR("Out"));
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(info.pFilter, src.base);
  // QueryPinInfo hands the filter pointer out with a reference of its own, which the caller must
  // give back, or the filter would outlive the test.
  info.pFilter->Release();

  // The pacing clock stays private.
  void* p = &got;
  // The out pointer starts at the address of got, not null, so the null check afterwards shows
  // that the refused query itself cleared it.
  EXPECT_EQ(src.base->QueryInterface(IID_IReferenceClock, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  p = &got;
  EXPECT_EQ(pin[0]->QueryInterface(IID_IReferenceClock, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  pin[0]->Release();
}

TEST(CueFilter, EveryInterfaceLeadsToTheSameSettings) {
  SourceRef src;
  ASSERT_NE(src.settings, nullptr);
  const IID* iids[] = {&IID_IUnknown, &IID_IBaseFilter,  &IID_IMediaFilter,
                       &IID_IPersist, &IID_IAMovieSetup, &IID_IScriptStreamSettings};
  // COM demands one stable pointer for IUnknown alone. This loop asks more: whichever interface
  // the query starts from, the settings pointer must be the very one the fixture already holds.
  for (const IID* iid : iids) {
    IUnknown* itf = NULL;
    ASSERT_EQ(src.base->QueryInterface(*iid, (void**)&itf), S_OK);
    IScriptStreamSettings* s = NULL;
    EXPECT_EQ(itf->QueryInterface(IID_IScriptStreamSettings, (void**)&s), S_OK);
    EXPECT_EQ(s, src.settings);
    if (s) s->Release();
    itf->Release();
  }
  // The interface counts on the filter's own count.
  const ULONG before = RefCount(src.base);
  // A reference taken through the settings pointer has to appear in the filter's count. With a
  // separate count, a client holding only the settings could see the filter destroyed under it.
  src.settings->AddRef();
  EXPECT_EQ(RefCount(src.base), before + 1);
  src.settings->Release();
  EXPECT_EQ(RefCount(src.base), before);
  IScriptStreamSettings** none = nullptr;
  // The cast turns a typed null into a null destination. The non-delegating method is called
  // directly on the class, so the E_POINTER is the filter's own answer.
  EXPECT_EQ(src.filter->NonDelegatingQueryInterface(IID_IScriptStreamSettings, (void**)none), E_POINTER);
}

// An outer object that counts what reaches it.
class COuter : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    // Each query is counted and then refused, so a call forwarded from the inner object leaves two
    // traces: a higher counter and E_NOINTERFACE.
    queries++;
    *ppv = NULL;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++refs; }
  STDMETHODIMP_(ULONG) Release() override { return (ULONG)--refs; }
  // The count starts at 1 for the test's own hold on the object. It lives on the stack and Release
  // never deletes it, so the count is pure bookkeeping.
  int refs = 1, queries = 0;
};

TEST(CueFilter, AggregatedSettingsDelegateToTheOuterObject) {
  IClassFactory* factory = NULL;
  ASSERT_EQ(DllGetClassObject(CLSID_Cuecaster, IID_IClassFactory, (void**)&factory), S_OK);
  COuter outer;
  IUnknown* inner = NULL;
  void* p = NULL;
  // An aggregated object may be created only through IUnknown, because the outer object needs the
  // inner one's private, non-delegating interface to control its lifetime.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &p), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, (void**)&inner), S_OK);
  factory->Release();
  // Creation must leave the outer count alone. A counted reference from inner to outer would form
  // a cycle that keeps both alive.
  EXPECT_EQ(outer.refs, 1);

  IScriptStreamSettings* s = NULL;
  // The inner pointer is the non-delegating one, so the filter answers this query itself, while
  // the settings pointer it returns counts on the outer object.
  ASSERT_EQ(inner->QueryInterface(IID_IScriptStreamSettings, (void**)&s), S_OK);
  EXPECT_EQ(outer.refs, 2);  // the reference handed out is the outer object's
  s->AddRef();
  EXPECT_EQ(outer.refs, 3);
  // Two releases match the query and the explicit AddRef: the count goes from 3 to 2 to 1. The
  // pointer stays usable below because the inner reference still keeps the filter alive.
  s->Release();
  s->Release();
  EXPECT_EQ(outer.refs, 1);
  IBaseFilter* f = NULL;
  // The filter does implement IBaseFilter, so this refusal can come only from the outer object,
  // which shows that the query was delegated.
  EXPECT_EQ(s->QueryInterface(IID_IBaseFilter, (void**)&f), E_NOINTERFACE);
  EXPECT_EQ(outer.queries, 1);
  EXPECT_EQ(s->SetScriptCommand(WSTR("TEXT"), WSTR("x")), S_OK);
  // The inner object has its own count, untouched by the calls through the settings pointer. Its
  // single reference ends here, and the settings pointer dies with it.
  EXPECT_EQ(inner->Release(), 0u);
}

// ---- The library through the registry ----

using orv::test::GuidText;
#ifndef _WIN32
using orv::test::ReadFilterData;
#endif

WString QueryText(const WString& key, const WCHAR* value) { return orv::test::QueryClassesText(key, value); }

class CueLibrary : public orv::test::LibraryTest {
 protected:
  std::string LibraryFile() const override { return CUECASTER_MODULE; }
};

TEST_F(CueLibrary, ExportsOnlyTheEntryPoints) {
  ExpectExportsOnly({"AMovieDllRegisterServer2", "g_Templates", "GetInterface", "CreateMemoryAllocator"});
#ifdef _WIN32
  EXPECT_NE(GetProcAddress(m_module, "DllMain"), nullptr);
#endif
}

#ifdef _WIN32
// Whether the system's filter mapper lists the filter, by its friendly name
// and class identifier, among filters of at least the given merit with an
// output pin of the given type and, if asked, an input pin.
bool MapperLists(DWORD merit, const GUID& major, BOOL inputNeeded) {
  // A mapper that can't be created also gives false, so a false alone doesn't prove absence. The
  // case that expects true shows the mapper works.
  IFilterMapper2* mapper = NULL;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              (void**)&mapper)))
    return false;
  // The mapper reads this array as pairs of major type and subtype. The two GUIDs therefore make
  // one pair, passed with a count of 1, and the null subtype matches whatever subtype is
  // registered.
  const GUID outputType[2] = {major, GUID_NULL};
  IEnumMoniker* monikers = NULL;
  HRESULT hr = mapper->EnumMatchingFilters(&monikers, 0, FALSE, merit, inputNeeded, 0, NULL, NULL, NULL,
                                           FALSE, TRUE, 1, outputType, NULL, NULL);
  mapper->Release();
  if (FAILED(hr) || monikers == NULL) return false;
  bool found = false;
  IMoniker* m = NULL;
  while (!found && monikers->Next(1, &m, NULL) == S_OK) {
    IPropertyBag* bag = NULL;
    if (SUCCEEDED(m->BindToStorage(NULL, NULL, IID_IPropertyBag, (void**)&bag))) {
      VARIANT clsid, name;
      VariantInit(&clsid);
      VariantInit(&name);
      // The name is read only once the identifier has come back as a string. Both variants were
      // initialised beforehand, so clearing them below works even if a read was skipped or failed.
      if (SUCCEEDED(bag->Read(WSTR("CLSID"), &clsid, NULL)) && clsid.vt == VT_BSTR &&
          SUCCEEDED(bag->Read(WSTR("FriendlyName"), &name, NULL)) && name.vt == VT_BSTR)
        found = WString(clsid.bstrVal) == GuidText(CLSID_Cuecaster) &&
                WString(name.bstrVal) == WSTR("Orvane Script Stream Filter");
      VariantClear(&clsid);
      VariantClear(&name);
      bag->Release();
    }
    m->Release();
  }
  monikers->Release();
  return found;
}
#endif

TEST_F(CueLibrary, RegistersCreatesAndUnregisters) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);

  const WString classKey = WSTR("CLSID\\") + GuidText(CLSID_Cuecaster);
  EXPECT_EQ(QueryText(classKey, NULL), WSTR("Orvane Script Stream Filter"));
  // The registered server path is compared with the path of the module loaded in this process, so
  // a registration left by another copy of the library fails here.
  WCHAR path[1024] = {0};
  ASSERT_GT(GetModuleFileNameW(m_module, path, 1024), 0u);
  EXPECT_EQ(QueryText(classKey + WSTR("\\InprocServer32"), NULL), WString(path));
  EXPECT_EQ(QueryText(classKey + WSTR("\\InprocServer32"), WSTR("ThreadingModel")), WSTR("Both"));

  const WString instance = WSTR("CLSID\\") + GuidText(CLSID_LegacyAmFilterCategory) + WSTR("\\Instance\\") +
                           GuidText(CLSID_Cuecaster);
  EXPECT_EQ(QueryText(instance, WSTR("FriendlyName")), WSTR("Orvane Script Stream Filter"));
  EXPECT_EQ(QueryText(instance, WSTR("CLSID")), GuidText(CLSID_Cuecaster));
#ifndef _WIN32
  orv::graph::FilterData fd;
  ASSERT_TRUE(ReadFilterData(instance, &fd));
  EXPECT_EQ(fd.merit, (uint32_t)MERIT_DO_NOT_USE);
  ASSERT_EQ(fd.pins.size(), 1u);
  // The registered pin name is separate from the one the live pin reports, which is "Out".
  // Changing one doesn't change the other.
  EXPECT_EQ(fd.pins[0].name, WSTR("Output"));
  EXPECT_EQ(fd.pins[0].flags, (uint32_t)REG_PINFLAG_B_OUTPUT);
  EXPECT_EQ(fd.pins[0].connectsToFilter, CLSID_NULL);
  EXPECT_EQ(fd.pins[0].connectsToPin, WSTR(""));
  ASSERT_EQ(fd.pins[0].types.size(), 1u);
  EXPECT_EQ(fd.pins[0].types[0].major, MEDIATYPE_Video);
  EXPECT_EQ(fd.pins[0].types[0].minor, MEDIASUBTYPE_NULL);
#else
  // The system's mapper keeps no pin names; what it reports pins down the
  // merit, the one output video pin and the absence of an input pin.
  struct Case {
    const char* name;
    DWORD merit;
    const GUID* major;
    BOOL inputNeeded;
    bool listed;
  } cases[] = {
      {"video output", MERIT_DO_NOT_USE, &MEDIATYPE_Video, FALSE, true},
      {"merit above", MERIT_DO_NOT_USE + 1, &MEDIATYPE_Video, FALSE, false},
      {"audio output", MERIT_DO_NOT_USE, &MEDIATYPE_Audio, FALSE, false},
      {"with an input pin", MERIT_DO_NOT_USE, &MEDIATYPE_Video, TRUE, false},
  };
  for (const Case& c : cases) EXPECT_EQ(MapperLists(c.merit, *c.major, c.inputNeeded), c.listed) << c.name;
#endif

  IBaseFilter* filter = NULL;
  // This goes through the keys written above rather than the class factory directly, so it also
  // proves that the registered path and class identifier lead to a working filter.
  ASSERT_EQ(CoCreateInstance(CLSID_Cuecaster, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&filter),
            S_OK);
  IScriptStreamSettings* settings = NULL;
  ASSERT_EQ(filter->QueryInterface(IID_IScriptStreamSettings, (void**)&settings), S_OK);
  EXPECT_EQ(settings->SetScriptCommand(WSTR("TEXT"), WSTR("hello")), S_OK);
  EXPECT_EQ(settings->SetScriptCommand(nullptr, WSTR("hello")), E_POINTER);
  settings->Release();
  // The settings reference is already gone, so the filter alone must hold the library in memory
  // here. Once it's released, the answer turns to S_OK.
  EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
  filter->Release();
  EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);

  // The flag is up for as long as the library is unregistered. An ASSERT that fails in between
  // returns from the test with it still set.
  m_reregister = true;
  ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
  EXPECT_EQ(QueryText(classKey, NULL), WSTR("<no key>"));
  EXPECT_EQ(QueryText(instance, WSTR("FriendlyName")), WSTR("<no key>"));
  // The variable still holds the pointer released above. It has to be cleared first, or the null
  // check after the failed creation would see that old value.
  filter = NULL;
  EXPECT_TRUE(FAILED(
      CoCreateInstance(CLSID_Cuecaster, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&filter)));
  EXPECT_EQ(filter, nullptr);

  // Registered again, as the library was before.
  m_reregister = false;
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_Cuecaster, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&filter),
            S_OK);
  filter->Release();
}

}  // namespace
