// Small filters built on the kit for its tests: a paced RGB24 source, a sink
// that records what it receives, an in-place transform and a copying
// transform. Wired pin to pin as a graph would wire them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "streams.h"

// Wide text of the platform's WCHAR.
using WString = std::basic_string<WCHAR>;

// Test identifiers (not registered anywhere but in the tests).
DEFINE_GUID(CLSID_KitTestSource, 0x0C1D0001, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x01);
DEFINE_GUID(CLSID_KitTestSink, 0x0C1D0002, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x02);
DEFINE_GUID(CLSID_KitTestInPlace, 0x0C1D0003, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x03);
DEFINE_GUID(CLSID_KitTestCopy, 0x0C1D0004, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x04);
DEFINE_GUID(CLSID_KitTestFailing, 0x0C1D0005, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x05);

// A 24-bit RGB video type of w x h with a VIDEOINFOHEADER (bit count as given).
inline void MakeRgbType(CMediaType* mt, LONG w, LONG h, WORD bits = 24) {
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(bits == 24 ? &MEDIASUBTYPE_RGB24 : &MEDIASUBTYPE_RGB32);
  mt->SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
  memset(vih, 0, sizeof(*vih));
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = w;
  vih->bmiHeader.biHeight = h;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = bits;
  vih->bmiHeader.biCompression = BI_RGB;
  // Each row is rounded up to a multiple of 4 bytes, as RGB bitmaps require. A width of 5 at 24
  // bits needs 15 bytes and takes 16; 8 x 4 gives rows of 24 and 96 bytes in all.
  vih->bmiHeader.biSizeImage = (DWORD)(((w * bits / 8 + 3) & ~3) * h);
  vih->AvgTimePerFrame = 333333;
  mt->SetSampleSize(vih->bmiHeader.biSizeImage);
}

inline bool IsRgb24(const CMediaType* mt) {
  if (*mt->Type() != MEDIATYPE_Video || *mt->Subtype() != MEDIASUBTYPE_RGB24) return false;
  // The length is tested before HEADER reads into the block, so a type with a missing or short
  // format is turned away rather than read past its end.
  if (mt->FormatLength() < sizeof(VIDEOINFOHEADER)) return false;
  return HEADER(mt->Format())->biBitCount == 24;
}

// ---- Source ----

class CTestSource;

// The base class's worker thread calls FillBuffer in a loop and delivers each sample until the
// result is not S_OK. The counters are atomic because that thread writes them while a test reads
// them; the settings are plain fields and must not change while it runs.
class CTestSourcePin : public CSourceStream {
 public:
  CTestSourcePin(HRESULT* phr, CSource* pFilter, LPCWSTR pName = WSTR("Out"));

  HRESULT GetMediaType(CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  // Optionally hands the allocator downstream as read-only.
  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override {
    if (!m_readOnly) return CSourceStream::DecideAllocator(pPin, ppAlloc);
    // The read-only path does not ask the input pin for its allocator. It creates one and lets
    // DecideBufferSize fill in count and size, starting from an alignment of 1 and no prefix.
    ALLOCATOR_PROPERTIES prop = {0, 0, 1, 0};
    HRESULT hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) hr = DecideBufferSize(*ppAlloc, &prop);
    // TRUE announces that the samples may not be written to, so a transform that modifies data has
    // to work on a copy.
    if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(*ppAlloc, TRUE);
    // On failure the reference is dropped and the pointer cleared, so the caller is not left
    // holding an allocator that was not agreed on.
    if (FAILED(hr) && *ppAlloc) {
      (*ppAlloc)->Release();
      *ppAlloc = NULL;
    }
    return hr;
  }
  HRESULT OnThreadCreate() override {
    m_threadsCreated++;
    return S_OK;
  }
  HRESULT OnThreadDestroy() override {
    m_threadsDestroyed++;
    return S_OK;
  }
  // Fails with m_activeResult, before the pin's own activation or after it
  // (allocator committed, worker started).
  HRESULT Active() override {
    if (FAILED(m_activeResult) && !m_failAfterStart) return m_activeResult;
    HRESULT hr = CSourceStream::Active();
    // The pin's own failure takes precedence over m_activeResult. When the injected failure is
    // returned here, nothing has been undone: winding down the worker and the allocator is left to
    // whoever handles the error.
    if (SUCCEEDED(hr) && FAILED(m_activeResult)) return m_activeResult;
    return hr;
  }

  // Settings, made before connecting.
  WORD m_bits = 24;
  LONG m_buffers = 3;
  // Makes DecideBufferSize fail, and with it the choice of an allocator.
  bool m_failDecide = false;
  bool m_readOnly = false;
  // With 3, samples 0, 1 and 2 go out and the next call ends the stream; 0 ends it before the
  // first sample, and a negative value sets no limit.
  LONG m_stopAfter = -1;        // S_FALSE after this many samples
  HRESULT m_fillResult = S_OK;  // what FillBuffer returns once m_stopAfter is reached, if not S_FALSE
  DWORD m_pace = 1;             // milliseconds slept per sample
  // Only failure codes have an effect; success codes such as S_FALSE are ignored.
  HRESULT m_activeResult = S_OK;
  bool m_failAfterStart = false;
  // Every m_typeChangeEvery-th sample carries a type, the two of
  // TypeChangeType in turn (0: none).
  LONG m_typeChangeEvery = 0;

  // Both the count of filled samples and the number of the next one. It is not reset when
  // streaming restarts, so numbering, times and the m_stopAfter limit carry on across runs.
  std::atomic<LONG> m_filled{0};
  std::atomic<LONG> m_threadsCreated{0};
  std::atomic<LONG> m_threadsDestroyed{0};
  // What the allocator really granted, which may differ from m_buffers and the size asked for.
  ALLOCATOR_PROPERTIES m_granted = {};
};

class CTestSource : public CSource {
 public:
  CTestSource(LPUNKNOWN pUnk, HRESULT* phr) : CSource(NAME("Test source"), pUnk, CLSID_KitTestSource) {
    m_pin = new (std::nothrow) CTestSourcePin(phr, this);
    if (m_pin == NULL && phr) *phr = E_OUTOFMEMORY;
  }
  // The pin was built with a pointer to this filter, so it is deleted here, before the CSource
  // part is destroyed.
  ~CTestSource() override { delete m_pin; }
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return new (std::nothrow) CTestSource(pUnk, phr);
  }
  CTestSourcePin* m_pin;
};

inline CTestSourcePin::CTestSourcePin(HRESULT* phr, CSource* pFilter, LPCWSTR pName)
    : CSourceStream(NAME("Test source pin"), phr, pFilter, pName) {}

// The types a source's samples carry in turn: RGB24 8 x 4, told apart by
// their frame duration.
inline void TypeChangeType(CMediaType* mt, int which) {
  // Both types describe 96-byte frames, so a change of type in mid-stream still fits the buffers
  // already agreed on. m_bits is not consulted: these are 24-bit types.
  MakeRgbType(mt, 8, 4);
  ((VIDEOINFOHEADER*)mt->Format())->AvgTimePerFrame = which ? 400000 : 333333;
}

inline HRESULT CTestSourcePin::GetMediaType(CMediaType* pmt) {
  MakeRgbType(pmt, 8, 4, m_bits);
  return S_OK;
}

inline HRESULT CTestSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (m_failDecide) return E_FAIL;
  pRequest->cBuffers = m_buffers;
  // The size comes from the connection's type: 96 bytes at 24 bits, 128 at 32.
  pRequest->cbBuffer = (LONG)m_mt.GetSampleSize();
  if (pRequest->cbAlign <= 0) pRequest->cbAlign = 1;
  HRESULT hr = pAlloc->SetProperties(pRequest, &m_granted);
  if (FAILED(hr)) return hr;
  // SetProperties can succeed and still grant less than was asked, so the size is compared as
  // well; a buffer too small for a frame fails the connection.
  return m_granted.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
}

// Every byte of sample n is n (mod 256); times are n to n + 1 in 1/30 s.
inline HRESULT CTestSourcePin::FillBuffer(IMediaSample* pSample) {
  LONG n = m_filled.load();
  // Checked before the sample is touched. S_FALSE is the base class's signal for a normal end of
  // stream, a failure code for an aborted one; an m_fillResult of S_OK therefore stands for
  // S_FALSE.
  if (m_stopAfter >= 0 && n >= m_stopAfter) return m_fillResult == S_OK ? S_FALSE : m_fillResult;
  if (m_pace) Sleep(m_pace);
  BYTE* p = NULL;
  pSample->GetPointer(&p);
  memset(p, (BYTE)n, (size_t)pSample->GetSize());
  pSample->SetActualDataLength(pSample->GetSize());
  // Times are in units of 100 ns: sample 2 runs from 666666 to 999999. The cast comes before the
  // multiplication because a 32-bit product would overflow from sample 6443 on.
  REFERENCE_TIME t0 = (REFERENCE_TIME)n * 333333, t1 = t0 + 333333;
  pSample->SetTime(&t0, &t1);
  pSample->SetSyncPoint(TRUE);
  // With m_typeChangeEvery at 2, samples 0 and 4 get type 0, samples 2 and 6 get type 1, and the
  // odd ones get none. The sample times keep their 333333 spacing either way, so the sink's check
  // still holds.
  if (m_typeChangeEvery > 0 && n % m_typeChangeEvery == 0) {
    CMediaType mt;
    TypeChangeType(&mt, (int)(n / m_typeChangeEvery % 2));
    pSample->SetMediaType(&mt);
  }
  m_filled++;
  return S_OK;
}

// ---- Sink ----

class CTestSink;

class CTestSinkPin : public CBaseInputPin {
 public:
  CTestSinkPin(CTestSink* pFilter, CCritSec* pLock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return IsRgb24(pmt) || (m_acceptRgb32 && *pmt->Subtype() == MEDIASUBTYPE_RGB32) ? S_OK : S_FALSE;
  }
  // Optionally takes no allocator but its own, which forces a copy upstream.
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override {
    // m_pAllocator is this pin's own allocator and stays NULL until one has been requested from
    // the pin. An upstream pin that offers its own is refused and must fall back to this one or
    // fail to connect.
    if (m_ownAllocatorOnly && pAllocator != m_pAllocator) return E_FAIL;
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
  }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  // Only counts: the call is not passed to the base class and no completion event is sent to the
  // graph.
  STDMETHODIMP EndOfStream() override {
    m_eos++;
    return S_OK;
  }

  bool m_acceptRgb32 = false;
  bool m_ownAllocatorOnly = false;
  std::atomic<LONG> m_received{0};
  std::atomic<LONG> m_eos{0};
  std::atomic<LONG> m_badSamples{0};  // samples whose content or times break the source's pattern
  // For comparing addresses with those the transforms record. The buffer may be reused after
  // Receive returns, so it must not be read through this pointer.
  std::atomic<BYTE*> m_lastBuffer{nullptr};
  // -1 means no byte seen yet, which no real byte value can equal.
  std::atomic<LONG> m_lastFirstByte{-1};
  std::atomic<REFERENCE_TIME> m_lastStart{-1};
  // 1 for CTestInPlace, 2 for CTestCopy, 3 for both in a row. Set it before streaming, since the
  // worker reads it without a lock.
  BYTE m_delta = 0;  // what the transforms in between add to every byte
};

class CTestSink : public CBaseFilter {
 public:
  CTestSink(LPUNKNOWN pUnk, HRESULT* phr) : CBaseFilter(NAME("Test sink"), pUnk, &m_lock, CLSID_KitTestSink) {
    m_pin = new (std::nothrow) CTestSinkPin(this, &m_lock, phr);
    if (m_pin == NULL && phr) *phr = E_OUTOFMEMORY;
  }
  // The pin holds pointers to this filter and to m_lock, so it goes first, while both still exist.
  ~CTestSink() override { delete m_pin; }
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return new (std::nothrow) CTestSink(pUnk, phr);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : NULL; }

  CCritSec m_lock;
  CTestSinkPin* m_pin;
};

inline CTestSinkPin::CTestSinkPin(CTestSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(NAME("Test sink pin"), pFilter, pLock, phr, WSTR("In")) {}

inline STDMETHODIMP CTestSinkPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // A sample the base class does not accept with S_OK, for instance during a flush, is neither
  // checked nor counted.
  if (hr != S_OK) return hr;
  BYTE* p = NULL;
  pSample->GetPointer(&p);
  LONG size = pSample->GetActualDataLength();
  REFERENCE_TIME t0 = 0, t1 = 0;
  // GetTime must return exactly S_OK: a sample with a start but no stop time yields a different
  // success code and counts as bad.
  bool ok = p != NULL && size > 0 && pSample->GetTime(&t0, &t1) == S_OK && t1 - t0 == 333333;
  if (ok) {
    // The start time gives back the sample's number. A start of 666666 is sample 2, so with
    // m_delta at 3 each byte must be 5. The cast wraps just as the source and the transforms do:
    // sample 255 with a delta of 2 expects 1.
    BYTE expected = (BYTE)((t0 / 333333) + m_delta);
    for (LONG i = 0; i < size; i++)
      if (p[i] != expected) ok = false;
  }
  if (!ok) m_badSamples++;
  m_lastBuffer = p;
  m_lastFirstByte = p ? p[0] : -1;
  m_lastStart = t0;
  // Counted last, so a test that waits for this number finds the m_last fields already set for
  // that sample.
  m_received++;
  return S_OK;
}

// ---- Transforms ----

class CTestInPlace : public CTransInPlaceFilter {
 public:
  CTestInPlace(LPUNKNOWN pUnk, HRESULT* phr)
      : CTransInPlaceFilter(NAME("Test in-place"), pUnk, CLSID_KitTestInPlace, phr, true) {}
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return new (std::nothrow) CTestInPlace(pUnk, phr);
  }
  HRESULT CheckInputType(const CMediaType* mt) override {
    return IsRgb24(mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample* pSample) override {
    BYTE* p = NULL;
    pSample->GetPointer(&p);
    for (LONG i = 0; i < pSample->GetActualDataLength(); i++) p[i]++;
    // Equal to the sink's m_lastBuffer when the sample was passed on without a copy.
    m_lastBuffer = p;
    m_transformed++;
    return S_OK;
  }
  std::atomic<LONG> m_transformed{0};
  std::atomic<BYTE*> m_lastBuffer{nullptr};
};

// Adds 2 to every byte while copying into the output sample.
class CTestCopy : public CTransformFilter {
 public:
  CTestCopy(LPUNKNOWN pUnk, HRESULT* /*phr*/)
      : CTransformFilter(NAME("Test copy"), pUnk, CLSID_KitTestCopy) {}
  HRESULT CheckInputType(const CMediaType* mt) override {
    return IsRgb24(mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    // Transform copies byte for byte, so input and output types must match in full, format block
    // included.
    return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    // The one type on offer is the input's own, which CheckTransform accepts. It has meaning once
    // the input is connected.
    return pmt->Set(m_pInput->CurrentMediaType());
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override {
    pRequest->cBuffers = 2;
    pRequest->cbBuffer = (LONG)m_pInput->CurrentMediaType().GetSampleSize();
    if (pRequest->cbAlign <= 0) pRequest->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
  }
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override {
    BYTE *src = NULL, *dst = NULL;
    pIn->GetPointer(&src);
    pOut->GetPointer(&dst);
    LONG n = pIn->GetActualDataLength();
    // Tested before any byte is written, so an oversized input cannot run past the output buffer.
    if (n > pOut->GetSize()) return E_FAIL;
    for (LONG i = 0; i < n; i++) dst[i] = (BYTE)(src[i] + 2);
    // Only bytes and length are set here; times and flags are left to the base class.
    pOut->SetActualDataLength(n);
    m_inBuffer = src;
    m_transformed++;
    return S_OK;
  }
  std::atomic<LONG> m_transformed{0};
  std::atomic<BYTE*> m_inBuffer{nullptr};
};

// Wires output to input as a graph would; the filters' state changes go
// downstream first.
inline HRESULT ConnectPins(CBasePin* out, CBasePin* in, const AM_MEDIA_TYPE* pmt = NULL) {
  // With pmt NULL the pins settle on a type themselves.
  return out->Connect(in, pmt);
}

inline void PauseAll(const std::vector<IBaseFilter*>& downstreamFirst) {
  // Sinks change state first, so they are ready when the source's worker starts to push. The
  // results are discarded; a test that checks them must call the filter directly.
  for (IBaseFilter* f : downstreamFirst) f->Pause();
}
inline void RunAll(const std::vector<IBaseFilter*>& downstreamFirst, REFERENCE_TIME t) {
  for (IBaseFilter* f : downstreamFirst) f->Run(t);
}
inline void StopAll(const std::vector<IBaseFilter*>& downstreamFirst) {
  // Downstream first here too, so a source blocked on a delivery or a buffer can be released
  // before its own worker is stopped.
  for (IBaseFilter* f : downstreamFirst) f->Stop();
}

// A kit object made with one reference of the caller's, and its release.
template <class T>
T* Make() {
  HRESULT hr = S_OK;
  T* p = new T(NULL, &hr);
  // The expectation does not end the test, so the object is returned even when its constructor
  // reported an error.
  EXPECT_EQ(hr, S_OK);
  // Objects start with a count of zero; this takes the caller's reference, which Drop gives back.
  p->NonDelegatingAddRef();
  return p;
}

template <class T>
void Drop(T*& p) {
  // Taking the pointer by reference lets it be cleared, so a second Drop does nothing. The object
  // outlives the call if others still hold references.
  if (p) p->NonDelegatingRelease();
  p = NULL;
}

class CTestClock : public CBaseReferenceClock {
 public:
  explicit CTestClock(HRESULT* phr) : CBaseReferenceClock(NAME("test clock"), NULL, phr) {}
  // The constructor shape that Make needs.
  CTestClock(LPUNKNOWN pUnk, HRESULT* phr) : CBaseReferenceClock(NAME("test clock"), pUnk, phr) {}
};

// A graph stand-in that collects the events filters send.
class CEventGraph : public IFilterGraph, public IMediaEventSink {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // Both bases derive from IUnknown, so the cast has to name one; always using IFilterGraph
    // keeps the identity pointer the same.
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
      *ppv = static_cast<IFilterGraph*>(this);
    } else if (riid == IID_IMediaEventSink) {
      *ppv = static_cast<IMediaEventSink*>(this);
    } else {
      *ppv = NULL;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The counts are constants and releasing does not delete, so whoever creates the graph must keep
  // it alive longer than the filters that use it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
  STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR) override {
    // Filters may send events from their streaming threads while a test reads the list. The second
    // parameter is not kept.
    CAutoLock lock(&m_lock);
    m_events.push_back({code, p1});
    return S_OK;
  }
  std::vector<std::pair<LONG, LONG_PTR>> Events() {
    CAutoLock lock(&m_lock);
    // Returns a copy made under the lock, so the caller can walk it while more events arrive.
    return m_events;
  }
  size_t Count() {
    CAutoLock lock(&m_lock);
    return m_events.size();
  }

 private:
  CCritSec m_lock;
  std::vector<std::pair<LONG, LONG_PTR>> m_events;
};
