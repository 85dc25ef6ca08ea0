// A video job: source -> filter -> counter -> writer (or a sink that drops
// the frames), in a graph of the native graph manager, run to its end.
// The filter is any in-place RGB24 filter (none: the frames go straight on).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "videomedia.h"

struct VideoJobInput {
  enum Kind { kFile, kRaw, kPattern, kPresenter };
  Kind kind = kFile;
  std::string path;  // kFile and kRaw; "-" for standard input
  LONG width = 0, height = 0;
  FrameRate fps;
  LONGLONG frames = 0;  // 0: the whole input
};

struct VideoJobOutput {
  std::string path;   // "": frames are dropped; "-": raw BGR24 on standard output
  std::string codec;  // "": the container's default
  std::string options;  // the encoder's, "KEY=VALUE:KEY=VALUE"
  int rawFd = -1;     // instead of a path: raw BGR24 frames to this descriptor
};

struct VideoJobReport {
  LONGLONG frames = 0;
  LONG width = 0, height = 0;
  double seconds = 0;
  std::string warning;  // something the source noticed that did not fail the job
};

// Pieces the host's jobs share.
// A source for the input, opened, with one reference; `error` says why not.
HRESULT OpenVideoSource(const VideoJobInput& in, CVideoFileSource** source, std::string* error);
// A pattern or presenter without a frame count: a source that never ends by itself.
inline bool IsEndless(const VideoJobInput& in) {
  return (in.kind == VideoJobInput::kPattern || in.kind == VideoJobInput::kPresenter) && in.frames == 0;
}
// The message of a job that a cancel stopped.
extern const char kInterrupted[];
// The writer for the output, its target prepared, with one reference; none
// (and S_OK) when the frames are dropped.
HRESULT OpenVideoWriter(const VideoJobOutput& out, CVideoFileWriter** writer, std::string* error);
// Connects the first output pin of `up` to the first input pin of `down`.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down);

class CGrabber;
class CTestSink;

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

// What one run of a job holds: the graph with its control and events, the
// counter in front of the output and, when frames are dropped, the sink.
// Stopped and released in reverse order.
struct CJobGraph {
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  CGrabber* counter = nullptr;
  CTestSink* sink = nullptr;
  HRESULT Create(bool dropOutput, std::string* error);
  ~CJobGraph();
};

class CVideoJob {
 public:
  // Opens the input and prepares the output: fails before anything runs
  // for an unreadable input or an output that cannot be written.
  HRESULT Prepare(const VideoJobInput& in, const VideoJobOutput& out);
  // Called on the streaming thread after each frame has passed the filter.
  void SetFrameCallback(std::function<void()> cb) { m_onFrame = std::move(cb); }
  // Called about twice a second while the job runs, with the frames so far.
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
  // Runs source -> filter -> counter -> output to the end of the stream.
  HRESULT Run(IBaseFilter* filter, VideoJobReport* report);
  // Why Prepare or Run failed.
  const std::string& Error() const { return m_error; }

  ~CVideoJob();

 private:
  HRESULT Fail(HRESULT hr, const std::string& message);
  bool Cancelled() const { return m_cancel && m_cancel->load(); }

  CVideoFileSource* m_source = nullptr;
  CVideoFileWriter* m_writer = nullptr;
  bool m_drop = false;
  std::function<void()> m_onFrame;
  std::function<void(LONGLONG, double)> m_progress;
  std::function<HRESULT(REFERENCE_TIME, std::string*)> m_beforeKeep;
  const std::atomic<bool>* m_cancel = nullptr;
  std::string m_error;
};
