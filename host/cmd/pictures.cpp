#include "pictures.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "atomicfile.h"
#include "bmpfile.h"
#include "hostutil.h"
#include "picture.h"
#include "picturedecode.h"

namespace orv::host {

namespace {

// The platform's largest picture.
const int kMaxSide = 16384;
const int64_t kMaxPixels = 64ll * 1024 * 1024;

bool WithinLimits(int width, int height) {
  return width <= kMaxSide && height <= kMaxSide && int64_t(width) * height <= kMaxPixels;
}

// The size of the picture the filters decode themselves; false when they do not.
bool FiltersDecode(const std::string& path, int* width, int* height) {
  HBITMAP picture = LoadPictureBitmap(Widen(path).c_str());
  if (!picture) return false;
  BITMAP bm = {};
  const bool sized = GetObjectA(picture, sizeof bm, &bm) && bm.bmWidth > 0 && bm.bmHeight != 0;
  DeleteObject(picture);
  *width = bm.bmWidth;
  *height = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
  return sized;
}

uint32_t Rgb(const uint8_t* bgra) { return uint32_t(bgra[2]) << 16 | uint32_t(bgra[1]) << 8 | bgra[0]; }

// A colour (0xRRGGBB) that no pixel of at least `alpha` has: magenta, green
// or cyan when one is free, else the first free one. When every colour is
// taken, magenta, and the pixels of that colour are moved one step off it.
uint32_t FreeColour(std::vector<uint8_t>* bgra, int alpha) {
  std::vector<bool> used(1u << 24);
  for (size_t i = 0; i < bgra->size(); i += 4)
    if ((*bgra)[i + 3] >= alpha) used[Rgb(&(*bgra)[i])] = true;
  for (uint32_t c : {0xFF00FFu, 0x00FF00u, 0x00FFFFu})
    if (!used[c]) return c;
  for (uint32_t c = 0; c < used.size(); c++)
    if (!used[c]) return c;
  for (size_t i = 0; i < bgra->size(); i += 4)
    if (Rgb(&(*bgra)[i]) == 0xFF00FFu) (*bgra)[i + 2] = 0xFE;
  return 0xFF00FFu;
}

}  // namespace

bool MakePrivateFolder(const char* prefix, std::string* folder, std::string* error) {
  const char* tmp = getenv("TMPDIR");
  std::string name = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(&name[0])) {
    *error = "cannot make a temporary folder in " + FolderOf(name) + ": " + strerror(errno);
    return false;
  }
  *folder = name;
  return true;
}

namespace {

// A new file of mode 0600 with the bytes.
bool WritePrivateFile(const std::string& path, const std::vector<BYTE>& bytes, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot make " + path + ": " + strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  int e = errno;
  const bool closed = close(fd) == 0;
  if (done == bytes.size() && !closed) e = errno;
  if (done == bytes.size() && closed) return true;
  *error = "cannot write " + path + ": " + strerror(e);
  return false;
}

}  // namespace

CFilterPicture::~CFilterPicture() { Remove(); }

void CFilterPicture::Remove() {
  if (m_folder.empty()) return;
  unlink(m_file.c_str());
  rmdir(m_folder.c_str());
  m_folder.clear();
  m_file = m_path;
}

std::string CFilterPicture::Open(const std::string& path) {
  Remove();
  m_path = m_file = path;
  m_decoded = orv::media::DecodedPicture();
  m_width = m_height = 0;
  m_keyed = false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "cannot open " + path + ": " + strerror(errno);
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file; name a picture file";
  if (FiltersDecode(path, &m_width, &m_height)) return "";
  // A format and size without pixels: too large, or data its decoder refuses.
  const bool decoded = orv::media::DecodePicture(path, kMaxSide, kMaxPixels, &m_decoded);
  if (m_decoded.format.empty())
    return path + " does not decode as a picture (PNG, WebP, TIFF, BMP, JPEG, GIF, ...)";
  const std::string size = std::to_string(m_decoded.width) + "x" + std::to_string(m_decoded.height);
  if (!decoded || m_decoded.bgra.empty())
    return path + " is a " + size + " " + m_decoded.format + " picture" +
           (WithinLimits(m_decoded.width, m_decoded.height)
                ? " that does not decode"
                : ", larger than the filters take (16384 pixels a side, 64 megapixels in all); make it "
                  "smaller");
  m_width = m_decoded.width;
  m_height = m_decoded.height;
  return "";
}

std::string CFilterPicture::Ready(Use use, const COLORREF* key, int width, int height) {
  Remove();
  m_file = m_path;
  m_keyed = false;
  if (m_decoded.bgra.empty()) return StretchProblem(width, height);
  if (width <= 0 || height <= 0) {
    width = m_width;
    height = m_height;
  }
  const std::string cannot = "cannot hand " + m_path + " to the filters: ";
  if (!WithinLimits(width, height))
    return cannot + std::to_string(width) + "x" + std::to_string(height) +
           " is larger than the filters take (16384 pixels a side, 64 megapixels in all)";
  orv::media::DecodedPicture picture = m_decoded;
  if (!orv::media::ScalePicture(&picture, width, height))
    return cannot + "it cannot be scaled to " + std::to_string(width) + "x" + std::to_string(height);

  // Bottom-up rows of 3 bytes, the transparency resolved for the use.
  const int w = picture.width, h = picture.height;
  bool transparent = false;
  for (size_t i = 3; i < picture.bgra.size() && !transparent; i += 4) transparent = picture.bgra[i] < 128;
  uint32_t keyRgb = 0;
  if (use == kKeyed && transparent) {
    keyRgb = key ? uint32_t(GetRValue(*key)) << 16 | uint32_t(GetGValue(*key)) << 8 | GetBValue(*key)
                 : FreeColour(&picture.bgra, 128);
    m_keyed = true;
    m_key = RGB(keyRgb >> 16, (keyRgb >> 8) & 0xFF, keyRgb & 0xFF);
  }
  std::vector<BYTE> rows, bmp;
  try {
    rows.resize(size_t(w) * 3 * size_t(h));
  } catch (const std::bad_alloc&) {
    return cannot + "out of memory";
  }
  for (int y = 0; y < h; y++) {
    const uint8_t* in = &picture.bgra[size_t(h - 1 - y) * size_t(w) * 4];
    BYTE* out = &rows[size_t(y) * size_t(w) * 3];
    for (int x = 0; x < w; x++, in += 4, out += 3) {
      const unsigned a = in[3];
      for (int k = 0; k < 3; k++)
        out[k] = use == kOverBlack ? BYTE((in[k] * a + 127) / 255)
                 : a < 128         ? BYTE(keyRgb >> (8 * k))
                                   : in[k];
    }
  }
  std::string error, folder;
  if (!EncodeBmp24(w, h, rows.data(), size_t(w) * 3, &bmp, &error) || !MakePrivateFolder("orvane-picture", &folder, &error))
    return cannot + error;
  m_folder = folder;
  m_file = folder + "/picture.bmp";
  if (!WritePrivateFile(m_file, bmp, &error)) {
    Remove();
    return cannot + error;
  }
  return "";
}

std::string CFilterPicture::StretchProblem(int width, int height) const {
  HBITMAP picture = LoadPictureBitmap(Widen(m_file).c_str());
  HBITMAP scaled = picture && width > 0 && height > 0 ? ScaleBitmap(picture, width, height) : nullptr;
  if (picture) DeleteObject(picture);
  if (scaled) DeleteObject(scaled);
  if (scaled || width <= 0 || height <= 0) return "";
  const int w = m_width, h = m_height;
  const std::string stretch = m_path + " (" + std::to_string(w) + "x" + std::to_string(h) +
                              ") cannot be stretched to " + std::to_string(width) + "x" +
                              std::to_string(height);
  if ((w > width && h < height) || (w < width && h > height))
    return stretch +
           ": that would grow it along one side and shrink it along the other, which the filter "
           "does not do; give a rectangle of the picture's shape";
  return stretch + ": larger than the filters take (16384 pixels a side, 64 megapixels in all)";
}

}  // namespace orv::host
