// JPEG decoding with libjpeg. libjpeg reports errors through a longjmp; the only frames it jumps out of
// are its own and those of JpegBegin/JpegRun, which hold no C++ objects. Any warning (corrupt or
// truncated data) counts as an error.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "ole/decoders.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace orv::ole {
namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void OnOutput(j_common_ptr) {}

struct JpegState {
  jpeg_decompress_struct cinfo;
  JpegError err;
  bool cmyk;
};

// Reads the header and fixes the output format. No C++ objects live in this frame.
bool JpegBegin(JpegState* s, const uint8_t* data, size_t size, int64_t maxPixels) {
  s->cinfo.err = jpeg_std_error(&s->err.mgr);
  s->err.mgr.error_exit = OnError;
  s->err.mgr.emit_message = OnMessage;
  s->err.mgr.output_message = OnOutput;
  if (setjmp(s->err.jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  // Progressive pictures keep every coefficient in memory; cap what the library may take.
  s->cinfo.mem->max_memory_to_use = long(maxPixels > 0 ? maxPixels * 8 : 0);
  jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (!PictureSizeAllowed(s->cinfo.image_width, s->cinfo.image_height, maxPixels)) return false;
  switch (s->cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      s->cinfo.out_color_space = JCS_RGB;
      s->cmyk = false;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      s->cinfo.out_color_space = JCS_CMYK;
      s->cmyk = true;
      break;
    default:
      return false;
  }
  jpeg_calc_output_dimensions(&s->cinfo);
  return PictureSizeAllowed(s->cinfo.output_width, s->cinfo.output_height, maxPixels) &&
         s->cinfo.output_components == (s->cmyk ? 4 : 3);
}

// Decodes every row into pixels (output_width x output_height). No C++ objects live in this frame.
bool JpegRun(JpegState* s, JSAMPLE* row, uint32_t* pixels) {
  if (setjmp(s->err.jump)) return false;
  jpeg_start_decompress(&s->cinfo);
  const JDIMENSION w = s->cinfo.output_width;
  // Adobe applications write CMYK inverted (0 = full ink); others write it plain.
  const bool inverted = s->cinfo.saw_Adobe_marker;
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    uint32_t* out = pixels + size_t(s->cinfo.output_scanline) * w;
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&s->cinfo, rows, 1) != 1) return false;
    if (!s->cmyk) {
      for (JDIMENSION x = 0; x < w; ++x) {
        const JSAMPLE* p = row + 3 * x;
        out[x] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      }
    } else {
      for (JDIMENSION x = 0; x < w; ++x) {
        const JSAMPLE* p = row + 4 * x;
        uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          y = 255 - y;
          k = 255 - k;
        }
        // With inverted values, each channel is (1 - ink) * (1 - black).
        const uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (y * k + 127) / 255;
        out[x] = r << 16 | g << 8 | b;
      }
    }
  }
  jpeg_finish_decompress(&s->cinfo);
  return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, bmp::Image* out, int64_t maxPixels) {
  *out = bmp::Image();
  if (!data || size < 4) return false;
  JpegState* s = new (std::nothrow) JpegState;
  if (!s) return false;
  memset(s, 0, sizeof *s);  // a zeroed decompressor is safe to destroy whatever happens below
  bool ok = JpegBegin(s, data, size, maxPixels);
  if (ok) {
    const size_t w = s->cinfo.output_width, h = s->cinfo.output_height;
    JSAMPLE* row = new (std::nothrow) JSAMPLE[w * size_t(s->cinfo.output_components)];
    try {
      out->pixels.resize(w * h);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    ok = ok && row && JpegRun(s, row, out->pixels.data());
    delete[] row;
    if (ok) {
      out->width = int(w);
      out->height = int(h);
    }
  }
  jpeg_destroy_decompress(&s->cinfo);
  delete s;
  if (!ok) *out = bmp::Image();
  return ok;
}

}  // namespace orv::ole
