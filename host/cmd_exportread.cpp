// orvane export-read: the other process of the watermark filter's export.
// Creates the section the filter writes into, waits for the first frame and
// writes it as a BMP.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "bmpfile.h"
#include "commands.h"
#include "orvwin.h"
#include "videomedia.h"

namespace {

// Usage spells this name out again in its text, so the two must be changed together.
const char kSection[] = "Global\\MyFileMappingObject";

void Usage(FILE* out) {
  fprintf(out,
          "usage: orvane export-read --size WxH [--timeout S] --out FILE.bmp\n"
          "\n"
          "Creates the shared-memory section Global\\MyFileMappingObject of W x H x 3 bytes, waits for the\n"
          "first frame the watermark filter exports into it ('orvane stamp --export'), and writes it as a\n"
          "24-bit BMP. A frame counts once any byte of the section is not zero (an all-black frame is\n"
          "not noticed). Prints a line on stderr once the section exists.\n"
          "\n"
          "  --size WxH      the frame size of the video being stamped\n"
          "  --timeout S     seconds to wait, above 0 and at most 86400 (default 10)\n"
          "  --out FILE.bmp  the picture to write\n");
}

// The other process writes these bytes while they are polled. volatile makes each scan load them
// from memory again instead of reusing values from an earlier one. The scan stops at the first
// byte that is set, so only an all-zero section is read to its end.
bool AnyNonZero(const volatile BYTE* data, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (data[i]) return true;
  return false;
}

}  // namespace

int CmdExportRead(int argc, char** argv) {
  LONG width = 0, height = 0;
  double timeout = 10;
  std::string out;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      Usage(stdout);
      return 0;
    }
    // An option that comes last, without its value, fails the i + 1 < argc test and ends in the
    // unexpected-argument branch.
    if (!strcmp(a, "--size") && i + 1 < argc) {
      if (!ParseFrameSize(argv[++i], &width, &height, nullptr)) {
        fprintf(stderr, "orvane export-read: --size needs WxH, sides 1 to 16384\n");
        return 2;
      }
    } else if (!strcmp(a, "--timeout") && i + 1 < argc) {
      char* end = nullptr;
      timeout = strtod(argv[++i], &end);
      // strtod leaves end at the start when there is no number, and *end is not null when text
      // follows it, so "10s" is refused. Written as !(timeout > 0), the test refuses NaN too.
      if (end == argv[i] || *end || !(timeout > 0) || timeout > 86400) {
        fprintf(stderr, "orvane export-read: --timeout needs seconds above 0, at most 86400\n");
        return 2;
      }
    } else if (!strcmp(a, "--out") && i + 1 < argc) {
      out = argv[++i];
    } else {
      fprintf(stderr, "orvane export-read: unexpected argument '%s'\n", a);
      Usage(stderr);
      return 2;
    }
  }
  // Width is 0 until --size has been parsed, so it doubles as the mark for a missing option.
  if (width == 0 || out.empty()) {
    fprintf(stderr, "orvane export-read: --size and --out are needed\n");
    Usage(stderr);
    return 2;
  }
  // Rows are packed without padding: 1920x1080 needs 1920 * 3 * 1080 = 6220800 bytes. The casts
  // come first, so the product is formed in 64 bits before it is compared.
  const uint64_t bytes = uint64_t(width) * 3 * uint64_t(height);
  if (bytes > 0x7FFFFFFF) {
    fprintf(stderr, "orvane export-read: a frame of %ldx%ld is too large\n", (long)width, (long)height);
    return 2;
  }

  // Backed by the paging file, a new section starts out zeroed, which is what lets a non-zero byte
  // announce a frame.
  HANDLE section =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(bytes), kSection);
  if (!section) {
    fprintf(stderr, "orvane export-read: cannot create the section %s (error %u)\n", kSection,
            unsigned(GetLastError()));
    return 1;
  }
  // A section made by someone else is not ours to read: its size and content are theirs.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(section);
    fprintf(stderr, "orvane export-read: the section %s exists already (another reader?)\n", kSection);
    return 1;
  }
  const BYTE* view = static_cast<const BYTE*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  if (!view) {
    CloseHandle(section);
    fprintf(stderr, "orvane export-read: cannot map the section (error %u)\n", unsigned(GetLastError()));
    return 1;
  }
  fprintf(stderr, "orvane export-read: waiting for a %ldx%ld frame in %s\n", (long)width, (long)height,
          kSection);
  fflush(stderr);

  using Clock = std::chrono::steady_clock;
  // The steady clock keeps the wait right when the system time is changed.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  bool found = false;
  while (!(found = AnyNonZero(view, size_t(bytes))) && Clock::now() < deadline) Sleep(10);
  int status = 0;
  if (!found) {
    fprintf(stderr, "orvane export-read: no frame came within %g s\n", timeout);
    status = 1;
  } else {
    // The filter copies a frame in one go: give the first one time to land.
    Sleep(10);
    // The private copy keeps later frames from changing the picture while the file is being
    // written.
    std::vector<BYTE> frame(view, view + bytes);
    std::string error;
    if (!WriteBmp24(out.c_str(), width, height, frame.data(), size_t(width) * 3, &error)) {
      fprintf(stderr, "orvane export-read: cannot write %s: %s\n", out.c_str(), error.c_str());
      status = 1;
    }
  }
  // Both outcomes of the wait meet here, so the view and the section are released either way.
  UnmapViewOfFile(view);
  CloseHandle(section);
  return status;
}
