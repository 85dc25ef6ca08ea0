// What the host's jobs share: their inputs and output, the stages a job runs
// in and the error each stage gives, and what a command holds while it runs
// one (signals, progress).
//
// A job is prepared, then run. Prepare opens the inputs and the output, so
// that an unreadable input or an output that cannot be written fails before
// anything runs. Run goes through the stages of one graph of the native
// graph manager:
//   build    the graph: the sources, the job's filters in their order (its
//            head first: the filter of a video job, the mixer of a mixing
//            job), a counter, the output (the writer, or a sink that drops);
//   connect  the sources into the head, each filter into the next, the last
//            into the counter and the counter into the output, then any
//            branches of the job's caller;
//   run      until the output's stream completes, the graph aborts or the
//            job is cancelled;
//   report   what came of it: the output kept or abandoned, the figures,
//            the first failure.
// Each stage gives a JobError; the job keeps the one that failed it.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture.h"
#include "videomedia.h"

struct VideoJobInput {
  enum Kind { kFile, kRaw, kPattern, kPresenter, kDevice };
  Kind kind = kFile;
  std::string path;  // kFile and kRaw; "-" for standard input
  CaptureDevice device;  // kDevice
  LONG width = 0, height = 0;
  FrameRate fps;
  LONGLONG frames = 0;  // 0: the whole input
  // A file input cut (100 ns units): from start, for duration (0: to its end).
  REFERENCE_TIME start = 0, duration = 0;
  int threads = 0;      // decoder threads of a file; 0: automatic
  // The size the pictures are scaled to (0 x 0: their own; a side -1: from
  // the other and the aspect); with fitScale, the largest size inside it
  // that keeps the aspect.
  LONG scaleWidth = 0, scaleHeight = 0;
  bool fitScale = false;
};

// A live capture device: it runs until it is stopped, its frames stamped by their capture.
inline bool IsLiveDevice(const VideoJobInput& in) { return in.kind == VideoJobInput::kDevice; }

// A pattern, presenter or device without a frame count: a source that never ends by itself.
inline bool IsEndless(const VideoJobInput& in) {
  return (in.kind == VideoJobInput::kPattern || in.kind == VideoJobInput::kPresenter || IsLiveDevice(in)) &&
         in.frames == 0;
}

struct VideoJobOutput {
  std::string path;     // "": frames are dropped; "-": raw BGR24 on standard output
  std::string codec;    // "": the container's default
  std::string options;  // the encoder's, "KEY=VALUE:KEY=VALUE"
  int rawFd = -1;       // instead of a path: raw BGR24 frames to this descriptor
  // The input's other streams, kept in a file output: which kinds, and the
  // audio encoder ("": copied where the container takes the codec) and its
  // bit rate (0: the encoder's default).
  bool audio = true, subtitles = true;
  std::string audioCodec;
  int64_t audioBitRate = 0;
  VideoEncoding encoding;  // container by name ("-" with one: it on standard output), pixel format, options
  LONG width = 0;          // frames wider than this lose their right columns (0: written whole)
  CPacketSink* sink = nullptr;  // instead of the path: the encoded packets go there (not owned)
};

// The output is a container (a file, or one on standard output), which
// keeps the input's other streams: neither raw frames nor dropped ones.
inline bool WritesContainer(const VideoJobOutput& out) {
  return out.rawFd < 0 && !out.path.empty() && (out.path != "-" || !out.encoding.format.empty());
}

// Where a job failed and why. Callers read the fields; the job's Error()
// is the line for a person.
struct JobError {
  enum Stage { kNone, kPrepare, kBuild, kConnect, kRun, kReport };
  Stage stage = kNone;
  HRESULT hr = S_OK;
  std::string message;          // what went wrong; the input below is not named in it
  int input = 0;                // the input whose opening or stream failed, from 1; 0: none
  int output = 0;               // the output that failed, from 1; 0: none
  bool encoderMissing = false;  // the output names an encoder the libraries do not have

  JobError() = default;
  JobError(Stage at, HRESULT result, std::string what, int inputNumber = 0)
      : stage(at), hr(result), message(std::move(what)), input(inputNumber) {}
  bool Failed() const { return FAILED(hr); }
};

// What a run came to.
struct JobReport {
  LONGLONG frames = 0;  // frames made: mixed by a mixing job, passed by a video job
  LONG width = 0, height = 0;
  double seconds = 0;
  std::string warning;     // something a source noticed that did not fail the job
  LONGLONG delivered = 0;  // samples the driving input delivered
  LONGLONG passed = 0;     // frames that reached the output, through every filter of the job
};

// The message of a job that a cancel stopped.
extern const char kInterrupted[];

// Connects the first output pin of `up` to the first input pin of `down`.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down);

class CGrabber;
class CTestSink;

// What one run holds: the graph with its control and events, the counter in
// front of the output and, when frames are dropped, the sink. Stopped and
// released in reverse order.
struct CJobGraph {
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  CGrabber* counter = nullptr;
  CTestSink* sink = nullptr;
  HRESULT Create(bool dropOutput, std::string* error);
  ~CJobGraph();
};

class CGraphJob {
 public:
  virtual ~CGraphJob();
  CGraphJob(const CGraphJob&) = delete;
  CGraphJob& operator=(const CGraphJob&) = delete;

  // Called on the streaming thread for each frame that has passed the job's
  // filters, before the output takes it.
  void SetFrameCallback(std::function<void()> cb) { m_onFrame = std::move(cb); }
  // Called about twice a second while the job runs, with the frames made so far.
  void SetProgress(std::function<void(LONGLONG frames, double seconds)> cb) { m_progress = std::move(cb); }
  // Set from any thread (a signal handler too): the job stops, keeping
  // nothing. Given before Prepare, it also ends a Prepare that waits for its input.
  void SetCancel(const std::atomic<bool>* cancel) { m_cancel = cancel; }
  // Called once the stream is complete, before the output is kept, with the
  // start time of the last frame: a failure keeps nothing and fails the job
  // with the reason it gives.
  void SetBeforeKeep(std::function<HRESULT(REFERENCE_TIME lastStart, std::string* why)> check) {
    m_beforeKeep = std::move(check);
  }
  // Adds other branches to the graph once the video is connected, before it
  // runs (sources and sinks that never end their streams, on the same clock);
  // then only the video output's end of stream completes the run.
  void SetBranches(std::function<HRESULT(IGraphBuilder* graph, std::string* error)> add) {
    m_branches = std::move(add);
  }

  // Why Prepare or Run failed, as a value and as one line (which names the
  // input in a job of several: "input 2: cannot open ...").
  const JobError& LastError() const { return m_error; }
  const std::string& Error() const { return m_text; }
  // An input's source (from 1) and the writer of a file output, once
  // prepared; null for an input not given and when frames are dropped.
  CVideoFileSource* Source(int input) const;
  CVideoFileWriter* Writer() const { return m_writer; }
  // The input whose frames drive the output (from 1), once prepared.
  int DrivingInput() const { return m_driving; }

 protected:
  // A job of up to `inputs` inputs (a job of one does not name it in its
  // messages) whose head filter its messages call `head` ("the filter").
  CGraphJob(int inputs, const char* head);

  // ---- Prepare ----
  // Releases what an earlier Prepare opened.
  void Close();
  // The source of input `input` (from 1), opened.
  JobError OpenInput(int input, const VideoJobInput& in);
  // The writer for the output, its target prepared; none when the frames
  // are dropped. A file output gets the job's relay of the other streams.
  JobError OpenOutput(const VideoJobOutput& out);
  // The other streams of input `input` (from 1) go to the output, when it
  // is a file; after OpenInput and OpenOutput.
  JobError KeepStreams(int input);

  // ---- Run ----
  struct Link {
    IBaseFilter* filter;
    std::u16string name;  // in the graph
  };
  // Builds, connects, runs and reports the graph of the job's filters (none:
  // the one input goes straight to the output).
  HRESULT RunGraph(const std::vector<Link>& chain, JobReport* report);

  // The job's part of the stages. Connect: its inputs into the head.
  virtual JobError ConnectInputs(IGraphBuilder* graph, IBaseFilter* head) = 0;
  // Once everything is connected, before the graph runs.
  virtual JobError BeforeRun(const CJobGraph&, const std::vector<Link>&) { return JobError(); }
  // While it runs, on the job's thread: each event but the completion and
  // the aborts, which the run takes itself.
  virtual void OnEvent(LONG) {}
  // What the run does next, after it has taken the events that came.
  enum Next {
    kWait,         // waits for the next event, a handle of WaitHandles or half a second
    kLookAgain,    // looks at the events again at once
    kStopWaiting,  // the run is over; *aborted may say why
  };
  virtual Next Step(HRESULT* aborted) {
    (void)aborted;
    return kWait;
  }
  // Handles besides the graph's event that end a wait of the run.
  virtual void WaitHandles(std::vector<HANDLE>*) {}
  // After the run, and after a build, connection or start that failed.
  virtual void AfterRun() {}
  // The frames made so far: by default those that reached the output.
  virtual LONGLONG FramesMade();

  // What reached the output so far: the frames and the start of the last.
  void Passed(LONGLONG* frames, REFERENCE_TIME* lastStart);
  bool Cancelled() const { return m_cancel && m_cancel->load(); }
  // Keeps a failure (anything else passes) and returns its HRESULT.
  HRESULT Fail(const JobError& e);

  CVideoFileSource* m_sources[2] = {nullptr, nullptr};
  CVideoFileWriter* m_writer = nullptr;
  LONG m_cropWidth = 0;  // the output's width when the frames are cropped to it
  // The road of the kept input's other streams to the writer; made for a file output.
  std::unique_ptr<CStreamRelay> m_relay;
  bool m_drop = false;
  int m_driving = 0;

 private:
  struct Outcome {
    bool complete = false;
    bool cancelled = false;
    HRESULT aborted = S_OK;
  };
  // The writer, or the sink that drops the frames.
  IBaseFilter* Output(const CJobGraph& g) const;
  JobError Build(CJobGraph& g, const std::vector<Link>& chain);
  JobError Connect(CJobGraph& g, const std::vector<Link>& chain);
  JobError Start(CJobGraph& g);
  Outcome Await(CJobGraph& g);
  HRESULT Finish(CJobGraph& g, const Outcome& o, JobReport* report);
  // The first failure of a run that has ended, in the order a person looks for it.
  JobError RunError(const Outcome& o, bool cancelled);
  void Fill(CJobGraph& g, double seconds, JobReport* report);
  // "input N: text" in a job of several inputs, else the text.
  std::string Named(int input, const std::string& text) const;
  double Elapsed() const;

  const int m_inputs;
  const char* const m_head;
  std::function<void()> m_onFrame;
  std::function<void(LONGLONG, double)> m_progress;
  std::function<HRESULT(REFERENCE_TIME, std::string*)> m_beforeKeep;
  std::function<HRESULT(IGraphBuilder*, std::string*)> m_branches;
  const std::atomic<bool>* m_cancel = nullptr;
  JobError m_error;
  std::string m_text;
  std::chrono::steady_clock::time_point m_started;
  // What reached the output: written by the counter on the streaming
  // thread, read by the job's thread; nothing else is taken under it.
  std::mutex m_passedLock;
  LONGLONG m_passed = 0;
  REFERENCE_TIME m_lastStart = 0;
};

// While a command runs a job: the first SIGINT or SIGTERM sets the cancel
// flag (for SetCancel) and ends the media filters' reads and writes that wait
// (a pipe that stalls), so that the job stops at once; a second one ends the
// process. SIGPIPE is ignored, so that a closed standard output shows as a
// failed write rather than a killed process. Made before the job prepares its
// output, so that no signal finds a temporary file that nothing removes. One
// at a time.
class CJobSignals {
 public:
  explicit CJobSignals(std::atomic<bool>* cancel);
  ~CJobSignals();
  CJobSignals(const CJobSignals&) = delete;
  CJobSignals& operator=(const CJobSignals&) = delete;

 private:
  struct sigaction* m_old;  // SIGINT, SIGTERM, SIGPIPE as they were
};

// A progress line on standard error ("\rN <what>, T s") when it is a
// terminal, else none; ClearProgress wipes the line when there was one.
std::function<void(LONGLONG frames, double seconds)> TerminalProgress(const std::string& what);
void ClearProgress();
