// Picture fixtures made by the tests: JPEG (libjpeg) and GIF (giflib) files in memory, BMP through the
// shared writer, temporary files, and reading a bitmap back as 0xRRGGBB pixels.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../common/bmp_writer.h"
#include "orvwin.h"

namespace fixtures {

using Picture = orvtest::BmpPicture;
using orvtest::MakePicture;

struct JpegOptions {
  int quality = 95;
  bool progressive = false;
  bool grey = false;
  bool cmyk = false;         // written as Adobe (inverted) CMYK
  int hSamp = 1, vSamp = 1;  // luma sampling factors: 2x2 is 4:2:0, 2x1 is 4:2:2
};

inline std::vector<uint8_t> EncodeJpeg(const Picture& pic, const JpegOptions& o = {}) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(pic.width);
  c.image_height = JDIMENSION(pic.height);
  c.input_components = o.grey ? 1 : o.cmyk ? 4 : 3;
  c.in_color_space = o.grey ? JCS_GRAYSCALE : o.cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, o.quality, TRUE);
  if (!o.grey && !o.cmyk) {
    c.comp_info[0].h_samp_factor = o.hSamp;
    c.comp_info[0].v_samp_factor = o.vSamp;
  }
  if (o.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t(pic.width) * size_t(c.input_components));
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x) {
      const uint32_t p = pic.At(x, y);
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      JSAMPLE* s = &row[size_t(x) * size_t(c.input_components)];
      if (o.grey) {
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
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return bytes;
}

struct GifImage {
  int screenWidth = 0, screenHeight = 0;
  int background = 0;             // index into the global palette
  std::vector<uint32_t> palette;  // global palette, 0xRRGGBB (padded to a power of two)
  int left = 0, top = 0, width = 0, height = 0;
  bool interlace = false;
  int transparent = -1;
  std::vector<uint8_t> indices;  // width * height, top row first
};

inline int WriteToVector(GifFileType* gif, const GifByteType* data, int length) {
  auto* v = static_cast<std::vector<uint8_t>*>(gif->UserData);
  v->insert(v->end(), data, data + length);
  return length;
}

inline std::vector<uint8_t> EncodeGif(const GifImage& g) {
  std::vector<uint8_t> bytes;
  int err = 0;
  GifFileType* gif = EGifOpen(&bytes, WriteToVector, &err);
  if (!gif) return {};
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
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
      for (int y = start[p]; y < g.height; y += step[p]) order.push_back(y);
  } else {
    for (int y = 0; y < g.height; ++y) order.push_back(y);
  }
  std::vector<GifPixelType> line(size_t(g.width));
  for (int y : order) {
    if (!ok) break;
    memcpy(line.data(), &g.indices[size_t(y) * size_t(g.width)], size_t(g.width));
    ok = EGifPutLine(gif, line.data(), g.width) == GIF_OK;
  }
  ok = EGifCloseFile(gif, &err) == GIF_OK && ok;
  GifFreeMapObject(map);
  return ok ? bytes : std::vector<uint8_t>();
}

// A file in a private temporary directory, removed with the fixture.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/orvpicture-XXXXXX";
    const char* d = mkdtemp(tmpl);
    m_path = d ? d : "/tmp";
  }
  ~TempDir() {
    for (const std::string& f : m_files) unlink(f.c_str());
    rmdir(m_path.c_str());
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = File(name);
    orvtest::WriteBytes(path, bytes);
    return path;
  }
  std::string File(const std::string& name) {
    m_files.push_back(m_path + "/" + name);
    return m_files.back();
  }

 private:
  std::string m_path;
  std::vector<std::string> m_files;
};

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline bool BitmapSize(HBITMAP bm, int* w, int* h) {
  BITMAP info;
  memset(&info, 0, sizeof info);
  if (!bm || !GetObjectA(bm, sizeof info, &info)) return false;
  *w = info.bmWidth;
  *h = info.bmHeight;
  return true;
}

// The bitmap's pixels as 0xRRGGBB, top row first; empty on failure.
inline Picture ReadBitmap(HBITMAP bm) {
  Picture p;
  if (!BitmapSize(bm, &p.width, &p.height)) return Picture();
  std::vector<uint8_t> bits(size_t(p.width) * size_t(p.height) * 4);
  BITMAPINFO bi;
  memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = p.width;
  bi.bmiHeader.biHeight = -p.height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(nullptr);
  const int got = GetDIBits(dc, bm, 0, UINT(p.height), bits.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  if (got != p.height) return Picture();
  p.pixels.resize(size_t(p.width) * size_t(p.height));
  for (size_t i = 0; i < p.pixels.size(); ++i)
    p.pixels[i] = uint32_t(bits[4 * i + 2]) << 16 | uint32_t(bits[4 * i + 1]) << 8 | bits[4 * i];
  return p;
}

// The largest difference of one channel between two colours.
inline int ChannelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, abs(int((a >> s) & 255) - int((b >> s) & 255)));
  return d;
}

}  // namespace fixtures
