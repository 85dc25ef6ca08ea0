// JPEG encoding with libjpeg. libjpeg reports errors through a longjmp; the
// only frames it jumps out of are its own and that of Compress, which holds
// no C++ objects.
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "gdiplus/jpegenc.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace orv::gdiplus {
namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void OnOutput(j_common_ptr) {}

// Encodes into a buffer of libjpeg's (freed by the caller with free). No C++
// objects live in this frame.
bool Compress(jpeg_compress_struct* cinfo, JpegError* err, const uint32_t* pixels, int width, int height,
              int quality, JSAMPLE* row, unsigned char** out, unsigned long* outSize) {
  cinfo->err = jpeg_std_error(&err->mgr);
  err->mgr.error_exit = OnError;
  err->mgr.output_message = OnOutput;
  if (setjmp(err->jump)) return false;
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, out, outSize);
  cinfo->image_width = JDIMENSION(width);
  cinfo->image_height = JDIMENSION(height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  for (int y = 0; y < height; y++) {
    const uint32_t* src = pixels + size_t(y) * size_t(width);
    for (int x = 0; x < width; x++) {
      row[3 * x] = JSAMPLE((src[x] >> 16) & 0xFF);
      row[3 * x + 1] = JSAMPLE((src[x] >> 8) & 0xFF);
      row[3 * x + 2] = JSAMPLE(src[x] & 0xFF);
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(cinfo, rows, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

bool EncodeJpeg(const bmp::Image& image, int quality, std::vector<uint8_t>* out) {
  out->clear();
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < size_t(image.width) * size_t(image.height))
    return false;
  std::vector<JSAMPLE> row;
  try {
    row.resize(size_t(image.width) * 3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  jpeg_compress_struct cinfo;
  JpegError err;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = Compress(&cinfo, &err, image.pixels.data(), image.width, image.height, quality, row.data(),
                           &buffer, &size);
  jpeg_destroy_compress(&cinfo);
  bool copied = false;
  if (ok && buffer) {
    try {
      out->assign(buffer, buffer + size);
      copied = true;
    } catch (const std::bad_alloc&) {
    }
  }
  free(buffer);
  return copied;
}

}  // namespace orv::gdiplus
