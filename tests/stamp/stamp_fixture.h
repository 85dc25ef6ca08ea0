// Helpers of the watermark filter tests: a filter made through its creation
// function, a pin that reports a connection type, frames in kit samples, and
// pixel access.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "../common/filter_ref.h"
#include "../common/rgb_picture.h"
#include "stamp.h"

typedef std::basic_string<WCHAR> WString;

// A pin whose only working method reports the connection type it was given.
class CFormatPin : public IPin {
 public:
  CFormatPin(LONG width, LONG height, const GUID& major = MEDIATYPE_Video, ULONG formatBytes = 88) {
    memset(&m_vih, 0, sizeof(m_vih));
    m_vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    m_vih.bmiHeader.biWidth = width;
    m_vih.bmiHeader.biHeight = height;
    m_vih.bmiHeader.biPlanes = 1;
    m_vih.bmiHeader.biBitCount = 24;
    m_major = major;
    m_formatBytes = formatBytes;
  }
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = NULL;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
  STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
    memset(pmt, 0, sizeof(*pmt));
    pmt->majortype = m_major;
    pmt->subtype = MEDIASUBTYPE_RGB24;
    pmt->formattype = FORMAT_VideoInfo;
    pmt->cbFormat = m_formatBytes;
    pmt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(m_formatBytes < 88 ? 88 : m_formatBytes));
    if (pmt->pbFormat == NULL) return E_OUTOFMEMORY;
    memset(pmt->pbFormat, 0, m_formatBytes < 88 ? 88 : m_formatBytes);
    memcpy(pmt->pbFormat, &m_vih, m_formatBytes < 88 ? m_formatBytes : 88);
    return S_OK;
  }
  STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
  STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
  STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

 private:
  VIDEOINFOHEADER m_vih;
  GUID m_major;
  ULONG m_formatBytes;
};

// A filter with one reference of the test's and its control interface.
struct StampRef : orv::test::FilterRef<CStampFilter, IWatermark> {
  IWatermark*& wm = control;

  StampRef() : FilterRef(IID_IWatermark) {}

  // Completes an output connection of width x height frames, as the graph
  // does, without a graph.
  HRESULT Connect(LONG width, LONG height) {
    filter->GetPin(0);  // the pins come into being on first request
    CFormatPin pin(width, height);
    return filter->CompleteConnect(PINDIR_OUTPUT, &pin);
  }
};

// One frame in a kit sample over a buffer of the test's: rows of exactly
// w x 3 bytes, `extra` bytes after them.
struct Frame : orv::test::Picture {
  HRESULT hr = S_OK;
  CMediaSample sample;

  Frame(int w, int h, BYTE fill = 0, size_t extra = 0)
      : Picture(w, h, fill, size_t(w) * 3, size_t(w) * size_t(h < 0 ? -h : h) * 3 + extra),
        sample(NAME("frame"), NULL, &hr, bytes.data(), LONG(bytes.size())) {}
  void SetTime(REFERENCE_TIME start) {
    REFERENCE_TIME stop = start + 400000;
    sample.SetTime(&start, &stop);
  }
};

inline std::vector<BYTE> Bgr(BYTE b, BYTE g, BYTE r) { return std::vector<BYTE>{b, g, r}; }
