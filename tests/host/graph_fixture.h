// Shared pieces of the graph tests: COM on the test thread, a temporary
// registry, a graph with its control interfaces, and pin lookup.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_env.h"
#include "filters.h"

using orv::test::TempRegistry;
// Wide text of the platform's WCHAR.
using WString = std::basic_string<WCHAR>;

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
    ASSERT_EQ(S_OK, orv::test::RegisterGraphClasses());
    NewGraph();
  }
  void TearDown() override {
    ReleaseGraph();
    CoUninitialize();
  }

  // Replaces the graph with a fresh one.
  void NewGraph() {
    ReleaseGraph();
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&m_graph)));
    ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)));
    ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_events)));
  }
  void ReleaseGraph() {
    if (m_control) m_control->Stop();
    SafeRelease(&m_events);
    SafeRelease(&m_control);
    SafeRelease(&m_graph);
  }

  // Adds a filter (the graph takes its own reference).
  template <class F>
  F* Add(F* filter, LPCWSTR name) {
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
