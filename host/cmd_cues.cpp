// orvane cues: runs the script stream source into a sink that decodes its
// samples, hands it commands at given times and prints what it sends.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "orvgraph.h"
#include "orvwin.h"
#include "scriptstream.h"
#include "hostutil.h"

namespace {

using orvhost::SafeRelease;
using orvhost::FirstPin;
using orvhost::Narrow;
using orvhost::Widen;

// {0C1D00C2-7A31-4B8E-9A10-0011223344C2}: the decoding sink, never registered.
DEFINE_GUID(CLSID_CueDecoder, 0x0C1D00C2, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0xC2);

void Usage(FILE* out) {
  fprintf(out,
          "usage: orvane cues [--seconds S] [--command MS:TYPE:PARAM]...\n"
          "\n"
          "Runs the script stream source (registered with 'orvane register') into a sink that decodes\n"
          "its samples, for S seconds, and hands it each command MS milliseconds after the run starts.\n"
          "The source holds one command at a time, so a command is handed over at its time or once the\n"
          "one before it has gone out in a sample, whichever comes later; one handed over a millisecond\n"
          "or more after its time is reported on stderr with its delay.\n"
          "Prints one line per sample that carries a command, 'START_MS<tab>TYPE<tab>PARAM', and at the\n"
          "end 'N samples, G commands given, S sent, L late'. A command the source refuses is reported\n"
          "on stderr and the run goes on; commands the run ends before sending are reported, exit 1.\n"
          "\n"
          "  --seconds S              length of the run, more than 0 and at most 86400 (default 5)\n"
          "  --command MS:TYPE:PARAM  a script command, e.g. 1000:TEXT:Hello; MS within the run, TYPE\n"
          "                           and PARAM not empty; PARAM may hold ':'\n");
}



struct Cue {
  long long ms;
  std::string type, param;
};

// MS:TYPE:PARAM, MS a whole number of milliseconds. Empty strings are
// refused: the source stores such a command but never sends it.
bool ParseCue(const char* text, Cue* cue, std::string* error) {
  const char* colon = strchr(text, ':');
  const char* second = colon ? strchr(colon + 1, ':') : nullptr;
  if (!second || colon == text || strspn(text, "0123456789") != size_t(colon - text)) {
    *error = "--command needs MS:TYPE:PARAM, MS a whole number of milliseconds";
    return false;
  }
  errno = 0;
  cue->ms = strtoll(text, nullptr, 10);
  if (errno == ERANGE) {
    *error = std::string("--command ") + text + ": the time is beyond any run";
    return false;
  }
  cue->type.assign(colon + 1, size_t(second - colon - 1));
  cue->param = second + 1;
  if (cue->type.empty() || cue->param.empty()) {
    *error = std::string("--command ") + text + ": the type and the parameter must not be empty";
    return false;
  }
  return true;
}

// Commands seen in samples, for the host thread that hands them over.
struct SentCommands {
  std::mutex lock;
  std::condition_variable changed;
  LONGLONG count = 0;
  bool stopping = false;  // the run is over: hand nothing more over
};

// ---- The decoding sink: one input pin taking the script media type ----

class CCueDecoder : public IBaseFilter, public IPin, public IMemInputPin {
 public:
  explicit CCueDecoder(SentCommands* sent) : m_sent(sent) { memset(&m_mt, 0, sizeof m_mt); }

  LONGLONG Samples() const { return m_samples.load(); }
  IPin* Pin() { return static_cast<IPin*>(this); }

  // IUnknown (one count for the filter and its pin)
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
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
    *clsid = CLSID_CueDecoder;
    return S_OK;
  }
  STDMETHODIMP Stop() override {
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
    if (std::u16string(id) != u"In") return VFW_E_NOT_FOUND;
    *pin = Pin();
    AddRef();
    return S_OK;
  }
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
    if (!info) return E_POINTER;
    memset(info, 0, sizeof *info);
    std::u16string name = m_name.substr(0, MAX_FILTER_NAME - 1);
    std::copy(name.begin(), name.end(), info->achName);
    info->pGraph = m_graph;
    if (m_graph) m_graph->AddRef();
    return S_OK;
  }
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    m_graph = graph;  // not counted: the graph owns the filter
    m_name = name ? name : u"";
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
    alloc->AddRef();
    if (m_allocator) m_allocator->Release();
    m_allocator = alloc;
    return S_OK;
  }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample* sample) override {
    if (!sample) return E_POINTER;
    if (m_state == State_Stopped) return VFW_E_WRONG_STATE;
    m_samples++;
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (length <= 0 || FAILED(sample->GetPointer(&data)) || !data || length > sample->GetSize()) return S_OK;
    // Two zero-terminated UTF-16LE strings: type, then parameter.
    std::u16string strings[2];
    LONG at = 0;
    for (int s = 0; s < 2; s++) {
      for (; at + 1 < length; at += 2) {
        const char16_t c = char16_t(data[at] | data[at + 1] << 8);
        if (c == 0) break;
        strings[s] += c;
      }
      at += 2;
    }
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    printf("%lld\t%s\t%s\n", (long long)(start / 10000), Narrow(strings[0]).c_str(),
           Narrow(strings[1]).c_str());
    fflush(stdout);
    {
      std::lock_guard<std::mutex> hold(m_sent->lock);
      m_sent->count++;
    }
    m_sent->changed.notify_all();
    return S_OK;
  }
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG n, LONG* done) override {
    if (!samples || !done) return E_POINTER;
    HRESULT hr = S_OK;
    for (*done = 0; *done < n; ++*done) {
      hr = Receive(samples[*done]);
      if (hr != S_OK) break;
    }
    return hr;
  }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

 private:
  virtual ~CCueDecoder() {
    if (m_connected) m_connected->Release();
    if (m_allocator) m_allocator->Release();
    if (m_clock) m_clock->Release();
    CoTaskMemFree(m_mt.pbFormat);
  }

  class CEnum : public IEnumPins {
   public:
    explicit CEnum(CCueDecoder* owner, ULONG pos = 0) : m_owner(owner), m_pos(pos) { m_owner->AddRef(); }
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
      if (count > 0 && m_pos == 0) {
        pins[0] = m_owner->Pin();
        m_owner->AddRef();
        m_pos = got = 1;
      }
      if (fetched) *fetched = got;
      return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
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
    CCueDecoder* m_owner;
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
  std::u16string m_name;
  std::atomic<LONGLONG> m_samples{0};
  SentCommands* m_sent;  // outlives the sink's streaming
};



// Everything a run holds; released in reverse order.
struct Run {
  IBaseFilter* source = nullptr;
  IScriptStreamSettings* settings = nullptr;
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  CCueDecoder* sink = nullptr;
  IPin* out = nullptr;
  ~Run() {
    if (control) control->Stop();
    SafeRelease(control);
    SafeRelease(out);
    SafeRelease(graph);
    SafeRelease(sink);
    SafeRelease(settings);
    SafeRelease(source);
  }
};

int Fail(const char* what, HRESULT hr) {
  fprintf(stderr, "orvane cues: %s (HRESULT 0x%08X)\n", what, (unsigned)hr);
  return 1;
}

int Stream(double seconds, const std::vector<Cue>& cues) {
  SentCommands sent;  // before the run: the sink writes to it until the graph stops
  Run run;
  HRESULT hr = CoCreateInstance(CLSID_Cuecaster, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&run.source));
  if (FAILED(hr))
    return Fail("cannot create the script stream source; register libCuecaster.so with 'orvane register'",
                hr);
  hr = run.source->QueryInterface(IID_IScriptStreamSettings, reinterpret_cast<void**>(&run.settings));
  if (FAILED(hr)) return Fail("the source has no script command interface", hr);
  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                        reinterpret_cast<void**>(&run.graph));
  if (FAILED(hr)) return Fail("cannot create the filter graph", hr);
  run.sink = new (std::nothrow) CCueDecoder(&sent);
  if (!run.sink) return Fail("out of memory", E_OUTOFMEMORY);
  if (FAILED(hr = run.graph->AddFilter(run.source, u"Script Stream Source")) ||
      FAILED(hr = run.graph->AddFilter(run.sink, u"Script Decoder")))
    return Fail("cannot add the filters to the graph", hr);
  run.out = FirstPin(run.source, PINDIR_OUTPUT);
  if (!run.out) return Fail("the source has no output pin", E_UNEXPECTED);
  hr = run.graph->ConnectDirect(run.out, run.sink->Pin(), nullptr);
  if (FAILED(hr)) return Fail("cannot connect the source to the decoder", hr);
  hr = run.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&run.control));
  if (FAILED(hr)) return Fail("the graph has no media control", hr);

  using Clock = std::chrono::steady_clock;
  hr = run.control->Run();
  if (FAILED(hr)) return Fail("cannot run the graph", hr);
  // The source's first sample, time 0, goes out as the run starts.
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

  // The host thread that hands the commands over at their times. The source
  // keeps one pending command, which a newer one would replace: each is
  // handed over only once the one before it has been seen in a sample.
  long long accepted = 0, refused = 0, late = 0;
  std::thread feeder([&] {
    for (const Cue& cue : cues) {
      const Clock::time_point due = start + std::chrono::milliseconds(cue.ms);
      {
        std::unique_lock<std::mutex> hold(sent.lock);
        sent.changed.wait(hold, [&] { return sent.stopping || sent.count >= accepted; });
        sent.changed.wait_until(hold, due, [&] { return sent.stopping; });
        if (sent.stopping) break;
      }
      const long long delay =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - due).count();
      const std::u16string type = Widen(cue.type), param = Widen(cue.param);
      const HRESULT r = run.settings->SetScriptCommand(type.c_str(), param.c_str());
      if (FAILED(r)) {
        refused++;
        fprintf(stderr, "orvane cues: command at %lld ms refused (HRESULT 0x%08X)\n", cue.ms, (unsigned)r);
        continue;
      }
      accepted++;
      if (delay >= 1) {
        late++;
        fprintf(stderr, "orvane cues: command at %lld ms handed over %lld ms late\n", cue.ms, delay);
      }
    }
  });
  std::this_thread::sleep_until(end);
  {
    std::lock_guard<std::mutex> hold(sent.lock);
    sent.stopping = true;
  }
  sent.changed.notify_all();
  feeder.join();
  hr = run.control->Stop();
  if (FAILED(hr)) return Fail("cannot stop the graph", hr);
  const long long given = (long long)cues.size();
  long long count = 0;
  {
    std::lock_guard<std::mutex> hold(sent.lock);
    count = sent.count;
  }
  printf("%lld samples, %lld commands given, %lld sent, %lld late\n", (long long)run.sink->Samples(), given,
         count, late);
  if (given - refused > count) {
    const long long unsent = given - refused - count;
    fprintf(stderr, "orvane cues: %lld command%s not sent: the run ended first\n", unsent,
            unsent == 1 ? "" : "s");
    return 1;
  }
  return 0;
}

}  // namespace

int CmdCues(int argc, char** argv) {
  double seconds = 5;
  std::vector<Cue> cues;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      Usage(stdout);
      return 0;
    }
    if (!strcmp(a, "--seconds") && i + 1 < argc) {
      char* end = nullptr;
      seconds = strtod(argv[++i], &end);
      if (end == argv[i] || *end || !(seconds > 0) || seconds > 86400) {
        fprintf(stderr, "orvane cues: --seconds needs a number of seconds above 0, at most 86400\n");
        return 2;
      }
    } else if (!strcmp(a, "--command") && i + 1 < argc) {
      Cue cue;
      std::string error;
      if (!ParseCue(argv[++i], &cue, &error)) {
        fprintf(stderr, "orvane cues: %s\n", error.c_str());
        return 2;
      }
      cues.push_back(cue);
    } else {
      fprintf(stderr, "orvane cues: unexpected argument '%s'\n", a);
      Usage(stderr);
      return 2;
    }
  }
  for (const Cue& cue : cues) {
    if (double(cue.ms) >= seconds * 1000) {
      fprintf(stderr, "orvane cues: the command at %lld ms is not within the run of %g s\n", cue.ms, seconds);
      return 2;
    }
  }
  std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.ms < b.ms; });

  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  OrvGraphRegisterClasses();
  const int status = Stream(seconds, cues);
  if (SUCCEEDED(init)) CoUninitialize();
  return status;
}
