// The GDI+ flat-interface subset: start-up, the encoder list, bitmaps from
// HBITMAPs, and JPEG pictures to and from streams and files.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>

#include "gdi/gdiobj.h"
#include "gdiplus/jpegenc.h"
#include "kernel/files.h"
#include "kernel/utf.h"
#include "native/gdiplus.h"
#include "ole/decoders.h"

using namespace Gdiplus;

namespace {

// {557CF401-1A04-11D3-9A73-0000F81EF32E}: the JPEG encoder.
const CLSID kJpegEncoder = {0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
// {B96B3CAE-0728-11D3-9D7B-0000F81EF32E}: the JPEG file format.
const GUID kJpegFormat = {0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const int kDefaultQuality = 75;
// Streams longer than this are not read.
const size_t kMaxStreamBytes = 300u * 1024 * 1024;

// The strings of the one encoder entry, stored after it.
const char16_t kCodecName[] = u"JPEG encoder";
const char16_t kDescription[] = u"JPEG";
const char16_t kExtensions[] = u"*.JPG;*.JPEG;*.JPE;*.JFIF";
const char16_t kMime[] = u"image/jpeg";
// Each sizeof includes the terminating null, so the four strings fit whole; u"JPEG" takes 10
// bytes, not 8.
const UINT kEncoderBytes = UINT(sizeof(ImageCodecInfo) + sizeof kCodecName + sizeof kDescription +
                                sizeof kExtensions + sizeof kMime);

// Start-ups not yet matched by a shutdown. The encoder queries and the calls that create, load or
// save pictures refuse to work while it is 0.
std::atomic<long> g_started{0};

// What a GpImage pointer given to callers really points to; it is cast back to this type only
// after it is found in Live().
struct Picture : GpBitmap {
  orv::bmp::Image image;
};

// Live pictures; pointers that are not among them are refused, never used.
std::mutex g_lock;
// The set is allocated on first use and never destroyed, so it remains usable while static objects
// are torn down at exit. Callers hold g_lock.
std::set<GpImage*>& Live() {
  static auto* live = new std::set<GpImage*>();
  return *live;
}

// Takes ownership of p: it is either entered in the live set and handed out, or deleted when the
// set cannot grow, in which case *out is left as it was.
GpStatus Adopt(Picture* p, GpImage** out) {
  try {
    std::lock_guard<std::mutex> hold(g_lock);
    Live().insert(p);
  } catch (const std::bad_alloc&) {
    delete p;
    return OutOfMemory;
  }
  *out = p;
  return Ok;
}

// Compares the address only, so an unknown pointer is turned away without being read.
Picture* Find(GpImage* image) {
  std::lock_guard<std::mutex> hold(g_lock);
  return Live().count(image) ? static_cast<Picture*>(image) : nullptr;
}

// The quality of an EncoderQuality parameter, else the default.
int Quality(const EncoderParameters* params) {
  if (!params) return kDefaultQuality;
  for (UINT i = 0; i < params->Count; i++) {
    const EncoderParameter& p = params->Parameter[i];
    // The first entry that matches in full decides; entries with another GUID or type, or without
    // a value, are passed over.
    if (p.Guid == EncoderQuality && p.Type == EncoderParameterValueTypeLong && p.NumberOfValues >= 1 && p.Value) {
      const ULONG q = *static_cast<const ULONG*>(p.Value);
      // The value is unsigned, so only the upper end needs a limit: 250 becomes 100.
      return q > 100 ? 100 : int(q);
    }
  }
  return kDefaultQuality;
}

// Encodes the picture for the encoder.
GpStatus Encode(GpImage* image, const CLSID* encoder, const EncoderParameters* params,
                std::vector<uint8_t>* out) {
  if (g_started == 0) return GdiplusNotInitialized;
  Picture* p = Find(image);
  if (!p || !encoder) return InvalidParameter;
  if (!(*encoder == kJpegEncoder)) return UnknownImageFormat;
  return orv::gdiplus::EncodeJpeg(p->image, Quality(params), out) ? Ok : GenericError;
}

}  // namespace

Status WINAPI Gdiplus::GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                                      GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  if (output) {
    output->NotificationHook = nullptr;
    output->NotificationUnhook = nullptr;
  }
  *token = ULONG_PTR(++g_started);
  return Ok;
}

void WINAPI Gdiplus::GdiplusShutdown(ULONG_PTR token) {
  // A token of 0, or a call after the count has reached 0, changes nothing. Pictures still alive
  // are not freed here.
  if (token != 0 && g_started > 0) --g_started;
}

GpStatus WINGDIPAPI Gdiplus::DllExports::GdipGetImageEncodersSize(UINT* numEncoders, UINT* size) {
  if (!numEncoders || !size) return InvalidParameter;
  if (g_started == 0) return GdiplusNotInitialized;
  *numEncoders = 1;
  *size = kEncoderBytes;
  return Ok;
}

GpStatus WINGDIPAPI Gdiplus::DllExports::GdipGetImageEncoders(UINT numEncoders, UINT size,
                                                              ImageCodecInfo* encoders) {
  // The size must be exactly the one GdipGetImageEncodersSize reports, because the strings are
  // written into the same block, right behind the entry.
  if (!encoders || numEncoders != 1 || size != kEncoderBytes) return InvalidParameter;
  if (g_started == 0) return GdiplusNotInitialized;
  memset(encoders, 0, sizeof(ImageCodecInfo));
  char16_t* text = reinterpret_cast<char16_t*>(encoders + 1);
  // Copies one string with its terminator to the write position, moves that position past it and
  // returns where the copy starts. The entry's pointers therefore lead into the caller's own block
  // and live as long as it does.
  auto place = [&text](const char16_t* s, size_t bytes) {
    memcpy(text, s, bytes);
    const char16_t* at = text;
    text += bytes / sizeof(char16_t);
    return at;
  };
  ImageCodecInfo& e = encoders[0];
  e.Clsid = kJpegEncoder;
  e.FormatID = kJpegFormat;
  e.CodecName = place(kCodecName, sizeof kCodecName);
  e.FormatDescription = place(kDescription, sizeof kDescription);
  e.FilenameExtension = place(kExtensions, sizeof kExtensions);
  e.MimeType = place(kMime, sizeof kMime);
  e.Flags = 0x00010005;  // built in, an encoder, for bitmaps
  e.Version = 1;
  return Ok;
}

GpStatus WINGDIPAPI Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE, GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (g_started == 0) return GdiplusNotInitialized;
  Picture* p = new (std::nothrow) Picture();
  if (!p) return OutOfMemory;
  {
    // The lock spans both the lookup and the pixel copy, so the bitmap cannot be removed from the
    // table in between. The picture owns its copy, and later drawing on the bitmap does not show
    // in it.
    std::lock_guard<std::mutex> hold(orv::gdi::TableLock());
    orv::gdi::Object* o = orv::gdi::LookupLocked(hbm);
    if (!o || o->kind != orv::gdi::Kind::Bitmap) {
      delete p;
      return InvalidParameter;
    }
    const orv::gdi::Bitmap* b = static_cast<const orv::gdi::Bitmap*>(o);
    try {
      p->image.pixels = b->pixels;
    } catch (const std::bad_alloc&) {
      delete p;
      return OutOfMemory;
    }
    p->image.width = b->width;
    p->image.height = b->height;
  }
  GpImage* image = nullptr;
  // The table lock has been released by now, so it is never held together with g_lock here. On
  // failure Adopt has already deleted p, and *bitmap stays null.
  GpStatus status = Adopt(p, &image);
  if (status == Ok) *bitmap = p;
  return status;
}

GpStatus WINGDIPAPI Gdiplus::DllExports::GdipSaveImageToStream(GpImage* image, IStream* stream,
                                                               const CLSID* encoder,
                                                               const EncoderParameters* params) {
  if (!stream) return InvalidParameter;
  std::vector<uint8_t> jpeg;
  // The JPEG is completed in memory first, so a failed encoding leaves the stream untouched.
  GpStatus status = Encode(image, encoder, params, &jpeg);
  if (status != Ok) return status;
  ULONG written = 0;
  // A short write is a failure even when the stream reports success.
  if (FAILED(stream->Write(jpeg.data(), ULONG(jpeg.size()), &written)) || written != jpeg.size())
    return Win32Error;
  return Ok;
}

GpStatus WINGDIPAPI Gdiplus::DllExports::GdipSaveImageToFile(GpImage* image, const WCHAR* fileName,
                                                             const CLSID* encoder, const EncoderParameters* params) {
  if (!fileName || !*fileName) return InvalidParameter;
  std::vector<uint8_t> jpeg;
  GpStatus status = Encode(image, encoder, params, &jpeg);
  if (status != Ok) return status;
  const std::string path = orv::utf::ToUtf8(fileName);
  // Only a regular file is replaced, and it keeps its mode; a new one gets
  // the usual 0666 less the umask. A link is not followed: whoever may write
  // the folder could have planted it.
  struct stat st;
  const bool replacing = lstat(path.c_str(), &st) == 0;
  // ENOENT alone means that a new file is to be made; any other lstat error ends the save before
  // anything is written.
  if (!replacing && errno != ENOENT) return errno == EACCES ? AccessDenied : Win32Error;
  if (replacing && !S_ISREG(st.st_mode)) return AccessDenied;
  if (!orv::files::ReplaceFile(path, jpeg.data(), jpeg.size(), replacing ? st.st_mode : 0666, replacing))
    return errno == EACCES ? AccessDenied : Win32Error;
  return Ok;
}

GpStatus WINGDIPAPI Gdiplus::DllExports::GdipLoadImageFromStream(IStream* stream, GpImage** image) {
  if (!stream || !image) return InvalidParameter;
  *image = nullptr;
  if (g_started == 0) return GdiplusNotInitialized;
  std::vector<uint8_t> data;
  try {
    uint8_t chunk[65536];
    for (;;) {
      ULONG got = 0;
      // An empty or short chunk ends the loop: 150000 bytes delivered in full chunks arrive as
      // 65536, 65536 and 18928, and the third read is the last.
      HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
      if (FAILED(hr)) return Win32Error;
      if (got == 0) break;
      // Checked before the chunk is appended, so the buffer never holds more than the limit.
      if (data.size() + got > kMaxStreamBytes) return OutOfMemory;
      data.insert(data.end(), chunk, chunk + got);
      if (got < sizeof chunk) break;
    }
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  Picture* p = new (std::nothrow) Picture();
  if (!p) return OutOfMemory;
  // The picture joins the live set only after decoding succeeds, so until then a plain delete is
  // enough to discard it.
  if (!orv::ole::DecodePicture(data.data(), data.size(), &p->image)) {
    delete p;
    return UnknownImageFormat;
  }
  return Adopt(p, image);
}

GpStatus WINGDIPAPI Gdiplus::DllExports::GdipDisposeImage(GpImage* image) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Erasing and deleting under one hold of g_lock lets only one of two competing calls find the
  // picture. The start-up count is not consulted, so pictures can still be released after the last
  // shutdown.
  if (!Live().erase(image)) return InvalidParameter;
  delete static_cast<Picture*>(image);
  return Ok;
}
