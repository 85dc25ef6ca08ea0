// What a file source hands the writer beside its video frames: the input's
// other streams (audio, subtitles, data, attachments) with their packets as
// the demuxer read them, and the container's metadata and chapters. The
// filter graph carries the video only; the relay is the road of everything
// else from the source to the writer of the same job.
//
// Times: every stream of the input is counted from one origin, the input's
// start (or the point --start seeks to), so the video samples' times and the
// packets' times keep their offsets to each other. The source gives packets
// with the origin already taken off (in their stream's time base); the writer
// writes them as they come.
//
// Threads: the source sets the relay up on the host thread before the graph
// pauses (Describe*), then pushes packets from its streaming or read-ahead
// thread, and ends the relay before it ends the video's stream; the writer
// reads the description when it opens its output (host thread, pausing),
// pops packets on its streaming thread and, at the video's end, ends the
// relay there (when the source has not) and takes what is left. One lock
// (m_lock) guards the queue and the end; the description is fixed once
// the writer has read it.
//
// The queue has no bound: a relay is only made for a writer that pops it
// with each video frame, so it holds what the input interleaves between one
// video frame and the next (and, at the end, what the input holds after its
// last video frame).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvwin.h"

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

  // ---- The job's side, before the source describes ----
  // Which kinds of stream are kept (all by default).
  void KeepKinds(bool audio, bool subtitles) {
    m_keepAudio = audio;
    m_keepSubtitles = subtitles;
  }

  // ---- The source's side, before the graph pauses ----
  // Adds a stream like `in` (its parameters, metadata, disposition copied);
  // packets for it are pushed under the number returned (0, 1, ...); -1
  // for a stream of a kind not kept.
  int DescribeStream(const AVStream* in, AVRational timeBase);
  // The container's metadata and chapters (chapter times in 100 ns units
  // from the origin; those wholly before it left out).
  void DescribeContainer(const AVFormatContext* in, REFERENCE_TIME origin, REFERENCE_TIME end);
  // The video stream's own metadata and disposition (language, rotation...).
  void DescribeVideo(const AVStream* in);

  // ---- The source's side, while streaming ----
  // Takes the packet's reference (its stream_index the number DescribeStream
  // gave, its times from the origin in that stream's time base); a packet
  // pushed after End is dropped.
  void Push(AVPacket* packet);
  // No more packets come (the input's end, the end of the run, a failure);
  // those queued whose time is at or after `until` (100 ns units from the
  // origin) are not given out. A second End keeps the earlier limit.
  void End(REFERENCE_TIME until = kNoLimit);
  static constexpr REFERENCE_TIME kNoLimit = 0x7FFFFFFFFFFFFFFF;

  // ---- The writer's side ----
  const std::vector<RelayStream>& Streams() const { return m_streams; }
  const AVDictionary* ContainerMetadata() const { return m_containerMetadata; }
  struct Chapter {
    REFERENCE_TIME start = 0, end = 0;
    AVDictionary* metadata = nullptr;  // owned by the relay
  };
  const std::vector<Chapter>& Chapters() const { return m_chapters; }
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
  // Under m_lock: the oldest packet, dropping those at or after the limit.
  AVPacket* Front();
  bool TakeFront(AVPacket* packet);

  std::vector<RelayStream> m_streams;
  AVDictionary* m_containerMetadata = nullptr;
  std::vector<Chapter> m_chapters;
  bool m_keepAudio = true, m_keepSubtitles = true;
  AVDictionary* m_videoMetadata = nullptr;
  int m_videoDisposition = 0;

  // Guards m_queue, m_ended and m_until; taken by both sides, never held across a call out.
  std::mutex m_lock;
  std::deque<AVPacket*> m_queue;  // in the order pushed
  bool m_ended = false;
  REFERENCE_TIME m_until = kNoLimit;
};
