// The host's media I/O filters, on FFmpeg's libraries: a video file source
// that decodes the first video stream of a file (or reads raw BGR24 frames,
// or draws a moving pattern) into bottom-up RGB24 samples, and a video file
// writer that encodes RGB24 samples into a container or writes raw BGR24
// frames. Rows are width x 3 bytes, packed, unless the source is asked for
// rows padded to a multiple of 4 bytes (as device-independent bitmaps lay
// them out); the writer takes either, as the format's image size says.
//
// Both are created with `new` and a result code and start with no reference
// (AddRef before handing one to a graph). They are the host's own and never
// registered. Settings are made before the pins connect; on failure a call
// returns an HRESULT and Error() says why.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "samplepacer.h"
#include "streamrelay.h"
#include "streams.h"

struct AVCodec;
struct CaptureDevice;
struct AVOutputFormat;
struct AVCodecParameters;
struct AVPacket;

// Where a writer's encoded packets go instead of a container of its own: one
// muxer or several (CLiveOutputs). The writer calls it on the host thread
// while pausing (WantsGlobalHeader, AddStream, Begin), at run (SetClock) and
// on its streaming thread (Write, End).
class CPacketSink {
 public:
  virtual ~CPacketSink() = default;
  // The encoders are to put their headers in the stream's parameters.
  virtual bool WantsGlobalHeader() = 0;
  // A stream of the writer's, its packets timed in `timeBase`; the number
  // its packets carry as stream_index, or -1 on failure.
  virtual int AddStream(const AVCodecParameters* parameters, AVRational timeBase) = 0;
  // Every stream is added: the outputs open.
  virtual HRESULT Begin() = 0;
  // The run's clock (may be null) and the reference time that stream time 0 is.
  virtual void SetClock(IReferenceClock* clock, REFERENCE_TIME start) = 0;
  // A packet; the sink takes its own reference to the data. A failure ends the writing.
  virtual HRESULT Write(const AVPacket* packet) = 0;
  // After the last packet: the outputs finish.
  virtual HRESULT End() = 0;
  // Why the last call failed.
  virtual std::string Error() = 0;
};

// {7C2A51E0-3B19-4D6A-A1F4-55D0E2B7C901}
DEFINE_GUID(CLSID_OrvVideoFileSource, 0x7C2A51E0, 0x3B19, 0x4D6A, 0xA1, 0xF4, 0x55, 0xD0, 0xE2, 0xB7, 0xC9,
            0x01);
// {7C2A51E0-3B19-4D6A-A1F4-55D0E2B7C902}
DEFINE_GUID(CLSID_OrvVideoFileWriter, 0x7C2A51E0, 0x3B19, 0x4D6A, 0xA1, 0xF4, 0x55, 0xD0, 0xE2, 0xB7, 0xC9,
            0x02);

// Why the last call or stream of a filter failed, read on any thread.
class CErrorNote {
 public:
  HRESULT Set(HRESULT hr, const std::string& message) {
    CAutoLock hold(&m_lock);
    m_text = message;
    return hr;
  }
  std::string Get() {
    CAutoLock hold(&m_lock);
    return m_text;
  }

 private:
  CCritSec m_lock;
  std::string m_text;
};

// Frames per second as a fraction.
struct FrameRate {
  int num = 25;
  int den = 1;
};

// Parses "WxH" (sides 1 to 16384) and, with fps given, an optional "@FPS"
// (a whole, decimal or N/D rate above 0, at most 1000).
bool ParseFrameSize(const char* text, LONG* width, LONG* height, FrameRate* fps);

// Parses the size an input is scaled to: "WxH", or "W:H" with one side -1
// ("W:-1", "-1:H"), which the input's aspect then sets; sides 1 to 16384.
bool ParseScaleSize(const char* text, LONG* width, LONG* height);

// The size a picture of w x h is scaled to for a size asked as by
// ParseScaleSize (a side of -1 from the other and the aspect, at least 1)
// or, with `fit`, the largest that fits inside width x height keeping the
// aspect (each side at least 1).
void ScaledSize(LONG w, LONG h, LONG width, LONG height, bool fit, LONG* outWidth, LONG* outHeight);

// Start time of frame n at the rate, in 100 ns units.
REFERENCE_TIME FrameStart(LONGLONG n, const FrameRate& fps);

// How a video's pictures are coded, in FFmpeg's own numbers: the matrix
// (AVColorSpace), range (AVColorRange), primaries (AVColorPrimaries),
// transfer (AVColorTransferCharacteristic) and chroma location
// (AVChromaLocation). The defaults are FFmpeg's "unspecified".
struct VideoColour {
  int matrix = 2;
  int range = 0;
  int primaries = 2;
  int transfer = 2;
  int chromaLocation = 0;
};

// How the writer encodes, beside the encoder's name.
struct VideoEncoding {
  std::string format;       // the container by name ("nut", "matroska"); "": from the file's extension
  std::string pixelFormat;  // FFmpeg's name ("yuv420p"); "": chosen for the encoder
  std::vector<std::pair<std::string, std::string>> options;  // encoder options, applied in order
  int threads = 0;                                           // encoder threads; 0: automatic
};

// ---- Source ----

class CVideoFileSource;

class CVideoFileSourcePin : public CSourceStream {
 public:
  CVideoFileSourcePin(HRESULT* phr, CVideoFileSource* filter);

  HRESULT GetMediaType(CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  // The source's reading ahead runs while the worker does.
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;

 protected:
  // Fills, waits for the sample's turn (pacer, clock) and delivers.
  HRESULT DoBufferProcessingLoop() override;

 private:
  HRESULT AwaitTurn(IMediaSample* sample);
  HRESULT PlaceCapture(IMediaSample* sample, REFERENCE_TIME* start);
  static constexpr HRESULT kSkipSample = 2;  // AwaitTurn: the sample is left out
  // Waits on the handle, taking run and pause requests as they come; false
  // when another request (stop, exit) came first.
  bool WaitOrStop(HANDLE handle, DWORD ms);
  // Takes a waiting run or pause request; false when a stop or exit waits.
  bool TakeRunOrPause();

  CVideoFileSource* m_source;
};

class CVideoFileSource : public CSource {
  friend class CVideoFileSourcePin;

 public:
  explicit CVideoFileSource(HRESULT* phr);
  ~CVideoFileSource() override;

  // Opens a file FFmpeg's libraries read ("-": standard input) and its
  // first video stream.
  HRESULT OpenFile(const std::string& path);
  // Raw BGR24 frames, top-down, of the size and rate given ("-": standard input).
  HRESULT OpenRaw(const std::string& path, LONG width, LONG height, const FrameRate& fps);
  // A moving synthetic picture (the test source's colour bars, rows packed).
  HRESULT OpenPattern(LONG width, LONG height, const FrameRate& fps);
  // A synthetic presenter (head and shoulders that sway) on a pure green
  // backdrop (blue 0, green 255, red 0), as a camera before a green screen.
  HRESULT OpenPresenter(LONG width, LONG height, const FrameRate& fps);
  // A capture device (capture.h): read as the stream goes, its frames placed
  // in stream time by their capture (as long before the graph's now as they
  // were captured before the read), those captured before the graph ran
  // left out. Paced by the clock, a frame stamped ahead waits for its time.
  HRESULT OpenDevice(const CaptureDevice& device);
  // The open input is a capture device.
  bool IsLive() const { return m_live; }
  // Pictures of width x height (see ScaledSize for -1 and `fit`) instead of
  // the input's own size: a file or raw frames scaled with libswscale, a
  // pattern or presenter drawn at that size. After opening, before the pin
  // connects; Width() and Height() then give the new size.
  HRESULT SetScale(LONG width, LONG height, bool fit = false);
  // Decoder threads for OpenFile; 0 (the default): as many as FFmpeg chooses.
  void SetThreads(int threads) { m_threads = threads; }
  // How the pictures of the open file are coded, with the matrix and range
  // that the conversion to RGB24 takes when the file does not say (BT.709
  // from 1280 columns or above 576 lines, else BT.601; limited range). Other
  // inputs: all unspecified.
  VideoColour Colour() const { return m_colour; }
  // 0: to the end of the input (a pattern never ends); otherwise at most that many frames.
  void SetFrameCount(LONGLONG frames) { m_frameCount = frames; }
  // From any thread while the stream runs: the stream ends before the first
  // sample that starts at or after `end` (stream time); each run starts
  // without an end. A sample is held to it before it waits for its turn
  // and, paced by the clock, again before it goes (a pacer's lane ends by
  // the pacer's rules once its sample waits there).
  void SetEndTime(REFERENCE_TIME end) { m_endTime = end; }
  // Rows padded to a multiple of 4 bytes, as the media type's image size
  // then says; packed rows (width x 3) by default.
  void SetPaddedRows(bool padded) { m_padded = padded; }
  // As a capture device: each sample goes out when the graph's clock reaches
  // its start time in stream time, and only while the graph runs.
  void SetClockPacing(bool paced) { m_clockPaced = paced; }
  // Offline order with other sources: each sample waits for its turn as the
  // pacer's lane (none: samples go out as fast as they come).
  void SetPacer(CSamplePacer* pacer, int lane) {
    m_pacer = pacer;
    m_lane = lane;
  }
  // A file input cut: from `start` (100 ns units from the input's start; 0:
  // its start) for `duration` (0: to its end). The video's frames before the
  // start are dropped, its times and those of the streams it relays count
  // from the start, and everything ends at start + duration. Fails for an
  // input that is no file, and for a start at or after a known end.
  HRESULT SetRange(REFERENCE_TIME start, REFERENCE_TIME duration);
  // The file input's other streams go into the relay (not owned), which
  // this describes now (after SetRange): their packets are pushed as the
  // demuxer reads them and the relay is ended with the stream. Nothing for
  // an input that is no file.
  HRESULT SetRelay(CStreamRelay* relay);

  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Stop() override;

  LONG Width() const { return m_width; }
  LONG Height() const { return m_height; }
  // Bytes from one row to the next in a sample.
  LONG Stride() const;
  REFERENCE_TIME FrameDuration() const;
  LONGLONG FramesDelivered() const { return m_delivered.load(); }
  // Packets the demuxer of a file input has read so far; 0 for other inputs.
  LONGLONG PacketsRead() const;
  // Set (manual reset) once the stream of a run has ended: the input's end,
  // the frame count, a failure; cleared when the next run starts.
  HANDLE EndEvent() const { return m_ended; }
  // The start and stop times of the last sample delivered downstream.
  REFERENCE_TIME LastStart() const { return m_lastStart.load(); }
  REFERENCE_TIME LastStop() const { return m_lastStop.load(); }
  // Why the last call or the stream failed; empty when nothing did. An input
  // that ends before its first frame fails the stream.
  std::string Error() { return m_error.Get(); }
  // What went wrong that the stream went on after (damaged packets skipped,
  // jumps of the times bridged, a partial frame left out); empty when nothing did.
  std::string Warning() { return m_warning.Get(); }
  // S_OK, or the failure that ended the stream.
  HRESULT StreamResult() const { return m_streamResult.load(); }

  struct Input;  // the open input (decoder, raw file or pattern)

 private:
  HRESULT Fail(HRESULT hr, const std::string& message) { return m_error.Set(hr, message); }
  HRESULT OpenVideoStream(Input* input, const std::string& path, VideoColour* colour);
  HRESULT Take(std::unique_ptr<Input> input, LONG width, LONG height, const FrameRate& fps,
               const VideoColour& colour = VideoColour());
  void EndStream(HRESULT hr);
  // The reading ahead of a file input, on a thread of its own while the stream runs.
  void StartReadAhead();
  void StopReadAhead();

  CVideoFileSourcePin* m_pin = nullptr;
  std::unique_ptr<Input> m_input;
  LONG m_width = 0;
  LONG m_height = 0;
  FrameRate m_fps;
  LONGLONG m_frameCount = 0;
  LONGLONG m_frame = 0;  // the streaming thread's frame counter
  int m_threads = 0;
  VideoColour m_colour;
  // Settings made while stopped, read by the streaming thread.
  bool m_padded = false;
  bool m_clockPaced = false;
  bool m_live = false;
  REFERENCE_TIME m_liveLast = kNoTime;  // the streaming thread's: the last capture placed
  CSamplePacer* m_pacer = nullptr;
  int m_lane = 0;
  CStreamRelay* m_relay = nullptr;
  HANDLE m_ended = nullptr;
  HANDLE m_stateChanged = nullptr;  // auto-reset: the filter paused or ran
  std::atomic<LONGLONG> m_delivered{0};
  std::atomic<REFERENCE_TIME> m_lastStart{0};
  std::atomic<REFERENCE_TIME> m_lastStop{0};
  std::atomic<REFERENCE_TIME> m_endTime{kNoEndTime};
  std::atomic<HRESULT> m_streamResult{S_OK};
  CErrorNote m_error;
  CErrorNote m_warning;
  static constexpr REFERENCE_TIME kNoEndTime = 0x7FFFFFFFFFFFFFFF;
  static constexpr REFERENCE_TIME kNoTime = -0x7FFFFFFFFFFFFFFF - 1;
};

// ---- Writer ----

class CVideoFileWriter;

class CVideoFileWriterPin : public CBaseInputPin {
 public:
  CVideoFileWriterPin(CVideoFileWriter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;

 private:
  CVideoFileWriter* m_writer;
};

// A renderer: the graph waits for its EC_COMPLETE, sent once the end of the
// stream is written. A file is written under a temporary name in the target's
// folder and renamed over the target when the filter stops after a complete
// stream (unless Abandon was called); anything else removes the temporary file.
class CVideoFileWriter : public CBaseFilter, public IAMFilterMiscFlags {
  friend class CVideoFileWriterPin;

 public:
  explicit CVideoFileWriter(HRESULT* phr);
  ~CVideoFileWriter() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Stop() override;

  // The target file: container from its extension, the encoder by name (any
  // video encoder of the libraries) or, when empty, the container's default.
  // "-" writes raw BGR24 frames, top-down, to standard output. Refuses an
  // unknown container or encoder, a target that is not a regular file and a
  // folder where no file can be made.
  HRESULT SetFile(const std::string& path, const std::string& codec);
  // Raw BGR24 frames, top-down, to an open descriptor (not closed by the filter).
  HRESULT SetRawDescriptor(int fd);
  // The encoded packets to a sink (not owned) instead of a file: the video
  // encoder by name (empty: libx264), the relayed streams copied.
  HRESULT SetPacketSink(CPacketSink* sink, const std::string& codec);
  // Encoder options as "KEY=VALUE:KEY=VALUE" (for libx264 e.g. preset=veryfast),
  // applied before those of SetEncoding.
  void SetEncoderOptions(const std::string& options) { m_encoderOptions = options; }
  // The container by name, pixel format, options and threads, set before
  // SetFile, which refuses an unknown container or pixel format, a pixel
  // format the encoder does not take, an option it does not have or a value
  // it refuses, and a container that cannot hold the encoder's video. With
  // a container named, SetFile("-") writes it to standard output.
  void SetEncoding(const VideoEncoding& encoding) { m_encoding = encoding; }
  // How the pictures are to be coded (the source's): the matrix and range
  // of the conversion from RGB24 and what the stream says of itself.
  // Unspecified matrix and range: BT.709 from 1280 columns or above 576
  // lines, else BT.601; limited range.
  void SetColour(const VideoColour& colour) { m_colour = colour; }
  // The stream is not to be kept: stopping removes the temporary file.
  void Abandon() { m_abandoned = true; }
  // The caller installs the file itself (with others that go with it): a
  // stop after a complete stream leaves it under its temporary name.
  void SetCommitByCaller(bool byCaller) { m_commitByCaller = byCaller; }
  // That finished temporary file, from then on the caller's to install or
  // remove; "" when there is none.
  std::string TakeFinishedFile();
  // Frames narrower than `width` (0, the default: as they come) are written
  // as they are; wider ones lose the columns at the right beyond it, so
  // that a frame mixed wider (a mixer's width is a multiple of 4) is
  // written at the width asked for. Set before the pin connects.
  void SetCropWidth(LONG width) { m_cropWidth = width; }
  // The frame duration for a connection whose type gives none (a mixer's
  // output takes its times from its inputs); 0: 25 frames a second.
  void SetFrameDuration(REFERENCE_TIME duration) { m_defaultDuration = duration; }
  // The input's other streams to write beside the video (not owned; null:
  // none), from the relay's description when the output opens; a file
  // output only. Each becomes a stream of the output, copied when the
  // container takes its codec, else encoded to the container's usual one
  // or left out (Notes says so).
  void SetRelay(CStreamRelay* relay) { m_relay = relay; }
  // The audio encoder by name ("copy": copied, or left out where the
  // container cannot take it) and its bit rate in bits a second (0: the
  // encoder's default); either given re-encodes the audio. Refuses a name
  // that is no audio encoder of the libraries.
  HRESULT SetAudioEncoder(const std::string& name, int64_t bitRate);
  // What the last run left out of the relayed streams, and why; "" when nothing.
  std::string Notes() { return m_notes.Get(); }

  std::string Error() { return m_error.Get(); }
  // The last SetFile failed because the libraries have no video encoder of
  // the name it was given.
  bool EncoderMissing() const { return m_encoderMissing; }
  // S_OK, or the failure that ended the writing.
  HRESULT StreamResult() const { return m_streamResult.load(); }

  struct Output;  // the muxer and encoder, or the raw descriptor

 private:
  HRESULT Fail(HRESULT hr, const std::string& message) { return m_error.Set(hr, message); }
  HRESULT PrepareFile(const std::string& path, const std::string& codec);
  // Pause from stopped, in their order: the output, its container, encoder and stream.
  HRESULT StartOutput();
  HRESULT OpenContainer();
  HRESULT OpenEncoder();
  HRESULT OpenStream();
  HRESULT OpenRelayedStreams();
  HRESULT OpenAudioEncoding(const RelayStream& in, struct RelayedStream* r, std::string* why);
  HRESULT OpenSubtitleEncoding(const RelayStream& in, struct RelayedStream* r, std::string* why);
  HRESULT WriteHeader();
  HRESULT WriteRelayed(AVPacket* packet);
  // A packet leaves: into the container, or to the sink. An FFmpeg error code.
  int Emit(AVPacket* packet);
  // An encoded video packet, in the encoder's time base.
  int EmitVideo(AVPacket* packet);
  HRESULT PrepareSink();
  // The encoder of the name (or the container's default) when it takes the options and pixel format.
  HRESULT ChooseEncoding(const AVOutputFormat* format, const std::string& codec, const AVCodec** encoder);
  // The prepared output, with its encoder and pixel format, becomes the writer's.
  HRESULT TakeOutput(std::unique_ptr<Output> out, const AVCodec* encoder);
  HRESULT FinishRelayed();
  HRESULT WriteSample(IMediaSample* sample);
  void EncodeFrames(Output* o);
  HRESULT EncodeFrame(Output* o, AVFrame* frame, REFERENCE_TIME start, REFERENCE_TIME stop);
  HRESULT FinishStream();
  std::string Shape() const;
  std::string EncoderRefusal(int r) const;
  // The encoder's options in order: SetEncoderOptions' then SetEncoding's.
  bool EncoderOptions(std::vector<std::pair<std::string, std::string>>* options, std::string* why) const;
  // Why the encoder does not take the options or pixel format; "" when it does.
  std::string EncodingProblem(const AVCodec* encoder) const;
  // Standard output, or the target file.
  std::string TargetName() const;
  HRESULT MuxerFailure(int r) const;
  std::string MuxerError(int r) const;
  void EndOutput(bool keep);

  CCritSec m_lock;       // the filter lock: state, connection, settings
  CCritSec m_writeLock;  // the output, taken by streaming calls and by Stop after the filter lock
  CVideoFileWriterPin* m_pin = nullptr;
  std::unique_ptr<Output> m_output;
  std::string m_target;  // "" for raw output
  std::string m_codec;
  std::string m_encoderOptions;
  CStreamRelay* m_relay = nullptr;
  CPacketSink* m_sink = nullptr;
  std::string m_audioCodec;
  int64_t m_audioBitRate = 0;
  VideoEncoding m_encoding;
  VideoColour m_colour;
  int m_rawFd = -1;
  LONG m_width = 0, m_height = 0;  // of the frames written
  LONG m_cropWidth = 0;
  LONG m_stride = 0;  // bytes from one row of a sample to the next
  bool m_bottomUp = true;
  REFERENCE_TIME m_frameDuration = 0;
  REFERENCE_TIME m_defaultDuration = 0;
  bool m_finished = false;         // the end of the stream is written (under m_writeLock)
  bool m_pendingComplete = false;  // end of stream while paused, reported at run (under m_lock)
  std::atomic<bool> m_abandoned{false};
  bool m_commitByCaller = false;  // set while stopped
  bool m_encoderMissing = false;  // set by SetFile, on the host thread
  std::string m_finishedFile;     // left for the caller (under m_writeLock)
  std::atomic<HRESULT> m_streamResult{S_OK};
  CErrorNote m_error;
  CErrorNote m_notes;
};
