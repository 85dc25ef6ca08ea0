// Native GDI+ subset, the flat interface: start-up, the list of image
// encoders (one: JPEG, "image/jpeg"), bitmaps made from HBITMAPs, images
// saved to and loaded from streams, and saved to files. As on Windows the
// names live in namespace Gdiplus, the flat functions in Gdiplus::DllExports.
#pragma once

#ifdef __cplusplus

#include "wincom.h"
#include "wingdi.h"
#include "winole.h"

#define WINGDIPAPI WINAPI

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18
};
typedef Status GpStatus;

struct GdiplusStartupInput {
  UINT32 GdiplusVersion;
  void* DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
  GdiplusStartupInput(void* debugEventCallback = NULL, BOOL suppressBackgroundThread = FALSE,
                      BOOL suppressExternalCodecs = FALSE)
      : GdiplusVersion(1),
        DebugEventCallback(debugEventCallback),
        SuppressBackgroundThread(suppressBackgroundThread),
        SuppressExternalCodecs(suppressExternalCodecs) {}
};

struct GdiplusStartupOutput {
  void* NotificationHook;
  void* NotificationUnhook;
};

// One entry of the encoder list; the strings follow the entries in the
// caller's buffer.
class ImageCodecInfo {
 public:
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};

// Value types of encoder parameters.
enum EncoderParameterValueType { EncoderParameterValueTypeLong = 4 };

class EncoderParameter {
 public:
  GUID Guid;
  ULONG NumberOfValues;
  ULONG Type;
  VOID* Value;
};

class EncoderParameters {
 public:
  UINT Count;
  EncoderParameter Parameter[1];
};

// Images and bitmaps are the layer's; callers hold pointers only.
class GpImage {
 protected:
  GpImage() = default;
  ~GpImage() = default;
};
class GpBitmap : public GpImage {
 protected:
  GpBitmap() = default;
  ~GpBitmap() = default;
};

// Version 1 only. The token ends the use with GdiplusShutdown.
ORV_API Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                                     GdiplusStartupOutput* output);
ORV_API void WINAPI GdiplusShutdown(ULONG_PTR token);

namespace DllExports {

ORV_API GpStatus WINGDIPAPI GdipGetImageEncodersSize(UINT* numEncoders, UINT* size);
// size must be what GdipGetImageEncodersSize gave.
ORV_API GpStatus WINGDIPAPI GdipGetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);
// A bitmap holding a copy of the HBITMAP's pixels (the palette is not used).
ORV_API GpStatus WINGDIPAPI GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE hpal, GpBitmap** bitmap);
// The JPEG encoder writes at the stream's position (or into the file), at the
// quality of an EncoderQuality parameter, else 75. A file is replaced whole
// or not at all (a new file beside it, renamed over it), keeping the mode of
// the one it replaces; a name that holds anything but a regular file (a
// link, a folder, a device) is refused with AccessDenied.
ORV_API GpStatus WINGDIPAPI GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* encoder,
                                                  const EncoderParameters* params);
ORV_API GpStatus WINGDIPAPI GdipSaveImageToFile(GpImage* image, const WCHAR* fileName, const CLSID* encoder,
                                                const EncoderParameters* params);
// Decodes a bitmap, JPEG or GIF picture from the stream's position on.
ORV_API GpStatus WINGDIPAPI GdipLoadImageFromStream(IStream* stream, GpImage** image);
ORV_API GpStatus WINGDIPAPI GdipDisposeImage(GpImage* image);

}  // namespace DllExports
}  // namespace Gdiplus

// The encoder-quality parameter (one long, 0 to 100).
DEFINE_GUID(EncoderQuality, 0x1D5BE4B5, 0xFA4A, 0x452D, 0x9C, 0xDD, 0x5D, 0xB3, 0x51, 0x05, 0xE7, 0xEB);

#endif
