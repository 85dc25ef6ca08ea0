// A sink for the script stream source, built with the kit: one input pin
// "In" that takes the script media type and brings no allocator of its own
// (the source's is used). Each sample's command, a type and a parameter as
// two zero-terminated UTF-16LE strings, goes to a callback on the streaming
// thread that delivers it. Not a renderer: the graph does not wait for its
// end of stream.
//
// Never registered. Created with `new` and a result code, with no
// reference, as the other filters of the host: take one before handing it
// to a graph.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "streams.h"

// {0C1D00C2-7A31-4B8E-9A10-0011223344C2}
DEFINE_GUID(CLSID_OrvCueSink, 0x0C1D00C2, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0xC2);

namespace orv::host {

class CCueSink;

class CCueSinkPin : public CBaseInputPin {
 public:
  CCueSinkPin(CCueSink* filter, CCritSec* lock, HRESULT* phr);

  // The script major type; the format is the source's business.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // VFW_E_NO_ALLOCATOR: the source brings its own.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  // Receive holds no sample back and waits for no other one.
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

 private:
  CCueSink* m_sink;
};

class CCueSink : public CBaseFilter {
  friend class CCueSinkPin;

 public:
  // Called on the streaming thread for each sample, with its start time (0
  // when it has none) and its command's type and parameter (both empty for
  // a sample without a command).
  using Callback = std::function<void(REFERENCE_TIME start, const std::u16string& type,
                                      const std::u16string& param)>;

  CCueSink(Callback callback, HRESULT* phr);
  ~CCueSink() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* Pin() { return m_pin; }
  // Samples received while the graph ran or paused, with a command or without.
  LONGLONG Samples() const { return m_samples.load(); }

 private:
  // The filter lock, the kit's: state changes and the pin's connection. The
  // streaming thread never takes it: the callback is fixed at construction
  // and the count is atomic, so Receive takes no lock of the filter's (what
  // the callback locks is its own).
  CCritSec m_lock;
  CCueSinkPin* m_pin = nullptr;
  const Callback m_callback;
  std::atomic<LONGLONG> m_samples{0};
};

}  // namespace orv::host
