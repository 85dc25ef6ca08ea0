// The caption sink: the script stream's samples decoded into commands.
#include "cuesink.h"

#include <new>

#include "orvane/scriptstream.h"

namespace orv::host {

// Decodes script samples into callbacks on top of the DirectShow base classes, which handle
// connection, reference counts and state. The filter creates its one pin, which shares the
// filter's lock and accepts only the script media type. For each accepted sample the pin raises
// the filter's count and passes both strings to its callback.
CCueSink::CCueSink(Callback callback, HRESULT* phr)
    : CBaseFilter(NAME("Cue sink"), nullptr, &m_lock, CLSID_OrvCueSink), m_callback(std::move(callback)) {
  m_pin = new (std::nothrow) CCueSinkPin(this, &m_lock, phr);
  if (!m_pin && phr) *phr = E_OUTOFMEMORY;
}

// The base class forwards a pin's reference counts to its filter, so the pin is deleted directly
// here.
CCueSink::~CCueSink() { delete m_pin; }

CBasePin* CCueSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

CCueSinkPin::CCueSinkPin(CCueSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("Cue sink pin"), filter, lock, phr, WSTR("In")), m_sink(filter) {}

HRESULT CCueSinkPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  return *pmt->Type() == WMMEDIATYPE_Script ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CCueSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  *ppAllocator = nullptr;
  return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP CCueSinkPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // The base class refuses samples while stopped or flushing. Anything but S_OK, including the
  // success code S_FALSE, leaves here uncounted.
  if (hr != S_OK) return hr;
  m_sink->m_samples++;
  BYTE* data = nullptr;
  const LONG length = pSample->GetActualDataLength();
  std::u16string strings[2];
  if (length > 0 && SUCCEEDED(pSample->GetPointer(&data)) && data && length <= pSample->GetSize()) {
    // Two zero-terminated UTF-16LE strings: the type, then the parameter.
    LONG at = 0;
    // Both passes share the offset, so the second string starts just past the first one's
    // terminator.
    for (std::u16string& s : strings) {
      for (; at + 1 < length; at += 2) {
        const char16_t c = char16_t(data[at] | data[at + 1] << 8);
        if (c == 0) break;
        s += c;
      }
      at += 2;
    }
  }
  REFERENCE_TIME start = 0, stop = 0;
  pSample->GetTime(&start, &stop);
  if (m_sink->m_callback) m_sink->m_callback(start, strings[0], strings[1]);
  return S_OK;
}

}  // namespace orv::host
