// Reusable filters built with the kit, for tests, benchmarks and orvane: an
// RGB24 video source, a sink that keeps or writes what it receives, and an
// in-place grabber that hands every sample to a callback.
//
// Each is created with `new` and a result code, and starts with no
// reference: take one (AddRef) before handing it to a graph. Settings are
// made before the pins connect.
#pragma once

#include <stdio.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "picture.h"
#include "streams.h"

class CAtomicFile;

DEFINE_GUID(CLSID_OrvRgbSource, 0x5D3C2B10, 0x7A41, 0x4E0B, 0x9C, 0x61, 0x2F, 0x10, 0x6A, 0x3D, 0x81, 0x01);
DEFINE_GUID(CLSID_OrvTestSink, 0x5D3C2B10, 0x7A41, 0x4E0B, 0x9C, 0x61, 0x2F, 0x10, 0x6A, 0x3D, 0x81, 0x02);
DEFINE_GUID(CLSID_OrvGrabber, 0x5D3C2B10, 0x7A41, 0x4E0B, 0x9C, 0x61, 0x2F, 0x10, 0x6A, 0x3D, 0x81, 0x03);

// A fully specified RGB24 video type of the size and frame duration given,
// bottom-up rows of PaddedRowBytes24(width) bytes.
void MakeRgb24Type(CMediaType* mt, LONG width, LONG height, REFERENCE_TIME frameDuration);

// ---- Source ----

class CRgbSource;

class CRgbSourcePin : public CSourceStream {
 public:
  CRgbSourcePin(HRESULT* phr, CRgbSource* filter);
  ~CRgbSourcePin() override;

  HRESULT GetMediaType(CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;

 private:
  CRgbSource* m_source;
  LONGLONG m_frame = 0;
  FILE* m_file = nullptr;
  std::vector<BYTE> m_row;
};

class CRgbSource : public CSource {
  friend class CRgbSourcePin;

 public:
  enum Fill {
    kPattern,  // moving colour bars
    kStamp,    // the buffer is left as it is, apart from the frame number in its first 8 bytes
    kFile,     // frames from a raw BGR24 file (packed rows, bottom row first)
  };

  explicit CRgbSource(HRESULT* phr);
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  void SetFormat(LONG width, LONG height, REFERENCE_TIME frameDuration);
  // 0: endless; otherwise the stream ends after that many frames.
  void SetFrameCount(LONGLONG frames) { m_frameCount = frames; }
  void SetFill(Fill fill) { m_fill = fill; }
  void SetFile(const std::string& path) {
    m_path = path;
    m_fill = kFile;
  }
  // With a clock, each frame waits for its start time in stream time.
  void SetRealTime(bool realTime) { m_realTime = realTime; }
  void SetBufferCount(LONG buffers) { m_buffers = buffers; }
  // Makes DecideBufferSize fail with this code (S_OK: it works).
  void SetBufferSizeResult(HRESULT hr) { m_bufferSizeResult = hr; }

  LONG Width() const { return m_width; }
  LONG Height() const { return m_height; }
  LONGLONG FramesDelivered() const { return m_delivered.load(); }
  // The properties the allocator granted at the last connection.
  ALLOCATOR_PROPERTIES Granted() const { return m_granted; }
  // Expected content of frame n in the pattern fill (for checks).
  static BYTE PatternByte(LONG x, LONG y, int channel, LONGLONG n);

 private:
  CRgbSourcePin* m_pin = nullptr;
  LONG m_width = 320;
  LONG m_height = 240;
  REFERENCE_TIME m_duration = 400000;  // 25 frames a second
  LONGLONG m_frameCount = 0;
  Fill m_fill = kPattern;
  std::string m_path;
  bool m_realTime = false;
  LONG m_buffers = 2;
  HRESULT m_bufferSizeResult = S_OK;
  ALLOCATOR_PROPERTIES m_granted = {0, 0, 0, 0};
  std::atomic<LONGLONG> m_delivered{0};
};

// ---- Sink ----

struct ReceivedSample {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  HRESULT timeResult = VFW_E_SAMPLE_TIME_NOT_SET;  // what GetTime said
  bool syncPoint = false;
  bool discontinuity = false;
  bool preroll = false;
  LONG length = 0;
  std::vector<BYTE> data;        // when the sink keeps data
  const BYTE* buffer = nullptr;  // where the data was (only to compare, never read later)
};

class CTestSink;

class CTestSinkPin : public CBaseInputPin {
 public:
  CTestSinkPin(CTestSink* filter, CCritSec* lock, HRESULT* phr);
  ~CTestSinkPin() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;

 private:
  CTestSink* m_sink;
  IMemAllocator* m_own = nullptr;  // the allocator GetAllocator handed out
};

// The graph manager counts the renderers whose completion it waits for
// through IAMFilterMiscFlags.
class CTestSink : public CBaseFilter, public IAMFilterMiscFlags {
  friend class CTestSinkPin;

 public:
  explicit CTestSink(HRESULT* phr);
  ~CTestSink() override;
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return m_miscFlags; }
  // What GetMiscFlags answers (a renderer by default).
  void SetMiscFlags(ULONG flags) { m_miscFlags = flags; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Stop() override;

  // The subtype accepted (RGB24 by default; GUID_NULL takes any video type).
  void SetAcceptedSubtype(const GUID& subtype) { m_subtype = subtype; }
  void SetKeepData(bool keep) { m_keep = keep; }
  // Writes every sample's data into a new content for the file, which
  // replaces the file whole at CloseOutputFile or when the filter goes
  // (CAtomicFile); false when the file cannot be written at all.
  bool SetOutputFile(const std::string& path);
  // Replaces the file with what came since SetOutputFile; false, and the file
  // as it was, when a write failed or no file was set.
  bool CloseOutputFile();
  // Asked of the upstream pin when it decides the allocator.
  void SetRequirements(const ALLOCATOR_PROPERTIES& props) {
    m_requirements = props;
    m_hasRequirements = true;
  }
  // Refuses any allocator but the one this pin offers.
  void SetOwnAllocatorOnly(bool only) { m_ownOnly = only; }
  // Keeps no record per sample, only the counts (long runs, benchmarks).
  void SetCountOnly(bool countOnly) { m_countOnly = countOnly; }

  LONGLONG SampleCount() const { return m_count.load(); }
  LONGLONG EndOfStreamCount() const { return m_eos.load(); }
  std::vector<ReceivedSample> Samples();
  void ClearSamples();
  // Waits until at least n samples have come, or the time-out passes.
  bool WaitForSamples(LONGLONG n, DWORD ms);
  bool WaitForEndOfStream(DWORD ms);
  CMediaType ConnectedType() { return m_pin->CurrentMediaType(); }
  IMemAllocator* Allocator() const { return m_pin->PeekAllocator(); }

 private:
  CCritSec m_lock;
  CTestSinkPin* m_pin = nullptr;
  GUID m_subtype;
  bool m_keep = false;
  bool m_countOnly = false;
  ULONG m_miscFlags = AM_FILTER_MISC_FLAGS_IS_RENDERER;
  bool m_ownOnly = false;
  bool m_hasRequirements = false;
  ALLOCATOR_PROPERTIES m_requirements = {0, 0, 0, 0};

  std::mutex m_dataLock;  // what follows, the output file too
  std::unique_ptr<CAtomicFile> m_output;
  std::condition_variable m_arrived;
  std::vector<ReceivedSample> m_samples;
  std::atomic<LONGLONG> m_count{0};
  std::atomic<LONGLONG> m_eos{0};
  bool m_pendingComplete = false;  // end of stream while paused: reported at run
};

// ---- Grabber ----

class CGrabber : public CTransInPlaceFilter {
 public:
  typedef std::function<HRESULT(IMediaSample*)> Callback;

  CGrabber(HRESULT* phr, bool modifiesData = true);
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  // Called on the streaming thread for every sample; S_OK passes it on,
  // S_FALSE drops it. Set before the graph runs.
  void SetCallback(Callback cb) { m_callback = std::move(cb); }
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT Transform(IMediaSample* pSample) override;
  LONGLONG Count() const { return m_count.load(); }
  // Whether samples pass through in place (one allocator on both sides).
  bool InPlace() const { return !UsingDifferentAllocators(); }

 private:
  Callback m_callback;
  std::atomic<LONGLONG> m_count{0};
};
