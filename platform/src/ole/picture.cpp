// OleLoadPicture and the IPicture it gives: a bitmap picture owning an HBITMAP of the picture's own
// size, or an icon or metafile picture without one.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "gdi/gdiobj.h"
#include "native/wingdi.h"
#include "native/winole.h"
#include "ole/decoders.h"

namespace orv::ole {

// Each test checks the length before it reads, so short data is simply unknown. The tests do not
// overlap: icons start with a 0 byte, and the 9 in the third byte of a plain metafile is 0 in an
// enhanced one.
PictureFormat SniffPicture(const uint8_t* d, size_t n) {
  if (!d) return PictureFormat::kUnknown;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return PictureFormat::kBmp;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return PictureFormat::kJpeg;
  if (n >= 6 && !memcmp(d, "GIF8", 4) && (d[4] == '7' || d[4] == '9') && d[5] == 'a')
    return PictureFormat::kGif;
  if (n >= 6 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0 && (d[4] | d[5]))
    return PictureFormat::kIcon;  // icon or cursor directory with at least one entry
  if (n >= 4 && d[0] == 0xD7 && d[1] == 0xCD && d[2] == 0xC6 && d[3] == 0x9A) return PictureFormat::kMetafile;
  if (n >= 4 && (d[0] == 1 || d[0] == 2) && d[1] == 0 && d[2] == 9 && d[3] == 0)
    return PictureFormat::kMetafile;
  // The mark sits at offset 40 and is 4 bytes long, hence the minimum of 44.
  if (n >= 44 && d[0] == 1 && !d[1] && !d[2] && !d[3] && !memcmp(d + 40, " EMF", 4))
    return PictureFormat::kEnhMetafile;
  return PictureFormat::kUnknown;
}

bool DecodePicture(const uint8_t* data, size_t size, bmp::Image* out, int64_t maxPixels) {
  *out = bmp::Image();
  bool ok = false;
  switch (SniffPicture(data, size)) {
    case PictureFormat::kBmp:
      // bmp::Decode takes no pixel limit, so the limit is applied to its result; the other two
      // decoders receive it as an argument.
      ok = bmp::Decode(data, size, out) && PictureSizeAllowed(out->width, out->height, maxPixels);
      break;
    case PictureFormat::kJpeg:
      ok = DecodeJpeg(data, size, out, maxPixels);
      break;
    case PictureFormat::kGif:
      ok = DecodeGif(data, size, out, maxPixels);
      break;
    default:
      break;
  }
  // Callers rely on exactly width times height pixels, so a decoder result that does not match is
  // dropped.
  ok = ok && out->pixels.size() == size_t(out->width) * size_t(out->height);
  if (!ok) *out = bmp::Image();
  return ok;
}

}  // namespace orv::ole

namespace {

using orv::ole::PictureFormat;

// Largest stream read for one picture: a 32-bit bitmap of the largest allowed size, with room for its
// headers and palette.
constexpr size_t kMaxPictureBytes = size_t(orv::gdi::kMaxPixels) * 4 + 65536;

class CPicture final : public IPicture {
 public:
  // Takes ownership of the bitmap, which may be null. Icon and metafile pictures pass null and a
  // size of 0 by 0.
  CPicture(SHORT type, HBITMAP bitmap, LONG width, LONG height)
      : m_type(type), m_bitmap(bitmap), m_width(width), m_height(height) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPicture) {
      *ppv = static_cast<IPicture*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the object may be gone by the time it is returned.
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  // The picture still owns the handle and deletes it with its last reference, so a caller must not
  // use it beyond that. It is 0 for a picture without a bitmap.
  STDMETHODIMP get_Handle(OLE_HANDLE* h) override {
    if (!h) return E_POINTER;
    *h = OLE_HANDLE(UINT_PTR(m_bitmap));
    return S_OK;
  }
  STDMETHODIMP get_hPal(OLE_HANDLE* h) override {
    if (!h) return E_POINTER;
    *h = 0;
    return S_OK;
  }
  STDMETHODIMP get_Type(SHORT* t) override {
    if (!t) return E_POINTER;
    *t = m_type;
    return S_OK;
  }
  // HIMETRIC (0.01 mm) at 96 pixels per inch.
  STDMETHODIMP get_Width(OLE_XSIZE_HIMETRIC* w) override {
    if (!w) return E_POINTER;
    *w = LONG((int64_t(m_width) * 2540 + 48) / 96);
    return S_OK;
  }
  // Works like get_Width: an inch is 2540 units, and adding 48, half the divisor, rounds to the
  // nearest. 100 pixels give (254000 + 48) / 96 = 2646. The product is formed in 64 bits so that
  // it cannot overflow a LONG.
  STDMETHODIMP get_Height(OLE_YSIZE_HIMETRIC* h) override {
    if (!h) return E_POINTER;
    *h = LONG((int64_t(m_height) * 2540 + 48) / 96);
    return S_OK;
  }
  STDMETHODIMP Render(HDC, LONG, LONG, LONG, LONG, OLE_XPOS_HIMETRIC, OLE_YPOS_HIMETRIC, OLE_XSIZE_HIMETRIC,
                      OLE_YSIZE_HIMETRIC, LPCRECT) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP set_hPal(OLE_HANDLE) override { return E_NOTIMPL; }
  STDMETHODIMP get_CurDC(HDC*) override { return E_NOTIMPL; }
  STDMETHODIMP SelectPicture(HDC, HDC*, OLE_HANDLE*) override { return E_NOTIMPL; }
  STDMETHODIMP get_KeepOriginalFormat(BOOL* keep) override {
    if (!keep) return E_POINTER;
    *keep = m_keepOriginal;
    return S_OK;
  }
  STDMETHODIMP put_KeepOriginalFormat(BOOL keep) override {
    // Any non-zero value is stored as TRUE. The flag is only kept for get_KeepOriginalFormat and
    // changes nothing else here.
    m_keepOriginal = keep ? TRUE : FALSE;
    return S_OK;
  }
  STDMETHODIMP PictureChanged() override { return S_OK; }
  STDMETHODIMP SaveAsFile(LPSTREAM, BOOL, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_Attributes(DWORD* attr) override {
    if (!attr) return E_POINTER;
    *attr = 0;
    return S_OK;
  }

 private:
  // Private, so that the object can only be destroyed through Release.
  ~CPicture() {
    if (m_bitmap) DeleteObject(m_bitmap);
  }

  // Starts at 1: the creator holds the first reference and needs no AddRef.
  std::atomic<ULONG> m_refs{1};
  const SHORT m_type;
  const HBITMAP m_bitmap;
  const LONG m_width, m_height;
  std::atomic<BOOL> m_keepOriginal{FALSE};
};

// Reads up to `limit` bytes from the stream's position; false on a read error or when memory runs out.
bool ReadStream(IStream* stream, size_t limit, std::vector<uint8_t>* data) {
  try {
    size_t have = 0;
    while (have < limit) {
      // Reads at least 64 KiB and otherwise as much as is already held, up to 64 MiB, but never
      // past the limit. The total thus goes 64, 128, 256 KiB and so on, and a small picture does
      // not cost a buffer of the full limit.
      const size_t chunk =
          std::min<size_t>(limit - have, std::max<size_t>(65536, std::min<size_t>(have, 1u << 26)));
      data->resize(have + chunk);
      ULONG got = 0;
      HRESULT hr = stream->Read(data->data() + have, ULONG(chunk), &got);
      if (FAILED(hr)) return false;
      // The count comes from the caller's stream, so it is capped at what was asked for; have can
      // then never pass the end of the vector.
      have += std::min<size_t>(got, chunk);
      // A short read is taken as the end of the stream. If the data ends exactly on a chunk, the
      // next read returns 0 bytes and stops here.
      if (got < chunk) break;
    }
    // Cuts off the part of the last chunk that was not filled.
    data->resize(have);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// A bitmap object that adopts the decoded pixels (same layout), so the picture is held only once.
HBITMAP MakeBitmap(orv::bmp::Image* image) {
  if (!orv::gdi::SizeAllowed(image->width, image->height) ||
      image->pixels.size() != size_t(image->width) * size_t(image->height))
    return nullptr;
  // Created as 0 by 0 so that no second pixel buffer is set up; the size and pixels are put in
  // afterwards.
  std::unique_ptr<orv::gdi::Bitmap> bm(new (std::nothrow) orv::gdi::Bitmap(0, 0));
  if (!bm) return nullptr;
  bm->width = image->width;
  bm->height = image->height;
  // Leaves the image without pixels, so the caller can use only its width and height from here on.
  bm->pixels.swap(image->pixels);
  return static_cast<HBITMAP>(orv::gdi::Register(std::move(bm)));
}

}  // namespace

HRESULT WINAPI OleLoadPicture(LPSTREAM lpstream, LONG lSize, BOOL, REFIID riid, LPVOID* lplpvObj) {
  if (!lplpvObj) return E_POINTER;
  *lplpvObj = nullptr;
  if (!lpstream) return E_POINTER;
  // Refused before the stream is touched, so its position does not change.
  if (riid != IID_IPicture && riid != IID_IUnknown) return E_NOINTERFACE;

  std::vector<uint8_t> data;
  // One byte over the limit tells a stream that is too long from one that just fits.
  const size_t limit = lSize > 0 ? std::min<size_t>(size_t(lSize), kMaxPictureBytes) : kMaxPictureBytes + 1;
  if (!ReadStream(lpstream, limit, &data)) return E_OUTOFMEMORY;
  // Only possible when lSize is 0 or negative, since a positive lSize caps the limit at
  // kMaxPictureBytes.
  if (data.size() > kMaxPictureBytes) return CTL_E_INVALIDPICTURE;

  SHORT type = PICTYPE_BITMAP;
  HBITMAP bitmap = nullptr;
  LONG width = 0, height = 0;
  // Icons and metafiles are recognised by signature alone and not decoded. Unknown data takes the
  // default branch, where DecodePicture rejects it.
  switch (orv::ole::SniffPicture(data.data(), data.size())) {
    case PictureFormat::kIcon:
      type = PICTYPE_ICON;
      break;
    case PictureFormat::kMetafile:
      type = PICTYPE_METAFILE;
      break;
    case PictureFormat::kEnhMetafile:
      type = PICTYPE_ENHMETAFILE;
      break;
    default: {
      orv::bmp::Image image;
      if (!orv::ole::DecodePicture(data.data(), data.size(), &image)) return CTL_E_INVALIDPICTURE;
      // Swapping with an empty vector really gives the memory back, which clear() need not do. The
      // file's bytes are no longer needed once the pixels exist.
      std::vector<uint8_t>().swap(data);
      width = image.width;
      height = image.height;
      bitmap = MakeBitmap(&image);
      if (!bitmap) return E_OUTOFMEMORY;
      break;
    }
  }
  CPicture* picture = new (std::nothrow) CPicture(type, bitmap, width, height);
  if (!picture) {
    // No CPicture exists to own the bitmap, so it has to be deleted here.
    if (bitmap) DeleteObject(bitmap);
    return E_OUTOFMEMORY;
  }
  *lplpvObj = static_cast<IPicture*>(picture);
  // The caller receives the reference the object was created with. Both accepted interfaces share
  // one pointer, so no QueryInterface is needed.
  return S_OK;
}
