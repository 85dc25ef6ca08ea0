// JPEG pictures of frames on libjpeg(-turbo); see previewjpeg.h.
#include "previewjpeg.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

namespace orv::controlpage {
namespace {

// libjpeg ends the process on an error unless told otherwise: back to the caller.
struct ErrorJump {
  jpeg_error_mgr mgr;
  jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void JumpBack(j_common_ptr info) {
  ErrorJump* e = reinterpret_cast<ErrorJump*>(info->err);
  (*info->err->format_message)(info, e->message);
  longjmp(e->back, 1);
}

// The encoding itself, with no C++ object whose life crosses the jump
// (the compiler may keep such an object's fields in registers that the jump
// clobbers): false with err->message set.
bool Compress(jpeg_compress_struct* c, ErrorJump* err, const unsigned char* pixels, int width, int height,
              int stride, int quality, unsigned char* row, unsigned char** out, unsigned long* size) {
  c->err = jpeg_std_error(&err->mgr);
  err->mgr.error_exit = JumpBack;
  if (setjmp(err->back)) {
    jpeg_destroy_compress(c);
    return false;
  }
  jpeg_create_compress(c);
  jpeg_mem_dest(c, out, size);
  c->image_width = JDIMENSION(width);
  c->image_height = JDIMENSION(height);
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality, TRUE);
  jpeg_start_compress(c, TRUE);
  while (c->next_scanline < c->image_height) {
    // Top row first, red first.
    const unsigned char* src = pixels + size_t(height - 1 - int(c->next_scanline)) * size_t(stride);
    for (int x = 0; x < width; x++) {
      row[size_t(x) * 3] = src[x * 3 + 2];
      row[size_t(x) * 3 + 1] = src[x * 3 + 1];
      row[size_t(x) * 3 + 2] = src[x * 3];
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(c, rows, 1);
  }
  jpeg_finish_compress(c);
  jpeg_destroy_compress(c);
  return true;
}

}  // namespace

bool EncodeFrameJpeg(const unsigned char* pixels, int width, int height, int stride, int quality,
                     std::vector<unsigned char>* jpeg, std::string* why) {
  if (width <= 0 || height <= 0 || stride < width * 3) {
    *why = "the frame has no size";
    return false;
  }
  jpeg_compress_struct c;
  ErrorJump err;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<unsigned char> row(size_t(width) * 3);
  const bool done = Compress(&c, &err, pixels, width, height, stride, quality, row.data(), &out, &size);
  if (done) jpeg->assign(out, out + size);
  free(out);
  if (!done) *why = std::string("cannot encode the JPEG: ") + err.message;
  return done;
}

}  // namespace orv::controlpage
