// Picture files as FFmpeg's libraries decode them, for pictures the filters
// do not decode themselves.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace orv::media {

// The first picture of a picture file.
struct DecodedPicture {
  std::string format;  // the decoder's name in capitals: "PNG", "WEBP", "TIFF", "JPEG", ...
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;  // top-down rows of width x 4 bytes: blue, green, red, alpha
};

// Reads path as a still picture: only the file itself (never a sequence
// pattern, a URL or a file another one names) and only through an image
// demuxer, so a video or a playlist is no picture. True when its pixels are
// decoded; they are decoded only when it has at most maxSide pixels a side
// and maxPixels in all. The format and size are given for any picture that
// is found, decoded or not; `format` stays empty when none is.
bool DecodePicture(const std::string& path, int maxSide, int64_t maxPixels, DecodedPicture* picture);

// Scales the decoded pixels to width x height with libswscale, the colours
// weighted by their alpha (so that what is transparent does not colour the
// edges of what is not). False when that cannot be done, the pixels then
// spoilt.
bool ScalePicture(DecodedPicture* picture, int width, int height);

}  // namespace orv::media
