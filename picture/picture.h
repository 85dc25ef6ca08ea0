// Picture helpers of both video filters: fixed-point resampling of 24-bit pictures, the decimated
// thumbnail copy, and loading picture files into bitmaps of a chosen size.
//
// Resampler pictures have 3 bytes per pixel (blue, green, red) and rows padded to a multiple of 4 bytes
// (PaddedRowBytes24); row 0 comes first in memory and rows are never reordered.
#pragma once

#include <stddef.h>
#include <string.h>

#include <memory>

#include "orvwin.h"

// Bytes in one padded row of a 24-bit picture, as device-independent bitmaps, the resamplers and the
// mixer lay them out: width * 3 rounded up to a multiple of 4, 0 for a width of 0 or less. Packed rows,
// as the watermark filter's frames and images have them, are exactly width * 3 bytes.
inline ULONGLONG PaddedRowBytes24(LONGLONG width) {
  return width > 0 ? (ULONGLONG(width) * 3 + 3) & ~ULONGLONG(3) : 0;
}

// The header of a bottom-up 24-bit picture of width x height with padded rows: size 40, a positive
// height (bottom row first), 1 plane, 24 bits, BI_RGB, the image size PaddedRowBytes24(width) x height
// (0 for a height of 0 or less), every other field 0.
inline BITMAPINFOHEADER PictureHeader24(LONG width, LONG height) {
  BITMAPINFOHEADER h;
  memset(&h, 0, sizeof h);
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  h.biSizeImage = DWORD(PaddedRowBytes24(width) * ULONGLONG(height > 0 ? height : 0));
  return h;
}

// The same header in a BITMAPINFO, as GetDIBits and SetDIBits take it; its colour entry 0.
inline BITMAPINFO PictureInfo24(LONG width, LONG height) {
  BITMAPINFO bi;
  memset(&bi, 0, sizeof bi);
  bi.bmiHeader = PictureHeader24(width, height);
  return bi;
}

// One cell of a resampling axis, in 12-bit fixed point (4096 = 1). w0 is the cell's weight in the
// current bucket. w1 > 0 is the part spilling into the next bucket (the current one is complete),
// 0 means the bucket goes on with the next cell, -1 that this cell completes the bucket exactly.
struct ResampleWeight {
  LONG w0;
  LONG w1;
};

// The weight table of n cells falling into m buckets (1 <= m <= n). Normalised, each cell weighs m/n
// of its bucket; otherwise 1, split by m. nullptr for other sizes or when memory runs out.
std::unique_ptr<ResampleWeight[]> BuildResampleWeights(int n, int m, BOOL normalise);

// Area-average shrink of src (srcWidth x srcHeight) into dst; needs dst no larger than src on each
// axis. Returns FALSE, leaving dst untouched, for a zero or growing size or when memory runs out.
BOOL ShrinkPicture24(const BYTE* src, BYTE* dst, WORD srcWidth, WORD srcHeight, WORD dstWidth,
                     WORD dstHeight);

// Area-weighted enlargement of src into dst; needs dst no smaller than src on each axis. Returns FALSE,
// leaving dst untouched, for a zero or shrinking size or when memory runs out.
BOOL EnlargePicture24(const BYTE* src, BYTE* dst, WORD srcWidth, WORD srcHeight, WORD dstWidth,
                      WORD dstHeight);

// Copies a reduced frame into the middle of a dst of dstWidth x dstHeight pixels: every q-th pixel of
// every q-th row, q an even integer step chosen from the size ratio. src rows are exactly srcWidth * 3
// bytes; dst rows dstWidth * 3 (is24) or dstWidth * 4 bytes (blue, green, red, 0). flip takes the source
// rows from the last one back. Pixels outside the copied block are left as they are. A source smaller
// than dst on both axes is copied unscaled (step 1), centred.
void CopyDecimatedCentred(const BYTE* src, BYTE* dst, int srcWidth, int srcHeight, int dstWidth,
                          int dstHeight, BOOL flip, BOOL is24);

// Decodes a bitmap, JPEG or GIF file into a new screen-compatible bitmap of the picture's own size;
// NULL when the file cannot be opened or decoded or has no bitmap (icons, metafiles). The caller
// deletes the bitmap.
HBITMAP LoadPictureBitmap(LPCWSTR fileName);

// A new screen-compatible bitmap of width x height (1 to 65535 each) holding the bitmap stretched to
// that size, which is left unchanged; NULL when the size grows along one axis and shrinks along the
// other, or on any failure. The caller deletes the bitmap.
HBITMAP ScaleBitmap(HBITMAP bitmap, int width, int height);
