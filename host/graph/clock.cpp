// The system reference clock: the kit's reference clock as it is, on the
// performance counter, with its advise schedule and thread.
#include <new>

#include "streams.h"
#include "util.h"

namespace orv::graph {
namespace {

class CSystemClock final : public CBaseReferenceClock {
 public:
  explicit CSystemClock(HRESULT* phr) : CBaseReferenceClock(NAME("System clock"), NULL, phr) {}
};

}  // namespace

HRESULT CreateSystemClock(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = S_OK;
  CSystemClock* clock = new (std::nothrow) CSystemClock(&hr);
  if (!clock) return E_OUTOFMEMORY;
  clock->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = clock->NonDelegatingQueryInterface(riid, ppv);
  clock->NonDelegatingRelease();
  return hr;
}

}  // namespace orv::graph
