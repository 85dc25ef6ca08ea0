// controlpage_fake_host [--listen [ADDR:]PORT] [--frames DIR] [--hls PLAYLIST]:
// the control page in front of a stand-in job, for the browser test and the
// screenshot. Prints "url URL" once it listens, then "command LINE" for each
// command line the page sends; ends when standard input closes.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controlpage.h"
#include "fakejob.h"

namespace {

using Jpeg = orv::test::CFakeJob::Jpeg;

// Moving colour bars with a white block that crosses the picture.
Jpeg Bars(double seconds) {
  const int w = 640, h = 360;
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  static const unsigned char kBars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                            {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
  const int block = int(seconds * 80) % w;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const unsigned char* c = kBars[(x * 7 / w) % 7];
      const bool white = y > h / 2 - 30 && y < h / 2 + 30 && x >= block && x < block + 60;
      for (int k = 0; k < 3; k++) rgb[(size_t(y) * w + x) * 3 + k] = white ? 255 : c[k];
    }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 80, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < h; y++) {
    JSAMPROW row = &rgb[size_t(y) * w * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Jpeg jpeg(out, out + size);
  free(out);
  return jpeg;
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
