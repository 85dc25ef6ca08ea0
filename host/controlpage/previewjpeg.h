// Frames of the video as JPEG pictures, for the page's preview.
#pragma once

#include <string>
#include <vector>

namespace orv::controlpage {

// A frame of bottom-up rows of 3 bytes a pixel, blue first, `stride` bytes
// apart, as a baseline JPEG of quality 1 to 100; false with *why set.
bool EncodeFrameJpeg(const unsigned char* pixels, int width, int height, int stride, int quality,
                     std::vector<unsigned char>* jpeg, std::string* why);

}  // namespace orv::controlpage
