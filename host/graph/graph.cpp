// The filter graph manager: filters and their connections, state changes
// (downstream filters first), the default reference clock and the event
// queue fed by the filters through IMediaEventSink.
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "orvgraph.h"
#include "util.h"

namespace orv::graph {
namespace {

// Run starts the stream this far in the future, so that every filter has
// its start time before the first sample is due.
const REFERENCE_TIME kRunDelay = 10 * 10000;  // 10 ms

// Events waiting for a reader, at most; past this only the kept ones queue.
const size_t kEventLimit = 1024;

// Completion, aborts and errors: a host must see them, however full the queue.
bool AlwaysKept(LONG code) {
  // The list only matters once the queue holds kEventLimit events or more; below that Post queues
  // every code alike. A code left out of it can be lost on a host that reads no events.
  switch (code) {
    case EC_COMPLETE:
    case EC_USERABORT:
    case EC_ERRORABORT:
    case EC_ERRORABORTEX:
    case EC_STREAM_ERROR_STOPPED:
    case EC_STREAM_ERROR_STILLPLAYING:
    case EC_ERROR_STILLPLAYING:
      return true;
    default:
      return false;
  }
}

// Entry has no destructor, so the reference is managed by hand: code that erases or pops an entry
// must pair it with a Release on the filter.
struct Entry {
  IBaseFilter* filter;  // one reference held
  std::u16string name;
};

// A plain copyable record that frees nothing by itself. Whoever takes an event off the queue must
// pass its parameters on or give them to FreeParams exactly once.
struct Event {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

// The filter that owns a pin, with a reference; nullptr when the pin does not say.
IBaseFilter* PinFilter(IPin* pin) {
  PIN_INFO info;
  // Zeroing first means that a pin which succeeds without filling in pFilter yields nullptr rather
  // than a stray pointer. The caller must release a non-null result.
  memset(&info, 0, sizeof info);
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;
}

// Every pin of a filter, each with a reference.
std::vector<IPin*> Pins(IBaseFilter* filter) {
  // An enumeration failure gives an empty list, not an error, so callers treat such a filter as
  // having no pins.
  std::vector<IPin*> pins;
  IEnumPins* e = nullptr;
  if (FAILED(filter->EnumPins(&e)) || !e) return pins;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (e->Next(1, &pin, &got) == S_OK && got == 1) {
    try {
      // Next has already added a reference to the pin. If the vector cannot grow, that reference
      // is given back here and the pins gathered so far are still returned.
      pins.push_back(pin);
    } catch (...) {
      pin->Release();
      break;
    }
  }
  e->Release();
  return pins;
}

// Counterpart of Pins: drops the reference held on each element and empties the vector, so a
// second call does nothing.
void ReleaseAll(std::vector<IPin*>& pins) {
  for (IPin* p : pins) p->Release();
  pins.clear();
}

// The preset value means that a pin whose QueryDirection fails without setting a direction is
// treated as an input.
PIN_DIRECTION Direction(IPin* pin) {
  PIN_DIRECTION d = PINDIR_INPUT;
  pin->QueryDirection(&d);
  return d;
}

// Enumerates a private copy of the filter list with a reference on each filter, so filters added
// to or removed from the graph later neither change the sequence nor leave it with dead pointers.
// The lock guards only the position and the copy, not the graph.
class CEnumFilterList final : public CSingleInterface<IEnumFilters, &IID_IEnumFilters> {
 public:
  explicit CEnumFilterList(const std::vector<IBaseFilter*>& filters, size_t pos = 0)
      : m_filters(filters), m_pos(pos) {
    for (IBaseFilter* f : m_filters) f->AddRef();
  }
  STDMETHODIMP Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
    if (!filters) return E_POINTER;
    // Without a fetched count a caller could not tell how many of several slots were filled, so
    // omitting it is allowed only when at most one filter is asked for.
    if (!fetched && count > 1) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    ULONG n = 0;
    while (n < count && m_pos < m_filters.size()) {
      filters[n] = m_filters[m_pos++];
      filters[n]->AddRef();
      n++;
    }
    if (fetched) *fetched = n;
    // With 3 filters and the position at 1, a request for 5 fills two slots, reports 2 and returns
    // S_FALSE. Each returned pointer carries a reference for the caller to release.
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    std::lock_guard<std::mutex> hold(m_lock);
    // m_pos never passes the size, so the subtraction cannot wrap, while adding a huge count to
    // the position could. With 3 filters at position 1, Skip(5) finds 2 < 5 and parks at 3.
    if (m_filters.size() - m_pos < count) {
      m_pos = m_filters.size();
      return S_FALSE;
    }
    m_pos += count;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_pos = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumFilters** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    CEnumFilterList* e = nullptr;
    try {
      // The clone starts at the current position and takes its own references, after which the two
      // enumerators move independently.
      e = new CEnumFilterList(m_filters, m_pos);
    } catch (...) {
      *ppEnum = nullptr;
      return E_OUTOFMEMORY;
    }
    e->AddRef();
    *ppEnum = e;
    return S_OK;
  }

 private:
  ~CEnumFilterList() {
    for (IBaseFilter* f : m_filters) f->Release();
  }
  std::mutex m_lock;
  std::vector<IBaseFilter*> m_filters;
  size_t m_pos;
};

// Two locks split the work: m_lock covers filters, connections and state changes, m_eventLock
// covers the queue and completion counting. Notify takes only the second, so a filter thread can
// report an event while a host thread holds m_lock and waits for that filter to stop.
class CFilterGraph final : public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IMediaEventSink,
                           public IMediaFilter {
 public:
  // Manual reset, initially unsignalled: the handle stays signalled while events are queued, and
  // only PopEvent resets it, when the last one leaves.
  CFilterGraph() { m_eventHandle = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

  // ---- IUnknown ----
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Each interface base has its own address inside the object, hence the explicit casts.
    // IUnknown must come from the same base every time, because COM callers compare that pointer
    // to decide whether two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder)
      *ppv = static_cast<IGraphBuilder*>(this);
    else if (riid == IID_IMediaControl || riid == IID_IDispatch)
      *ppv = static_cast<IMediaControl*>(this);
    else if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
      *ppv = static_cast<IMediaEventEx*>(this);
    else if (riid == IID_IMediaEventSink)
      *ppv = static_cast<IMediaEventSink*>(this);
    else if (riid == IID_IMediaFilter || riid == IID_IPersist)
      *ppv = static_cast<IMediaFilter*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is copied before the delete, since no member may be read afterwards.
    ULONG n = --m_cRef;
    if (n == 0) delete this;
    return n;
  }

  // ---- IFilterGraph ----
  STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    if (!filter) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    try {
      for (const Entry& e : m_filters)
        if (e.filter == filter) return VFW_E_DUPLICATE_NAME;
      HRESULT result = S_OK;
      std::u16string unique = name ? std::u16string(name) : std::u16string();
      if (unique.empty() || Find(unique)) {
        // A name of our own: the given one (or "Filter") with a number.
        std::u16string base = unique.empty() ? u"Filter" : unique;
        if (!unique.empty()) result = VFW_S_DUPLICATE_NAME;
        // If "Video" is taken the search tries "Video 0001", then "Video 0002", until one is free,
        // and the result is VFW_S_DUPLICATE_NAME. A null or empty name starts at "Filter 0001" and
        // keeps S_OK, as no requested name was changed.
        for (int i = 1;; i++) {
          char digits[16];
          snprintf(digits, sizeof digits, " %04d", i);
          std::u16string candidate = base;
          for (const char* p = digits; *p; p++) candidate += char16_t(*p);
          if (!Find(candidate)) {
            unique = candidate;
            break;
          }
        }
      }
      // Leaves room for the terminator within MAX_FILTER_NAME characters.
      if (unique.size() >= MAX_FILTER_NAME) unique.resize(MAX_FILTER_NAME - 1);
      // The entry goes in before the reference is taken, so a failed allocation leaves no
      // reference behind. It also precedes JoinFilterGraph, so a filter that calls back on this
      // thread finds itself listed.
      m_filters.push_back(Entry{filter, unique});
      filter->AddRef();
      HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph*>(this), unique.c_str());
      if (FAILED(hr)) {
        m_filters.pop_back();
        filter->Release();
        return hr;
      }
      // A late arrival gets the clock already in use. With no clock yet, PrepareToStart or
      // SetSyncSource hands one to every filter in the list.
      if (m_clock) filter->SetSyncSource(m_clock);
      return result;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  STDMETHODIMP RemoveFilter(IBaseFilter* filter) override {
    if (!filter) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (size_t i = 0; i < m_filters.size(); i++) {
      if (m_filters[i].filter != filter) continue;
      // The filter is stopped before its pins are disconnected, and it leaves the graph before the
      // reference goes. The Release comes last because it may destroy the filter.
      if (m_state != State_Stopped) filter->Stop();
      DisconnectAll(filter);
      filter->SetSyncSource(nullptr);
      filter->JoinFilterGraph(nullptr, nullptr);
      m_filters.erase(m_filters.begin() + long(i));
      filter->Release();
      return S_OK;
    }
    return VFW_E_NOT_FOUND;
  }

  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    try {
      // The raw pointers in this list stay valid because m_lock is held until the enumerator has
      // added its own references.
      std::vector<IBaseFilter*> list;
      for (const Entry& e : m_filters) list.push_back(e.filter);
      CEnumFilterList* e = new CEnumFilterList(list);
      e->AddRef();
      *ppEnum = e;
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** ppFilter) override {
    if (!name || !ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const Entry* e = Find(name);
    if (!e) return VFW_E_NOT_FOUND;
    *ppFilter = e->filter;
    e->filter->AddRef();
    return S_OK;
  }

  STDMETHODIMP ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) override {
    if (!out || !in) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    HRESULT hr = CheckPins(out, in);
    if (FAILED(hr)) return hr;
    // A null media type leaves the choice to the two pins; the output pin drives the negotiation.
    return out->Connect(in, pmt);
  }

  STDMETHODIMP Reconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // A reconnection that asks for another: give up rather than loop.
    if (m_reconnectDepth >= 2) return VFW_E_CANNOT_CONNECT;
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
    // The caller may pass either end of the connection. If pin is the input, peer becomes out and
    // pin stays in, so Connect is always called on the output side.
    IPin* out = Direction(pin) == PINDIR_OUTPUT ? pin : peer;
    IPin* in = out == pin ? peer : pin;
    // The type the pin's filter has on its other connections comes first.
    AM_MEDIA_TYPE* wanted = nullptr;
    AM_MEDIA_TYPE other;
    memset(&other, 0, sizeof other);
    IBaseFilter* owner = PinFilter(pin);
    if (owner) {
      std::vector<IPin*> pins = Pins(owner);
      for (IPin* p : pins) {
        // The first other connected pin that reports its media type settles the choice; later pins
        // are skipped once wanted is set. The pin being reconnected is excluded because its own
        // type is the one up for change.
        if (p == pin || wanted) continue;
        IPin* c = nullptr;
        if (SUCCEEDED(p->ConnectedTo(&c)) && c) {
          if (SUCCEEDED(p->ConnectionMediaType(&other))) wanted = &other;
          c->Release();
        }
      }
      ReleaseAll(pins);
      owner->Release();
    }
    // The counter is raised around the whole exchange, because Connect may make a filter call
    // Reconnect again on this thread. One nested call, at depth 1, is accepted; the next, at depth
    // 2, is refused.
    m_reconnectDepth++;
    out->Disconnect();
    in->Disconnect();
    // E_FAIL merely stands for "no type to try" and leads into the next line. There a null type
    // lets the pins negotiate freely, which also serves as the fallback when the wanted type is
    // rejected.
    HRESULT hr = wanted ? out->Connect(in, wanted) : E_FAIL;
    if (FAILED(hr)) hr = out->Connect(in, nullptr);
    m_reconnectDepth--;
    // ConnectionMediaType gave us a format block and perhaps an object reference; they are
    // released only after both connection attempts are done with them.
    if (wanted) FreeType(other);
    peer->Release();
    return hr;
  }

  STDMETHODIMP Disconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return pin->Disconnect();
  }

  STDMETHODIMP SetDefaultSyncSource() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    IReferenceClock* clock = nullptr;
    HRESULT hr = CreateSystemClock(IID_IReferenceClock, reinterpret_cast<void**>(&clock));
    if (FAILED(hr)) return hr;
    hr = SetSyncSource(clock);
    // SetSyncSource holds its own reference on success and none on failure, so the one from
    // creation is dropped in both cases.
    clock->Release();
    return hr;
  }

  // ---- IGraphBuilder ----
  STDMETHODIMP Connect(IPin* out, IPin* in) override {
    if (!out || !in) return E_POINTER;
    HRESULT hr = ConnectDirect(out, in, nullptr);
    if (SUCCEEDED(hr)) return hr;
    // Only direct connections are made: what fails in the negotiation is
    // reported as no connection; misuse keeps its own code.
    switch (hr) {
      case E_POINTER:
      case VFW_E_ALREADY_CONNECTED:
      case VFW_E_NOT_STOPPED:
      case VFW_E_NOT_IN_GRAPH:
      case VFW_E_INVALID_DIRECTION:
        return hr;
      default:
        return VFW_E_CANNOT_CONNECT;
    }
  }
  STDMETHODIMP Render(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** ppFilter) override {
    if (ppFilter) *ppFilter = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
  STDMETHODIMP Abort() override { return S_OK; }
  STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

  // ---- IDispatch (no type information) ----
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // ---- IMediaControl / IMediaFilter ----
  STDMETHODIMP Run() override { return RunAt(-1); }
  STDMETHODIMP Run(REFERENCE_TIME tStart) override { return RunAt(tStart); }

  STDMETHODIMP Pause() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state == State_Paused) return S_OK;
    if (m_state == State_Stopped) {
      HRESULT hr = PrepareToStart();
      if (FAILED(hr)) return hr;
    } else if (m_clock) {
      // Pausing from the running state records the clock time, which RunAt needs to continue the
      // stream without a jump. Coming from the stopped state there is no stream position to keep.
      m_clock->GetTime(&m_pausedAt);
    }
    std::vector<IBaseFilter*> order = DownstreamFirst();
    HRESULT result = S_OK;
    // Every filter is asked to pause even after one has failed, and the first failure is the code
    // returned. The whole graph is then stopped, so it is never left half paused.
    for (IBaseFilter* f : order) {
      HRESULT hr = f->Pause();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    if (FAILED(result)) {
      StopAll(order);
      return result;
    }
    SetGraphState(State_Paused);
    return S_OK;
  }

  STDMETHODIMP Stop() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::vector<IBaseFilter*> order = DownstreamFirst();
    HRESULT hr = StopAll(order);
    return hr;
  }

  STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override {
    if (!pfs) return E_POINTER;
    FILTER_STATE fs;
    // A LONG of -1 becomes INFINITE through the cast, so both overloads share one meaning for an
    // endless wait.
    HRESULT hr = GetState(DWORD(msTimeout), &fs);
    *pfs = OAFilterState(fs);
    return hr;
  }

  STDMETHODIMP GetState(DWORD msTimeout, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    *state = m_state;
    // One deadline covers all filters, not one timeout each. With 100 ms allowed, a first filter
    // that takes 60 ms leaves 40 ms for the next; once the time is used up the rest are polled
    // with 0.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout);
    HRESULT result = S_OK;
    for (const Entry& e : m_filters) {
      DWORD left = 0;
      if (msTimeout == INFINITE) {
        left = INFINITE;
      } else {
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        left = ms > 0 ? DWORD(ms) : 0;
      }
      FILTER_STATE fs;
      HRESULT hr = e.filter->GetState(left, &fs);
      if (FAILED(hr)) return hr;
      // A filter still in transition ends the query at once, as the graph as a whole is then in
      // transition. VFW_S_CANT_CUE is only remembered, because a later filter may still be
      // intermediate or fail.
      if (hr == VFW_S_STATE_INTERMEDIATE) return hr;
      if (hr == VFW_S_CANT_CUE) result = hr;
    }
    return result;
  }

  STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP AddSourceFilter(BSTR, IDispatch** ppUnk) override {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP get_FilterCollection(IDispatch** ppUnk) override {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP get_RegFilterCollection(IDispatch** ppUnk) override {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP StopWhenReady() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
    return Stop();
  }

  // ---- IMediaFilter ----
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
  }
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The clock cannot change under filters that are already timing samples against it, so the
    // graph must be stopped first.
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    // The new clock is referenced before the old one is released, so that passing the current
    // clock again cannot destroy it in between.
    if (clock) clock->AddRef();
    if (m_clock) m_clock->Release();
    m_clock = clock;
    // Set even for a null clock: the host has made its choice, and PrepareToStart must not replace
    // it with the default.
    m_clockChosen = true;
    for (const Entry& e : m_filters) e.filter->SetSyncSource(clock);
    PostClockChanged();
    return S_OK;
  }
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
    if (!clock) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    *clock = m_clock;
    // The caller receives a reference of its own, or a null pointer with S_OK when the graph has
    // no clock.
    if (m_clock) m_clock->AddRef();
    return S_OK;
  }

  // ---- IMediaEvent(Ex) ----
  STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override {
    if (!hEvent) return E_POINTER;
    *hEvent = OAEVENT(m_eventHandle);
    return S_OK;
  }

  STDMETHODIMP GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override {
    if (!code || !param1 || !param2) return E_POINTER;
    *code = 0;
    *param1 = *param2 = 0;
    std::unique_lock<std::mutex> hold(m_eventLock);
    // A timeout gives E_ABORT with the outputs already zeroed. On success the parameters become
    // the caller's, to be freed through FreeEventParams.
    if (!WaitForEvent(hold, msTimeout)) return E_ABORT;
    Event e = m_events.front();
    PopEvent();
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
  }

  STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override {
    if (!pEvCode) return E_POINTER;
    *pEvCode = 0;
    // Reads the atomic copy of the state rather than taking m_lock, so a thread waiting here does
    // not keep others from pausing or stopping the graph.
    if (m_stateNow.load() != State_Running) return VFW_E_WRONG_STATE;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout);
    std::unique_lock<std::mutex> hold(m_eventLock);
    for (;;) {
      // The remaining time is worked out again on each pass, so a stream of unrelated events
      // cannot extend the wait beyond the deadline.
      LONG left = msTimeout;
      if (msTimeout != LONG(INFINITE)) {
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        left = ms > 0 ? LONG(ms) : 0;
      }
      if (!WaitForEvent(hold, left)) return E_ABORT;
      Event e = m_events.front();
      PopEvent();
      // Every other event is discarded while waiting.
      if (e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT) {
        *pEvCode = e.code;
        return S_OK;
      }
      FreeParams(e.code, e.param1, e.param2);
    }
  }

  STDMETHODIMP CancelDefaultHandling(LONG code) override {
    std::lock_guard<std::mutex> hold(m_eventLock);
    if (code != EC_COMPLETE) return S_FALSE;
    // From now on each EC_COMPLETE from a filter is queued as it comes, instead of being counted
    // into a single one for the graph.
    m_defaultComplete = false;
    return S_OK;
  }
  STDMETHODIMP RestoreDefaultHandling(LONG code) override {
    std::lock_guard<std::mutex> hold(m_eventLock);
    if (code != EC_COMPLETE) return S_FALSE;
    m_defaultComplete = true;
    return S_OK;
  }
  STDMETHODIMP FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override {
    FreeParams(code, param1, param2);
    return S_OK;
  }
  // No windows natively: the notification window is remembered, never posted to.
  STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG, LONG_PTR) override {
    std::lock_guard<std::mutex> hold(m_eventLock);
    m_notifyWindow = hwnd;
    return S_OK;
  }
  STDMETHODIMP SetNotifyFlags(LONG flags) override {
    if (flags & ~LONG(AM_MEDIAEVENT_NONOTIFY)) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_eventLock);
    m_notifyFlags = flags;
    if (flags & AM_MEDIAEVENT_NONOTIFY) {
      // Turning notification off also empties the queue, and the last PopEvent resets the handle,
      // so a host waiting on it is not woken for events that are gone.
      while (!m_events.empty()) {
        FreeParams(m_events.front().code, m_events.front().param1, m_events.front().param2);
        PopEvent();
      }
    }
    return S_OK;
  }
  STDMETHODIMP GetNotifyFlags(LONG* flags) override {
    if (!flags) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_eventLock);
    *flags = m_notifyFlags;
    return S_OK;
  }

  // ---- IMediaEventSink: called by filters on any thread ----
  STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
    std::lock_guard<std::mutex> hold(m_eventLock);
    try {
      if (code == EC_COMPLETE && m_defaultComplete) {
        // A stop has ended the stream: completion no longer counts.
        if (m_stateNow.load() == State_Stopped) return S_OK;
        // The pointer is only compared with the known renderers and never dereferenced. A
        // completion that matches none, such as one with a null sender, is counted as anonymous.
        IBaseFilter* from = reinterpret_cast<IBaseFilter*>(param2);
        bool known = false;
        for (IBaseFilter* r : m_renderers)
          if (r == from) known = true;
        if (known)
          m_completed.insert(from);
        else
          m_anonymousCompletions++;
        // The first failing status is kept and becomes param1 of the graph's single EC_COMPLETE;
        // later failures do not replace it.
        if (FAILED(HRESULT(param1)) && SUCCEEDED(m_completionStatus)) m_completionStatus = HRESULT(param1);
        // With two renderers the first completion gives 1 < 2 and is held back, and the second
        // posts the event. The set ignores a renderer that reports twice. Without renderers the
        // first completion is enough, since 1 < 0 is false.
        if (m_completionPosted || m_completed.size() + m_anonymousCompletions < m_renderers.size())
          return S_OK;
        m_completionPosted = true;
        Post(Event{EC_COMPLETE, LONG_PTR(m_completionStatus), 0});
        return S_OK;
      }
      Post(Event{code, param1, param2});
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  ~CFilterGraph() {
    {
      // The inner block gives m_lock up before the members, the mutex among them, are destroyed.
      std::lock_guard<std::recursive_mutex> hold(m_lock);
      std::vector<IBaseFilter*> order = DownstreamFirst();
      StopAll(order);
      // Connections hold references between filters: break them all first.
      for (const Entry& e : m_filters) DisconnectAll(e.filter);
      for (const Entry& e : m_filters) {
        // The filter drops its clock and its link to the graph before the graph's reference goes,
        // so a filter the host still holds does not point to a destroyed graph.
        e.filter->SetSyncSource(nullptr);
        e.filter->JoinFilterGraph(nullptr, nullptr);
        e.filter->Release();
      }
      m_filters.clear();
      if (m_clock) m_clock->Release();
      m_clock = nullptr;
    }
    while (!m_events.empty()) {
      FreeParams(m_events.front().code, m_events.front().param1, m_events.front().param2);
      m_events.pop_front();
    }
    if (m_eventHandle) CloseHandle(m_eventHandle);
  }

  const Entry* Find(const std::u16string& name) const {
    for (const Entry& e : m_filters)
      if (e.name == name) return &e;
    return nullptr;
  }

  bool InGraph(IBaseFilter* f) const {
    for (const Entry& e : m_filters)
      if (e.filter == f) return true;
    return false;
  }

  // Both pins belong to filters of this graph and point the right way.
  HRESULT CheckPins(IPin* out, IPin* in) {
    IBaseFilter* fo = PinFilter(out);
    IBaseFilter* fi = PinFilter(in);
    bool ok = fo && fi && InGraph(fo) && InGraph(fi);
    if (fo) fo->Release();
    if (fi) fi->Release();
    // The checks run in a fixed order: membership, direction, then state. Connect passes these
    // three codes through unchanged.
    if (!ok) return VFW_E_NOT_IN_GRAPH;
    if (Direction(out) != PINDIR_OUTPUT || Direction(in) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    return S_OK;
  }

  void DisconnectAll(IBaseFilter* filter) {
    std::vector<IPin*> pins = Pins(filter);
    for (IPin* p : pins) {
      IPin* peer = nullptr;
      if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
        // Both ends are told, since each pin keeps its own record of the connection. The peer
        // reference taken by ConnectedTo keeps it alive until both calls are done.
        peer->Disconnect();
        p->Disconnect();
        peer->Release();
      }
    }
    ReleaseAll(pins);
  }

  // The filters ordered so that each comes before every filter upstream of it.
  std::vector<IBaseFilter*> DownstreamFirst() {
    // The result holds plain pointers without references; they are valid only while m_lock is held
    // and the filters stay in m_filters.
    std::vector<IBaseFilter*> order;
    std::set<IBaseFilter*> visited;
    for (const Entry& e : m_filters) Visit(e.filter, &visited, &order);
    return order;
  }

  void Visit(IBaseFilter* f, std::set<IBaseFilter*>* visited, std::vector<IBaseFilter*>* order) {
    // Marking the filter before following its outputs makes each one appear once, even when two
    // branches meet in it, and ends the recursion if the connections form a loop.
    if (!visited->insert(f).second) return;
    std::vector<IPin*> pins = Pins(f);
    for (IPin* p : pins) {
      if (Direction(p) != PINDIR_OUTPUT) continue;
      IPin* peer = nullptr;
      if (FAILED(p->ConnectedTo(&peer)) || !peer) continue;
      IBaseFilter* down = PinFilter(peer);
      peer->Release();
      if (!down) continue;
      // Only filters of this graph, by the pointer the graph holds.
      IBaseFilter* member = nullptr;
      for (const Entry& e : m_filters)
        if (SameObject(e.filter, down)) member = e.filter;
      down->Release();
      if (member) Visit(member, visited, order);
    }
    ReleaseAll(pins);
    // Appended only after everything downstream of it. For source, transform and renderer in a row
    // the order is renderer, transform, source, whichever was added to the graph first.
    order->push_back(f);
  }

  // Two interface pointers of one object may differ, so when the direct comparison fails their
  // IUnknown pointers are compared, which COM guarantees to be the same for one object.
  static bool SameObject(IUnknown* a, IUnknown* b) {
    if (a == b) return true;
    IUnknown* ua = nullptr;
    IUnknown* ub = nullptr;
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
    bool same = ua && ua == ub;
    if (ua) ua->Release();
    if (ub) ub->Release();
    return same;
  }

  // A filter renders when it says so through IAMFilterMiscFlags; one without
  // that interface when it has connected inputs and no output pins.
  bool IsRenderer(IBaseFilter* f) {
    IAMFilterMiscFlags* flags = nullptr;
    if (SUCCEEDED(f->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags))) && flags) {
      // A filter that has the interface is judged by its flag alone; its pins are not looked at,
      // even if the flag is clear.
      ULONG misc = flags->GetMiscFlags();
      flags->Release();
      return (misc & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
    }
    std::vector<IPin*> pins = Pins(f);
    bool outputs = false, connectedInput = false;
    for (IPin* p : pins) {
      if (Direction(p) == PINDIR_OUTPUT) {
        outputs = true;
        continue;
      }
      IPin* peer = nullptr;
      if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
        connectedInput = true;
        peer->Release();
      }
    }
    ReleaseAll(pins);
    return connectedInput && !outputs;
  }

  // Leaving the stopped state: the default clock, the renderers to wait for.
  HRESULT PrepareToStart() {
    if (!m_clockChosen) {
      IReferenceClock* clock = nullptr;
      HRESULT hr = CreateSystemClock(IID_IReferenceClock, reinterpret_cast<void**>(&clock));
      if (FAILED(hr)) return hr;
      // The reference from creation passes to m_clock, so no AddRef is needed. Nothing is
      // overwritten: while m_clockChosen is false, m_clock is still null.
      m_clock = clock;
      m_clockChosen = true;
      for (const Entry& e : m_filters) e.filter->SetSyncSource(m_clock);
      PostClockChanged();
    }
    std::vector<IBaseFilter*> renderers;
    for (const Entry& e : m_filters)
      if (IsRenderer(e.filter)) renderers.push_back(e.filter);
    // The renderers are collected before the event lock is taken, so no filter is called while it
    // is held. The new list and the cleared counters then appear to Notify as one change.
    std::lock_guard<std::mutex> hold(m_eventLock);
    m_renderers.swap(renderers);
    m_completed.clear();
    m_anonymousCompletions = 0;
    m_completionPosted = false;
    m_completionStatus = S_OK;
    m_hasRun = false;
    return S_OK;
  }

  HRESULT RunAt(REFERENCE_TIME tStart) {
    // The lock is recursive, which the Pause call below depends on: a graph started from the
    // stopped state goes through Pause first, and that also prepares the clock and the renderers.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state == State_Running) return S_OK;
    if (m_state == State_Stopped) {
      HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    if (tStart < 0) {
      REFERENCE_TIME now = 0;
      if (m_clock) m_clock->GetTime(&now);
      if (!m_clock) {
        tStart = 0;
      } else if (m_hasRun) {
        // Resuming: stream time goes on from where the pause held it.
        tStart = m_tStart + (now - m_pausedAt);
      } else {
        tStart = now + kRunDelay;
      }
    }
    m_tStart = tStart;
    std::vector<IBaseFilter*> order = DownstreamFirst();
    HRESULT result = S_OK;
    for (IBaseFilter* f : order) {
      HRESULT hr = f->Run(tStart);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    // One filter that fails to run stops all of them, so a failed Run leaves the graph stopped
    // rather than paused.
    if (FAILED(result)) {
      StopAll(order);
      return result;
    }
    m_hasRun = true;
    SetGraphState(State_Running);
    return S_OK;
  }

  HRESULT StopAll(const std::vector<IBaseFilter*>& order) {
    // The state changes before any filter is stopped, so Notify drops the completions that filters
    // raise on their way down while default handling is on. Every filter is stopped even if an
    // earlier one fails.
    SetGraphState(State_Stopped);
    HRESULT result = S_OK;
    for (IBaseFilter* f : order) {
      HRESULT hr = f->Stop();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    m_hasRun = false;
    return result;
  }

  void SetGraphState(FILTER_STATE s) {
    // m_state and its atomic copy must be written together here; setting one alone would give
    // Notify and WaitForCompletion a different state from the control methods.
    m_state = s;
    m_stateNow.store(s);
  }

  // Every change of the graph's clock, the default one included, is announced.
  void PostClockChanged() {
    std::lock_guard<std::mutex> hold(m_eventLock);
    try {
      Post(Event{EC_CLOCK_CHANGED, 0, 0});
    } catch (const std::bad_alloc&) {
      // The notice is lost; the clock is set.
    }
  }

  // Under the event lock. With no reader, repeated notices (a frame event per
  // frame) are dropped once the queue is full.
  void Post(const Event& e) {
    // Post takes over the parameters in either case: a dropped event is freed here at once, a
    // queued one by its reader or when the queue is cleared.
    if ((m_notifyFlags & AM_MEDIAEVENT_NONOTIFY) || (m_events.size() >= kEventLimit && !AlwaysKept(e.code))) {
      FreeParams(e.code, e.param1, e.param2);
      return;
    }
    m_events.push_back(e);
    SetEvent(m_eventHandle);
    m_eventArrived.notify_all();
  }
  void PopEvent() {
    m_events.pop_front();
    if (m_events.empty()) ResetEvent(m_eventHandle);
  }
  // The caller must hold m_eventLock through hold. The wait releases it, which lets Notify add an
  // event, and takes it back before returning. A timeout of 0 only tests whether something is
  // queued.
  bool WaitForEvent(std::unique_lock<std::mutex>& hold, LONG msTimeout) {
    if (msTimeout == LONG(INFINITE) || msTimeout < 0) {
      m_eventArrived.wait(hold, [this] { return !m_events.empty(); });
      return true;
    }
    return m_eventArrived.wait_for(hold, std::chrono::milliseconds(msTimeout),
                                   [this] { return !m_events.empty(); });
  }

  static void FreeParams(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // Only this code carries memory of its own, two BSTRs, either of which may be null. Parameters
    // of other codes are left alone.
    if (code == EC_OLE_EVENT) {
      SysFreeString(reinterpret_cast<BSTR>(param1));
      SysFreeString(reinterpret_cast<BSTR>(param2));
    }
  }

  // Frees what the media type points to, not the structure itself. Zeroing it afterwards makes a
  // second call harmless.
  static void FreeType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk) mt.pUnk->Release();
    memset(&mt, 0, sizeof mt);
  }

  std::atomic<ULONG> m_cRef{0};

  // Filters, connections and state: host threads, under m_lock.
  std::recursive_mutex m_lock;
  std::vector<Entry> m_filters;
  FILTER_STATE m_state = State_Stopped;
  std::atomic<int> m_stateNow{State_Stopped};  // read by Notify and WaitForCompletion
  IReferenceClock* m_clock = nullptr;
  bool m_clockChosen = false;  // SetSyncSource(NULL) runs the graph without a clock
  // Clock time at which stream time is zero, in 100 ns units; moved forward on each resume by the
  // time spent paused.
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_pausedAt = 0;
  // Tells a resume from a first start in RunAt: set once all filters run, cleared by StopAll and
  // PrepareToStart.
  bool m_hasRun = false;
  int m_reconnectDepth = 0;

  // Events: any thread, under m_eventLock (never taken before m_lock).
  std::mutex m_eventLock;
  std::condition_variable m_eventArrived;
  std::deque<Event> m_events;  // kEventLimit at most, beyond it only AlwaysKept codes
  HANDLE m_eventHandle = nullptr;
  bool m_defaultComplete = true;
  // Pointers without references, good for comparison only. The list is fixed on leaving the
  // stopped state.
  std::vector<IBaseFilter*> m_renderers;
  std::set<IBaseFilter*> m_completed;
  size_t m_anonymousCompletions = 0;
  bool m_completionPosted = false;
  HRESULT m_completionStatus = S_OK;
  LONG m_notifyFlags = 0;
  OAHWND m_notifyWindow = 0;
};

}  // namespace

HRESULT CreateFilterGraph(REFIID riid, void** ppv) {
  CFilterGraph* graph = new (std::nothrow) CFilterGraph();
  if (!graph) return E_OUTOFMEMORY;
  // The count starts at 0, so this temporary reference keeps the graph alive through
  // QueryInterface. If the interface is refused, the Release below destroys it.
  graph->AddRef();
  HRESULT hr = graph->QueryInterface(riid, ppv);
  graph->Release();
  return hr;
}

}  // namespace orv::graph
