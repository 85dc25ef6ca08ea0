// Code-page conversion (the ANSI code page is UTF-8) and debugger output.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "kernel/files.h"
#include "kernel/utf.h"
#include "native/winkernel.h"

namespace {

// Converts between UTF-8 and UTF-16 and passes debugger text to a target named by an environment
// variable. Both converters check arguments and flags, build the whole result in a temporary
// string, and then either report its size or copy it out if it fits. A refused call sets the last
// error and returns 0. The wide debugger call converts its text and goes through the narrow one.
bool IsUtf8CodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

}  // namespace

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide,
                               int wideSize) {
  if (!IsUtf8CodePage(codePage) || !text || bytes == 0 || bytes < -1 || wideSize < 0 ||
      (wideSize > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The other accepted code pages also allow the remaining low flag bits, which have no effect on
  // the conversion below.
  DWORD allowed = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0x0F;
  if (flags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminator is converted and counted too, so "abc" yields 4; an explicit length of
  // 3 yields 3, with no terminator added.
  size_t length = bytes == -1 ? strlen(text) + 1 : size_t(bytes);
  std::u16string out;
  bool clean = orv::utf::AppendUtf16(text, length, &out);
  if (!clean && (flags & MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (out.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (wideSize == 0) return int(out.size());
  // Nothing is copied unless all of it fits, so the caller's buffer is unchanged on this error.
  if (out.size() > size_t(wideSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(wide, out.data(), out.size() * sizeof(char16_t));
  return int(out.size());
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text, int size,
                               LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!IsUtf8CodePage(codePage) || !wide || wideLength == 0 || wideLength < -1 || size < 0 ||
      (size > 0 && !text) || (codePage == CP_UTF8 && (defaultChar || usedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD allowed = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0x6F0;
  if (flags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t length = wideLength == -1 ? orv::utf::Length16(wide) + 1 : size_t(wideLength);
  std::string out;
  bool clean;
  if (defaultChar && *defaultChar) {
    // Unpaired surrogates become the caller's default character.
    clean = true;
    for (size_t i = 0; i < length; ++i) {
      char16_t c = wide[i];
      bool high = c >= 0xD800 && c <= 0xDBFF;
      // A valid pair has to be converted in one piece, hence the extra step of i: 0xD83D 0xDE00
      // becomes a single four-byte character.
      if (high && i + 1 < length && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
        orv::utf::AppendUtf8(wide + i, 2, &out);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        out += defaultChar;
        // A replacement still counts as unclean: it sets *usedDefaultChar to TRUE, or fails the
        // call under WC_ERR_INVALID_CHARS.
        clean = false;
      } else {
        orv::utf::AppendUtf8(wide + i, 1, &out);
      }
    }
  } else {
    clean = orv::utf::AppendUtf8(wide, length, &out);
  }
  if (!clean && (flags & WC_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = clean ? FALSE : TRUE;
  if (out.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size == 0) return int(out.size());
  if (out.size() > size_t(size)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(text, out.data(), out.size());
  return int(out.size());
}

void WINAPI OutputDebugStringA(LPCSTR text) {
  const char* target = getenv("ORVANE_DEBUG_OUTPUT");
  if (!text || !target || !*target || strcmp(target, "0") == 0) return;
  static std::mutex lock;
  // Shared by all callers in the process, so messages from different threads are written one after
  // another.
  std::lock_guard<std::mutex> hold(lock);
  if (strcmp(target, "1") == 0) {
    fputs(text, stderr);
    fflush(stderr);
    return;
  }
  // Appended to a regular file, or written to a device or to a FIFO that has a
  // reader; a FIFO without one drops the text rather than waiting for a reader.
  int fd = orv::files::Open(target, O_WRONLY | O_APPEND | O_CREAT, 0666,
                            orv::files::kRegular | orv::files::kCharDevice | orv::files::kFifo);
  if (fd < 0) return;
  orv::files::WriteAll(fd, text, strlen(text));
  close(fd);
}

void WINAPI OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  std::string narrow = orv::utf::ToUtf8(text);
  OutputDebugStringA(narrow.c_str());
}
