// The video mixer: a filter with a list of input pins and one output pin
// whose worker thread composes every output frame from a background picture
// and the latest frame of each input, steered through IBlendra.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "orvane/blendrafilter.h"
#include "picture.h"
#include "streams.h"

class CBaseMux;

// The fields that host threads write without m_csData (the keys, the output
// size, the driving input, the settings that GetSettings reads) are read and
// written whole, each on its own: a reader may see some new and some old.
template <class T>
inline T LoadRelaxed(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
template <class T>
inline void StoreRelaxed(T& field, std::common_type_t<T> value) {
  __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

// Chroma key of one input: pixels whose three bytes all lie strictly within
// tolerance of the key's bytes are left out (with dominance on, only those
// whose dominant channel clearly leads).
struct ChromaKey {
  BYTE enabled;
  int key0, key1, key2;  // blue, green, red
  int tolerance;
  int dominance;
};

// One input's latest frame: a copy of the whole sample buffer, with the
// picture size of the pin's format when the store was made.
struct FrameStore {
  std::unique_ptr<BYTE[]> bytes;
  size_t size = 0;
  int width = 0;
  int height = 0;
  void Release() {
    bytes.reset();
    size = 0;
    width = height = 0;
  }
};

// One input as a frame draws it: its store, position and key, read once per
// frame. No store: the input is not drawn (none yet, or under the size gate).
struct MuxLayer {
  const FrameStore* store;
  LONGLONG x, y;
  ChromaKey key;
};

class CBaseMuxInputPin : public CBaseInputPin, public IPinConnection {
 public:
  CBaseMuxInputPin(LPCTSTR pObjectName, CBaseMux* pMux, HRESULT* phr, LPCWSTR pName);
  ~CBaseMuxInputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  // Every sample goes to the filter's intake; the kit's checks are not made.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IPinConnection
  STDMETHODIMP DynamicQueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP NotifyEndOfStream(HANDLE hNotifyEvent) override;
  STDMETHODIMP IsEndPin() override;
  STDMETHODIMP DynamicDisconnect() override;

  // A copy of the last format the pin accepted (all zero before any).
  VIDEOINFOHEADER Format();
  BSTR PinName() const { return m_name; }

  int m_index;

 private:
  CBaseMux* m_pMux;
  // m_csFormat guards m_format, written by type checks on host threads and
  // read by the intake on streaming threads. Innermost: held only to copy.
  CCritSec m_csFormat;
  VIDEOINFOHEADER m_format;
  BSTR m_name;
};

class CBaseMuxOutputPin : public CBaseOutputPin {
 public:
  CBaseMuxOutputPin(LPCTSTR pObjectName, CBaseMux* pMux, HRESULT* phr, LPCWSTR pName);
  ~CBaseMuxOutputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  // Quality messages are taken and ignored.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  // The output frame size; written by host threads, read by the worker.
  void SetOutputSize(int width, int height) {
    StoreRelaxed(m_outWidth, width);
    StoreRelaxed(m_outHeight, height);
  }
  int OutWidth() const { return LoadRelaxed(m_outWidth); }
  int OutHeight() const { return LoadRelaxed(m_outHeight); }

 private:
  CBaseMux* m_pMux;
  IUnknown* m_pPosition;  // the seeking pass-through, made on first request
  int m_outWidth;
  int m_outHeight;
};

class CBaseMux : public CBaseFilter {
  friend class CBaseMuxInputPin;
  friend class CBaseMuxOutputPin;

 public:
  CBaseMux(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, REFCLSID clsid);
  ~CBaseMux() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // Hooks of the pins and the worker, in this order; none is required. Each line: what it is for, the
  // calling thread and the lock held ("filter lock": m_csFilter), the default.
  // Makes an input pin of that name: 0, or -1 with *ppPin NULL. Host, filter lock; a CBaseMuxInputPin.
  virtual int CreateInputPin(CBaseMuxInputPin** ppPin, LPCWSTR pName);
  // Appends the next input, "DesktopVideo" and "CamVideo" in turn: 0 or -1. Host, takes the filter lock.
  virtual int AddInputPin();
  // Destroys every input pin: 0. Host (the destructor), takes the filter lock.
  virtual int DeleteInputPins();
  // An input's type once the pin took its format. Host, filter lock, or any thread via QueryAccept; S_OK.
  virtual HRESULT OnInputCheckMediaType(const CMediaType* pmt);
  // An input's connection type is set. Host, filter lock; S_OK.
  virtual HRESULT OnInputSetMediaType(CBaseMuxInputPin* pPin, const CMediaType* pmt);
  // An input's connection is broken, or given up by DynamicQueryAccept. Host, filter lock; S_OK.
  virtual HRESULT OnInputBreakConnect(CBaseMuxInputPin* pPin);
  // An input is connected; a failure breaks the connection. Host, filter lock; S_OK.
  virtual HRESULT OnInputCompleteConnect(CBaseMuxInputPin* pPin, IPin* pReceivePin);
  // Whether the output takes a type. Host, filter lock, or any thread via QueryAccept; 24-bit video.
  virtual HRESULT OnOutputCheckMediaType(const CMediaType* pmt);
  // The output's connection type is set. Host, filter lock; S_OK.
  virtual HRESULT OnOutputSetMediaType(const CMediaType* pmt);
  // The output is connected, its allocator decided; a failure breaks it. Host, filter lock; S_OK.
  virtual HRESULT OnOutputCompleteConnect(IPin* pReceivePin);
  // The output's connection is broken. Host, filter lock; S_OK.
  virtual HRESULT OnOutputBreakConnect();
  // The output's types by position. Any thread, any lock; one video type of sample size 0x80000.
  virtual HRESULT GetOutputMediaType(int iPosition, CMediaType* pmt);
  // The output's buffers, as the connection decides its allocator. Host, filter lock; one buffer of
  // the connection type's sample size, E_FAIL when granted less.
  virtual HRESULT DecideOutputBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest);
  // Starts the worker, from stopped with an input connected: 0. Host, filter lock (Pause).
  virtual int StartWorker();
  // Wakes the worker to see the stop flag and joins it: 0. Host, filter lock (Stop) or none (destructor).
  virtual int StopWorker();

  // The intake of an input pin's Receive (streaming thread).
  void OnInputSample(CBaseMuxInputPin* pPin, IMediaSample* pSample, LPCWSTR name);
  // Which input's samples trigger output frames, from the input pins'
  // connections and formats; a pin whose connection is being broken counts
  // as not connected. Host threads, under the filter lock.
  HRESULT ChooseDrivingInput(CBaseMuxInputPin* pLeaving);
  static DWORD WINAPI WorkerProc(LPVOID pv);

  // Steps of an output frame over a buffer of size bytes, under m_csData:
  // cleared to black, the background, then the inputs, the main one last.
  // Writes stay within the buffer.
  void ComposeFrame(BYTE* frame, size_t size);

  // The background picture (SetBackgroundImage is IBlendra's).
  HRESULT SetBackgroundImage(LPCWSTR path);
  HRESULT LoadBackground(LPCWSTR path);
  HBITMAP FitPicture(LPCWSTR path, int width, int height, BYTE* buffer);

  CBaseMuxOutputPin* OutputPin() const { return m_pOutputPin; }
  CBaseMuxInputPin* InputPin(int n);
  int DrivingInput() const { return LoadRelaxed(m_drivingInput); }
  bool WorkerRunning();
  CCritSec* DataLock() { return &m_csData; }

 protected:
  // Locks. m_csFilter is the filter lock (the kit's state lock, shared by
  // every pin): state changes and connections. m_csData guards the frame
  // stores, the frame times, the background and its path, and the settings
  // as SetSettings writes them; the intake holds it to store a sample, the
  // worker for a whole frame (waiting for an output buffer and delivering
  // included), SetSettings, CopyInputFrame and SetBackgroundImage while they
  // work. No operation holds both. Fields that host threads write without
  // m_csData (the keys, the output size, the driving input, the stop flag)
  // are read and written as atomics.
  CCritSec m_csFilter;
  CCritSec m_csData;
  std::vector<CBaseMuxInputPin*> m_inputPins;
  CBaseMuxOutputPin* m_pOutputPin;
  BYTE m_bStopping;
  FrameStore m_frame1;
  FrameStore m_frame2;
  BlendraSettings m_settings;
  BSTR m_backgroundPath;
  HANDLE m_hFrameEvent;
  HANDLE m_hWorker;
  DWORD m_workerId;
  // The background pixels, made for m_backgroundWidth x m_backgroundHeight.
  std::unique_ptr<BYTE[]> m_background;
  size_t m_backgroundSize;
  int m_backgroundWidth;
  int m_backgroundHeight;
  REFERENCE_TIME m_tStart;
  REFERENCE_TIME m_tStop;
  int m_drivingInput;
  ChromaKey m_key1;
  ChromaKey m_key2;

  bool Stopping() const { return __atomic_load_n(&m_bStopping, __ATOMIC_ACQUIRE) != 0; }
  void SetStopping(bool stopping) { __atomic_store_n(&m_bStopping, BYTE(stopping), __ATOMIC_RELEASE); }
  static void StoreKey(ChromaKey* key, BYTE enabled, int key0, int key1, int key2, int tolerance,
                       int dominance);
  static ChromaKey LoadKey(const ChromaKey* key);

 private:
  void StoreSample(FrameStore* store, CBaseMuxInputPin* pPin, const BYTE* data, size_t size);
  // Input 1 or 2 as the next frame draws it.
  MuxLayer Layer(int input);
  static void DrawLayer(const MuxLayer& layer, BYTE* frame, size_t size, int width, int height);
  // The bytes from the frame's start that drawing the layer writes, when it
  // writes every byte of the frame; else 0.
  static size_t CoveredBy(const MuxLayer& layer, size_t size, int width, int height);
  // The background step of a frame: built when missing or made for another
  // output size; copied unless the frame is covered anyway. The bytes it
  // copied from the frame's start.
  bool BackgroundReady(int width, int height);
  size_t CopyBackground(BYTE* frame, size_t size, int width, int height);
  void ReleaseBackground();
};

class CMuxFilter : public CBaseMux, public ISpecifyPropertyPages, public CPersistStream, public IBlendra {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // IPersist, through the filter and the persistence part alike.
  STDMETHODIMP GetClassID(CLSID* pClsID) override;

  // The driving input is chosen again as an input connects and disconnects.
  HRESULT OnInputCompleteConnect(CBaseMuxInputPin* pPin, IPin* pReceivePin) override;
  HRESULT OnInputBreakConnect(CBaseMuxInputPin* pPin) override;
  HRESULT GetOutputMediaType(int iPosition, CMediaType* pmt) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // The persistence part: the positions of both inputs.
  HRESULT ReadFromStream(IStream* pStream) override;
  HRESULT WriteToStream(IStream* pStream) override;

  // IBlendra, in slot order.
  STDMETHODIMP GetSettings(BlendraSettings* settings) override;
  STDMETHODIMP SetSettings(int x1, int y1, int width1, int height1, int x2, int y2, int width2, int height2,
                           int mainInput) override;
  STDMETHODIMP SetOutputSize(int width, int height) override;
  STDMETHODIMP SetBackgroundImage(LPCWSTR path) override;
  STDMETHODIMP Reserved1(void* reserved) override;
  STDMETHODIMP CopyInputFrame(int input, int* width, int* height, BYTE** buffer) override;
  STDMETHODIMP SetChromaKey(int input, BOOL enabled, int key0, int key1, int key2, int tolerance,
                            int dominance) override;
  STDMETHODIMP Reserved2(int reserved) override;
  STDMETHODIMP Reserved3() override;

 protected:
  CMuxFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CMuxFilter() override;
};
