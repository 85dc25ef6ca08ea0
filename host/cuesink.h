// A sink for the script stream source: one input pin "In" taking the script
// media type, bringing no allocator of its own; each sample's command, a type
// and a parameter as two zero-terminated UTF-16LE strings, goes to a callback
// on the streaming thread. Never registered; created with new (one reference).
#pragma once

#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "orvwin.h"
#include "orvane/scriptstream.h"

// {0C1D00C2-7A31-4B8E-9A10-0011223344C2}
DEFINE_GUID(CLSID_OrvCueSink, 0x0C1D00C2, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0xC2);

namespace orvhost {

// Turns each script sample it receives into one callback, with filter, input pin and sample
// receiver in a single COM object. ReceiveConnection stores the peer pin and a copy of the media
// type, and NotifyAllocator supplies the source's allocator, which Pause commits and Stop
// decommits. Receive refuses samples while the state is stopped; otherwise it decodes the two
// strings and calls back without holding m_lock. State and sample count are atomic, so the
// streaming thread needs no lock for them. CEnum hands out the pin and keeps the sink alive
// meanwhile.
class CCueSink : public IBaseFilter, public IPin, public IMemInputPin {
 public:
  // Called on the streaming thread for each sample, with its start time (0
  // when it has none) and its command's type and parameter (empty for a
  // sample without a command).
  using Callback = std::function<void(REFERENCE_TIME start, const std::u16string& type,
                                      const std::u16string& param)>;
  // m_mt has no initialiser of its own; zeroing it lets the destructor pass its format pointer to
  // CoTaskMemFree even if no connection was ever made.
  explicit CCueSink(Callback callback) : m_callback(std::move(callback)) { memset(&m_mt, 0, sizeof m_mt); }

  LONGLONG Samples() const { return m_samples.load(); }
  IPin* Pin() { return static_cast<IPin*>(this); }

  // IUnknown (one count for the filter and its pin)
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // COM requires the same IUnknown pointer from each query, so it is taken through IBaseFilter,
    // one of three bases that each bring an IUnknown.
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter)
      *ppv = static_cast<IBaseFilter*>(this);
    else if (riid == IID_IPin)
      *ppv = static_cast<IPin*>(this);
    else if (riid == IID_IMemInputPin)
      *ppv = static_cast<IMemInputPin*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_ref); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = --m_ref;
    if (n == 0) delete this;
    return ULONG(n);
  }

  // IPersist, IMediaFilter
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_OrvCueSink;
    return S_OK;
  }
  STDMETHODIMP Stop() override {
    // The state changes before the lock is taken, so Receive turns new samples away at once.
    // Decommit then makes a source waiting in GetBuffer return with an error instead of blocking
    // its thread.
    m_state = State_Stopped;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_allocator) m_allocator->Decommit();
    return S_OK;
  }
  STDMETHODIMP Pause() override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_state == State_Stopped && m_allocator) m_allocator->Commit();
    m_state = State_Paused;
    return S_OK;
  }
  STDMETHODIMP Run(REFERENCE_TIME) override {
    // Starting from stopped goes through Pause so that the allocator is committed. Pause takes
    // m_lock, which is not recursive, so Run must not hold it here.
    if (m_state == State_Stopped) Pause();
    m_state = State_Running;
    return S_OK;
  }
  STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    *state = m_state;
    return S_OK;
  }
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
    std::lock_guard<std::mutex> hold(m_lock);
    // Taking the new reference first keeps the clock alive when the same one is set again.
    if (clock) clock->AddRef();
    if (m_clock) m_clock->Release();
    m_clock = clock;
    return S_OK;
  }
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
    if (!clock) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *clock = m_clock;
    if (m_clock) m_clock->AddRef();
    return S_OK;
  }

  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** e) override {
    if (!e) return E_POINTER;
    *e = new (std::nothrow) CEnum(this);
    return *e ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    if (std::basic_string<WCHAR>(id) != WSTR("In")) return VFW_E_NOT_FOUND;
    *pin = Pin();
    AddRef();
    return S_OK;
  }
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
    if (!info) return E_POINTER;
    memset(info, 0, sizeof *info);
    // At most MAX_FILTER_NAME - 1 characters are copied, so a zero from the memset above remains
    // as the terminator.
    const std::basic_string<WCHAR> name = m_name.substr(0, MAX_FILTER_NAME - 1);
    std::copy(name.begin(), name.end(), info->achName);
    info->pGraph = m_graph;
    if (m_graph) m_graph->AddRef();
    return S_OK;
  }
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    m_graph = graph;  // not counted: the graph owns the filter
    m_name = name ? name : WSTR("");
    return S_OK;
  }
  STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // IPin
  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override {
    if (!connector || !pmt) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_connected) return VFW_E_ALREADY_CONNECTED;
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    if (pmt->majortype != WMMEDIATYPE_Script) return VFW_E_TYPE_NOT_ACCEPTED;
    // The format block is duplicated because the connector keeps ownership of its own. The copy is
    // built in a local, so a failed allocation leaves the pin unconnected and m_mt unchanged.
    AM_MEDIA_TYPE copy = *pmt;
    copy.pUnk = nullptr;
    copy.pbFormat = nullptr;
    copy.cbFormat = 0;
    if (pmt->cbFormat && pmt->pbFormat) {
      copy.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmt->cbFormat));
      if (!copy.pbFormat) return E_OUTOFMEMORY;
      memcpy(copy.pbFormat, pmt->pbFormat, pmt->cbFormat);
      copy.cbFormat = pmt->cbFormat;
    }
    m_mt = copy;
    m_connected = connector;
    m_connected->AddRef();
    return S_OK;
  }
  STDMETHODIMP Disconnect() override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_connected) return S_FALSE;
    m_connected->Release();
    m_connected = nullptr;
    if (m_allocator) {
      m_allocator->Release();
      m_allocator = nullptr;
    }
    CoTaskMemFree(m_mt.pbFormat);
    memset(&m_mt, 0, sizeof m_mt);
    return S_OK;
  }
  STDMETHODIMP ConnectedTo(IPin** pin) override {
    if (!pin) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *pin = m_connected;
    if (!m_connected) return VFW_E_NOT_CONNECTED;
    m_connected->AddRef();
    return S_OK;
  }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    memset(pmt, 0, sizeof *pmt);
    if (!m_connected) return VFW_E_NOT_CONNECTED;
    *pmt = m_mt;
    // The struct assignment also copied m_mt's format pointer. It is cleared before allocating so
    // that a failure does not leave the caller with memory the pin owns. On success the caller
    // frees its block with CoTaskMemFree.
    pmt->pbFormat = nullptr;
    pmt->cbFormat = 0;
    if (m_mt.cbFormat) {
      pmt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(m_mt.cbFormat));
      if (!pmt->pbFormat) return E_OUTOFMEMORY;
      memcpy(pmt->pbFormat, m_mt.pbFormat, m_mt.cbFormat);
      pmt->cbFormat = m_mt.cbFormat;
    }
    return S_OK;
  }
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
    if (!info) return E_POINTER;
    memset(info, 0, sizeof *info);
    info->pFilter = this;
    AddRef();
    info->dir = PINDIR_INPUT;
    info->achName[0] = u'I';
    info->achName[1] = u'n';
    return S_OK;
  }
  STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override {
    if (!dir) return E_POINTER;
    *dir = PINDIR_INPUT;
    return S_OK;
  }
  STDMETHODIMP QueryId(LPWSTR* id) override {
    if (!id) return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(3 * sizeof(WCHAR)));
    if (!*id) return E_OUTOFMEMORY;
    (*id)[0] = u'I';
    (*id)[1] = u'n';
    (*id)[2] = 0;
    return S_OK;
  }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    // S_FALSE is a success code, so callers must compare with S_OK rather than use SUCCEEDED to
    // learn whether the type fits.
    return pmt->majortype == WMMEDIATYPE_Script ? S_OK : S_FALSE;
  }
  // The connecting pin offers its own types.
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IMemInputPin: the source brings its own allocator.
  STDMETHODIMP GetAllocator(IMemAllocator** alloc) override {
    if (!alloc) return E_POINTER;
    *alloc = nullptr;
    return VFW_E_NO_ALLOCATOR;
  }
  STDMETHODIMP NotifyAllocator(IMemAllocator* alloc, BOOL) override {
    if (!alloc) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    // The new allocator is referenced before the old one is released, as both may be the same
    // object.
    alloc->AddRef();
    if (m_allocator) m_allocator->Release();
    m_allocator = alloc;
    return S_OK;
  }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample* sample) override {
    if (!sample) return E_POINTER;
    if (m_state == State_Stopped) return VFW_E_WRONG_STATE;
    // Counted before decoding, so samples with empty or unreadable data are included.
    m_samples++;
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    std::u16string strings[2];
    if (length > 0 && SUCCEEDED(sample->GetPointer(&data)) && data && length <= sample->GetSize()) {
      // Two zero-terminated UTF-16LE strings: type, then parameter.
      LONG at = 0;
      // For the bytes 41 00 00 00 62 00 00 00, length 8, the first pass takes "A", stops at offset
      // 2 and moves on to 4; the second takes "b" and stops at 6. An unterminated string ends at
      // the last whole unit, and an odd last byte is ignored. If the data ends after the first
      // string, the parameter stays empty.
      for (int s = 0; s < 2; s++) {
        for (; at + 1 < length; at += 2) {
          const char16_t c = char16_t(data[at] | data[at + 1] << 8);
          if (c == 0) break;
          strings[s] += c;
        }
        at += 2;
      }
    }
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    // m_lock is not held here, so the callback may call the sink's locking methods without
    // deadlock. The streaming thread waits for as long as the callback runs.
    if (m_callback) m_callback(start, strings[0], strings[1]);
    return S_OK;
  }
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG n, LONG* done) override {
    if (!samples || !done) return E_POINTER;
    HRESULT hr = S_OK;
    // *done counts accepted samples only: if the second of three is refused, it ends at 1 and that
    // sample's result is returned. With n at 0 the result is S_OK.
    for (*done = 0; *done < n; ++*done) {
      hr = Receive(samples[*done]);
      if (hr != S_OK) break;
    }
    return hr;
  }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

 private:
  virtual ~CCueSink() {
    if (m_connected) m_connected->Release();
    if (m_allocator) m_allocator->Release();
    if (m_clock) m_clock->Release();
    CoTaskMemFree(m_mt.pbFormat);
  }

  // Walks over the single pin: m_pos is 0 before it and 1 after it. The counted reference on the
  // owner is given back in the destructor.
  class CEnum : public IEnumPins {
   public:
    explicit CEnum(CCueSink* owner, ULONG pos = 0) : m_owner(owner), m_pos(pos) { m_owner->AddRef(); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (riid != IID_IUnknown && riid != IID_IEnumPins) {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      *ppv = this;
      AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
      const LONG n = --m_ref;
      if (n == 0) delete this;
      return ULONG(n);
    }
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
      if (!pins) return E_POINTER;
      ULONG got = 0;
      // Next(2) from the start gives one pin and S_FALSE, a further Next(1) gives none and
      // S_FALSE, and Next(0) gives S_OK.
      if (count > 0 && m_pos == 0) {
        pins[0] = m_owner->Pin();
        m_owner->AddRef();
        m_pos = got = 1;
      }
      if (fetched) *fetched = got;
      return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
      // Comparing count with what is left before adding keeps m_pos at 1 or below and avoids ULONG
      // overflow. Skip(5) from the start ends at 1 with S_FALSE.
      const ULONG left = 1 - m_pos;
      m_pos = count >= left ? 1 : m_pos + count;
      return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
      m_pos = 0;
      return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins** e) override {
      if (!e) return E_POINTER;
      *e = new (std::nothrow) CEnum(m_owner, m_pos);
      return *e ? S_OK : E_OUTOFMEMORY;
    }

   private:
    virtual ~CEnum() { m_owner->Release(); }
    CCueSink* m_owner;
    ULONG m_pos;
    std::atomic<LONG> m_ref{1};
  };

  std::atomic<LONG> m_ref{1};
  std::atomic<FILTER_STATE> m_state{State_Stopped};
  std::mutex m_lock;  // connection, allocator and clock
  IPin* m_connected = nullptr;
  IMemAllocator* m_allocator = nullptr;
  IReferenceClock* m_clock = nullptr;
  AM_MEDIA_TYPE m_mt;
  IFilterGraph* m_graph = nullptr;
  std::basic_string<WCHAR> m_name;
  std::atomic<LONGLONG> m_samples{0};
  Callback m_callback;
};

}  // namespace orvhost
