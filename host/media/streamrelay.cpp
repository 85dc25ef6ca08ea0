/*
 * Copies the descriptions of streams, container and video out of the demuxer's structures, then
 * passes packets through a locked queue by moving their references, not their data. Both pops go
 * through TakeFront, which asks Front for the oldest packet still within the limit. End only
 * records that limit; late packets stay queued until they reach the front, where Front frees them.
 */
#include "streamrelay.h"

namespace {

const AVRational kHundredNs = {1, 10000000};

}  // namespace

CStreamRelay::~CStreamRelay() {
  for (RelayStream& s : m_streams) {
    avcodec_parameters_free(&s.parameters);
    av_dict_free(&s.metadata);
  }
  for (Chapter& c : m_chapters) av_dict_free(&c.metadata);
  av_dict_free(&m_containerMetadata);
  av_dict_free(&m_videoMetadata);
  for (AVPacket* p : m_queue) av_packet_free(&p);
}

int CStreamRelay::DescribeStream(const AVStream* in, AVRational timeBase) {
  RelayStream s;
  s.type = in->codecpar->codec_type;
  // Returning before anything is allocated leaves nothing to free. Numbers count kept streams
  // only: audio, subtitle, data with subtitles off give 0, -1, 1.
  if ((s.type == AVMEDIA_TYPE_AUDIO && !m_keepAudio) || (s.type == AVMEDIA_TYPE_SUBTITLE && !m_keepSubtitles))
    return -1;
  s.parameters = avcodec_parameters_alloc();
  if (s.parameters) avcodec_parameters_copy(s.parameters, in->codecpar);
  s.timeBase = timeBase;
  av_dict_copy(&s.metadata, in->metadata, 0);
  s.disposition = in->disposition;
  s.frameRate = in->avg_frame_rate;
  s.inputIndex = in->index;
  // The entry takes over the raw pointers of s, which has no destructor; the relay's destructor
  // frees them.
  m_streams.push_back(s);
  return int(m_streams.size() - 1);
}

void CStreamRelay::DescribeContainer(const AVFormatContext* in, REFERENCE_TIME origin, REFERENCE_TIME end) {
  av_dict_copy(&m_containerMetadata, in->metadata, 0);
  for (unsigned i = 0; i < in->nb_chapters; i++) {
    const AVChapter* c = in->chapters[i];
    Chapter out;
    out.start = av_rescale_q(c->start, c->time_base, kHundredNs) - origin;
    out.end = av_rescale_q(c->end, c->time_base, kHundredNs) - origin;
    // With an origin of 5 s, a chapter from 3 s to 8 s becomes -2 s to 3 s here and is then
    // clipped to 0 to 3 s.
    if (out.end <= 0 || out.start >= end) continue;
    if (out.start < 0) out.start = 0;
    if (out.end > end) out.end = end;
    av_dict_copy(&out.metadata, c->metadata, 0);
    m_chapters.push_back(out);
  }
}

void CStreamRelay::DescribeVideo(const AVStream* in) {
  av_dict_copy(&m_videoMetadata, in->metadata, 0);
  m_videoDisposition = in->disposition;
}

void CStreamRelay::Push(AVPacket* packet) {
  AVPacket* held = av_packet_alloc();
  if (!held) return;
  av_packet_move_ref(held, packet);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_ended) {
      m_queue.push_back(held);
      held = nullptr;
    }
  }
  // Frees a packet refused after End; for a queued one held is null and this does nothing.
  av_packet_free(&held);
}

void CStreamRelay::End(REFERENCE_TIME until) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_ended) m_until = until;
  m_ended = true;
}

bool CStreamRelay::Ended() {
  std::lock_guard<std::mutex> hold(m_lock);
  // Front first drops late packets, so a queue holding nothing else counts as ended.
  return m_ended && !Front();
}

REFERENCE_TIME CStreamRelay::PacketTime(const AVPacket* packet, AVRational timeBase) {
  // A packet with neither time counts as 0, so it is due at the first positive upTo.
  const int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  return t == AV_NOPTS_VALUE ? 0 : av_rescale_q(t, timeBase, kHundredNs);
}

AVPacket* CStreamRelay::Front() {
  while (!m_queue.empty()) {
    AVPacket* first = m_queue.front();
    const int index = first->stream_index;
    const AVRational base =
        index >= 0 && size_t(index) < m_streams.size() ? m_streams[size_t(index)].timeBase : kHundredNs;
    const int64_t t = first->pts != AV_NOPTS_VALUE ? first->pts : first->dts;
    // The limit goes by pts first, unlike PacketTime; a packet without times passes it.
    if (t == AV_NOPTS_VALUE || av_rescale_q(t, base, kHundredNs) < m_until) return first;
    av_packet_free(&first);
    m_queue.pop_front();
  }
  return nullptr;
}

bool CStreamRelay::TakeFront(AVPacket* packet) {
  AVPacket* first = Front();
  if (!first) return false;
  // A cue shown past the limit is shown up to it.
  const int index = first->stream_index;
  if (m_until != kNoLimit && first->pts != AV_NOPTS_VALUE && index >= 0 && size_t(index) < m_streams.size() &&
      m_streams[size_t(index)].type == AVMEDIA_TYPE_SUBTITLE) {
    // In a 1/1000 time base with a limit of 10 s, last is 10000: a cue at 9000 lasting 3000 is cut
    // to 1000.
    const int64_t last = av_rescale_q(m_until, kHundredNs, m_streams[size_t(index)].timeBase);
    if (first->pts + first->duration > last) first->duration = last - first->pts;
  }
  av_packet_move_ref(packet, first);
  av_packet_free(&first);
  m_queue.pop_front();
  return true;
}

bool CStreamRelay::PopBefore(REFERENCE_TIME upTo, AVPacket* packet) {
  std::lock_guard<std::mutex> hold(m_lock);
  AVPacket* first = Front();
  if (!first) return false;
  const int index = first->stream_index;
  const AVRational base = index >= 0 && size_t(index) < m_streams.size() ? m_streams[size_t(index)].timeBase
                                                                         : kHundredNs;
  // Only the front is tested, so an earlier packet behind a later one waits and the pushed order
  // holds.
  if (PacketTime(first, base) >= upTo) return false;
  return TakeFront(packet);
}

bool CStreamRelay::Pop(AVPacket* packet) {
  std::lock_guard<std::mutex> hold(m_lock);
  return TakeFront(packet);
}
