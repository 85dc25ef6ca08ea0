// Native DirectShow video format records.
#pragma once

#include "strmif.h"
#include "wintypes.h"

// Lays out the format block of a video media type; HEADER reaches its bitmap header, which starts
// at byte 48 of 88.
typedef struct tagVIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;

#define HEADER(pVideoInfo) (&(((VIDEOINFOHEADER*)(pVideoInfo))->bmiHeader))

#ifdef __cplusplus
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER layout");
#endif
