// LoadImageA: BMP files and bitmap resources into bitmap objects.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "gdi/bmpcodec.h"
#include "gdi/gdiobj.h"
#include "kernel/files.h"
#include "native/wingdi.h"
#include "native/winkernel.h"
#include "native/winuser.h"
#include "user/resources.h"

namespace {

// Larger files are refused before anything is read: a 16384 x 4096 32-bit bitmap is 256 MB.
constexpr off_t kMaxFileBytes = 300ll * 1024 * 1024;

// Reads a whole regular file; false with the last error set on failure.
bool ReadFile(const char* path, std::vector<uint8_t>* out) {
  struct stat st;
  int fd = orv::files::OpenRegular(path, O_RDONLY, 0, &st);
  if (fd < 0) {
    // A directory, FIFO or device is no bitmap file.
    SetLastError(fd == orv::files::kWrongKind ? ERROR_INVALID_DATA : ERROR_FILE_NOT_FOUND);
    return false;
  }
  bool ok = st.st_size <= kMaxFileBytes;
  if (!ok) SetLastError(ERROR_INVALID_DATA);
  if (ok) {
    try {
      out->resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      ok = false;
    }
  }
  size_t got = 0;
  while (ok && got < out->size()) {
    ssize_t n = read(fd, out->data() + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a file that shrank while being read: decode what is there
    got += size_t(n);
  }
  close(fd);
  if (ok) out->resize(got);
  return ok;
}

}  // namespace

HANDLE WINAPI LoadImageA(HINSTANCE inst, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  const bool fromFile = (flags & LR_LOADFROMFILE) != 0;
  if (!name || type != IMAGE_BITMAP || cx != 0 || cy != 0 || (!fromFile && !IS_INTRESOURCE(name))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<uint8_t> file;
  if (fromFile) {
    if (!ReadFile(name, &file)) return nullptr;
  } else if (!orv::user::CopyBitmapResource(inst, UINT(reinterpret_cast<uintptr_t>(name)), &file)) {
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return nullptr;
  }

  orv::bmp::Image img;
  if (!orv::bmp::Decode(file.data(), file.size(), &img)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::vector<uint8_t>().swap(file);  // release the file before the bitmap is made

  HBITMAP bm = orv::gdi::NewBitmap(img.width, img.height);
  orv::gdi::Bitmap* obj = orv::gdi::LookupAs<orv::gdi::Bitmap>(bm, orv::gdi::Kind::Bitmap);
  if (!obj || obj->width != img.width || obj->height != img.height) {
    if (bm) DeleteObject(bm);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  obj->pixels.swap(img.pixels);
  return bm;
}
