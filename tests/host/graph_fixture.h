// Shared pieces of the graph tests: COM on the test thread, a temporary
// registry, a graph with its control interfaces, and pin lookup.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "orvgraph.h"
#include "testfilters.h"

// A registry file of the test's own, removed afterwards.
class TempRegistry {
 public:
  TempRegistry() {
    char tmpl[] = "/tmp/orvgraph-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    m_dir = dir ? dir : "/tmp";
    m_file = m_dir + "/registry";
    const char* old = getenv("ORVANE_REGISTRY");
    m_hadOld = old != nullptr;
    if (old) m_old = old;
    setenv("ORVANE_REGISTRY", m_file.c_str(), 1);
  }
  ~TempRegistry() {
    if (m_hadOld)
      setenv("ORVANE_REGISTRY", m_old.c_str(), 1);
    else
      unsetenv("ORVANE_REGISTRY");
    std::string cmd = "rm -rf '" + m_dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  const std::string& File() const { return m_file; }
  const std::string& Dir() const { return m_dir; }

 private:
  std::string m_dir, m_file, m_old;
  bool m_hadOld = false;
};

template <class T>
void SafeRelease(T** p) {
  if (*p) (*p)->Release();
  *p = nullptr;
}

// The first pin of the filter that points the given way, with a reference.
inline IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION dir) {
  IEnumPins* e = nullptr;
  if (FAILED(filter->EnumPins(&e))) return nullptr;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (e->Next(1, &pin, &got) == S_OK) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    if (d == dir) break;
    pin->Release();
    pin = nullptr;
  }
  e->Release();
  return pin;
}

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(S_OK, OrvGraphRegisterClasses());
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&m_graph)));
    ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)));
    ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_events)));
  }
  void TearDown() override {
    if (m_control) m_control->Stop();
    SafeRelease(&m_events);
    SafeRelease(&m_control);
    SafeRelease(&m_graph);
    CoUninitialize();
  }

  // Adds a filter (the graph takes its own reference).
  template <class F>
  F* Add(F* filter, const char16_t* name) {
    EXPECT_TRUE(SUCCEEDED(m_graph->AddFilter(filter, name)));
    return filter;
  }

  HRESULT ConnectFilters(IBaseFilter* up, IBaseFilter* down, bool direct = false) {
    IPin* out = FindPin(up, PINDIR_OUTPUT);
    IPin* in = FindPin(down, PINDIR_INPUT);
    HRESULT hr = E_FAIL;
    if (out && in) hr = direct ? m_graph->ConnectDirect(out, in, nullptr) : m_graph->Connect(out, in);
    if (out) out->Release();
    if (in) in->Release();
    return hr;
  }

  IGraphBuilder* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaEventEx* m_events = nullptr;
};

// A filter made with new and one reference of the test's, released at scope end.
template <class F>
class Ref {
 public:
  Ref() {
    HRESULT hr = S_OK;
    m_p = new F(&hr);
    m_p->AddRef();
    EXPECT_EQ(S_OK, hr);
  }
  ~Ref() { m_p->Release(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  F* operator->() const { return m_p; }
  F* get() const { return m_p; }
  operator IBaseFilter*() const { return m_p; }

 private:
  F* m_p;
};
