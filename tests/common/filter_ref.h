// A filter made through its class's creation function, with the test's one
// reference on it and on its steering interface. A fixture derives from it
// and names the interface pointer as its tests use it.
#pragma once

#include "orvwin.h"

namespace orv::test {

template <class Filter, class Control>
struct FilterRef {
  Filter* filter = NULL;
  IBaseFilter* base = NULL;
  Control* control = NULL;
  HRESULT created = E_FAIL;  // what the creation function said

  explicit FilterRef(REFIID iid) {
    created = S_OK;
    auto* p = Filter::CreateInstance(NULL, &created);
    if (p == NULL || FAILED(created)) return;
    filter = static_cast<Filter*>(p);
    filter->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&base);
    base->QueryInterface(iid, (void**)&control);
  }
  ~FilterRef() {
    if (control) control->Release();
    if (base) base->Release();
  }
  FilterRef(const FilterRef&) = delete;
  FilterRef& operator=(const FilterRef&) = delete;
};

}  // namespace orv::test
