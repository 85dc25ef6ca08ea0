// controlpage_fake_host [--listen [ADDR:]PORT] [--frames DIR] [--hls PLAYLIST]:
// the control page in front of a stand-in job, for the browser test and the
// screenshot. Prints "url URL" once it listens, then "command LINE" for each
// command line the page sends; ends when standard input closes.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controlpage.h"
#include "fakejob.h"
#include "fixture_encoders.h"

namespace {

using Jpeg = orv::test::CFakeJob::Jpeg;

// Moving colour bars with a white block that crosses the picture.
Jpeg Bars(double seconds) {
  static const uint32_t kBars[7] = {0xc0c0c0, 0xc0c000, 0x00c0c0, 0x00c000, 0xc000c0, 0xc00000, 0x0000c0};
  const int w = 640, h = 360, block = int(seconds * 80) % w;
  const orv::test::Picture pic = orv::test::MakePicture(w, h, [&](int x, int y) -> uint32_t {
    const bool white = y > h / 2 - 30 && y < h / 2 + 30 && x >= block && x < block + 60;
    return white ? 0xffffff : kBars[x * 7 / w];
  });
  orv::test::JpegOptions options;
  options.quality = 80;
  const std::vector<uint8_t> jpeg = orv::test::EncodeJpeg(pic, options);
  return Jpeg(jpeg.begin(), jpeg.end());
}

// The JPEG files of a folder, in name order.
std::vector<Jpeg> ReadFrames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<Jpeg> frames;
  for (const std::string& n : names) {
    std::ifstream f(dir + "/" + n, std::ios::binary);
    frames.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "0", frames, hls;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--listen")) listen = argv[i + 1];
    else if (!strcmp(argv[i], "--frames")) frames = argv[i + 1];
    else if (!strcmp(argv[i], "--hls")) hls = argv[i + 1];
    else {
      fprintf(stderr, "controlpage_fake_host: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::string address, why;
  int port = 0;
  if (!orv::controlpage::ParseListen(listen, &address, &port, &why)) {
    fprintf(stderr, "controlpage_fake_host: --listen %s\n", why.c_str());
    return 2;
  }
  orv::test::CFakeJob job;
  if (!frames.empty()) {
    std::vector<Jpeg> pictures = ReadFrames(frames);
    if (pictures.empty()) {
      fprintf(stderr, "controlpage_fake_host: no .jpg files in %s\n", frames.c_str());
      return 1;
    }
    job.picture = [pictures](double s) { return pictures[size_t(s) % pictures.size()]; };
  } else {
    job.picture = Bars;
  }
  job.onLine = [](const std::string& line) {
    printf("command %s\n", line.c_str());
    fflush(stdout);
  };
  orv::controlpage::Backend backend = job.Backend();
  backend.hlsPlaylist = hls;
  orv::controlpage::CControlPage page;
  if (!page.Start(address, port, backend, &why)) {
    fprintf(stderr, "controlpage_fake_host: %s\n", why.c_str());
    return 1;
  }
  printf("url %s\n", page.Url().c_str());
  fflush(stdout);
  char buf[256];
  while (read(0, buf, sizeof buf) > 0) {
  }
  page.Stop();
  return 0;
}
