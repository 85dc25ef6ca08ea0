// The one-time thumbnail: its timing on the samples' start times, the
// reduced frame, and the JPEG file, written through GDI+.
#include <string.h>

#include <algorithm>

#include "stamp.h"
// after stamp.h, which includes the C++ library before the platform headers
#include "picture.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

using orv::kit::WString;

namespace {

// The scratch area of a thumbnail: 76,800 pixels of 4 bytes, or the
// thumbnail's own size above that.
const size_t kScratchBytes = 307200;
const ULONG kJpegQuality = 75;

#ifdef _WIN32
WString Decimal(DWORD n) {
  WString digits;
  do {
    digits.insert(digits.begin(), WCHAR('0' + n % 10));
    n /= 10;
  } while (n);
  return digits;
}
#endif

// Writes the image as a JPEG file at quality 75, whole or not at all, so that
// no reader ever sees half of it. The native GdipSaveImageToFile replaces the
// file so by itself (keeping its mode); on Windows the file is written under
// a temporary name in the same folder, then renamed over the target.
void WriteJpegFile(GpImage* image, const CLSID& encoder, const WString& file) {
  EncoderParameters params;
  ULONG quality = kJpegQuality;
  params.Count = 1;
  params.Parameter[0].Guid = EncoderQuality;
  params.Parameter[0].NumberOfValues = 1;
  params.Parameter[0].Type = EncoderParameterValueTypeLong;
  params.Parameter[0].Value = &quality;
#ifndef _WIN32
  GdipSaveImageToFile(image, file.c_str(), &encoder, &params);
#else
  const WString temp = file + WSTR(".") + Decimal(GetCurrentProcessId()) + WSTR(".tmp");
  if (GdipSaveImageToFile(image, temp.c_str(), &encoder, &params) == Ok &&
      MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING))
    return;
  DeleteFileW(temp.c_str());
#endif
}

}  // namespace

// Step 3 of Transform: the first frame after arming gives the reference
// time; the first frame more than the delay after it, the thumbnail.
void CStampFilter::SnapshotTiming(IMediaSample* pSample, const BYTE* frame) {
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
  if (m_snapshotFirstPending) {
    if (timed) m_snapshotStart = start;
    m_snapshotFirstPending = 0;
    return;
  }
  if (m_snapshotTaken) return;
  const REFERENCE_TIME s = timed ? start : 0;
  // 64-bit differences wrap rather than overflow.
  const LONGLONG elapsed = LONGLONG(ULONGLONG(s) - ULONGLONG(m_snapshotStart));
  if (elapsed > LONGLONG(m_snapshotDelay) * UNITS) {
    TakeSnapshot(frame);
    m_snapshotTaken = 1;
  }
}

HRESULT CStampFilter::TakeSnapshot(const BYTE* frame) {
  HBITMAP bitmap = MakeThumbnail(frame, FrameWidth(), FrameHeight());
  if (bitmap == NULL) return E_FAIL;
  DeleteObject(bitmap);
  return S_OK;
}

HBITMAP CStampFilter::MakeThumbnail(const BYTE* frame, int width, int height) {
  const int tw = m_snapshotWidth, th = m_snapshotHeight;
  if (th < 16 || tw < 16 || LONGLONG(tw) * th > kMaxThumbnailPixels || frame == NULL) return NULL;
  const size_t pictureBytes = size_t(tw) * size_t(th) * 4;
  std::unique_ptr<BYTE[]> picture(new (std::nothrow) BYTE[std::max(kScratchBytes, pictureBytes)]());
  if (!picture) return NULL;
  HDC display = CreateDCA("DISPLAY", NULL, NULL, NULL);
  if (display == NULL) return NULL;
  HDC screen = GetDC(NULL);
  HBITMAP bitmap = screen ? CreateCompatibleBitmap(display, tw, th) : NULL;
  if (bitmap != NULL) {
    CopyDecimatedCentred(frame, picture.get(), width, height, tw, th, FALSE, FALSE);
    BITMAPINFO bi;
    memset(&bi, 0, sizeof(bi));
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = tw;
    bi.bmiHeader.biHeight = th;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    bi.bmiHeader.biSizeImage = DWORD(pictureBytes);
    if (SetDIBits(screen, bitmap, 0, UINT(th), picture.get(), &bi, DIB_RGB_COLORS) > 0) {
      SaveJpeg(bitmap);
    } else {
      DeleteObject(bitmap);
      bitmap = NULL;
    }
  }
  if (screen) ReleaseDC(NULL, screen);
  DeleteDC(display);
  return bitmap;
}

// On Windows: encodes the bitmap into memory, loads it back and saves that
// to the file. Natively the bitmap is encoded once, straight to the file.
int CStampFilter::SaveJpeg(HBITMAP bitmap) {
  GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (GdiplusStartup(&token, &input, NULL) != Ok) return 0;
  CLSID encoder;
  GpBitmap* source = NULL;
  if (FindEncoder(WSTR("image/jpeg"), &encoder) >= 0 && GdipCreateBitmapFromHBITMAP(bitmap, NULL, &source) == Ok) {
#ifndef _WIN32
    if (!m_snapshotFile.empty()) WriteJpegFile(source, encoder, m_snapshotFile);
#else
    IStream* stream = NULL;
    if (SUCCEEDED(CreateStreamOnHGlobal(NULL, TRUE, &stream)) && stream != NULL) {
      if (GdipSaveImageToStream(source, stream, &encoder, NULL) == Ok) {
        // Read back from the start of what was written.
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        GpImage* image = NULL;
        if (SUCCEEDED(stream->Seek(zero, STREAM_SEEK_SET, NULL)) && GdipLoadImageFromStream(stream, &image) == Ok) {
          if (!m_snapshotFile.empty()) WriteJpegFile(image, encoder, m_snapshotFile);
          GdipDisposeImage(image);
        }
      }
      stream->Release();
    }
#endif
    GdipDisposeImage(source);
  }
  GdiplusShutdown(token);
  return 0;
}

int CStampFilter::FindEncoder(const WCHAR* mimeType, CLSID* encoder) {
  UINT count = 0, size = 0;
  if (GdipGetImageEncodersSize(&count, &size) != Ok || size == 0) return -1;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
  if (!buffer) return -1;
  ImageCodecInfo* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.get());
  if (GdipGetImageEncoders(count, size, codecs) != Ok) return -1;
  if (mimeType == NULL) mimeType = WSTR("");
  for (UINT i = 0; i < count; i++) {
    if (codecs[i].MimeType && orv::kit::WideEqual(codecs[i].MimeType, mimeType)) {
      *encoder = codecs[i].Clsid;
      return int(i);
    }
  }
  return -1;
}
