// What a file source hands the writer beside its video frames: the input's
// other streams (audio, subtitles, data, attachments) with their packets as
// the demuxer read them, the container's metadata and chapters, and what the
// video's colours are. The filter graph carries the video only; the relay is
// the road of everything else from the source to the writer of the same job.
//
// Times: every stream of the input is counted from one origin, the input's
// start (or the point --start seeks to), so the video samples' times and the
// packets' times keep their offsets to each other. The source gives packets
// with the origin already taken off (in their stream's time base); the writer
// writes them as they come.
//
// Threads: the source sets the relay up on the host thread before the graph
// pauses (Describe*), then pushes packets from its streaming or read-ahead
// thread; the writer reads the description when it opens its output (host
// thread, pausing) and pops packets on its streaming thread. One lock
// (m_lock) guards the queue and the end flag; the description is fixed once
// the writer has read it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvwin.h"

// The colour properties of the input's video, for the conversions to RGB24
// and back and for the output's stream: the writer converts with the same
// matrix and range and writes them into the output.
struct RelayColour {
  AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
};

// One of the input's other streams, as the writer needs it to make its own.
struct RelayStream {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecParameters* parameters = nullptr;  // owned
  AVRational timeBase = {1, 1};             // of the packets pushed for it
  AVDictionary* metadata = nullptr;         // owned: language, title, handler...
  int disposition = 0;                      // AV_DISPOSITION_*
  AVRational frameRate = {0, 1};
  int inputIndex = -1;  // the stream's index in the input, for messages ("stream #1")
};

class CStreamRelay {
 public:
  CStreamRelay() = default;
  ~CStreamRelay();
  CStreamRelay(const CStreamRelay&) = delete;
  CStreamRelay& operator=(const CStreamRelay&) = delete;

  // ---- The source's side, before the graph pauses ----
  // Adds a stream like `in` (its parameters, metadata, disposition copied);
  // packets for it are pushed under the number returned (0, 1, ...).
  int DescribeStream(const AVStream* in, AVRational timeBase);
  // The container's metadata and chapters (chapter times in 100 ns units
  // from the origin; those wholly before it left out).
  void DescribeContainer(const AVFormatContext* in, REFERENCE_TIME origin, REFERENCE_TIME end);
  void DescribeColour(const RelayColour& colour) { m_colour = colour; }
  // The video stream's own metadata and disposition (language, rotation...).
  void DescribeVideo(const AVStream* in);

  // ---- The source's side, while streaming ----
  // Takes the packet's reference (its stream_index the number DescribeStream
  // gave, its times from the origin in that stream's time base).
  void Push(AVPacket* packet);
  // No more packets come (the input's end, the end of the run, a failure).
  void End();

  // ---- The writer's side ----
  const std::vector<RelayStream>& Streams() const { return m_streams; }
  const AVDictionary* ContainerMetadata() const { return m_containerMetadata; }
  struct Chapter {
    REFERENCE_TIME start = 0, end = 0;
    AVDictionary* metadata = nullptr;  // owned by the relay
  };
  const std::vector<Chapter>& Chapters() const { return m_chapters; }
  const RelayColour& Colour() const { return m_colour; }
  const AVDictionary* VideoMetadata() const { return m_videoMetadata; }
  int VideoDisposition() const { return m_videoDisposition; }
  // Moves the oldest packet whose time (dts, else pts, in 100 ns units) is
  // before `upTo` into *packet; false when there is none such now.
  bool PopBefore(REFERENCE_TIME upTo, AVPacket* packet);
  // Moves the oldest packet into *packet; false when the queue is empty.
  bool Pop(AVPacket* packet);
  bool Ended();

 private:
  static REFERENCE_TIME PacketTime(const AVPacket* packet, AVRational timeBase);

  std::vector<RelayStream> m_streams;
  AVDictionary* m_containerMetadata = nullptr;
  std::vector<Chapter> m_chapters;
  RelayColour m_colour;
  AVDictionary* m_videoMetadata = nullptr;
  int m_videoDisposition = 0;

  std::mutex m_lock;              // guards m_queue and m_ended; taken by both sides, never held across a call out
  std::deque<AVPacket*> m_queue;  // in the order pushed
  bool m_ended = false;
};
