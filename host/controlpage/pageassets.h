// The page's files, embedded into the binary at build time (embed.cmake).
#pragma once

#include <stddef.h>

#include <string>

namespace orv::controlpage {

struct PageAsset {
  const char* name;  // as served, without the leading '/'
  const char* type;  // its Content-Type
  const unsigned char* data;
  size_t size;
};

// The asset of that name; nullptr when the build has none (hls.min.js
// without npm).
const PageAsset* FindPageAsset(const std::string& name);

}  // namespace orv::controlpage
