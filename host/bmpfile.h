// Writing 24-bit BMP files for the host program.
#pragma once

#include <string>
#include <vector>

#include "orvwin.h"
#include "picture.h"

// The bytes of a 24-bit bottom-up BMP file of width x height. `rows` holds the
// bottom row first, each row `stride` bytes apart (at least width * 3). False,
// with *error set, for a size that BMP cannot hold.
bool EncodeBmp24(int width, int height, const BYTE* rows, size_t stride, std::vector<BYTE>* file,
                 std::string* error);

// Writes a 24-bit bottom-up BMP of width x height. `rows` holds the bottom row
// first, each row `stride` bytes apart (at least width * 3). The file is written
// whole (WriteFileAtomically): on failure an existing file is left as it was,
// and false is returned with *error set to the reason.
bool WriteBmp24(const char* path, int width, int height, const BYTE* rows, size_t stride, std::string* error);

// The same for rows padded to a multiple of 4 bytes, the device-independent layout.
bool WriteBmp24(const char* path, int width, int height, const BYTE* bottomUpPaddedRows, std::string* error);

// Reads a bitmap of width x height back as 24-bit bottom-up rows padded to 4 bytes.
bool ReadBitmapRows24(HBITMAP bitmap, int width, int height, std::vector<BYTE>* rows);
