// The limits of a live job's control command lines, for every front end
// that carries them (the socket and standard input, the control page).
#pragma once

#include <stddef.h>

namespace orv::live {

// The longest command line, in bytes without its line end.
const size_t kMaxLine = 1024;
// The longest caption or text, in UTF-16 units: what the script stream
// carries beside its type "CAPTION".
const int kMaxText = 113;

}  // namespace orv::live
