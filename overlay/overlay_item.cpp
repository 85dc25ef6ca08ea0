// COverlayItem: building an item image (text or bitmap) and drawing it.
#include <string.h>

#include <new>

#include "overlay.h"
#include "picture.h"

namespace {

// Turns one item description into a 24-bit image with a key colour and later blends that image
// onto frames. Initialize parses the description, opens a memory context and hands over to
// BuildText or BuildBitmap; both read their pixels back into m_pixels, ending with packed rows,
// bottom row first. Draw works from that stored image, its size, position and key colour, so a
// build has to succeed first. The GDI handles of a build are released by the destructors of two
// local structs, whichever return is taken.
constexpr size_t kPathBuffer = 512;
constexpr int kMargin = 2;

// The screen and a memory context compatible with it, for one build.
struct BuildContext {
  HDC screen = nullptr;
  HDC dc = nullptr;

  ~BuildContext() {
    if (dc) DeleteDC(dc);
    if (screen) ReleaseDC(GetDesktopWindow(), screen);
  }
};

// The font and bitmap a build makes and selects into its context (not
// owned), deselected and released on every exit.
struct BuildObjects {
  HDC dc = nullptr;
  HFONT font = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ oldFont = nullptr;
  HGDIOBJ oldBitmap = nullptr;

  ~BuildObjects() {
    Deselect();
    if (font) DeleteObject(font);
    if (bitmap) DeleteObject(bitmap);
  }
  // A selected object must not be deleted, so the old ones go back first. Clearing the saved
  // handles makes a second call do nothing, which lets BuildText deselect early and the destructor
  // still run.
  void Deselect() {
    if (oldBitmap) SelectObject(dc, oldBitmap);
    if (oldFont) SelectObject(dc, oldFont);
    oldBitmap = oldFont = nullptr;
  }
};

// A bitmap face names a file in the program's directory, nothing else.
bool FaceAllowed(const char* face) {
  if (strchr(face, '/') != nullptr || strchr(face, '\\') != nullptr) return false;
  return strcmp(face, ".") != 0 && strcmp(face, "..") != 0;
}

// The item's text at the margin, in its colour: plain, or as glyph outlines
// filled with that colour and stroked with the outline pen.
void DrawItemText(HDC dc, const OverlayItemFields& fields, int length) {
  if (!fields.hasOutline) {
    TextOutA(dc, kMargin, kMargin, fields.text, length);
    return;
  }
  // Between BeginPath and EndPath the text call records glyph outlines instead of painting, so the
  // text colour set by the caller has no effect here and the brush supplies it.
  BeginPath(dc);
  TextOutA(dc, kMargin, kMargin, fields.text, length);
  EndPath(dc);
  HBRUSH inside = CreateSolidBrush(fields.color);
  HPEN pen = CreatePen(PS_SOLID, fields.outlineWidth, fields.outlineColor);
  if (inside && pen) {
    HGDIOBJ oldBrush = SelectObject(dc, inside);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    StrokeAndFillPath(dc);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  }
  if (pen) DeleteObject(pen);
  if (inside) DeleteObject(inside);
}

}  // namespace

COverlayItem::COverlayItem() : m_pixels(nullptr), m_x(0), m_y(0), m_width(0), m_height(0), m_keyColor(0) {}

COverlayItem::~COverlayItem() { ReleaseImage(); }

void COverlayItem::ReleaseImage() {
  delete[] m_pixels;
  m_pixels = nullptr;
}

bool COverlayItem::AllocateImage(size_t size) {
  ReleaseImage();
  m_pixels = new (std::nothrow) BYTE[size > 0 ? size : 1]();
  return m_pixels != nullptr;
}

int COverlayItem::Initialize(const char* itemDescription, const FILETIME& stamp) {
  OverlayItemFields fields;
  if (ParseItemDescription(itemDescription, &fields) != kOverlayOk) return kOverlayBadDescription;
  m_x = fields.x;
  m_y = fields.y;

  // Declared here so that it outlives the font and bitmap of the build methods, which are
  // deselected and deleted before the context goes.
  BuildContext context;
  context.screen = GetDC(GetDesktopWindow());
  if (context.screen) context.dc = CreateCompatibleDC(context.screen);
  if (context.dc == nullptr) return kOverlaySurfaceCreate;
  if (fields.isBitmap) return BuildBitmap(fields, context.dc);
  return BuildText(fields, stamp, context.screen, context.dc);
}

int COverlayItem::BuildText(OverlayItemFields& fields, const FILETIME& stamp, HDC screen, HDC dc) {
  m_keyColor = kOverlayTextKeyColor;
  BuildObjects res;
  res.dc = dc;
  LOGFONTA request;
  MakeFontRequest(fields, &request);
  res.font = CreateFontIndirectA(&request);
  if (res.font == nullptr) return kOverlayFontCreate;
  res.oldFont = SelectObject(dc, res.font);

  // Tokens are replaced before measuring, since a formatted date or time may differ in length from
  // its token. The font is already selected because the extent depends on it.
  ExpandDateTime(fields.text, sizeof(fields.text), stamp);
  const int length = int(strlen(fields.text));
  SIZE extent = {0, 0};
  if (!GetTextExtentPoint32A(dc, fields.text, length, &extent)) extent = SIZE{0, 0};
  const long long cx = extent.cx > 0 ? extent.cx : 0;
  const long long cy = extent.cy > 0 ? extent.cy : 0;
  // Rounds up to a multiple of 8: a text 50 wide gives 50 + 4 + 7 = 61, then 7 * 8 = 56 pixels, or
  // 168 bytes per row. An empty text still yields a width of 8.
  const long long width = (cx + 2 * kMargin + 7) / 8 * 8;
  const long long height = cy + 2 * kMargin;
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return kOverlaySurfaceCreate;
  m_width = int(width);
  m_height = int(height);

  res.bitmap = CreateCompatibleBitmap(screen, m_width, m_height);
  if (res.bitmap == nullptr) return kOverlaySurfaceCreate;
  res.oldBitmap = SelectObject(dc, res.bitmap);

  const RECT all = {0, 0, m_width, m_height};
  // One constant serves as fill colour and as key: a COLORREF keeps blue in its high byte, and
  // Draw packs the image's first byte, blue, into the same position. Without a background the fill
  // therefore drops out in Draw.
  HBRUSH fill = CreateSolidBrush(fields.hasBackground ? fields.background : COLORREF(kOverlayTextKeyColor));
  if (fill == nullptr) return kOverlaySurfaceCreate;
  FillRect(dc, &all, fill);
  SetTextColor(dc, fields.color);
  SetBkMode(dc, TRANSPARENT);
  DrawItemText(dc, fields, length);
  DeleteObject(fill);
  // GetDIBits requires a bitmap that is not selected into a device context.
  res.Deselect();

  // Rows of a multiple of 8 pixels are a multiple of 4 bytes: read straight into the image.
  if (!AllocateImage(size_t(m_width) * size_t(m_height) * 3)) return kOverlayNoMemory;
  BITMAPINFO info = PictureInfo24(m_width, m_height);
  const int rows = GetDIBits(dc, res.bitmap, 0, UINT(m_height), m_pixels, &info, DIB_RGB_COLORS);
  return rows == m_height ? kOverlayOk : kOverlayReadBack;
}

int COverlayItem::BuildBitmap(const OverlayItemFields& fields, HDC dc) {
  char path[kPathBuffer];
  const DWORD n = GetModuleFileNameA(GetModuleHandleA(nullptr), path, DWORD(kPathBuffer));
  if (n == 0) return kOverlayNoProgramDir;
  if (n >= kPathBuffer) return kOverlayBitmapLoad;  // cut short: no usable directory
  path[n] = '\0';
  char* sep = strrchr(path, ORV_PATH_SEP);
  if (sep == nullptr) return kOverlayNoProgramDir;
  if (!FaceAllowed(fields.face)) return kOverlayBitmapLoad;
  const size_t dirLength = size_t(sep - path);
  const size_t faceLength = strlen(fields.face);
  // Directory, separator, face, extension and terminator must fit: after a directory of 500
  // characters, a face of 6 gives 500 + 1 + 6 + 4 + 1 = 512 and just fits, while one of 7 is
  // refused.
  if (dirLength + 1 + faceLength + 4 + 1 > kPathBuffer) return kOverlayBitmapLoad;
  memcpy(sep + 1, fields.face, faceLength);
  memcpy(sep + 1 + faceLength, ".bmp", 5);

  HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  if (bitmap == nullptr) return kOverlayBitmapLoad;
  BuildObjects res;  // releases the bitmap on every exit
  res.bitmap = bitmap;
  BITMAP info;
  memset(&info, 0, sizeof(info));
  if (GetObjectA(bitmap, sizeof(info), &info) == 0) return kOverlayBitmapLoad;
  if (info.bmWidth <= 0 || info.bmHeight <= 0) return kOverlayBitmapEmpty;
  m_width = info.bmWidth;
  m_height = info.bmHeight;

  // The reader pads rows to a multiple of 4 bytes; read them padded, then
  // pack them in place to rows of exactly m_width * 3 bytes.
  const size_t packed = size_t(m_width) * 3;
  const size_t padded = size_t(PaddedRowBytes24(m_width));
  const size_t rowCount = size_t(m_height);
  if (padded > ~size_t(0) / rowCount) return kOverlayNoMemory;
  if (!AllocateImage(padded * rowCount)) return kOverlayNoMemory;
  BITMAPINFO header = PictureInfo24(m_width, m_height);
  const int rows = GetDIBits(dc, bitmap, 0, UINT(m_height), m_pixels, &header, DIB_RGB_COLORS);
  if (padded != packed) {
    // Row 0 is already in place. Going upwards, no row is overwritten before it has been moved: at
    // width 5, row 1 goes from byte 16 to byte 15. Source and target overlap, hence memmove.
    for (size_t r = 1; r < rowCount; ++r) memmove(m_pixels + r * packed, m_pixels + r * padded, packed);
  }
  // The picture's bottom left pixel sets the key, so every pixel of exactly that colour is left
  // out in Draw.
  m_keyColor = DWORD(m_pixels[0]) << 16 | DWORD(m_pixels[1]) << 8 | DWORD(m_pixels[2]);
  return rows == m_height ? kOverlayOk : kOverlayReadBack;
}

int COverlayItem::Draw(int frameWidth, int frameHeight, BYTE* frame, int opacity) {
  if (m_pixels == nullptr) return kOverlayDrawNoImage;
  if (frame == nullptr || m_x < 0 || m_x >= frameWidth || m_y < 0 || m_y >= frameHeight) {
    return kOverlayDrawOutside;
  }
  const unsigned a = opacity > 255 ? 255u : opacity < 0 ? 0u : unsigned(opacity);
  const unsigned b = 255u - a;
  // Added in 64 bits so that a large position plus size cannot overflow. An item 20 wide at column
  // 90 of a frame 100 wide is clipped to 10 columns.
  const long long top = (long long)m_y + m_height;
  const long long right = (long long)m_x + m_width;
  const int rowEnd = top < frameHeight ? int(top) : frameHeight;
  const int colEnd = right < frameWidth ? int(right) : frameWidth;
  const int columns = colEnd - m_x;
  const DWORD key = m_keyColor;
  const size_t imageStride = size_t(m_width) * 3;
  const size_t frameStride = size_t(frameWidth) * 3;
  for (int i = m_y; i < rowEnd; ++i) {
    const BYTE* s = m_pixels + size_t(i - m_y) * imageStride;
    BYTE* d = frame + size_t(i) * frameStride + size_t(m_x) * 3;
    for (int j = 0; j < columns; ++j, s += 3, d += 3) {
      const DWORD packed = DWORD(s[0]) << 16 | DWORD(s[1]) << 8 | DWORD(s[2]);
      if (packed == key) continue;
      // The weights add up to 255, so the sum is at most 65025 and the shifted result fits a byte.
      // At opacity 128, 200 over 100 gives 127 * 100 + 128 * 200 = 38300, stored as 149.
      d[0] = BYTE((b * d[0] + a * s[0]) >> 8);
      d[1] = BYTE((b * d[1] + a * s[1]) >> 8);
      d[2] = BYTE((b * d[2] + a * s[2]) >> 8);
    }
  }
  return kOverlayOk;
}
