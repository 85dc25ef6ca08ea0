// Helpers of the mixer tests: a filter made through its creation function,
// input types and frames in kit samples, and a composed output frame.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "../common/filter_ref.h"
#include "../common/rgb_picture.h"
#include "blendra.h"

typedef std::basic_string<WCHAR> WString;

// An RGB24 video type of w x h with the given frame period.
inline void MakeVideoType(CMediaType* mt, LONG w, LONG h, REFERENCE_TIME period = 400000, WORD bits = 24,
                          DWORD compression = BI_RGB) {
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&MEDIASUBTYPE_RGB24);
  mt->SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  memset(vih, 0, sizeof(*vih));
  vih->AvgTimePerFrame = period;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = w;
  vih->bmiHeader.biHeight = h;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = bits;
  vih->bmiHeader.biCompression = compression;
  const ULONG size = ULONG(PaddedRowBytes24(w) * ULONGLONG(h < 0 ? -h : h));
  vih->bmiHeader.biSizeImage = size;
  mt->SetSampleSize(size);
}

// A 24-bit bottom-up picture with rows padded to 4 bytes (or a buffer of
// `size` bytes), in a kit sample.
struct Picture : orv::test::Picture {
  HRESULT hr = S_OK;
  CMediaSample sample;

  Picture(int w, int h, BYTE fill = 0, size_t size = 0)
      : orv::test::Picture(w, h, fill, 0, size),
        sample(NAME("picture"), NULL, &hr, bytes.data(), LONG(bytes.size())) {}
  // Every pixel a colour of its own position: (x, y, tag).
  void Pattern(BYTE tag) {
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) Set(x, y, BYTE(x), BYTE(y), tag);
  }
};

inline std::vector<BYTE> Bgr(BYTE b, BYTE g, BYTE r) { return std::vector<BYTE>{b, g, r}; }

// A mixer with the test's reference, fed and composed directly.
struct Mixer : orv::test::FilterRef<CMuxFilter, IBlendra> {
  IBlendra*& blendra = control;

  Mixer() : FilterRef(IID_IBlendra) { EXPECT_EQ(created, S_OK); }

  // Input 1 or 2.
  CBaseMuxInputPin* Input(int n) { return filter->InputPin(n - 1); }
  // Makes the input accept a format of w x h, as its connection does.
  void Accept(int n, LONG w, LONG h, REFERENCE_TIME period = 400000) {
    CMediaType mt;
    MakeVideoType(&mt, w, h, period);
    ASSERT_EQ(Input(n)->CheckMediaType(&mt), S_OK);
  }
  // A sample for the input, through its Receive.
  void Feed(int n, Picture& picture, REFERENCE_TIME start = 0) {
    REFERENCE_TIME stop = start + 400000;
    picture.sample.SetTime(&start, &stop);
    EXPECT_EQ(Input(n)->Receive(&picture.sample), S_OK);
  }
  // Accepts the picture's size and feeds it.
  void Show(int n, Picture& picture) {
    Accept(n, picture.width, picture.height);
    Feed(n, picture);
  }
  // The frame the worker would compose into an output buffer of the
  // configured size (or of size bytes).
  Picture Compose(int w, int h, size_t size = 0) {
    Picture out(w, h, 0x5A, size);
    CAutoLock lock(filter->DataLock());
    filter->ComposeFrame(out.bytes.data(), out.bytes.size());
    return out;
  }
};
