// live_host: a Windows host of the Orvane filters. It builds a live graph
// from the registered filter DLLs and the platform's own filters, steers each
// Orvane filter through its interface and runs it for a few seconds:
//
//   desktop.avi: File Source -> AVI Splitter -> Sample Grabber -> Video Mixer "DesktopVideo"
//   camera.avi:  File Source -> AVI Splitter -> Sample Grabber -> Video Mixer "CamVideo"
//   Video Mixer -> Watermark Filter -> Sample Grabber -> Null Renderer
//   Script Stream Filter -> Sample Grabber -> Null Renderer
//
// The two files stand in for capture devices: each of their frames waits for
// its time on the graph's clock before it goes on. The mixer puts the camera,
// keyed on its green backdrop, at the top-right of the desktop; the watermark
// filter adds the built-in logo and a line of text. The captions are handed
// to the script stream while the graph runs; each one read back from the
// stream is printed and becomes the watermark's text.
//
//   live_host --desktop FILE.avi --camera FILE.avi [--seconds S]
//             [--caption MS:TEXT]... [--frame OUT.bmp] [--page]
//
// The inputs are uncompressed 24-bit RGB AVI files (ffmpeg writes them with
// -c:v rawvideo -pix_fmt bgr24), the desktop's width a multiple of 4.
// --page shows the mixer's property page before the graph runs; --frame
// writes the last stamped frame as a 24-bit BMP. Exit status 0 when the run
// went through and every caption came back, 1 when it failed, 2 for bad
// arguments.
//
// Builds with Visual Studio or mingw-w64 against the package's headers
// (include/orvane) and the platform's libraries: see CMakeLists.txt.
#include <orvane/blendrafilter.h>
#include <orvane/scriptstream.h>
#include <orvane/stampfilter.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

// ---- The Sample Grabber and the Null Renderer of the platform's qedit.dll,
// declared from their documentation (the SDK's qedit.h is gone from today's
// SDKs). Outside the anonymous namespace: the objects behind them come from
// the platform, and a compiler may take a class of this file alone to have
// no implementation it does not see.

const CLSID kClsidSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kClsidNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const IID kIidSampleGrabber = {0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F}};
const IID kIidSampleGrabberCB = {
    0x0579154A, 0x2B53, 0x4994, {0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E, 0xFF, 0x85}};

struct ISampleGrabberCB : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SampleCB(double sampleTime, IMediaSample* sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE BufferCB(double sampleTime, BYTE* buffer, long length) = 0;
};

struct ISampleGrabber : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetOneShot(BOOL oneShot) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentBuffer(long* size, long* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample** sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCallback(ISampleGrabberCB* callback, long whichMethod) = 0;
};

namespace {

// ---- Small helpers.

// An interface pointer released when it goes.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  ~Ptr() { Reset(); }
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  T* operator->() const { return m_p; }
  T* Get() const { return m_p; }
  T** Out() {
    Reset();
    return &m_p;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  void Reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }

 private:
  T* m_p = nullptr;
};

// A failed step: what it was and its HRESULT, on stderr; false to return.
bool Failed(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return false;
  fprintf(stderr, "live_host: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
  return true;
}

std::wstring Widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
  w.resize(wcslen(w.c_str()));
  return w;
}

std::string Narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(strlen(s.c_str()));
  return s;
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat) CoTaskMemFree(mt.pbFormat);
  if (mt.pUnk) mt.pUnk->Release();
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  mt.pUnk = nullptr;
}

const REFERENCE_TIME kMs = 10000;  // REFERENCE_TIME counts 100 ns

// Holds a critical section for its scope.
class CLock {
 public:
  explicit CLock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(cs); }
  ~CLock() { LeaveCriticalSection(m_cs); }
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

 private:
  CRITICAL_SECTION* m_cs;
};

// ---- A grabber's callback: hands each sample to a function, on the
// streaming thread that delivers it.
class CGrabberCallback : public ISampleGrabberCB {
 public:
  explicit CGrabberCallback(std::function<void(IMediaSample*)> onSample) : m_onSample(std::move(onSample)) {}
  virtual ~CGrabberCallback() = default;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == kIidSampleGrabberCB) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return ULONG(n);
  }
  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    if (sample) m_onSample(sample);
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

 private:
  volatile LONG m_refs = 1;
  std::function<void(IMediaSample*)> m_onSample;
};

// ---- The host.

struct Caption {
  int ms;
  std::wstring text;
};

struct Options {
  std::wstring desktop, camera, frameFile;
  int seconds = 3;
  bool page = false;
  std::vector<Caption> captions;
};

// What came back out of the script stream.
struct Received {
  REFERENCE_TIME start;
  std::wstring type, param;
};

class CLiveHost {
 public:
  CLiveHost() {
    InitializeCriticalSection(&m_lock);
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_cueArrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  ~CLiveHost() {
    if (m_control.Get()) m_control->Stop();
    for (HANDLE h : m_paceEvents) CloseHandle(h);
    CloseHandle(m_stop);
    CloseHandle(m_cueArrived);
    DeleteCriticalSection(&m_lock);
  }

  bool Build(const Options& o);
  bool ShowMixerPage();
  bool Run(const Options& o);
  bool WriteFrame(const std::wstring& path);

 private:
  bool Add(REFCLSID clsid, const wchar_t* name, IBaseFilter** filter);
  bool AddGrabber(const wchar_t* name, REFGUID majorType, std::function<void(IMediaSample*)> onSample,
                  IBaseFilter** filter);
  bool AddFileInput(const std::wstring& file, const wchar_t* name, IBaseFilter** grabber);
  bool Connect(IBaseFilter* from, IBaseFilter* to, const wchar_t* toPin = nullptr);
  bool InputSize(IBaseFilter* mixer, const wchar_t* pin, int* width, int* height);
  void Pace(IMediaSample* sample, HANDLE advised);
  void KeepFrame(IMediaSample* sample);
  void ReadCue(IMediaSample* sample);
  bool HandleGraphEvents();

  Ptr<IGraphBuilder> m_graph;
  Ptr<IMediaControl> m_control;
  Ptr<IMediaEventEx> m_events;
  Ptr<IBaseFilter> m_mixer, m_stamp, m_cues;
  Ptr<IBlendra> m_blendra;
  Ptr<IWatermark> m_watermark;
  Ptr<IScriptStreamSettings> m_script;
  std::vector<HANDLE> m_paceEvents;

  // The graph's clock and the clock time at which the stream starts; both
  // fixed before the graph leaves the stopped state.
  Ptr<IReferenceClock> m_clock;
  REFERENCE_TIME m_start = 0;
  HANDLE m_stop;  // set when the run ends: every pacing wait gives up

  int m_width = 0, m_height = 0;
  int m_mixed = 0;          // EC_MIXED_FRAME events seen
  HANDLE m_cueArrived;      // set when m_cuesIn has grown
  CRITICAL_SECTION m_lock;  // guards the fields below, written on streaming threads
  std::vector<BYTE> m_frame;
  int m_frames = 0;
  std::vector<Received> m_cuesIn;
};

bool CLiveHost::Add(REFCLSID clsid, const wchar_t* name, IBaseFilter** filter) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
  if (FAILED(hr)) {
    fprintf(stderr, "live_host: %s cannot be created (0x%08lX); is it registered?\n", Narrow(name).c_str(),
            static_cast<unsigned long>(hr));
    return false;
  }
  return !Failed(m_graph->AddFilter(*filter, name), "adding a filter to the graph");
}

bool CLiveHost::AddGrabber(const wchar_t* name, REFGUID majorType,
                           std::function<void(IMediaSample*)> onSample, IBaseFilter** filter) {
  if (!Add(kClsidSampleGrabber, name, filter)) return false;
  Ptr<ISampleGrabber> grabber;
  if (Failed((*filter)->QueryInterface(kIidSampleGrabber, grabber.OutVoid()),
             "the sample grabber's interface"))
    return false;
  AM_MEDIA_TYPE mt;
  memset(&mt, 0, sizeof mt);
  mt.majortype = majorType;
  if (majorType == MEDIATYPE_Video) {
    mt.subtype = MEDIASUBTYPE_RGB24;
    mt.formattype = FORMAT_VideoInfo;
  }
  if (Failed(grabber->SetMediaType(&mt), "ISampleGrabber::SetMediaType")) return false;
  CGrabberCallback* callback = new CGrabberCallback(std::move(onSample));
  const HRESULT hr = grabber->SetCallback(callback, 0);  // 0: SampleCB
  callback->Release();
  return !Failed(hr, "ISampleGrabber::SetCallback");
}

// The file's source and the AVI splitter, its first output into a grabber
// that holds each frame until its time.
bool CLiveHost::AddFileInput(const std::wstring& file, const wchar_t* name, IBaseFilter** grabber) {
  Ptr<IBaseFilter> source, splitter;
  const std::wstring sourceName = std::wstring(name) + L" file";
  if (!Add(CLSID_AsyncReader, sourceName.c_str(), source.Out())) return false;
  Ptr<IFileSourceFilter> fileSource;
  if (Failed(source->QueryInterface(IID_IFileSourceFilter, fileSource.OutVoid()),
             "the file source's interface"))
    return false;
  if (FAILED(fileSource->Load(file.c_str(), nullptr))) {
    fprintf(stderr, "live_host: %s cannot be opened\n", Narrow(file).c_str());
    return false;
  }
  const std::wstring splitterName = std::wstring(name) + L" splitter";
  if (!Add(CLSID_AviSplitter, splitterName.c_str(), splitter.Out())) return false;
  if (!Connect(source.Get(), splitter.Get())) {
    fprintf(stderr, "live_host: the AVI splitter does not read %s\n", Narrow(file).c_str());
    return false;
  }
  HANDLE advised = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_paceEvents.push_back(advised);
  if (!AddGrabber(
          name, MEDIATYPE_Video, [this, advised](IMediaSample* s) { Pace(s, advised); }, grabber))
    return false;
  if (!Connect(splitter.Get(), *grabber)) {
    fprintf(stderr, "live_host: %s holds no uncompressed 24-bit RGB video\n", Narrow(file).c_str());
    return false;
  }
  return true;
}

IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION dir, const wchar_t* name) {
  if (name) {
    IPin* pin = nullptr;
    return SUCCEEDED(filter->FindPin(name, &pin)) ? pin : nullptr;
  }
  // The first free pin of the direction.
  Ptr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Out()))) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    Ptr<IPin> peer;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir && pin->ConnectedTo(peer.Out()) == VFW_E_NOT_CONNECTED)
      return pin;
    pin->Release();
  }
  return nullptr;
}

bool CLiveHost::Connect(IBaseFilter* from, IBaseFilter* to, const wchar_t* toPin) {
  Ptr<IPin> out, in;
  *out.Out() = FindPin(from, PINDIR_OUTPUT, nullptr);
  *in.Out() = FindPin(to, PINDIR_INPUT, toPin);
  if (!out.Get() || !in.Get()) return false;
  return SUCCEEDED(m_graph->ConnectDirect(out.Get(), in.Get(), nullptr));
}

// The frame size of a connected mixer input.
bool CLiveHost::InputSize(IBaseFilter* mixer, const wchar_t* pin, int* width, int* height) {
  Ptr<IPin> in;
  if (FAILED(mixer->FindPin(pin, in.Out()))) return false;
  AM_MEDIA_TYPE mt;
  if (FAILED(in->ConnectionMediaType(&mt))) return false;
  const bool ok = mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER);
  if (ok) {
    const BITMAPINFOHEADER& bih = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    *width = bih.biWidth;
    *height = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  }
  FreeMediaType(mt);
  return ok;
}

bool CLiveHost::Build(const Options& o) {
  if (Failed(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              m_graph.OutVoid()),
             "creating the filter graph") ||
      Failed(m_graph->QueryInterface(IID_IMediaControl, m_control.OutVoid()), "IMediaControl") ||
      Failed(m_graph->QueryInterface(IID_IMediaEventEx, m_events.OutVoid()), "IMediaEventEx"))
    return false;

  // The three Orvane filters, by their class identifiers.
  if (!Add(CLSID_BlendraFilter, L"Orvane Video Mixer", m_mixer.Out()) ||
      !Add(CLSID_StampFilter, L"Orvane Watermark Filter", m_stamp.Out()) ||
      !Add(CLSID_Cuecaster, L"Orvane Script Stream Filter", m_cues.Out()))
    return false;
  if (Failed(m_mixer->QueryInterface(IID_IBlendra, m_blendra.OutVoid()), "IBlendra") ||
      Failed(m_stamp->QueryInterface(IID_IWatermark, m_watermark.OutVoid()), "IWatermark") ||
      Failed(m_cues->QueryInterface(IID_IScriptStreamSettings, m_script.OutVoid()), "IScriptStreamSettings"))
    return false;

  // The inputs, each into its mixer pin.
  Ptr<IBaseFilter> desktop, camera;
  if (!AddFileInput(o.desktop, L"Desktop", desktop.Out()) || !AddFileInput(o.camera, L"Camera", camera.Out()))
    return false;
  if (!Connect(desktop.Get(), m_mixer.Get(), L"DesktopVideo") ||
      !Connect(camera.Get(), m_mixer.Get(), L"CamVideo")) {
    fprintf(stderr, "live_host: the mixer refuses an input (an odd width, or not 24-bit RGB?)\n");
    return false;
  }

  // The mixer: the desktop's size; the camera at the top-right, 8 pixels
  // in (rows count from the bottom), keyed on pure green, on top.
  int cw = 0, ch = 0;
  if (!InputSize(m_mixer.Get(), L"DesktopVideo", &m_width, &m_height) ||
      !InputSize(m_mixer.Get(), L"CamVideo", &cw, &ch)) {
    fprintf(stderr, "live_host: the mixer's inputs have no video format\n");
    return false;
  }
  // The watermark filter takes rows of exactly 3 bytes a pixel.
  if (m_width % 4 != 0) {
    fprintf(stderr, "live_host: the desktop is %d pixels wide; the width must be a multiple of 4\n", m_width);
    return false;
  }
  m_blendra->SetOutputSize(m_width, m_height);
  m_blendra->SetSettings(0, 0, m_width, m_height, m_width - cw - 8, m_height - ch - 8, cw, ch, 2);
  m_blendra->SetChromaKey(2, TRUE, 0, 255, 0, 40, 0);  // blue, green, red; tolerance

  // The watermark: the built-in logo at the bottom-left, the text at the
  // top-left, white and bold.
  m_watermark->UseBuiltInImage(TRUE);
  m_watermark->SetTextMode(WATERMARK_TEXT_OWN);
  m_watermark->SetText(L"Orvane live host");
  m_watermark->SetFontName(L"Arial");
  m_watermark->SetFontSize(24);
  m_watermark->SetFontWeight(700);
  m_watermark->SetTextColor(RGB(255, 255, 255));
  m_watermark->SetTextOpacity(100);
  m_watermark->SetTextPosition(10, m_height - 34);
  m_watermark->ShowText(TRUE);

  // The mixed and stamped frames, and the script stream, each through a
  // grabber into a null renderer.
  Ptr<IBaseFilter> frames, framesEnd, cueGrabber, cuesEnd;
  if (!AddGrabber(
          L"Frames", MEDIATYPE_Video, [this](IMediaSample* s) { KeepFrame(s); }, frames.Out()) ||
      !AddGrabber(
          L"Captions", WMMEDIATYPE_Script, [this](IMediaSample* s) { ReadCue(s); }, cueGrabber.Out()) ||
      !Add(kClsidNullRenderer, L"Frames renderer", framesEnd.Out()) ||
      !Add(kClsidNullRenderer, L"Captions renderer", cuesEnd.Out()))
    return false;
  if (!Connect(m_mixer.Get(), m_stamp.Get()) || !Connect(m_stamp.Get(), frames.Get()) ||
      !Connect(frames.Get(), framesEnd.Get()) || !Connect(m_cues.Get(), cueGrabber.Get()) ||
      !Connect(cueGrabber.Get(), cuesEnd.Get())) {
    fprintf(stderr, "live_host: the graph does not connect\n");
    return false;
  }
  printf("graph: desktop %dx%d, camera %dx%d at %d,%d, mixed %dx%d, stamped, script stream\n", m_width,
         m_height, cw, ch, m_width - cw - 8, m_height - ch - 8, m_width, m_height);
  return true;
}

// The mixer's pages in the platform's property frame, modal; what the user
// applies there is in the mixer's settings afterwards.
bool CLiveHost::ShowMixerPage() {
  Ptr<ISpecifyPropertyPages> specify;
  if (Failed(m_mixer->QueryInterface(IID_ISpecifyPropertyPages, specify.OutVoid()), "ISpecifyPropertyPages"))
    return false;
  CAUUID pages = {0, nullptr};
  if (Failed(specify->GetPages(&pages), "ISpecifyPropertyPages::GetPages")) return false;
  printf("page: showing %lu page(s) of the mixer\n", static_cast<unsigned long>(pages.cElems));
  fflush(stdout);
  IUnknown* objects[] = {m_mixer.Get()};
  const HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Orvane Video Mixer", 1, objects, pages.cElems,
                                            pages.pElems, 0, 0, nullptr);
  CoTaskMemFree(pages.pElems);
  if (Failed(hr, "OleCreatePropertyFrame")) return false;
  BlendraSettings s;
  m_blendra->GetSettings(&s);
  printf("page: closed; video 1 at %d,%d, video 2 at %d,%d\n", s.x1, s.y1, s.x2, s.y2);
  return true;
}

// Holds a file's frame until the clock reaches its time (or the run ends).
void CLiveHost::Pace(IMediaSample* sample, HANDLE advised) {
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop)) || !m_clock.Get()) return;
  DWORD_PTR cookie = 0;
  if (FAILED(m_clock->AdviseTime(m_start, start, reinterpret_cast<HEVENT>(advised), &cookie))) return;
  HANDLE waits[] = {advised, m_stop};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) m_clock->Unadvise(cookie);
}

void CLiveHost::KeepFrame(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return;
  const long length = sample->GetActualDataLength();
  CLock hold(&m_lock);
  m_frame.assign(data, data + length);
  m_frames++;
}

// A sample of the script stream: the command's type and parameter, each a
// zero-terminated UTF-16 string; empty samples carry no command.
void CLiveHost::ReadCue(IMediaSample* sample) {
  BYTE* data = nullptr;
  const long length = sample->GetActualDataLength();
  if (length <= 0 || FAILED(sample->GetPointer(&data))) return;
  std::vector<WCHAR> text(size_t(length) / sizeof(WCHAR) + 2, 0);
  memcpy(text.data(), data, size_t(length));
  Received r;
  REFERENCE_TIME stop = 0;
  if (FAILED(sample->GetTime(&r.start, &stop))) r.start = 0;
  r.type = text.data();
  r.param = text.data() + r.type.size() + 1;
  CLock hold(&m_lock);
  m_cuesIn.push_back(r);
  SetEvent(m_cueArrived);
}

// Reads what the graph posted; false after an error that stopped it.
bool CLiveHost::HandleGraphEvents() {
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  bool ok = true;
  while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    if (code == EC_MIXED_FRAME) {
      m_mixed++;
    } else if (code == EC_ERRORABORT || code == EC_USERABORT) {
      fprintf(stderr, "live_host: the graph stopped with an error (0x%08lX)\n",
              static_cast<unsigned long>(p1));
      ok = false;
    }
    m_events->FreeEventParams(code, p1, p2);
  }
  return ok;
}

// The watermark filter's text is a field of its overlay description, where
// "-" and "|" separate fields and items: shown as "~" and "/".
std::wstring OverlayText(std::wstring text) {
  for (wchar_t& c : text)
    if (c == L'-')
      c = L'~';
    else if (c == L'|')
      c = L'/';
  return text;
}

bool CLiveHost::Run(const Options& o) {
  // The clock and the start of the stream are chosen first, so that the
  // pacing and the captions count from the same moment.
  Ptr<IMediaFilter> graphFilter;
  if (Failed(m_graph->QueryInterface(IID_IMediaFilter, graphFilter.OutVoid()), "IMediaFilter")) return false;
  if (Failed(m_graph->SetDefaultSyncSource(), "choosing the graph's clock") ||
      Failed(graphFilter->GetSyncSource(m_clock.Out()), "the graph's clock") || !m_clock.Get())
    return false;
  REFERENCE_TIME now = 0;
  m_clock->GetTime(&now);
  m_start = now + 500 * kMs;  // time to pause and fill the pipeline

  HANDLE ended = CreateEventW(nullptr, FALSE, FALSE, nullptr),
         captionDue = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD_PTR endCookie = 0, captionCookie = 0;
  m_clock->AdviseTime(m_start, REFERENCE_TIME(o.seconds) * 1000 * kMs, reinterpret_cast<HEVENT>(ended),
                      &endCookie);

  bool ok = !Failed(m_control->Pause(), "pausing the graph") &&
            !Failed(graphFilter->Run(m_start), "running the graph");
  size_t next = 0, received = 0;  // the caption to send; captions read back
  bool waiting = false;           // the caption `next` has been handed over
  auto armCaption = [&] {
    if (next < o.captions.size())
      m_clock->AdviseTime(m_start, REFERENCE_TIME(o.captions[next].ms) * kMs,
                          reinterpret_cast<HEVENT>(captionDue), &captionCookie);
  };
  if (ok) armCaption();
  HANDLE graphEvent = nullptr;
  m_events->GetEventHandle(reinterpret_cast<OAEVENT*>(&graphEvent));
  // A bound past the end, should the clock not advise.
  const DWORD bound = DWORD(o.seconds) * 1000 + 10000, begun = GetTickCount();
  while (ok) {
    HANDLE waits[] = {ended, captionDue, m_cueArrived, graphEvent};
    const DWORD elapsed = GetTickCount() - begun;
    const DWORD w = WaitForMultipleObjects(4, waits, FALSE, elapsed < bound ? bound - elapsed : 0);
    if (w == WAIT_OBJECT_0) break;
    if (w == WAIT_TIMEOUT) {
      fprintf(stderr, "live_host: the graph's clock does not advance\n");
      ok = false;
    } else if (w == WAIT_OBJECT_0 + 1) {
      // One command at a time: the source holds one; the next is handed
      // over once this one has come back out.
      const HRESULT hr = m_script->SetScriptCommand(L"CAPTION", o.captions[next].text.c_str());
      if (SUCCEEDED(hr)) {
        waiting = true;
      } else {
        fprintf(stderr, "live_host: caption at %d ms refused (0x%08lX)\n", o.captions[next].ms,
                static_cast<unsigned long>(hr));
        next++;
        armCaption();
      }
    } else if (w == WAIT_OBJECT_0 + 2) {
      std::vector<Received> in;
      {
        CLock hold(&m_lock);
        in.swap(m_cuesIn);
      }
      for (const Received& r : in) {
        printf("caption %lld ms %s: %s\n", static_cast<long long>(r.start / kMs), Narrow(r.type).c_str(),
               Narrow(r.param).c_str());
        received++;
        m_watermark->SetText(OverlayText(r.param).c_str());
        if (waiting && r.type == L"CAPTION" && r.param == o.captions[next].text) {
          waiting = false;
          next++;
          armCaption();
        }
      }
      fflush(stdout);
    } else if (w == WAIT_OBJECT_0 + 3) {
      ok = HandleGraphEvents();
    } else {
      ok = false;
    }
  }
  SetEvent(m_stop);
  m_control->Stop();
  HandleGraphEvents();
  m_clock->Unadvise(endCookie);
  m_clock->Unadvise(captionCookie);
  CloseHandle(ended);
  CloseHandle(captionDue);

  int frames;
  {
    CLock hold(&m_lock);
    frames = m_frames;
  }
  printf("run: %d s, %d frames mixed, %d stamped, %dx%d; %u of %u captions received\n", o.seconds, m_mixed,
         frames, m_width, m_height, unsigned(received), unsigned(o.captions.size()));
  if (ok && frames == 0) {
    fprintf(stderr, "live_host: no frame came through\n");
    ok = false;
  }
  if (ok && received < o.captions.size()) {
    fprintf(stderr, "live_host: %u caption(s) did not come back from the script stream\n",
            unsigned(o.captions.size() - received));
    ok = false;
  }
  return ok;
}

// The last stamped frame as a 24-bit BMP (the sample's rows are already
// bottom-up and padded to 4 bytes, as a BMP holds them).
bool CLiveHost::WriteFrame(const std::wstring& path) {
  CLock hold(&m_lock);
  const DWORD stride = (DWORD(m_width) * 3 + 3) & ~3u, size = stride * DWORD(m_height);
  if (m_frame.size() < size) {
    fprintf(stderr, "live_host: no whole frame to write\n");
    return false;
  }
  BITMAPFILEHEADER file;
  BITMAPINFOHEADER info;
  memset(&file, 0, sizeof file);
  memset(&info, 0, sizeof info);
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + size;
  info.biSize = sizeof info;
  info.biWidth = m_width;
  info.biHeight = m_height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = size;
  FILE* f = _wfopen(path.c_str(), L"wb");
  bool ok = f && fwrite(&file, sizeof file, 1, f) == 1 && fwrite(&info, sizeof info, 1, f) == 1 &&
            fwrite(m_frame.data(), 1, size, f) == size;
  if (f && fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "live_host: %s cannot be written\n", Narrow(path).c_str());
    return false;
  }
  printf("frame: wrote %s\n", Narrow(path).c_str());
  return true;
}

const char kUsage[] =
    "usage: live_host --desktop FILE.avi --camera FILE.avi [--seconds S] [--caption MS:TEXT]...\n"
    "                 [--frame OUT.bmp] [--page]\n";

// 0 when the arguments are good, else the exit status.
int ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help") {
      printf("%s", kUsage);
      exit(0);
    } else if (a == "--page") {
      o->page = true;
    } else if (a == "--desktop" && hasValue) {
      o->desktop = Widen(argv[++i]);
    } else if (a == "--camera" && hasValue) {
      o->camera = Widen(argv[++i]);
    } else if (a == "--frame" && hasValue) {
      o->frameFile = Widen(argv[++i]);
    } else if (a == "--seconds" && hasValue) {
      char* end = nullptr;
      const long s = strtol(argv[++i], &end, 10);
      if (*end || s < 1 || s > 3600) {
        fprintf(stderr, "live_host: --seconds takes a whole number from 1 to 3600\n");
        return 2;
      }
      o->seconds = int(s);
    } else if (a == "--caption" && hasValue) {
      const std::string v = argv[++i];
      const size_t colon = v.find(':');
      char* end = nullptr;
      const long ms = colon == std::string::npos ? -1 : strtol(v.substr(0, colon).c_str(), &end, 10);
      if (ms < 0 || *end || colon + 1 >= v.size()) {
        fprintf(stderr, "live_host: --caption takes MS:TEXT, for example 500:Hello\n");
        return 2;
      }
      o->captions.push_back({int(ms), Widen(v.substr(colon + 1))});
    } else {
      fprintf(stderr, "live_host: unknown or incomplete argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (o->desktop.empty() || o->camera.empty()) {
    fprintf(stderr, "live_host: --desktop and --camera are needed\n%s", kUsage);
    return 2;
  }
  if (o->captions.empty())
    o->captions = {{300, L"Good evening"}, {900, L"Tonight in the studio"}, {1500, L"Back after the break"}};
  for (size_t i = 0; i < o->captions.size(); i++)
    if (o->captions[i].ms >= o->seconds * 1000 || (i > 0 && o->captions[i].ms < o->captions[i - 1].ms)) {
      fprintf(stderr, "live_host: captions go in order of time, within the run\n");
      return 2;
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int status = ParseArgs(argc, argv, &o)) return status;
  // The property frame needs a single-threaded apartment.
  if (FAILED(OleInitialize(nullptr))) {
    fprintf(stderr, "live_host: COM cannot start\n");
    return 1;
  }
  bool ok;
  {
    CLiveHost host;
    ok = host.Build(o) && (!o.page || host.ShowMixerPage()) && host.Run(o) &&
         (o.frameFile.empty() || host.WriteFrame(o.frameFile));
  }
  OleUninitialize();
  return ok ? 0 : 1;
}
