// Resource identifiers of the watermark filter's library (also read by its
// resource script on Windows).
#pragma once

// The built-in logo: a 320 x 100 24-bit bitmap.
#define IDB_STAMP_LOGO 102
