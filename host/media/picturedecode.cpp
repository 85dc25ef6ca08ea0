// Still pictures through FFmpeg's image demuxers and decoders, converted to
// BGRA with libswscale.
#include "picturedecode.h"

#include <ctype.h>

#include <algorithm>
#include <new>

#include "mediainternal.h"

namespace orv::media {

namespace {

// The demuxers that read still pictures, as a format whitelist: image2, gif,
// apng and the image pipes (png_pipe, webp_pipe, tiff_pipe, ...).
const std::string& PictureDemuxers() {
  // The list is built once, on the first call, from the demuxers that the linked libavformat
  // registers, so it follows the library's build. The length test keeps the suffix comparison
  // within the name.
  static const std::string names = [] {
    std::string list;
    void* at = nullptr;
    while (const AVInputFormat* f = av_demuxer_iterate(&at)) {
      const std::string name = f->name;
      const bool pipe = name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0;
      if (pipe || name == "image2" || name == "gif" || name == "apng")
        list += (list.empty() ? "" : ",") + name;
    }
    return list;
  }();
  return names;
}

// What the open file holds, closed with it.
struct Reading {
  AVFormatContext* in = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* convert = nullptr;
  // Each of these frees accepts null, so a reading given up halfway is released the same way as a
  // complete one.
  ~Reading() {
    sws_freeContext(convert);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&in);
  }
};

// The stream's first frame into r->frame, within the limits.
bool DecodeFirstFrame(Reading* r, int stream, int maxSide, int64_t maxPixels) {
  const AVCodec* codec = avcodec_find_decoder(r->in->streams[stream]->codecpar->codec_id);
  r->decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
  r->packet = av_packet_alloc();
  r->frame = av_frame_alloc();
  if (!r->decoder || !r->packet || !r->frame ||
      avcodec_parameters_to_context(r->decoder, r->in->streams[stream]->codecpar) < 0)
    return false;
  // A single picture gains nothing from frame threads, which would hold its output back until more
  // packets came.
  r->decoder->thread_count = 1;
  // Set before the decoder opens, so that it can refuse a picture whose own data declares more
  // pixels than the container's header did.
  av_opt_set_int(r->decoder, "max_pixels", maxPixels, 0);
  if (avcodec_open2(r->decoder, codec, nullptr) < 0) return false;
  // Each turn sends one packet and asks for a frame. At the end of the input, or on a read error,
  // a null packet drains the decoder once; if it still yields nothing, the loop gives up.
  for (bool flushed = false;;) {
    if (!flushed) {
      const int read = av_read_frame(r->in, r->packet);
      if (read >= 0 && r->packet->stream_index != stream) {
        av_packet_unref(r->packet);
        continue;
      }
      flushed = read < 0;
      const int sent = avcodec_send_packet(r->decoder, flushed ? nullptr : r->packet);
      av_packet_unref(r->packet);
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) return false;
    }
    const int got = avcodec_receive_frame(r->decoder, r->frame);
    // The sides are tested again here because the decoded frame may differ in size from the
    // stream's parameters.
    if (got == 0)
      return r->frame->width > 0 && r->frame->height > 0 && r->frame->width <= maxSide &&
             r->frame->height <= maxSide;
    if (got != AVERROR(EAGAIN) || flushed) return false;
  }
}

bool ToBgra(Reading* r, DecodedPicture* picture) {
  const AVFrame* f = r->frame;
  const AVPixelFormat format = AVPixelFormat(f->format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (!desc) return false;
  r->convert = sws_getContext(f->width, f->height, format, f->width, f->height, AV_PIX_FMT_BGRA,
                              SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!r->convert) return false;
  const size_t row = size_t(f->width) * 4;
  try {
    picture->bgra.assign(row * size_t(f->height), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* planes[4] = {picture->bgra.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {int(row), 0, 0, 0};
  if (sws_scale(r->convert, f->data, f->linesize, 0, f->height, planes, strides) != f->height) {
    picture->bgra.clear();
    return false;
  }
  // A picture without alpha is opaque, whatever the conversion left there.
  if (!(desc->flags & AV_PIX_FMT_FLAG_ALPHA))
    for (size_t i = 3; i < picture->bgra.size(); i += 4) picture->bgra[i] = 255;
  // The decoded frame's size replaces the header's, which DecodePicture stored earlier.
  picture->width = f->width;
  picture->height = f->height;
  return true;
}

}  // namespace

// Scales in premultiplied alpha and then returns to straight alpha, so that the colour hidden in
// transparent pixels does not bleed into the visible edges. The same size returns at once, with
// the pixels untouched.
bool ScalePicture(DecodedPicture* picture, int width, int height) {
  if (width <= 0 || height <= 0 || picture->bgra.empty()) return false;
  if (width == picture->width && height == picture->height) return true;
  std::vector<uint8_t> scaled;
  try {
    scaled.resize(size_t(width) * 4 * size_t(height));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Made before the pixels are premultiplied in place, so that a failure here leaves the picture
  // as it was.
  SwsContext* convert =
      sws_getContext(picture->width, picture->height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA,
                     SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!convert) return false;
  std::vector<uint8_t>& from = picture->bgra;
  // Rounds to the nearest value: colour 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
  for (size_t i = 0; i < from.size(); i += 4)
    for (int k = 0; k < 3; k++) from[i + k] = uint8_t((from[i + k] * from[i + 3] + 127) / 255);
  const uint8_t* in[4] = {from.data(), nullptr, nullptr, nullptr};
  const int inStrides[4] = {picture->width * 4, 0, 0, 0};
  uint8_t* out[4] = {scaled.data(), nullptr, nullptr, nullptr};
  const int outStrides[4] = {width * 4, 0, 0, 0};
  const bool done = sws_scale(convert, in, inStrides, 0, picture->height, out, outStrides) == height;
  sws_freeContext(convert);
  if (!done) return false;
  // Undoes the premultiplying: 100 at alpha 128 gives (25500 + 64) / 128 = 199, one less than the
  // 200 it came from. Bicubic overshoot can leave a colour above its alpha, as 130 at 128, which
  // would give 259, hence the cap. Alpha 0 has no colour to recover and would divide by zero.
  for (size_t i = 0; i < scaled.size(); i += 4) {
    const unsigned a = scaled[i + 3];
    for (int k = 0; k < 3; k++)
      scaled[i + k] = a ? uint8_t(std::min(255u, (scaled[i + k] * 255 + a / 2) / a)) : 0;
  }
  picture->bgra.swap(scaled);
  picture->width = width;
  picture->height = height;
  return true;
}

// False does not mean that nothing was learnt: once a video stream with a size is found, the
// format and the header's size are filled in, even for a picture beyond the limits. The pixels are
// then empty.
bool DecodePicture(const std::string& path, int maxSide, int64_t maxPixels, DecodedPicture* picture) {
  *picture = DecodedPicture();
  // Asked of files that may be anything: the libraries' complaints are not the command's.
  const int level = av_log_get_level();
  // The level is process-wide, so every path below runs on to the line that restores it instead of
  // returning early.
  av_log_set_level(AV_LOG_QUIET);
  Reading r;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", PictureDemuxers().c_str(), 0);
  av_dict_set(&options, "pattern_type", "none", 0);  // image2: the name is one file, not a sequence
  // The explicit prefix keeps a path with a colon in it from being taken for another protocol.
  const int opened = avformat_open_input(&r.in, ("file:" + path).c_str(), nullptr, &options);
  av_dict_free(&options);
  int stream = -1;
  if (opened >= 0 && avformat_find_stream_info(r.in, nullptr) >= 0)
    for (unsigned i = 0; i < r.in->nb_streams && stream < 0; i++) {
      const AVCodecParameters* p = r.in->streams[i]->codecpar;
      if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->width > 0 && p->height > 0) stream = int(i);
    }
  bool read = false;
  if (stream >= 0) {
    const AVCodecParameters* p = r.in->streams[stream]->codecpar;
    // FFmpeg calls the JPEG codec "mjpeg"; the other names are just put in capitals, as "png" to
    // "PNG".
    std::string name = p->codec_id == AV_CODEC_ID_MJPEG ? "jpeg" : avcodec_get_name(p->codec_id);
    for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
    picture->format = name;
    picture->width = p->width;
    picture->height = p->height;
    // The header's size is tested first, so an oversized picture is turned down before any
    // decoding. The product is taken in 64 bits because two large sides could overflow an int.
    read = p->width <= maxSide && p->height <= maxSide && int64_t(p->width) * p->height <= maxPixels &&
           DecodeFirstFrame(&r, stream, maxSide, maxPixels) && ToBgra(&r, picture);
  }
  av_log_set_level(level);
  return read;
}

}  // namespace orv::media
