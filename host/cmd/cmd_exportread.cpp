// orvane export-read: the other process of the watermark filter's export.
// Creates the section the filter writes into, waits for the first frame and
// writes it as a BMP.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "atomicfile.h"
#include "bmpfile.h"
#include "cmdutil.h"
#include "commands.h"
#include "orvwin.h"
#include "videomedia.h"

namespace {

const char kSection[] = "Global\\MyFileMappingObject";

using Clock = std::chrono::steady_clock;

int Fail(const std::string& message) {
  fprintf(stderr, "orvane export-read: %s\n", message.c_str());
  return 1;
}

std::string Megabytes(double bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

// Why the section could not be made, and what to do about it.
std::string SectionFailure(DWORD error, uint64_t bytes, LONG width, LONG height) {
  std::string file(OrvSectionFileName(kSection, nullptr, 0), '\0');
  OrvSectionFileName(kSection, &file[0], DWORD(file.size() + 1));
  const std::string section = std::string("the section ") + kSection + " (" + file + ")";
  const std::string frame = std::to_string(width) + "x" + std::to_string(height);
  struct stat st;
  if (error == ERROR_COMMITMENT_LIMIT) {
    const std::string folder = file.substr(0, file.rfind('/'));
    struct statvfs vfs;
    const std::string free = statvfs(folder.c_str(), &vfs) == 0
                                 ? "; " + Megabytes(double(vfs.f_bavail) * vfs.f_frsize) + " free"
                                 : "";
    return folder + " has too little room for " + section + " of a " + frame + " frame (" +
           Megabytes(double(bytes)) + free + "): free space there or make it larger (a container's with " +
           "--shm-size)";
  }
  if ((error == ERROR_ACCESS_DENIED || error == ERROR_ALREADY_EXISTS) && lstat(file.c_str(), &st) == 0) {
    const std::string object = "the shared-memory object " + file;
    if (st.st_uid != geteuid())
      return object + " belongs to another user (uid " + std::to_string(st.st_uid) + "), who could read or " +
             "change the frames in it, so it is not used; have it removed (by its owner or root: rm " + file +
             ") and run again";
    if (st.st_mode & 077) {
      char mode[8];
      snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
      return object + " may be read or written by others (mode " + mode + "), so it is not used; remove it " +
             "(rm " + file + ") and run again";
    }
    // Ours and private: another reader's, or one left behind.
    return section + " exists already: another reader holds it, or one left it behind; stop that reader, " +
           "or remove " + file;
  }
  return "cannot create " + section + " (error " + std::to_string(error) + ")";
}

bool AnyNonZero(const BYTE* data, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, data + i, 8);
    if (word) return true;
  }
  for (; i < n; i++)
    if (data[i]) return true;
  return false;
}

// Waits until a frame lands in the view, the first moment any byte is not
// zero; false when none came by the deadline. Every 10 ms a thousand bytes
// spread over the section are looked at, the whole section (for a frame that
// is zero at all of them) at most every quarter of a second and only so
// often that reading it takes at most 1 % of the time, and once more at the
// deadline.
bool WaitForFrame(const BYTE* view, size_t bytes, Clock::time_point deadline) {
  const size_t step = std::max<size_t>(1, bytes / 1024);
  Clock::time_point nextScan = Clock::now();
  for (;;) {
    for (size_t at = 0; at < bytes; at += step)
      if (static_cast<const volatile BYTE*>(view)[at]) return true;
    const Clock::time_point now = Clock::now();
    if (now >= nextScan || now >= deadline) {
      if (AnyNonZero(view, bytes)) return true;
      if (now >= deadline) return false;
      const Clock::time_point done = Clock::now();
      nextScan = done + std::max<Clock::duration>(std::chrono::milliseconds(250), (done - now) * 100);
    }
    Sleep(10);
  }
}

}  // namespace

int CmdExportRead(int argc, char** argv) {
  LONG width = 0, height = 0;
  double timeout = 10;
  std::string out;
  const orv::host::CommandLine line = {
      "export-read",
      "--size WxH [--timeout TIME] --out FILE.bmp",
      "Creates the shared-memory section Global\\MyFileMappingObject of W x H x 3 bytes (the file "
      "/dev/shm/orvane.<uid>.MyFileMappingObject, yours alone), waits for the first frame the watermark "
      "filter exports into it ('orvane stamp --export'), and writes it as a 24-bit BMP. A frame counts once "
      "any byte of the section is not zero (an all-black frame is not noticed). Prints a line on stderr once "
      "the section exists.",
      {
          {"--size", "WxH", "the frame size of the video being stamped",
           orv::host::TakeFrameSize(&width, &height)},
          {"--timeout", "TIME", "how long to wait, seconds or [[HH:]MM:]SS[.mmm], above 0, at most 24 hours "
           "(default 10)",
           orv::host::TakeSeconds(&timeout, false, 86400)},
          {"-o, --out", "FILE.bmp",
           "the picture to write; --out none: wait for the frame, write nothing (the exit status says "
           "whether it came)",
           orv::host::TakeText(&out)},
      }};
  const int parsed = orv::host::ParseCommandLine(line, argc, argv);
  if (parsed >= 0) return parsed;
  if (width == 0 || out.empty()) return orv::host::BadArgument(line, "--size and --out are needed", true);
  const uint64_t bytes = uint64_t(width) * 3 * uint64_t(height);
  if (bytes > 0x7FFFFFFF)
    return orv::host::BadArgument(
        line, "a frame of " + std::to_string(width) + "x" + std::to_string(height) + " is too large");

  const bool keep = !orv::host::IsNoOutput(out.c_str());
  // The picture's folder and name are checked before the wait, not after it.
  if (keep) {
    CAtomicFile probe;
    std::string error;
    if (!probe.Open(out, &error)) return Fail("cannot write " + out + ": " + error);
  }

  HANDLE section =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(bytes), kSection);
  // A section made by someone else is not ours to read: its size and content are theirs.
  const DWORD made = GetLastError();
  if (!section || made == ERROR_ALREADY_EXISTS) {
    if (section) CloseHandle(section);
    return Fail(SectionFailure(made, bytes, width, height));
  }
  const BYTE* view = static_cast<const BYTE*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  if (!view) {
    CloseHandle(section);
    return Fail("cannot map the section (error " + std::to_string(GetLastError()) + ")");
  }
  fprintf(stderr, "orvane export-read: waiting for a %ldx%ld frame in %s\n", (long)width, (long)height,
          kSection);
  fflush(stderr);

  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  const bool found = WaitForFrame(view, size_t(bytes), deadline);
  int status = 0;
  if (!found) {
    fprintf(stderr, "orvane export-read: no frame came within %g s\n", timeout);
    status = 1;
  } else {
    // The filter copies a frame in one go: give the first one time to land.
    Sleep(10);
    std::vector<BYTE> frame(view, view + bytes);
    std::string error;
    if (keep && !WriteBmp24(out.c_str(), width, height, frame.data(), size_t(width) * 3, &error)) {
      fprintf(stderr, "orvane export-read: cannot write %s: %s\n", out.c_str(), error.c_str());
      status = 1;
    }
  }
  UnmapViewOfFile(view);
  CloseHandle(section);
  return status;
}
