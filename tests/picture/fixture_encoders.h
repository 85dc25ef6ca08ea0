// How the JPEG and GIF files of tests/picture/data are made: libjpeg and giflib encoders (native
// builds only). picture_fixture_files writes them all into a directory; the native suite checks that
// the committed files are still what these encoders write.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace orv::test {

// Compresses the picture in memory. There is no error return: the standard libjpeg error manager
// ends the process on a fatal error.
inline std::vector<uint8_t> EncodeJpeg(const Picture& pic, const JpegOptions& o = {}) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // With a null buffer and size zero, libjpeg allocates the output itself and may move it as it
  // grows. It belongs to the caller, hence the free below.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(pic.width);
  c.image_height = JDIMENSION(pic.height);
  c.input_components = o.grey ? 1 : o.cmyk ? 4 : 3;
  c.in_color_space = o.grey ? JCS_GRAYSCALE : o.cmyk ? JCS_CMYK : JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; quality, sampling and the
  // progressive script then override them and must come later.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, o.quality, TRUE);
  if (!o.grey && !o.cmyk) {
    // Component 0 is luma. Chroma keeps its default factor of 1 x 1, so 2 x 1 here halves the
    // chroma width only.
    c.comp_info[0].h_samp_factor = o.hSamp;
    c.comp_info[0].v_samp_factor = o.vSamp;
  }
  if (o.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t(pic.width) * size_t(c.input_components));
  for (int y = 0; y < pic.height; ++y) {  // scanlines top first
    for (int x = 0; x < pic.width; ++x) {
      // Picture rows count from the bottom: in a picture 32 high, scanline 0 is row 31.
      const uint32_t p = pic.At(x, pic.height - 1 - y);
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      JSAMPLE* s = &row[size_t(x) * size_t(c.input_components)];
      if (o.grey) {
        // Red stands for all three channels, so a grey picture must have them equal, as GreyBars
        // does.
        s[0] = JSAMPLE(r);
      } else if (o.cmyk) {
        // Inverted CMYK with no black: stored value = 255 - ink = the RGB channel.
        s[0] = JSAMPLE(r);
        s[1] = JSAMPLE(g);
        s[2] = JSAMPLE(b);
        s[3] = 255;
      } else {
        s[0] = JSAMPLE(r);
        s[1] = JSAMPLE(g);
        s[2] = JSAMPLE(b);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  // The buffer and its size are final only after jpeg_finish_compress has flushed the rest.
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return bytes;
}

// giflib's output callback: UserData is the vector given to EGifOpen, and returning the full
// length reports success.
inline int WriteToVector(GifFileType* gif, const GifByteType* data, int length) {
  auto* v = static_cast<std::vector<uint8_t>*>(gif->UserData);
  v->insert(v->end(), data, data + length);
  return length;
}

// Any giflib failure clears ok, skips the remaining writes and gives an empty vector.
inline std::vector<uint8_t> EncodeGif(const GifImage& g) {
  std::vector<uint8_t> bytes;
  int err = 0;
  GifFileType* gif = EGifOpen(&bytes, WriteToVector, &err);
  if (!gif) return {};
  // A GIF colour table holds a power of two entries: five colours make a table of eight, the last
  // three black.
  int count = 2;
  while (count < int(g.palette.size())) count *= 2;
  std::vector<GifColorType> colours(static_cast<size_t>(count));
  for (size_t i = 0; i < g.palette.size(); ++i) {
    colours[i].Red = GifByteType(g.palette[i] >> 16);
    colours[i].Green = GifByteType(g.palette[i] >> 8);
    colours[i].Blue = GifByteType(g.palette[i]);
  }
  ColorMapObject* map = GifMakeMapObject(count, colours.data());
  EGifSetGifVersion(gif, true);
  bool ok = EGifPutScreenDesc(gif, g.screenWidth, g.screenHeight, 8, g.background, map) == GIF_OK;
  if (ok && g.transparent >= 0) {
    // The transparent index applies to the image that follows, so this extension has to precede
    // the image descriptor.
    GraphicsControlBlock gcb;
    memset(&gcb, 0, sizeof gcb);
    gcb.TransparentColor = g.transparent;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif, g.left, g.top, g.width, g.height, g.interlace, nullptr) == GIF_OK;
  // Interlaced rows go in the order of the four passes.
  std::vector<int> order;
  if (g.interlace) {
    // For 19 rows the passes are 0, 8, 16, then 4, 12, then 2, 6, 10, 14, 18, then the odd rows.
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
      for (int y = start[p]; y < g.height; y += step[p]) order.push_back(y);
  } else {
    for (int y = 0; y < g.height; ++y) order.push_back(y);
  }
  std::vector<GifPixelType> line(size_t(g.width));
  for (int y : order) {
    if (!ok) break;
    // EGifPutLine wants a writable row and the image is const, so each row is copied.
    memcpy(line.data(), &g.indices[size_t(y) * size_t(g.width)], size_t(g.width));
    ok = EGifPutLine(gif, line.data(), g.width) == GIF_OK;
  }
  // The close comes before ok in the expression so that it runs after a failure too; it also
  // writes the trailer into bytes.
  ok = EGifCloseFile(gif, &err) == GIF_OK && ok;
  GifFreeMapObject(map);
  return ok ? bytes : std::vector<uint8_t>();
}

// Every data file, by name, as the encoders write it now.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> EncodeDataFiles() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const JpegFile& j : JpegFiles()) files.emplace_back(j.name, EncodeJpeg(j.picture, j.options));
  for (const GifFile& g : GifFiles()) files.emplace_back(g.name, EncodeGif(g.image));
  return files;
}

}  // namespace orv::test
