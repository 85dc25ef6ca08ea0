// The COM runtime: allocator, BSTRs, GUID text, apartments, class objects and
// in-process servers loaded through the registry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>

#include "../common/test_env.h"
#include "com_testserver.h"
#include "orvwin.h"

namespace {

// {01234567-89AB-CDEF-0123-456789ABCDEF}
DEFINE_GUID(CLSID_Sample, 0x01234567, 0x89AB, 0xCDEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF);
// Registered with a library that does not exist / that is no COM server.
DEFINE_GUID(CLSID_NoLibrary, 0x7E57AB1E, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
DEFINE_GUID(CLSID_NotAServer, 0x7E57AB1E, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
// The fixture gives this class no registry entry, so a lookup fails until a test registers a class
// object for it.
DEFINE_GUID(CLSID_Unknown, 0x7E57AB1E, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);

// Widens one char at a time without decoding, so it is correct only for ASCII text such as the
// paths and GUID strings used here.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A GUID in text form takes 38 characters: two braces, four dashes and 32 hexadecimal digits. The
// buffer of 39 adds the terminator, and the returned count includes it.
std::u16string GuidText(REFGUID guid) {
  OLECHAR text[39];
  EXPECT_EQ(StringFromGUID2(guid, text, 39), 39);
  return text;
}

TEST(ComMemory, TaskAllocator) {
  void* p = CoTaskMemAlloc(16);
  ASSERT_NE(p, nullptr);
  // The pattern fills the whole first block, so byte 15 checks that growing it to 4096 bytes
  // carried the old contents over to the end.
  memset(p, 1, 16);
  p = CoTaskMemRealloc(p, 4096);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<BYTE*>(p)[15], 1);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
  // A request for zero bytes still gives a real block, which has to be freed like any other.
  void* zero = CoTaskMemAlloc(0);
  EXPECT_NE(zero, nullptr);
  CoTaskMemFree(zero);
}

TEST(ComBstr, LengthPrefixedAndTerminated) {
  BSTR s = SysAllocString(WSTR("abc"));
  ASSERT_NE(s, nullptr);
  uint32_t prefix;
  // The four bytes before the first character hold the length in bytes without the terminator:
  // three characters of two bytes give 6.
  memcpy(&prefix, reinterpret_cast<BYTE*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(std::u16string(s), u"abc");
  SysFreeString(s);

  const OLECHAR embedded[] = {u'a', 0, u'b'};
  // With an explicit length the null in the middle is plain data and counts towards the 3; the
  // terminator comes after it at index 3.
  s = SysAllocStringLen(embedded, 3);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[2], u'b');
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);

  // A null source reserves room for four characters without filling them, so only the length and
  // the terminator are checked.
  s = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 4u);
  EXPECT_EQ(s[4], 0);
  SysFreeString(s);

  // A byte length may be odd. SysStringLen rounds down, so 3 bytes count as 1 character while the
  // byte length stays 3.
  s = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  EXPECT_EQ(SysStringLen(s), 1u);
  EXPECT_EQ(memcmp(s, "xyz", 3), 0);
  SysFreeString(s);

  // An empty string is a real allocation with length 0, unlike the null that a null source gives
  // further down.
  s = SysAllocString(WSTR(""));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 0u);
  // The old string is released and s is replaced, so a single SysFreeString afterwards is enough.
  EXPECT_TRUE(SysReAllocString(&s, WSTR("longer text")));
  EXPECT_EQ(std::u16string(s), u"longer text");
  SysFreeString(s);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(ComGuid, TextRoundTrip) {
  EXPECT_EQ(GuidText(CLSID_Sample), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(GuidText(IID_IUnknown), u"{00000000-0000-0000-C000-000000000046}");
  // Room for the 38 visible characters but not for the terminator, which must give 0 instead of a
  // cut text.
  OLECHAR small[38];
  EXPECT_EQ(StringFromGUID2(CLSID_Sample, small, 38), 0);

  CLSID parsed;
  // Lower-case digits must parse to the same GUID, although the output is upper case.
  ASSERT_EQ(CLSIDFromString(WSTR("{01234567-89ab-cdef-0123-456789abcdef}"), &parsed), S_OK);
  EXPECT_EQ(parsed, CLSID_Sample);
  for (unsigned seed = 1; seed < 50; ++seed) {
    GUID g;
    BYTE* b = reinterpret_cast<BYTE*>(&g);
    // The cast wraps at 256, so the bytes spread over the range: seed 1 starts 37, 138, 239, 84.
    // This catches fields written or read in the wrong byte order, and lost leading zeros.
    for (int i = 0; i < 16; ++i) b[i] = BYTE(seed * 37 + i * 101);
    GUID back;
    ASSERT_EQ(CLSIDFromString(GuidText(g).c_str(), &back), S_OK);
    EXPECT_EQ(back, g);
  }
  LPOLESTR text = nullptr;
  // This variant allocates the text itself, and the caller has to give it back with CoTaskMemFree.
  ASSERT_EQ(StringFromCLSID(CLSID_Sample, &text), S_OK);
  EXPECT_EQ(std::u16string(text), GuidText(CLSID_Sample));
  CoTaskMemFree(text);

  const char* bad[] = {
      "01234567-89AB-CDEF-0123-456789ABCDEF",     // no braces
      "{01234567-89AB-CDEF-0123-456789ABCDEF",    // cut short
      "{01234567-89AB-CDEF-0123-456789ABCDEF}x",  // trailing text
      "{0123456G-89AB-CDEF-0123-456789ABCDEF}",   // not hexadecimal
      "{01234567-89AB-CDEF-012345-6789ABCDEF}",   // dashes misplaced
      "{}",
  };
  // Both parsers refuse the same texts but report it with different codes. The string from W lives
  // until the end of the full expression, so its c_str() stays valid during the call.
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CLSIDFromString(W(text).c_str(), &parsed), CO_E_CLASSSTRING);
    EXPECT_EQ(IIDFromString(W(text).c_str(), &parsed), E_INVALIDARG);
  }
}

TEST(ComApartment, InitialisationCountsAndModels) {
  // A thread of its own, so that the test's other apartments do not matter.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // S_OK and S_FALSE each count as an initialisation, the refused change of model does not. Two
    // calls therefore balance the thread, and only then can it enter the other model with S_OK.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
}

TEST(ComApartment, ClassObjectsNeedAnInitialisedThreadOrAnMta) {
  std::thread([] {
    // A non-null start value makes it visible that the failing call clears the pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
    // While another thread is in the multithreaded apartment, this one is too.
    std::atomic<int> stage{0};
    // The stage variable orders the two threads: 1 means the apartment exists, 2 means it may go.
    // Without the wait for 2 the apartment could be gone before the call below is made.
    std::thread mta([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      stage = 1;
      while (stage != 2) Sleep(1);
      CoUninitialize();
    });
    while (stage != 1) Sleep(1);
    // The class is not registered, so this error shows that the call got past the apartment check
    // and as far as the lookup.
    EXPECT_EQ(CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    stage = 2;
    mta.join();
  }).join();
}

// A registry of its own with the test server registered, and an initialised thread.
class ComServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.Dir().empty());
    dir_ = tmp_.Dir();
    // Set before the first Register call, so that the keys are written below the temporary
    // directory.
    setenv("ORVANE_REGISTRY", (dir_ + "/registry").c_str(), 1);
    // S_FALSE is accepted as well, since it also counts as an initialisation that TearDown has to
    // balance. The thread becomes single-threaded, which the immediate unloading in the tests
    // relies on.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    Register(CLSID_TestValue, ORV_TEST_SERVER);
    Register(CLSID_TestMissing, ORV_TEST_SERVER);
    Register(CLSID_NoLibrary, "/nonexistent/libnothing.so");
    Register(CLSID_NotAServer, "libm.so.6");
  }
  // Unused servers are unloaded while COM is still initialised, so a library that a test leaves
  // loaded does not reach the next one. The directory goes last, after the variable no longer
  // points to it.
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
    unsetenv("ORVANE_REGISTRY");
    ASSERT_TRUE(tmp_.Remove());
  }
  // Writes the path as the unnamed value of the class's InprocServer32 key. The size is in bytes
  // with the terminator: "libm.so.6" has 9 characters, so (9 + 1) * 2 = 20. A failed assertion
  // here leaves only this helper, not the SetUp that called it.
  void Register(REFCLSID clsid, const std::string& path) {
    std::u16string key = u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32";
    std::u16string value = W(path);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                              DWORD((value.size() + 1) * 2)),
              ERROR_SUCCESS);
  }
  // GetModuleHandleA takes no reference, so asking does not itself keep the library loaded.
  static bool ServerLoaded() { return GetModuleHandleA(ORV_TEST_SERVER) != nullptr; }

  orv::test::TempDir tmp_;
  std::string dir_;
};

TEST_F(ComServer, CreatesThroughTheRegistryAndUnloadsWhenUnused) {
  ITestValue* value = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                             reinterpret_cast<void**>(&value)),
            S_OK);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Value(), 42);
  // One library per process, however many objects.
  ITestValue* second = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_ALL, IID_ITestValue,
                             reinterpret_cast<void**>(&second)),
            S_OK);
  EXPECT_EQ(second->Module(), value->Module());

  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());  // objects alive: DllCanUnloadNow says S_FALSE
  EXPECT_EQ(value->Value(), 42);
  // One of the two objects is still alive, so the server must survive the next call; only the
  // release of the second lets it go.
  value->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());
  second->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ServerLoaded());

  // Loaded again on the next use.
  ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                             reinterpret_cast<void**>(&value)),
            S_OK);
  EXPECT_TRUE(ServerLoaded());
  // The library stays loaded here, and TearDown unloads it.
  value->Release();
}

TEST_F(ComServer, DelayedUnloadWaitsForTheDelay) {
  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  object->Release();
  // The first call finds the server unused and only starts the 150 ms wait. The second comes after
  // 200 ms, when the wait is over, and unloads it.
  CoFreeUnusedLibrariesEx(150, 0);  // idle from now on
  EXPECT_TRUE(ServerLoaded());
  Sleep(200);
  CoFreeUnusedLibrariesEx(150, 0);
  EXPECT_FALSE(ServerLoaded());
}

TEST_F(ComServer, ALockedServerStaysLoaded) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestValue, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // The server counts factory references and locks together: 1 for the factory, 2 with the lock, 1
  // after the release. That last one keeps the library loaded although no object exists.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());
  // The library is still the one in use: its factory is the same object.
  IClassFactory* again = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestValue, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&again)),
            S_OK);
  // Only the pointer values are compared. The factory is a static object inside the library, which
  // the lock has kept in place.
  EXPECT_EQ(again, factory);
  // The count falls from 2 to 1 with the unlock and to 0 with the release, so the library may now
  // be unloaded.
  again->LockServer(FALSE);
  again->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ServerLoaded());
}

TEST_F(ComServer, FailureResults) {
  // Each case stops at a different step: finding the registration, loading the library, finding
  // its entry point, asking it for the class, or asking the new object for the interface. The
  // first member only labels the trace.
  struct Case {
    const char* what;
    const CLSID* clsid;
    DWORD context;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {"unknown class", &CLSID_Unknown, CLSCTX_INPROC_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"out-of-process only", &CLSID_TestValue, CLSCTX_LOCAL_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"no such interface", &CLSID_TestValue, CLSCTX_INPROC_SERVER, &IID_IClassFactory, E_NOINTERFACE},
      {"server does not serve the class", &CLSID_TestMissing, CLSCTX_INPROC_SERVER, &IID_IUnknown,
       CLASS_E_CLASSNOTAVAILABLE},
      {"library missing", &CLSID_NoLibrary, CLSCTX_INPROC_SERVER, &IID_IUnknown,
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"library without DllGetClassObject", &CLSID_NotAServer, CLSCTX_INPROC_SERVER, &IID_IUnknown,
       CO_E_ERRORINDLL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as non-null, because every failure has to leave null behind.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, c.context, *c.iid, &p), c.expected);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
            E_POINTER);
  // Aggregation refused by the class passes through.
  ITestValue* outerObject = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                             reinterpret_cast<void**>(&outerObject)),
            S_OK);
  void* p = nullptr;
  // Any non-null outer object will do, since the server's factory refuses aggregation before it
  // creates anything.
  EXPECT_EQ(CoCreateInstance(CLSID_TestValue, outerObject, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            CLASS_E_NOAGGREGATION);
  outerObject->Release();
}

// A class object registered by the process itself.
class LocalFactory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counters never delete anything, because the factory lives on the test's stack. It starts
  // with one reference, the test's own, so the test can read off how many others are held.
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }
  // The factory hands itself out as the created object. The counter goes up before the interface
  // is checked, so it counts requests, and releasing the "object" just drops the factory's
  // reference again.
  STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    ++created;
    return QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  std::atomic<long> refs{1};
  std::atomic<long> created{0};
};

TEST_F(ComServer, RegisteredClassObjectsComeBeforeTheRegistry) {
  LocalFactory local;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestValue, &local, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  // One reference belongs to the test and one to the registration.
  EXPECT_EQ(local.refs.load(), 2);
  IUnknown* object = nullptr;
  // REGCLS_MULTIPLEUSE lets one registration serve repeated requests, so the second round must
  // reach the same factory.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    object->Release();
  }
  EXPECT_EQ(local.created.load(), 2);
  EXPECT_FALSE(ServerLoaded());
  // A class that only the process knows.
  DWORD other = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_Unknown, &local, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &other),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  object->Release();
  // Both registrations must be revoked before the test returns, as they refer to a factory on its
  // stack. A cookie works once; using it again is an invalid argument.
  EXPECT_EQ(CoRevokeClassObject(other), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  // Back to the test's own reference: the registrations and the creations have returned all of
  // theirs.
  EXPECT_EQ(local.refs.load(), 1);
  // Revoked: the registry's server again.
  ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  // Two creations in the loop and one for CLSID_Unknown make 3. The number has not moved, so this
  // object came from the library.
  EXPECT_EQ(local.created.load(), 3);
  object->Release();
  EXPECT_EQ(CoRegisterClassObject(CLSID_Unknown, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &other),
            E_INVALIDARG);
}

TEST_F(ComServer, ProgIdResolvesThroughTheRegistry) {
  std::u16string clsid = GuidText(CLSID_Sample);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, WSTR("Orvane.Sample\\CLSID"), nullptr, REG_SZ, clsid.c_str(),
                            DWORD((clsid.size() + 1) * 2)),
            ERROR_SUCCESS);
  CLSID parsed;
  // Text that is no GUID is looked up as a key name, and its CLSID subkey supplies the GUID. A
  // name without such a key ends in the same error as malformed text.
  EXPECT_EQ(CLSIDFromString(WSTR("Orvane.Sample"), &parsed), S_OK);
  EXPECT_EQ(parsed, CLSID_Sample);
  EXPECT_EQ(CLSIDFromString(WSTR("Orvane.Nothing"), &parsed), CO_E_CLASSSTRING);
}

// Multithreaded callers never unload a library that another thread may just
// have stopped using.
TEST_F(ComServer, ConcurrentCreationInTheMultithreadedApartment) {
  // The workers only count failures, and the test thread checks the total after joining them.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 200; ++i) {
        ITestValue* v = nullptr;
        // The order matters: Value is called only if the creation succeeded, as v is null
        // otherwise.
        if (CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                             reinterpret_cast<void**>(&v)) != S_OK ||
            v->Value() != 42) {
          ++failures;
        }
        if (v) v->Release();
        // Each worker asks for unloading 20 times in its 200 rounds, while the others may be
        // between creating and releasing an object.
        if (i % 10 == 0) CoFreeUnusedLibraries();
      }
      CoUninitialize();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The workers have released all their objects, yet none of their calls may have unloaded the
  // library. The test thread is still initialised, so their CoUninitialize calls do not end COM
  // for the process either.
  EXPECT_TRUE(ServerLoaded());
  CoFreeUnusedLibraries();  // this thread is single-threaded: at once
  EXPECT_FALSE(ServerLoaded());
}

}  // namespace
