// What the frame examples share: steps that say what failed, the graph with
// its control and event interfaces, pins connected by name, and filters
// created by class identifier. Each example names itself in kProgram.
#pragma once

#include <stdio.h>

#include <orvane/frames.h>

#include <initializer_list>

extern const char kProgram[];

// True when hr succeeded; otherwise says which step failed.
inline bool Check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return true;
  fprintf(stderr, "%s: %s failed (0x%08X)\n", kProgram, what, unsigned(hr));
  return false;
}

// Releases each interface that is there.
inline void ReleaseAll(std::initializer_list<IUnknown*> interfaces) {
  for (IUnknown* p : interfaces)
    if (p) p->Release();
}

inline HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** filter) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

// The graph manager with the interfaces that run it and report its events;
// stopped and released when it goes.
struct Graph {
  IGraphBuilder* builder = nullptr;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;

  bool Create() {
    return Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&builder)),
                 "creating the graph") &&
           Check(builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), "IMediaControl") &&
           Check(builder->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events)), "IMediaEventEx");
  }
  // Connects the pin named out of up to the pin named in of down.
  HRESULT Connect(IBaseFilter* up, LPCWSTR out, IBaseFilter* down, LPCWSTR in) {
    IPin *from = nullptr, *to = nullptr;
    HRESULT hr = up->FindPin(out, &from);
    if (SUCCEEDED(hr)) hr = down->FindPin(in, &to);
    if (SUCCEEDED(hr)) hr = builder->Connect(from, to);
    ReleaseAll({from, to});
    return hr;
  }
  ~Graph() {
    if (control) control->Stop();
    ReleaseAll({events, control, builder});
  }
};
