// The script stream source streaming in a filter graph for CUE_BENCH_SECONDS
// (default 10): samples delivered, latency from SetScriptCommand to the
// delivery of the sample that carries it, and the process's CPU time beside
// that of a thread woken a thousand times a second, measured in the same run.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvgraph.h"
#include "pushsource.h"

namespace {

using Clock = std::chrono::steady_clock;

DEFINE_GUID(CLSID_CueBenchSink, 0x0C1D00C3, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0xC3);

// With the default 10 seconds this spacing gives 10 * 1000 / 10 = 1000 commands.
const int kCommandSpacingMs = 10;

// Notes when each numbered command arrives; counts every sample.
class CArrivalPin : public CBaseInputPin {
 public:
  // The vector gets its full size here, since atomics cannot be moved and it could not grow later.
  // An entry of 0 means that the command has not arrived.
  CArrivalPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, size_t commands)
      : CBaseInputPin(NAME("Bench sink pin"), filter, lock, phr, WSTR("In")), m_arrival(commands) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == WMMEDIATYPE_Script ? S_OK : S_FALSE;
  }
  // Runs on the thread that delivers the sample, while the benchmark's thread sends commands;
  // hence the atomics for the count and the arrival times.
  STDMETHODIMP Receive(IMediaSample* pSample) override {
    // Taken before the base class's checks, so that their time does not count as latency.
    const Clock::time_point now = Clock::now();
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // A sample the base class refuses is neither counted nor searched for a command.
    if (hr != S_OK) return hr;
    m_samples++;
    BYTE* p = NULL;
    const LONG n = pSample->GetActualDataLength();
    if (n <= 0 || FAILED(pSample->GetPointer(&p))) return S_OK;
    // "TEXT\0<number>\0"
    size_t index = 0;
    // The text is UTF-16, two bytes a character, so "TEXT" and its zero fill bytes 0 to 9 and the
    // digits' low bytes lie at 10, 12 and so on. For "42" the index goes 0, 4, 4 * 10 + 2 = 42,
    // and the zero after it ends the loop.
    for (LONG i = 10; i + 1 < n && p[i] != 0; i += 2) index = index * 10 + (p[i] - '0');
    // An index outside the vector is dropped. The time is kept as the clock's raw count, which
    // fits an atomic; the benchmark turns it back into a time point.
    if (index < m_arrival.size()) m_arrival[index] = now.time_since_epoch().count();
    return S_OK;
  }

  std::atomic<LONGLONG> m_samples{0};
  std::vector<std::atomic<Clock::rep>> m_arrival;
};

// A filter with the one input pin, which it owns; filter and pin share m_lock. The pin's figures
// can be read only while a reference keeps the filter alive.
class CArrivalSink : public CBaseFilter {
 public:
  CArrivalSink(HRESULT* phr, size_t commands)
      : CBaseFilter(NAME("Bench sink"), NULL, &m_lock, CLSID_CueBenchSink) {
    m_pin = new (std::nothrow) CArrivalPin(this, &m_lock, phr, commands);
  }
  ~CArrivalSink() override { delete m_pin; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : NULL; }
  CCritSec m_lock;
  CArrivalPin* m_pin;
};

// The length of the run. atof gives 0 for text that is no number, so such a value, 0 or a negative
// one falls back to 10 seconds; a fraction such as 0.5 is accepted.
double Seconds() {
  const char* s = getenv("CUE_BENCH_SECONDS");
  double v = s ? atof(s) : 10.0;
  return v > 0 ? v : 10.0;
}

// CPU time of all the process's threads together, so a difference of two readings belongs to one
// activity only if nothing else runs in between.
double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The reference: percent of one core that a thread sleeping to absolute
// deadlines one millisecond apart takes, for the given time.
double ThousandWakeupsPercent(double seconds) {
  // Written by the ticker thread and read only after join, so they need no lock.
  double cpu = 0, wall = 0;
  std::thread ticker([&] {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const timespec first = next;
    const double cpu0 = ProcessCpuSeconds();
    const long ticks = long(seconds * 1000);
    for (long i = 0; i < ticks; i++) {
      // Each deadline follows from the last deadline, not from the time of waking, so a late
      // wake-up does not shift the later ones. The carry keeps tv_nsec below one second: 999500000
      // + 1000000 becomes 500000 and one second more.
      next.tv_nsec += 1000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        next.tv_sec++;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    }
    cpu = ProcessCpuSeconds() - cpu0;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    wall = double(now.tv_sec - first.tv_sec) + double(now.tv_nsec - first.tv_nsec) * 1e-9;
  });
  ticker.join();
  // For example, 0.006 s of CPU over 3 s of wall time is 0.2 percent.
  return wall > 0 ? 100 * cpu / wall : 0;
}

// The value at the nearest rank, without interpolation; 0 for no values. For 1000 values and p =
// 0.99 the rank is 0.99 * 999 + 0.5 = 989.51, so index 989. The vector comes by value, so sorting
// leaves the caller's order alone.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = (size_t)(p * (double)(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Measures the reference, builds source and sink into a graph, sends numbered commands while it
// runs, then matches each send time with the arrival time the sink's pin noted under the same
// number.
void BM_ScriptStream(benchmark::State& state) {
  const double seconds = Seconds();
  const size_t commands = (size_t)(seconds * 1000 / kCommandSpacingMs);
  CoInitializeEx(NULL, COINIT_MULTITHREADED);
  OrvGraphRegisterClasses();

  for (auto _ : state) {
    // Before any filter exists: nothing else of the process runs then.
    const double referencePct = ThousandWakeupsPercent(std::min(seconds, 3.0));
    HRESULT hr = S_OK;
    CUnknown* unk = CPushSourceDesktop::CreateInstance(NULL, &hr);
    std::unique_ptr<CArrivalSink> sinkHolder(new CArrivalSink(&hr, commands));
    if (unk == NULL || FAILED(hr)) {
      state.SkipWithError("cannot create the filters");
      break;
    }
    CPushSourceDesktop* source = static_cast<CPushSourceDesktop*>(unk);
    IBaseFilter *src = NULL, *sink = NULL;
    IScriptStreamSettings* settings = NULL;
    IGraphBuilder* graph = NULL;
    IMediaControl* control = NULL;
    source->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&src);
    src->QueryInterface(IID_IScriptStreamSettings, (void**)&settings);
    // The sink starts with a reference count of 0, so the holder gives it up here and the query
    // below takes the first reference. From then on Release destroys it, not the holder.
    CArrivalSink* sinkFilter = sinkHolder.release();
    sinkFilter->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&sink);
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                (void**)&graph)) ||
        FAILED(graph->AddFilter(src, u"Cues")) || FAILED(graph->AddFilter(sink, u"Sink")) ||
        FAILED(graph->ConnectDirect(source->OutputPin(), sinkFilter->m_pin, NULL)) ||
        FAILED(graph->QueryInterface(IID_IMediaControl, (void**)&control))) {
      state.SkipWithError("cannot build the graph");
      break;
    }

    // An entry left at the clock's epoch marks a command that was never sent.
    std::vector<Clock::time_point> setAt(commands);
    // Read before Run, so the cost of starting the stream is part of the figure.
    const double cpu0 = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    control->Run();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Commands at a spacing that lets each go out before the next, with an
    // offset that walks through the phase of the clock's tick.
    unsigned rnd = 12345;
    for (size_t k = 0; k < commands; k++) {
      // The offset is 0 to 999 microseconds, so two due times lie at least 10 - 0.999 = 9.001 ms
      // apart. The fixed seed gives the same offsets in each run.
      rnd = rnd * 1103515245u + 12345u;
      const Clock::time_point due = start + std::chrono::milliseconds(k * kCommandSpacingMs) +
                                    std::chrono::microseconds((rnd >> 8) % 1000);
      if (due >= end) break;
      std::this_thread::sleep_until(due);
      const std::string digits = std::to_string(k);
      const std::u16string param(digits.begin(), digits.end());
      // Noted before the call, so the time SetScriptCommand itself takes counts as latency.
      setAt[k] = Clock::now();
      settings->SetScriptCommand(u"TEXT", param.c_str());
    }
    std::this_thread::sleep_until(end);
    // The count and the CPU time are read before Stop, so stopping the graph does not enter them.
    const LONGLONG delivered = sinkFilter->m_pin->m_samples.load();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    control->Stop();


    std::vector<double> latency;
    size_t sent = 0;
    for (size_t k = 0; k < commands; k++) {
      if (setAt[k] == Clock::time_point()) continue;
      sent++;
      const Clock::rep got = sinkFilter->m_pin->m_arrival[k].load();
      // Sent but not seen by the sink: it stays out of the percentiles and shows as the gap
      // between delivered and sent.
      if (got == 0) continue;
      latency.push_back(
          std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(got)) - setAt[k])
              .count());
    }
    // One sample per millisecond: 10 seconds ask for 10000, and 9950 to 10050 pass.
    const double target = seconds * 1000;
    const double p50 = Percentile(latency, 0.50), p99 = Percentile(latency, 0.99);
    const double cpuPct = 100 * cpu / wall;
    const bool countMet = (double)delivered >= target * 0.995 && (double)delivered <= target * 1.005;
    printf("samples delivered in %.1f s = %lld (target %.0f +- 0.5%%) %s\n", seconds, (long long)delivered,
           target, countMet ? "met" : "MISSED");
    printf("commands delivered = %zu of %zu sent\n", latency.size(), sent);
    printf("latency SetScriptCommand to delivery p50 = %.3f ms\n", p50);
    printf("latency SetScriptCommand to delivery p99 = %.3f ms (target <= 2.2 ms) %s\n", p99,
           p99 <= 2.2 ? "met" : "MISSED");
    printf("CPU time while streaming = %.2f%% of one core (target <= 1%%) %s\n", cpuPct,
           cpuPct <= 1.0 ? "met" : "MISSED");
    // The target of 1% against a thousand wake-ups a second at 0.2%: a ratio of 5.
    const double ratio = referencePct > 0 ? cpuPct / referencePct : 0;
    // A ratio of 0, as when the reference came out as 0, is reported as missed.
    printf("ratio streaming CPU %.2f%% / a thread woken 1000 times a second %.2f%% = %.3g (target <= 5) %s\n",
           cpuPct, referencePct, ratio, ratio > 0 && ratio <= 5 ? "met" : "MISSED");
    state.counters["samples"] = (double)delivered;
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["cpu_pct"] = cpuPct;
    state.counters["wakeups_pct"] = referencePct;

    control->Release();
    graph->Release();
    settings->Release();
    sink->Release();
    src->Release();
  }
  CoUninitialize();
}

// One iteration is a whole run of the set length, so the library must not choose the number of
// iterations itself.
BENCHMARK(BM_ScriptStream)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
