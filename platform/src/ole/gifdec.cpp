// GIF decoding with giflib: the first image of the file, record by record (never the whole file at
// once), placed on the logical screen.
#include <gif_lib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "ole/decoders.h"

namespace orv::ole {
namespace {

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int ReadMemory(GifFileType* gif, GifByteType* buffer, int length) {
  MemoryReader* r = static_cast<MemoryReader*>(gif->UserData);
  if (length <= 0) return 0;
  const size_t n = std::min(size_t(length), r->size - r->pos);
  memcpy(buffer, r->data + r->pos, n);
  r->pos += n;
  return int(n);
}

uint32_t Colour(const ColorMapObject* map, int index) {
  if (!map || index < 0 || index >= map->ColorCount) return 0;
  const GifColorType& c = map->Colors[index];
  return uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
}

// Skips the sub-blocks of an extension; reads the transparent index of a graphic control extension.
bool ReadExtension(GifFileType* gif, int* transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
    GraphicsControlBlock gcb;
    if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) *transparent = gcb.TransparentColor;
  }
  while (block) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

bool DecodeFirstImage(GifFileType* gif, bmp::Image* out, int64_t maxPixels) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      if (!ReadExtension(gif, &transparent)) return false;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return false;  // the end of the file, or a bad record
    break;
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
  const GifImageDesc& d = gif->Image;
  if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) return false;
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (!map) return false;

  // The screen holds the image; a screen declared smaller than the image grows to hold it.
  const int64_t width = std::max<int64_t>(gif->SWidth, int64_t(d.Left) + d.Width);
  const int64_t height = std::max<int64_t>(gif->SHeight, int64_t(d.Top) + d.Height);
  if (!PictureSizeAllowed(width, height, maxPixels)) return false;

  const uint32_t background = Colour(gif->SColorMap, gif->SBackGroundColor);
  std::vector<GifPixelType> line;
  try {
    out->pixels.assign(size_t(width) * size_t(height), background);
    line.resize(size_t(d.Width));
  } catch (const std::bad_alloc&) {
    return false;
  }
  out->width = int(width);
  out->height = int(height);

  // Rows come in file order: four passes when interlaced, else top to bottom.
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  const int passes = d.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
    for (int y = start; y < d.Height; y += step) {
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return false;
      uint32_t* row = out->pixels.data() + size_t(d.Top + y) * size_t(width) + size_t(d.Left);
      for (int x = 0; x < d.Width; ++x) {
        const int index = line[size_t(x)];
        row[x] = index == transparent ? background : Colour(map, index);
      }
    }
  }
  return true;
}

}  // namespace

bool DecodeGif(const uint8_t* data, size_t size, bmp::Image* out, int64_t maxPixels) {
  *out = bmp::Image();
  if (!data || size < 13) return false;
  MemoryReader reader{data, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadMemory, &error);
  if (!gif) return false;
  const bool ok = DecodeFirstImage(gif, out, maxPixels);
  DGifCloseFile(gif, &error);
  if (!ok) *out = bmp::Image();
  return ok;
}

}  // namespace orv::ole
