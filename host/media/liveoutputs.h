// The live job's outputs: the writer's encoded packets (video, and whatever
// other streams it has) go to every output, each a muxer of its own on a
// thread of its own behind a bounded queue, so that a slow or dead server
// never holds up the graph or the files:
//
//   file     .mp4, .mkv, .ts, .flv (any container FFmpeg's libraries write
//            to a file), under a temporary name until the caller installs it
//   network  rtmp:// and rtmps:// (FLV), srt:// and udp:// (MPEG-TS), through
//            FFmpeg's protocols only; reconnects with backoff when it fails
//   HLS      a .m3u8 playlist, its segments beside it in its folder
//
// Captions go into every output whose container holds text subtitles:
// mov_text in MP4, SubRip in Matroska, WebVTT segments and playlist in HLS.
// Each caption is written when it ends (at the next caption or the end of
// the video), shown from its start until then.
//
// A file output whose write fails (a full disk) asks the job to stop
// (StopRequest) so that the others are finished; a network output that
// fails drops the packets that come meanwhile and tries again after 1, 2,
// 4, ... seconds, at most 30, until the run ends.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "atomicfile.h"
#include "videomedia.h"

// What one output has done so far; read from any thread.
struct LiveOutputStats {
  std::string name;  // as shown: the path, or the URL with its secrets masked
  bool network = false;
  bool connected = false;   // a network output's connection is up
  long long packets = 0;    // written
  long long bytes = 0;      // of the packets written
  long long dropped = 0;    // packets left out: queue full, connection down, waiting for a key frame
  long long reconnects = 0; // connections made again after one failed
  double bitRate = 0;       // bits a second of the packets written, since the outputs began
  std::string error;        // the last failure; "" when none
  // From a video frame's start on the run's clock to its packet leaving the
  // muxer, in milliseconds, over the frames written (samples 0: none measured).
  long long latencySamples = 0;
  double latencyMedianMs = 0, latencyP99Ms = 0;
};

class CLiveOutputs final : public CPacketSink {
 public:
  enum Kind { kFile, kNetwork, kHls };

  CLiveOutputs();
  // Stops every output; files never handed over are removed.
  ~CLiveOutputs() override;
  CLiveOutputs(const CLiveOutputs&) = delete;
  CLiveOutputs& operator=(const CLiveOutputs&) = delete;

  // The kind of a target and its container's name; false with *why for a
  // target that is none of them.
  static bool Classify(const std::string& target, Kind* kind, std::string* format, std::string* why);
  // A target as messages show it: a URL's user and password, the last part
  // of its path (the stream key) and its query's values masked.
  static std::string Shown(const std::string& target);

  // Before Begin. Checks the target and, for a file, makes its temporary
  // file beside it; false with *why.
  bool Add(const std::string& target, std::string* why);
  // HLS: the playlist keeps the last n segments and the older ones are
  // deleted (0, the default: every segment is kept).
  void SetHlsWindow(int segments) { m_hlsWindow = segments; }
  // Outputs that hold text subtitles get a caption stream.
  void EnableCaptions() { m_captions = true; }
  size_t Count() const { return m_outputs.size(); }

  // A caption shown from `start` (stream time) until the next one; from any thread.
  void Caption(REFERENCE_TIME start, const std::string& text);

  // After End: the finished files under their temporary names with their
  // targets, from then on the caller's to install.
  std::vector<PendingFile> TakeFinishedFiles();
  // The failure of a file output, which ended the run; "" when none failed.
  std::string FileFailure();
  // Set once a file output has failed: the run is to end.
  const std::atomic<bool>* StopRequest() const { return &m_stop; }
  std::vector<LiveOutputStats> Stats();

  // CPacketSink
  bool WantsGlobalHeader() override;
  int AddStream(const AVCodecParameters* parameters, AVRational timeBase) override;
  HRESULT Begin() override;
  void SetClock(IReferenceClock* clock, REFERENCE_TIME start) override;
  HRESULT Write(const AVPacket* packet) override;
  HRESULT End() override;
  std::string Error() override;

  struct Output;
  struct Stream {
    AVCodecParameters* parameters = nullptr;
    AVRational timeBase = {1, 1};
  };

 private:
  void EmitCaption(REFERENCE_TIME end);
  void Stop();
  // The run's stream time now; false without a clock.
  bool StreamTimeNow(REFERENCE_TIME* now) const;

  std::vector<std::unique_ptr<Output>> m_outputs;
  std::vector<Stream> m_streams;  // the writer's, then the captions' when enabled
  int m_captionStream = -1;
  int m_videoStream = -1;  // the first video stream, whose packets are timed
  int m_hlsWindow = 0;
  bool m_captions = false;
  std::atomic<bool> m_begun{false};
  bool m_ended = false;
  std::atomic<bool> m_stop{false};
  std::atomic<IReferenceClock*> m_clock{nullptr};  // held from SetClock to the end
  std::atomic<REFERENCE_TIME> m_clockStart{0};
  std::mutex m_lock;  // the caption held back, the error, the video's end
  REFERENCE_TIME m_pendingStart = -1;
  std::string m_pendingText;
  REFERENCE_TIME m_videoEnd = 0;
  std::string m_error;
  std::string m_fileFailure;
};
