// The mixing job with a small mixer of the test's own that keeps the mixer's
// contract (latest frame per input, a worker woken by the driving input's
// samples that coalesces wake-ups, EC_MIXED_FRAME after each frame, no end
// of stream downstream): its output frames tell which input samples they
// were made from, so the job's pacing shows in them.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "graph_fixture.h"
#include "mixjob.h"
#include "orvane/blendrafilter.h"
#include "orvane_command.h"

namespace {

// {D1A2F5E0-6C3B-4B7A-9E21-3A4C5D6E7F81}
DEFINE_GUID(CLSID_TestMixer, 0xD1A2F5E0, 0x6C3B, 0x4B7A, 0x9E, 0x21, 0x3A, 0x4C, 0x5D, 0x6E, 0x7F, 0x81);

const LONG kOutWidth = 8;  // one row of 24 bytes: three 64-bit values

class CTestMixer;

class CTestMixerInput : public CBaseInputPin {
 public:
  CTestMixerInput(CTestMixer* mixer, CCritSec* lock, HRESULT* phr, LPCWSTR name, int index);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == MEDIATYPE_Video && *pmt->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override { return S_OK; }
  REFERENCE_TIME Period() {
    const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(CurrentMediaType().Format());
    return vih ? vih->AvgTimePerFrame : 0;
  }

 private:
  CTestMixer* m_mixer;
  int m_index;
};

class CTestMixerOutput : public CBaseOutputPin {
 public:
  CTestMixerOutput(CBaseFilter* mixer, CCritSec* lock, HRESULT* phr)
      : CBaseOutputPin(NAME("test mixer output"), mixer, lock, phr, WSTR("Output")) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* pmt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    MakeRgb24Type(pmt, kOutWidth, 1, 0);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want = {1, LONG(PaddedRowBytes24(kOutWidth)), 1, 0}, got = {};
    return alloc->SetProperties(&want, &got);
  }
};

class CTestMixer : public CBaseFilter {
 public:
  explicit CTestMixer(HRESULT* phr) : CBaseFilter(NAME("test mixer"), nullptr, &m_lock, CLSID_TestMixer) {
    m_output = new CTestMixerOutput(this, &m_lock, phr);
    m_inputs[0] = new CTestMixerInput(this, &m_lock, phr, WSTR("In1"), 0);
    m_inputs[1] = new CTestMixerInput(this, &m_lock, phr, WSTR("In2"), 1);
    m_frame = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  ~CTestMixer() override {
    delete m_output;
    delete m_inputs[0];
    delete m_inputs[1];
    CloseHandle(m_frame);
  }
  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override {
    return n == 0 ? static_cast<CBasePin*>(m_output) : n <= 2 ? m_inputs[n - 1] : nullptr;
  }
  STDMETHODIMP Pause() override {
    CAutoLock hold(&m_lock);
    const bool start = IsStopped();
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr) || !start) return hr;
    m_driving = ChooseDrivingInput(m_inputs[0]->IsConnected(), m_inputs[0]->Period(),
                                   m_inputs[1]->IsConnected(), m_inputs[1]->Period()) -
                1;
    m_stopping = false;
    m_worker = std::thread([this] { Work(); });
    return S_OK;
  }
  STDMETHODIMP Stop() override {
    CAutoLock hold(&m_lock);
    m_stopping = true;
    CBaseFilter::Stop();
    SetEvent(m_frame);
    if (m_worker.joinable()) m_worker.join();
    return S_OK;
  }

  void OnSample(int index, IMediaSample* sample) {
    if (m_stopping) return;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    std::lock_guard<std::mutex> hold(m_data);
    m_latest[index] = start;
    m_length[index] = sample->GetActualDataLength();
    if (index == m_driving) {
      m_drivingStart = start;
      SetEvent(m_frame);
    }
  }

 private:
  void Work() {
    for (;;) {
      WaitForSingleObject(m_frame, INFINITE);
      if (m_stopping) return;
      std::lock_guard<std::mutex> hold(m_data);
      IMediaSample* out = nullptr;
      if (FAILED(m_output->GetDeliveryBuffer(&out, nullptr, nullptr, 0))) return;
      BYTE* p = nullptr;
      out->GetPointer(&p);
      const int other = 1 - m_driving;
      memcpy(p, &m_drivingStart, 8);
      memcpy(p + 8, &m_latest[other], 8);
      const LONGLONG length = m_length[m_driving];
      memcpy(p + 16, &length, 8);
      REFERENCE_TIME start = m_drivingStart, stop = start + 1;
      out->SetTime(&start, &stop);
      out->SetActualDataLength(LONG(PaddedRowBytes24(kOutWidth)));
      m_output->Deliver(out);
      out->Release();
      NotifyEvent(EC_MIXED_FRAME, 0, 0);
    }
  }

  CCritSec m_lock;
  CTestMixerOutput* m_output = nullptr;
  CTestMixerInput* m_inputs[2] = {nullptr, nullptr};
  HANDLE m_frame = nullptr;
  std::thread m_worker;
  std::atomic<bool> m_stopping{false};
  int m_driving = 0;
  std::mutex m_data;  // what follows
  REFERENCE_TIME m_latest[2] = {-1, -1};
  LONGLONG m_length[2] = {0, 0};
  REFERENCE_TIME m_drivingStart = 0;
};

CTestMixerInput::CTestMixerInput(CTestMixer* mixer, CCritSec* lock, HRESULT* phr, LPCWSTR name, int index)
    : CBaseInputPin(NAME("test mixer input"), mixer, lock, phr, name), m_mixer(mixer), m_index(index) {}

STDMETHODIMP CTestMixerInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr == S_OK) m_mixer->OnSample(m_index, sample);
  return hr;
}

// What the test mixer writes into each output frame.
struct Frame {
  REFERENCE_TIME driving, other;  // the start times of the frames it shows (-1: none)
  LONGLONG length;                // the driving sample's data length
};

std::vector<Frame> ReadFrames(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<Frame> frames(data.size() / 24);
  for (size_t i = 0; i < frames.size(); i++) memcpy(&frames[i], data.data() + 24 * i, 24);
  return frames;
}

VideoJobInput Pattern(LONG w, LONG h, int fps, LONGLONG frames = 0) {
  VideoJobInput in;
  in.kind = VideoJobInput::kPattern;
  in.width = w;
  in.height = h;
  in.fps = FrameRate{fps, 1};
  in.frames = frames;
  return in;
}

using orv::test::Ffmpeg;

class MixJobTest : public GraphTest {
 protected:
  // Runs the job into raw frames on a file; the frames it wrote.
  std::vector<Frame> Mix(const VideoJobInput* in1, const VideoJobInput* in2, LONGLONG frames, bool realtime,
                         int* driving = nullptr, MixJobReport* report = nullptr) {
    const std::string path = m_dir.File("out.raw");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    VideoJobOutput out;
    out.rawFd = fd;
    CMixJob job;
    job.EndWithFiniteInput(m_endWithFinite);
    EXPECT_EQ(S_OK, job.Prepare(in1, in2, out, frames, realtime)) << job.Error();
    if (driving) *driving = job.DrivingInput();
    Ref<CTestMixer> mixer;
    MixJobReport r;
    EXPECT_EQ(S_OK, job.Run(mixer.get(), &r)) << job.Error();
    if (report) *report = r;
    close(fd);
    return ReadFrames(path);
  }
  orv::test::TempDir m_dir;
  bool m_endWithFinite = false;
};

// One output frame per driving sample, each with the other input's latest
// frame that starts no later (on a tie, that frame).
TEST_F(MixJobTest, OfflineOneFramePerDrivingSampleWithTheOtherInputsLatestFrame) {
  const struct {
    int fps1, fps2;
    LONGLONG frames;
    int driving;
  } cases[] = {{30, 10, 12, 1}, {10, 20, 9, 2}, {25, 25, 6, 2}, {7, 3, 10, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps1) + " and " + std::to_string(c.fps2) + " fps");
    const VideoJobInput in1 = Pattern(7, 5, c.fps1), in2 = Pattern(16, 4, c.fps2);
    int driving = 0;
    MixJobReport report;
    const std::vector<Frame> frames = Mix(&in1, &in2, c.frames, false, &driving, &report);
    EXPECT_EQ(c.driving, driving);
    EXPECT_EQ(c.frames, report.frames);
    EXPECT_EQ(kOutWidth, report.width);
    ASSERT_EQ(size_t(c.frames), frames.size());
    const FrameRate own{driving == 1 ? c.fps1 : c.fps2, 1}, other{driving == 1 ? c.fps2 : c.fps1, 1};
    for (LONGLONG k = 0; k < c.frames; k++) {
      const REFERENCE_TIME t = FrameStart(k, own);
      LONGLONG j = 0;
      while (FrameStart(j + 1, other) <= t) j++;
      EXPECT_EQ(t, frames[size_t(k)].driving) << k;
      EXPECT_EQ(FrameStart(j, other), frames[size_t(k)].other) << k;
      // Padded rows: 7 pixels take 24 bytes, 16 pixels 48.
      EXPECT_EQ(driving == 1 ? 24 * 5 : 48 * 4, frames[size_t(k)].length);
    }
  }
}

// One input alone drives; a shorter other input leaves its last frame.
TEST_F(MixJobTest, OneInputAloneAndAnOtherInputThatEndsFirst) {
  const VideoJobInput only = Pattern(8, 8, 10);
  int driving = 0;
  std::vector<Frame> frames = Mix(nullptr, &only, 4, false, &driving);
  EXPECT_EQ(2, driving);
  ASSERT_EQ(4u, frames.size());
  EXPECT_EQ(-1, frames[3].other);
  EXPECT_EQ(3000000, frames[3].driving);

  // The other input a file of two frames: its times come from the decoder.
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=8x8:rate=10 -frames:v 2 -c:v ffv1 '" + m_dir.File("slow.mkv") + "'"));
  VideoJobInput shortSlow;
  shortSlow.path = m_dir.File("slow.mkv");
  const VideoJobInput fast = Pattern(8, 8, 20);
  frames = Mix(&fast, &shortSlow, 8, false, &driving);
  EXPECT_EQ(1, driving);
  ASSERT_EQ(8u, frames.size());
  const REFERENCE_TIME others[] = {0, 0, 1000000, 1000000, 1000000, 1000000, 1000000, 1000000};
  for (size_t k = 0; k < 8; k++) EXPECT_EQ(others[k], frames[k].other) << k;
  // Without --frames the job runs to the end of the driving input.
  const VideoJobInput shortFast = Pattern(8, 8, 20, 5), endless = Pattern(8, 8, 10);
  frames = Mix(&shortFast, &endless, 0, false, &driving);
  EXPECT_EQ(5u, frames.size());
}

// By the clock, frames may be skipped, but the last driving sample is mixed
// and the job ends by itself.
TEST_F(MixJobTest, RealTimeEndsWithTheLastDrivingSample) {
  const VideoJobInput in1 = Pattern(8, 8, 100), in2 = Pattern(8, 8, 50);
  int driving = 0;
  MixJobReport report;
  const std::vector<Frame> frames = Mix(&in1, &in2, 6, true, &driving, &report);
  EXPECT_EQ(1, driving);
  ASSERT_GE(frames.size(), 1u);
  EXPECT_LE(frames.size(), 6u);
  EXPECT_EQ(LONGLONG(frames.size()), report.frames);
  EXPECT_EQ(500000, frames.back().driving);
}

// An endless pattern that drives a file ends with the file: its frames up to
// the end of the file's last frame, offline and by the clock.
TEST_F(MixJobTest, EndlessDrivingInputEndsWithTheFile) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=8x8:rate=10 -frames:v 6 -c:v ffv1 '" + m_dir.File("file.mkv") + "'"));
  VideoJobInput file;
  file.path = m_dir.File("file.mkv");
  m_endWithFinite = true;
  const struct {
    int fps;  // of the pattern, which drives: input 2 on a tie
    bool realtime;
    LONGLONG frames;  // 0: to the end of the file
    size_t mixed;
    REFERENCE_TIME last;
  } cases[] = {
      {10, false, 0, 6, 5000000}, {20, false, 0, 12, 5500000}, {20, false, 4, 4, 1500000},
      {10, true, 0, 6, 5000000},  {20, true, 0, 12, 5500000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " fps" + (c.realtime ? ", by the clock" : "") +
                 (c.frames ? ", " + std::to_string(c.frames) + " frames" : ""));
    const VideoJobInput pattern = Pattern(8, 8, c.fps);
    int driving = 0;
    const std::vector<Frame> frames = Mix(&file, &pattern, c.frames, c.realtime, &driving);
    EXPECT_EQ(2, driving);
    ASSERT_FALSE(frames.empty());
    // By the clock the mixer may skip frames, but not the last.
    if (c.realtime) {
      EXPECT_LE(frames.size(), c.mixed);
    } else {
      EXPECT_EQ(c.mixed, frames.size());
    }
    EXPECT_EQ(c.last, frames.back().driving);
  }
}

TEST_F(MixJobTest, RefusalsBeforeAnythingRuns) {
  VideoJobInput missing;
  missing.path = m_dir.File("missing.mkv");
  const VideoJobInput pattern = Pattern(8, 8, 10);
  CMixJob job;
  EXPECT_TRUE(FAILED(job.Prepare(&pattern, &missing, VideoJobOutput(), 0, false)));
  EXPECT_NE(std::string::npos, job.Error().find("input 2: cannot open")) << job.Error();
  EXPECT_EQ(E_INVALIDARG, job.Prepare(nullptr, nullptr, VideoJobOutput(), 0, false));
  VideoJobOutput out;
  out.path = m_dir.File("x.unknownext");
  EXPECT_TRUE(FAILED(job.Prepare(&pattern, nullptr, out, 0, false)));
  EXPECT_NE(std::string::npos, job.Error().find("no container")) << job.Error();
}

// What a refusal concerns, as a caller reads it: the input that does not
// open, the output that cannot be written, and whether that is because the
// libraries lack the encoder it names.
TEST_F(MixJobTest, RefusalsSayWhatTheyConcern) {
  VideoJobInput missing;
  missing.path = m_dir.File("missing.mkv");
  const VideoJobInput pattern = Pattern(8, 8, 10);
  const struct {
    const char* name;
    const VideoJobInput* in1;
    const VideoJobInput* in2;
    const char* out;
    const char* codec;
    int input, output;
    bool encoderMissing;
  } cases[] = {
      {"input 1 does not open", &missing, &pattern, "", "", 1, 0, false},
      {"input 2 does not open", &pattern, &missing, "", "", 2, 0, false},
      {"an unknown encoder", &pattern, nullptr, "x.mkv", "nonesuch", 0, 1, true},
      {"not a video encoder", &pattern, nullptr, "x.mkv", "aac", 0, 1, true},
      {"no container of the name", &pattern, nullptr, "x.unknownext", "", 0, 1, false},
      {"a container that cannot hold the encoder", &pattern, nullptr, "x.wav", "ffv1", 0, 1, false},
      {"a target that is not a file", &pattern, nullptr, ".", "nonesuch", 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoJobOutput out;
    if (*c.out) out.path = m_dir.File(c.out);
    out.codec = c.codec;
    CMixJob job;
    EXPECT_TRUE(FAILED(job.Prepare(c.in1, c.in2, out, 0, false)));
    const JobError& e = job.LastError();
    EXPECT_EQ(JobError::kPrepare, e.stage);
    EXPECT_TRUE(e.Failed());
    EXPECT_EQ(c.input, e.input);
    EXPECT_EQ(c.output, e.output);
    EXPECT_EQ(c.encoderMissing, e.encoderMissing) << e.message;
    // The line names the input; the message does not.
    const std::string named = c.input ? "input " + std::to_string(c.input) + ": " : "";
    EXPECT_EQ(named + e.message, job.Error());
  }
}

// Interrupted: E_ABORT, and the target keeps what it held.
TEST_F(MixJobTest, CancelledJobWritesNothing) {
  std::ofstream(m_dir.File("old.mkv")) << "old";
  const VideoJobInput in1 = Pattern(8, 8, 25), in2 = Pattern(8, 8, 10);
  VideoJobOutput out;
  out.path = m_dir.File("old.mkv");
  out.codec = "ffv1";
  CMixJob job;
  ASSERT_EQ(S_OK, job.Prepare(&in1, &in2, out, 0, false)) << job.Error();
  std::atomic<bool> cancel{false};
  job.SetCancel(&cancel);
  job.SetProgress([&](LONGLONG, double) { cancel = true; });
  Ref<CTestMixer> mixer;
  EXPECT_EQ(E_ABORT, job.Run(mixer.get(), nullptr));
  std::ifstream f(m_dir.File("old.mkv"));
  std::string text;
  f >> text;
  EXPECT_EQ("old", text);
}

}  // namespace
