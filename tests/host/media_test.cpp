// The host's media filters in graphs: the video file source on files that
// ffmpeg made and on raw frames, the writer's containers decoded back, raw
// round trips, and what the writer leaves behind when it refuses or fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "graph_fixture.h"
#include "orvane_command.h"
#include "streamclock.h"
#include "videojob.h"
#include "yuvreference.h"

namespace {

const LONG kW = 7, kH = 5;  // a width whose rows are not a multiple of 4 bytes

// Frame n of the test video as raw BGR24, top-down.
std::vector<BYTE> RawFrame(int n, LONG w = kW, LONG h = kH) {
  std::vector<BYTE> f(size_t(w) * h * 3);
  for (size_t i = 0; i < f.size(); i++) f[i] = BYTE(i * 7 + size_t(n) * 29 + 3);
  return f;
}

// The same frame bottom-up, as the source delivers it.
std::vector<BYTE> BottomUp(const std::vector<BYTE>& topDown, LONG w = kW, LONG h = kH) {
  std::vector<BYTE> f(topDown.size());
  const size_t row = size_t(w) * 3;
  for (LONG y = 0; y < h; y++) memcpy(&f[size_t(h - 1 - y) * row], &topDown[size_t(y) * row], row);
  return f;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(data.data(), std::streamsize(data.size()));
}

std::string RawVideo(int frames, LONG w = kW, LONG h = kH) {
  std::string all;
  for (int n = 0; n < frames; n++) {
    std::vector<BYTE> f = RawFrame(n, w, h);
    all.append(f.begin(), f.end());
  }
  return all;
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using orv::test::Ffmpeg;

// The job's input of raw frames of the test's size.
VideoJobInput RawJobInput(const std::string& path) {
  VideoJobInput in;
  in.kind = VideoJobInput::kRaw;
  in.path = path;
  in.width = kW;
  in.height = kH;
  return in;
}

class MediaTest : public GraphTest {
 protected:
  // Runs a prepared source into a sink that keeps every sample.
  std::vector<ReceivedSample> Decode(CVideoFileSource* source, CMediaType* type = nullptr) {
    Ref<CTestSink> sink;
    sink->SetKeepData(true);
    Add(source, u"source");
    Add(sink.get(), u"sink");
    EXPECT_EQ(S_OK, ConnectFilters(source, sink));
    if (type) *type = sink->ConnectedType();
    EXPECT_EQ(S_OK, m_control->Run());
    LONG code = 0;
    EXPECT_EQ(S_OK, m_events->WaitForCompletion(10000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    m_control->Stop();
    std::vector<ReceivedSample> samples = sink->Samples();
    NewGraph();
    return samples;
  }
  std::vector<ReceivedSample> DecodeFile(const std::string& path, LONGLONG frames = 0) {
    Ref<CVideoFileSource> source;
    EXPECT_EQ(S_OK, source->OpenFile(path)) << source->Error();
    source->SetFrameCount(frames);
    return Decode(source.get());
  }

  orv::test::TempDir m_dir;
  IMediaFilter* m_filter = nullptr;
};

TEST_F(MediaTest, SourceDecodesAFileFfmpegMade) {
  WriteFile(m_dir.File("in.bgr"), RawVideo(4));
  ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt bgr24 -s 7x5 -r 10 -i '" + m_dir.File("in.bgr") + "' -c:v ffv1 '" +
                     m_dir.File("in:1.mkv") + "'"));
  Ref<CVideoFileSource> source;
  ASSERT_EQ(S_OK, source->OpenFile(m_dir.File("in:1.mkv"))) << source->Error();
  CMediaType type;
  std::vector<ReceivedSample> samples = Decode(source.get(), &type);

  EXPECT_EQ(MEDIATYPE_Video, *type.Type());
  EXPECT_EQ(MEDIASUBTYPE_RGB24, *type.Subtype());
  EXPECT_EQ(FORMAT_VideoInfo, *type.FormatType());
  ASSERT_EQ(88u, type.FormatLength());
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
  EXPECT_EQ(kW, vih->bmiHeader.biWidth);
  EXPECT_EQ(kH, vih->bmiHeader.biHeight);
  EXPECT_EQ(24, vih->bmiHeader.biBitCount);
  EXPECT_EQ(DWORD(kW * kH * 3), vih->bmiHeader.biSizeImage);
  EXPECT_EQ(1000000, vih->AvgTimePerFrame);

  ASSERT_EQ(4u, samples.size());
  for (int n = 0; n < 4; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(S_OK, samples[n].timeResult);
    EXPECT_EQ(n * 1000000, samples[n].start);
    EXPECT_EQ((n + 1) * 1000000, samples[n].stop);
    EXPECT_EQ(kW * kH * 3, samples[n].length);
    EXPECT_EQ(BottomUp(RawFrame(n)), samples[n].data);
  }
  EXPECT_EQ(2u, DecodeFile(m_dir.File("in:1.mkv"), 2).size());
}

// A cut far into a long file seeks to the key frame before its start: the
// demuxer reads the packets from there, not the file from its beginning.
TEST_F(MediaTest, CutSeeksInsteadOfReadingFromTheStart) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=10 -t 30 -c:v mpeg4 -g 10 '" + m_dir.File("long.mp4") +
                     "'"));
  Ref<CVideoFileSource> source;
  ASSERT_EQ(S_OK, source->OpenFile(m_dir.File("long.mp4"))) << source->Error();
  ASSERT_EQ(S_OK, source->SetRange(250000000, 10000000)) << source->Error();
  const std::vector<ReceivedSample> samples = Decode(source.get());
  ASSERT_EQ(10u, samples.size());
  EXPECT_EQ(0, samples[0].start);
  // The second from 25 s, a key frame's worth before it at most, and what
  // the reading ahead takes: well under the 300 packets of the file.
  EXPECT_LE(source->PacketsRead(), 40);
  EXPECT_GE(source->PacketsRead(), 10);
}

// Pictures in YUV come out as ffmpeg's own accurate conversion to BGR24
// gives them (accurate rounding, chroma at full resolution).
// 4:2:0 pictures by the matrix and range they are tagged with (none: BT.601
// at this size, limited), each channel within one of the exact value; other
// formats through libswscale, byte for byte as ffmpeg converts them.
TEST_F(MediaTest, SourceConvertsByTheMatrixAndAsFfmpegDoes) {
  const LONG w = 30, h = 18;
  const struct {
    const char* format;
    const char* tags;
    int matrix;
    bool full;
  } cases[] = {
      {"yuv420p", "", AVCOL_SPC_SMPTE170M, false},
      {"yuv420p", "-colorspace bt709 -color_range pc", AVCOL_SPC_BT709, true},
      {"yuv422p", "", 0, false},
      {"yuv444p", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.tags);
    const std::string in = m_dir.File("in.mkv"), raw = m_dir.File("ff.raw");
    ASSERT_TRUE(Ffmpeg("-y -f lavfi -i testsrc=size=30x18:rate=10 -frames:v 3 -pix_fmt " + std::string(c.format) +
                       " " + c.tags + " -c:v ffv1 '" + in + "'"));
    const bool ownConversion = c.matrix != 0;
    // The decoded planes, or ffmpeg's own conversion to BGR24.
    ASSERT_TRUE(Ffmpeg("-y -i '" + in + "' " +
                       (ownConversion ? std::string("-pix_fmt yuv420p")
                                      : "-vf scale=flags=neighbor+accurate_rnd+full_chroma_int+full_chroma_inp "
                                        "-pix_fmt bgr24") +
                       " -f rawvideo '" + raw + "'"));
    const std::string expected = ReadFile(raw);
    std::vector<ReceivedSample> samples = DecodeFile(in);
    ASSERT_EQ(3u, samples.size());
    const size_t rgbSize = size_t(w) * h * 3, yuvSize = size_t(w) * h * 3 / 2;
    ASSERT_EQ(3 * (ownConversion ? yuvSize : rgbSize), expected.size());
    for (int n = 0; n < 3; n++) {
      SCOPED_TRACE(n);
      if (!ownConversion) {
        const std::string frame = expected.substr(size_t(n) * rgbSize, rgbSize);
        EXPECT_EQ(BottomUp(std::vector<BYTE>(frame.begin(), frame.end()), w, h), samples[n].data);
        continue;
      }
      const auto* yuv = reinterpret_cast<const uint8_t*>(expected.data()) + size_t(n) * yuvSize;
      const uint8_t *u = yuv + w * h, *v = u + w * h / 4;
      const orv::test::LumaWeights weights = orv::test::WeightsOf(c.matrix);
      int worst = 0;
      for (LONG y = 0; y < h; y++)
        for (LONG x = 0; x < w; x++) {
          int rgb[3];
          const size_t chroma = size_t(y / 2 * (w / 2) + x / 2);
          orv::test::ReferenceRgb(weights, c.full, yuv[y * w + x], u[chroma], v[chroma], rgb);
          const BYTE* got = &samples[n].data[size_t((h - 1 - y) * w + x) * 3];
          for (int k = 0; k < 3; k++) worst = std::max(worst, std::abs(got[2 - k] - rgb[k]));
        }
      EXPECT_LE(worst, 1);
    }
  }
}

// The writer's luma per pixel and chroma from the 2x2 pixels' average (the
// whole chroma for 4:4:4, through libswscale), within one of the exact values
// of the matrix the stream is tagged with; an odd size's edge averages what
// the picture has.
TEST_F(MediaTest, WriterConvertsByTheMatrix) {
  WriteFile(m_dir.File("in.bgr"), RawVideo(2));
  for (const char* format : {"yuv420p", "yuv444p"}) {
    SCOPED_TRACE(format);
    const VideoJobInput in = RawJobInput(m_dir.File("in.bgr"));
    VideoJobOutput out;
    out.path = m_dir.File(std::string(format) + ".mkv");
    out.codec = "ffv1";
    out.encoding.pixelFormat = format;
    CVideoJob job;
    ASSERT_EQ(S_OK, job.Prepare(in, out)) << job.Error();
    ASSERT_EQ(S_OK, job.Run(nullptr, nullptr)) << job.Error();
    const std::string raw = m_dir.File(std::string(format) + ".yuv");
    ASSERT_TRUE(Ffmpeg("-y -i '" + out.path + "' -f rawvideo '" + raw + "'"));
    const std::string planes = ReadFile(raw);
    const bool sub = std::string(format) == "yuv420p";
    const LONG cw = sub ? (kW + 1) / 2 : kW, ch = sub ? (kH + 1) / 2 : kH;
    const size_t frameSize = size_t(kW * kH + 2 * cw * ch);
    ASSERT_EQ(2 * frameSize, planes.size());
    // BT.601 at this size, limited range.
    const orv::test::LumaWeights w = orv::test::WeightsOf(AVCOL_SPC_SMPTE170M);
    auto luma = [&](const double* rgb) { return w.kr * rgb[0] + w.kg * rgb[1] + w.kb * rgb[2]; };
    int worst = 0;
    for (int n = 0; n < 2; n++) {
      const std::vector<BYTE> frame = RawFrame(n);
      const auto* y = reinterpret_cast<const uint8_t*>(planes.data()) + size_t(n) * frameSize;
      const uint8_t *u = y + kW * kH, *v = u + cw * ch;
      for (LONG py = 0; py < kH; py++)
        for (LONG px = 0; px < kW; px++) {
          const BYTE* p = &frame[size_t(py * kW + px) * 3];
          const double rgb[3] = {double(p[2]), double(p[1]), double(p[0])};
          worst = std::max(worst, std::abs(y[py * kW + px] - orv::test::Nearest(16 + 219.0 / 255 * luma(rgb))));
        }
      for (LONG cy = 0; cy < ch; cy++)
        for (LONG cx = 0; cx < cw; cx++) {
          double rgb[3] = {0, 0, 0};
          int count = 0;
          const LONG step = sub ? 2 : 1;
          for (LONG py = cy * step; py < std::min(kH, cy * step + step); py++)
            for (LONG px = cx * step; px < std::min(kW, cx * step + step); px++, count++)
              for (int k = 0; k < 3; k++) rgb[k] += frame[size_t(py * kW + px) * 3 + 2 - size_t(k)];
          for (double& c : rgb) c /= count;
          const double l = luma(rgb), s = 224.0 / 255;
          worst = std::max(worst, std::abs(u[cy * cw + cx] - orv::test::Nearest(128 + s * (rgb[2] - l) / (2 * (1 - w.kb)))));
          worst = std::max(worst, std::abs(v[cy * cw + cx] - orv::test::Nearest(128 + s * (rgb[0] - l) / (2 * (1 - w.kr)))));
        }
    }
    EXPECT_LE(worst, 1);
  }
}

TEST_F(MediaTest, SourceTakesTheFirstVideoStreamOfAnyFormat) {
  ASSERT_TRUE(
      Ffmpeg("-f lavfi -i sine=duration=1 -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 "
             "-c:v mpeg4 -c:a pcm_s16le -shortest '" +
             m_dir.File("in.avi") + "'"));
  std::vector<ReceivedSample> samples = DecodeFile(m_dir.File("in.avi"));
  ASSERT_EQ(3u, samples.size());
  EXPECT_EQ(800000, samples[2].start);
  EXPECT_EQ(64 * 48 * 3, samples[2].length);
}

TEST_F(MediaTest, RawFramesTimedAtTheirRateAndAPartialFrameLeftOut) {
  std::string raw = RawVideo(3);
  raw.append(10, 'x');
  WriteFile(m_dir.File("in.bgr"), raw);
  Ref<CVideoFileSource> source;
  ASSERT_EQ(S_OK, source->OpenRaw(m_dir.File("in.bgr"), kW, kH, FrameRate{30000, 1001}));
  std::vector<ReceivedSample> samples = Decode(source.get());
  ASSERT_EQ(3u, samples.size());
  const REFERENCE_TIME starts[] = {0, 333667, 667333, 1001000};
  for (int n = 0; n < 3; n++) {
    EXPECT_EQ(starts[n], samples[n].start);
    EXPECT_EQ(starts[n] + 333667, samples[n].stop);
    EXPECT_EQ(BottomUp(RawFrame(n)), samples[n].data);
  }
  EXPECT_EQ(S_OK, source->StreamResult());
  EXPECT_NE(std::string::npos, source->Warning().find("partial frame"));
}

TEST_F(MediaTest, UnreadableInputsAreRefusedWithAReason) {
  WriteFile(m_dir.File("text.mkv"), "not a video at all");
  ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=duration=0.1 '" + m_dir.File("sound.wav") + "'"));
  const struct {
    std::string path;
    HRESULT hr;
    const char* says;
  } cases[] = {
      {m_dir.File("missing.mkv"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "No such file"},
      {m_dir.File("text.mkv"), VFW_E_UNKNOWN_FILE_TYPE, "cannot open"},
      {m_dir.File("sound.wav"), VFW_E_UNSUPPORTED_STREAM, "no video stream"},
      {m_dir.Dir(), E_FAIL, "cannot"},
  };
  for (const auto& c : cases) {
    Ref<CVideoFileSource> source;
    const HRESULT hr = source->OpenFile(c.path);
    EXPECT_TRUE(FAILED(hr)) << c.path;
    if (c.hr != E_FAIL) {
      EXPECT_EQ(c.hr, hr) << c.path;
    }
    EXPECT_NE(std::string::npos, source->Error().find(c.says)) << c.path << ": " << source->Error();
  }
}

// The job's graph with the kit's grabber in place of a filter: what the
// filter changes in place reaches the output, byte for byte.
TEST_F(MediaTest, JobRoundTripsThroughAFilterExactly) {
  WriteFile(m_dir.File("in.bgr"), RawVideo(3));
  std::string inverted = RawVideo(3);
  for (char& c : inverted) c = char(~c);
  const struct {
    const char* out;
    const char* codec;
  } cases[] = {{"", nullptr}, {"out.mkv", "ffv1"}, {"out.avi", "rawvideo"}, {"out.nut", "ffv1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    orv::test::TempDir outDir;
    const VideoJobInput in = RawJobInput(m_dir.File("in.bgr"));
    VideoJobOutput out;
    const std::string rawOut = outDir.File("out.bgr");
    int fd = -1;
    if (!*c.out) {
      fd = open(rawOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      out.rawFd = fd;
    } else {
      out.path = outDir.File(c.out);
      out.codec = c.codec;
    }
    Ref<CGrabber> invert;
    invert->SetCallback([](IMediaSample* s) {
      BYTE* p = nullptr;
      s->GetPointer(&p);
      for (LONG i = 0; i < s->GetActualDataLength(); i++) p[i] = BYTE(~p[i]);
      return S_OK;
    });
    CVideoJob job;
    ASSERT_EQ(S_OK, job.Prepare(in, out)) << job.Error();
    VideoJobReport report;
    ASSERT_EQ(S_OK, job.Run(invert.get(), &report)) << job.Error();
    if (fd >= 0) close(fd);
    EXPECT_EQ(3, report.frames);
    EXPECT_EQ(kW, report.width);
    EXPECT_EQ(kH, report.height);
    if (!*c.out) {
      EXPECT_EQ(inverted, ReadFile(rawOut));
      continue;
    }
    EXPECT_EQ(std::vector<std::string>{c.out}, FolderEntries(outDir.Dir()));
    std::vector<ReceivedSample> samples = DecodeFile(out.path);
    ASSERT_EQ(3u, samples.size());
    for (int n = 0; n < 3; n++) {
      std::vector<BYTE> frame = RawFrame(n);
      for (BYTE& b : frame) b = BYTE(~b);
      EXPECT_EQ(BottomUp(frame), samples[n].data) << n;
      EXPECT_EQ(n * 400000, samples[n].start);
    }
  }
}

// Every byte of the pattern, rows beyond 256 too, as the test source draws it.
TEST_F(MediaTest, PatternMatchesTheTestSourceInEveryChannel) {
  const LONG kW = 20, kH = 300;
  Ref<CVideoFileSource> source;
  ASSERT_EQ(S_OK, source->OpenPattern(kW, kH, FrameRate{10, 1}));
  source->SetFrameCount(3);
  std::vector<ReceivedSample> samples = Decode(source.get());
  ASSERT_EQ(3u, samples.size());
  for (int n = 0; n < 3; n++)
    for (LONG y = 0; y < kH; y++)
      for (LONG x = 0; x < kW; x++)
        for (int c = 0; c < 3; c++)
          ASSERT_EQ(CRgbSource::PatternByte(x, y, c, n), samples[n].data[size_t((y * kW + x) * 3 + c)])
              << n << " " << x << "," << y << " " << c;
}

// The presenter: pure green all around, the face above the shirt, swaying.
TEST_F(MediaTest, PresenterStandsOnPureGreen) {
  const LONG kW = 64, kH = 48;
  Ref<CVideoFileSource> source;
  ASSERT_EQ(S_OK, source->OpenPresenter(kW, kH, FrameRate{30, 1}));
  source->SetFrameCount(30);
  std::vector<ReceivedSample> samples = Decode(source.get());
  ASSERT_EQ(30u, samples.size());
  auto pixel = [&](int n, LONG x, LONG y) {  // y from the bottom
    const BYTE* p = samples[size_t(n)].data.data() + (y * kW + x) * 3;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const std::vector<int> green = {0, 255, 0};
  for (LONG x : {LONG(0), LONG(kW - 1)})
    for (LONG y : {LONG(0), LONG(kH - 1)}) EXPECT_EQ(green, pixel(0, x, y)) << x << "," << y;
  EXPECT_EQ((std::vector<int>{150, 180, 230}), pixel(0, kW / 2, kH * 62 / 100));  // the face
  EXPECT_EQ((std::vector<int>{170, 70, 40}), pixel(0, kW / 2, 2));               // the shirt
  EXPECT_NE(samples[0].data, samples[29].data) << "the presenter stands still";
  // Nothing but the three colours: the key leaves no fringe.
  for (const ReceivedSample& sample : samples)
    for (size_t i = 0; i < sample.data.size(); i += 3) {
      const int b = sample.data[i];
      ASSERT_TRUE(b == 0 || b == 150 || b == 170) << i;
    }
}

TEST_F(MediaTest, JobWithoutOutputDropsFramesAndCountsThem) {
  VideoJobInput in;
  in.kind = VideoJobInput::kPattern;
  in.width = 16;
  in.height = 8;
  in.frames = 5;
  std::atomic<int> seen{0};
  CVideoJob job;
  ASSERT_EQ(S_OK, job.Prepare(in, VideoJobOutput()));
  job.SetFrameCallback([&] { seen++; });
  VideoJobReport report;
  ASSERT_EQ(S_OK, job.Run(nullptr, &report)) << job.Error();
  EXPECT_EQ(5, report.frames);
  EXPECT_EQ(5, seen.load());
}

TEST_F(MediaTest, ContainerDefaultsAndLossyEncodersKeepCountAndSize) {
  VideoJobInput in;
  in.kind = VideoJobInput::kPattern;
  in.width = 32;
  in.height = 16;
  in.frames = 4;
  for (const char* name : {"out.mp4", "out.avi", "out.mkv"}) {
    VideoJobOutput out;
    out.path = m_dir.File(name);
    CVideoJob job;
    ASSERT_EQ(S_OK, job.Prepare(in, out)) << name << ": " << job.Error();
    ASSERT_EQ(S_OK, job.Run(nullptr, nullptr)) << name << ": " << job.Error();
    std::vector<ReceivedSample> samples = DecodeFile(out.path);
    ASSERT_EQ(4u, samples.size()) << name;
    EXPECT_EQ(32 * 16 * 3, samples[3].length) << name;
  }
}

// Refused before anything runs: nothing appears at the target or beside it,
// and a file already there keeps its content.
TEST_F(MediaTest, WriterRefusalsLeaveNothingBehind) {
  mkdir(m_dir.File("folder").c_str(), 0700);
  WriteFile(m_dir.File("plain.txt"), "text");
  WriteFile(m_dir.File("old.mkv"), "old");
  const struct {
    std::string target;
    const char* codec;
    const char* says;
  } cases[] = {
      {m_dir.File("old.mkv"), "nonesuch", "unknown encoder"},
      {m_dir.File("old.mkv"), "aac", "not a video encoder"},
      {m_dir.File("x.unknownext"), "", "no container"},
      {m_dir.File("x%03d.png"), "", "files of its own"},
      {m_dir.File("x.wav"), "", "no default video encoder"},
      {"/dev/null", "", "not a regular file"},
      {m_dir.File("folder"), "", "not a regular file"},
      {m_dir.File("missing/x.mkv"), "", "cannot create a file in"},
      {m_dir.File("plain.txt/x.mkv"), "", "Not a directory"},
      {"/proc/x.mkv", "", "cannot create a file in"},
  };
  for (const auto& c : cases) {
    Ref<CVideoFileWriter> writer;
    EXPECT_TRUE(FAILED(writer->SetFile(c.target, c.codec))) << c.target;
    EXPECT_NE(std::string::npos, writer->Error().find(c.says)) << c.target << ": " << writer->Error();
  }
  EXPECT_EQ((std::vector<std::string>{"folder", "old.mkv", "plain.txt"}), FolderEntries(m_dir.Dir()));
  EXPECT_EQ("old", ReadFile(m_dir.File("old.mkv")));
  EXPECT_TRUE(FolderEntries(m_dir.File("folder")).empty());
  if (geteuid() != 0) {
    mkdir(m_dir.File("locked").c_str(), 0500);
    Ref<CVideoFileWriter> writer;
    EXPECT_EQ(E_ACCESSDENIED, writer->SetFile(m_dir.File("locked/x.mkv"), ""));
    EXPECT_TRUE(FolderEntries(m_dir.File("locked")).empty());
  }
}

// Failing or stopped part way: the target keeps what it held, no temporary file stays.
TEST_F(MediaTest, UnfinishedJobsKeepTheOldTarget) {
  WriteFile(m_dir.File("old.mp4"), "old");
  WriteFile(m_dir.File("old.mkv"), "old");
  VideoJobInput in;
  in.kind = VideoJobInput::kPattern;
  in.width = kW;
  in.height = kH;
  in.fps = FrameRate{7, 1};  // MPEG-2 has no such rate
  in.frames = 3;
  {
    VideoJobOutput out;
    out.path = m_dir.File("old.mp4");
    out.codec = "mpeg2video";
    CVideoJob job;
    ASSERT_EQ(S_OK, job.Prepare(in, out)) << job.Error();
    EXPECT_TRUE(FAILED(job.Run(nullptr, nullptr)));
    EXPECT_NE(std::string::npos, job.Error().find("mpeg2video")) << job.Error();
  }
  {
    in.frames = 0;  // endless: only the cancel ends it
    VideoJobOutput out;
    out.path = m_dir.File("old.mkv");
    out.codec = "ffv1";
    std::atomic<bool> cancel{false};
    std::atomic<int> frames{0};
    CVideoJob job;
    ASSERT_EQ(S_OK, job.Prepare(in, out)) << job.Error();
    job.SetCancel(&cancel);
    job.SetFrameCallback([&] {
      if (++frames == 3) cancel = true;
    });
    EXPECT_EQ(E_ABORT, job.Run(nullptr, nullptr));
    EXPECT_GE(frames.load(), 3);
  }
  {
    // A write that fails ends the job with its reason.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    VideoJobOutput out;
    out.rawFd = full;
    in.frames = 3;
    CVideoJob job;
    ASSERT_EQ(S_OK, job.Prepare(in, out)) << job.Error();
    EXPECT_TRUE(FAILED(job.Run(nullptr, nullptr)));
    EXPECT_NE(std::string::npos, job.Error().find("cannot write the frames")) << job.Error();
    close(full);
  }
  EXPECT_EQ((std::vector<std::string>{"old.mkv", "old.mp4"}), FolderEntries(m_dir.Dir()));
  EXPECT_EQ("old", ReadFile(m_dir.File("old.mp4")));
  EXPECT_EQ("old", ReadFile(m_dir.File("old.mkv")));
}

// Rows padded to a multiple of 4 bytes, as the type's image size says, with
// the filler bytes zero; the writer takes them back to packed frames.
TEST_F(MediaTest, PaddedRowsFromEveryInputAndBackThroughTheWriter) {
  WriteFile(m_dir.File("in.bgr"), RawVideo(3));
  ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt bgr24 -s 7x5 -r 10 -i '" + m_dir.File("in.bgr") + "' -c:v ffv1 '" +
                     m_dir.File("in.mkv") + "'"));
  const LONG stride = 24;  // 7 pixels: 21 bytes and 3 of filler
  auto pad = [&](const std::vector<BYTE>& packed) {
    std::vector<BYTE> rows(size_t(stride) * kH, 0);
    for (LONG y = 0; y < kH; y++) memcpy(&rows[size_t(y) * stride], &packed[size_t(y) * kW * 3], kW * 3);
    return rows;
  };
  for (const char* kind : {"raw", "file", "pattern"}) {
    SCOPED_TRACE(kind);
    Ref<CVideoFileSource> source;
    if (!strcmp(kind, "raw")) {
      ASSERT_EQ(S_OK, source->OpenRaw(m_dir.File("in.bgr"), kW, kH, FrameRate{10, 1}));
    } else if (!strcmp(kind, "file")) {
      ASSERT_EQ(S_OK, source->OpenFile(m_dir.File("in.mkv"))) << source->Error();
    } else {
      ASSERT_EQ(S_OK, source->OpenPattern(kW, kH, FrameRate{10, 1}));
      source->SetFrameCount(3);
    }
    source->SetPaddedRows(true);
    EXPECT_EQ(stride, source->Stride());
    CMediaType type;
    std::vector<ReceivedSample> samples = Decode(source.get(), &type);
    const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
    ASSERT_NE(nullptr, vih);
    EXPECT_EQ(DWORD(stride * kH), vih->bmiHeader.biSizeImage);
    EXPECT_EQ(ULONG(stride * kH), type.GetSampleSize());
    ASSERT_EQ(3u, samples.size());
    for (int n = 0; n < 3; n++) {
      ASSERT_EQ(stride * kH, samples[n].length);
      if (strcmp(kind, "pattern") != 0) {
        EXPECT_EQ(pad(BottomUp(RawFrame(n))), samples[n].data) << n;
      } else {
        for (LONG y = 0; y < kH; y++)
          for (LONG x = 0; x < kW; x++)
            ASSERT_EQ(CRgbSource::PatternByte(x, y, 1, n), samples[n].data[size_t(y * stride + 3 * x + 1)]);
        for (LONG y = 0; y < kH; y++)
          for (LONG b = kW * 3; b < stride; b++) ASSERT_EQ(0, samples[n].data[size_t(y * stride + b)]);
      }
    }
  }
  // Padded samples into the writer: raw frames and a container hold the picture alone.
  for (const char* name : {"out.bgr", "out.mkv"}) {
    SCOPED_TRACE(name);
    Ref<CVideoFileSource> source;
    ASSERT_EQ(S_OK, source->OpenRaw(m_dir.File("in.bgr"), kW, kH, FrameRate{10, 1}));
    source->SetPaddedRows(true);
    Ref<CVideoFileWriter> writer;
    const std::string target = m_dir.File(name);
    int fd = -1;
    if (!strcmp(name, "out.bgr")) {
      fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(S_OK, writer->SetRawDescriptor(fd));
    } else {
      ASSERT_EQ(S_OK, writer->SetFile(target, "ffv1")) << writer->Error();
    }
    Add(source.get(), u"source");
    Add(writer.get(), u"writer");
    ASSERT_EQ(S_OK, ConnectFilters(source, writer));
    ASSERT_EQ(S_OK, m_control->Run());
    LONG code = 0;
    EXPECT_EQ(S_OK, m_events->WaitForCompletion(10000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    m_control->Stop();
    NewGraph();
    if (fd >= 0) {
      close(fd);
      EXPECT_EQ(RawVideo(3), ReadFile(target));
      continue;
    }
    std::vector<ReceivedSample> back = DecodeFile(target);
    ASSERT_EQ(3u, back.size());
    for (int n = 0; n < 3; n++) EXPECT_EQ(BottomUp(RawFrame(n)), back[n].data) << n;
  }
}

TEST_F(MediaTest, WriterRefusesAnImageSizeOfNeitherLayout) {
  Ref<CVideoFileWriter> writer;
  IPin* pin = FindPin(writer.get(), PINDIR_INPUT);
  ASSERT_NE(nullptr, pin);
  const struct {
    DWORD size;
    HRESULT hr;
  } cases[] = {{0, S_OK}, {7 * 3 * 5, S_OK}, {24 * 5, S_OK}, {22 * 5, S_FALSE}, {24 * 5 + 1, S_FALSE}};
  for (const auto& c : cases) {
    CMediaType mt;
    MakeRgb24Type(&mt, kW, kH, 400000);
    reinterpret_cast<VIDEOINFOHEADER*>(mt.Format())->bmiHeader.biSizeImage = c.size;
    EXPECT_EQ(c.hr, pin->QueryAccept(&mt)) << c.size;
  }
  pin->Release();
}

// Paced by the clock, no sample reaches downstream before its start time in
// stream time; without pacing they go out as fast as they come.
TEST_F(MediaTest, ClockPacedSourceDeliversNoSampleBeforeItsTime) {
  Ref<CVideoFileSource> source;
  ASSERT_EQ(S_OK, source->OpenPattern(8, 8, FrameRate{100, 1}));
  source->SetFrameCount(5);
  source->SetClockPacing(true);
  Ref<CGrabber> grabber;
  Ref<CTestSink> sink;
  Add(source.get(), u"source");
  Add(grabber.get(), u"grabber");
  Add(sink.get(), u"sink");
  ASSERT_EQ(S_OK, ConnectFilters(source, grabber));
  ASSERT_EQ(S_OK, ConnectFilters(grabber, sink));
  ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&m_filter)));
  ASSERT_EQ(S_OK, m_control->Pause());
  IReferenceClock* clock = nullptr;
  ASSERT_EQ(S_OK, m_filter->GetSyncSource(&clock));
  ASSERT_NE(nullptr, clock);
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  const REFERENCE_TIME base = now + 200000;                     // 20 ms from now
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> seen;  // start, stream time at arrival
  std::mutex lock;
  grabber->SetCallback([&](IMediaSample* s) {
    REFERENCE_TIME start = 0, stop = 0, at = 0;
    s->GetTime(&start, &stop);
    clock->GetTime(&at);
    std::lock_guard<std::mutex> hold(lock);
    seen.emplace_back(start, at - base);
    return S_OK;
  });
  ASSERT_EQ(S_OK, m_filter->Run(base));
  LONG code = 0;
  EXPECT_EQ(S_OK, m_events->WaitForCompletion(10000, &code));
  m_control->Stop();
  clock->Release();
  SafeRelease(&m_filter);
  ASSERT_EQ(5u, seen.size());
  for (size_t n = 0; n < seen.size(); n++) {
    EXPECT_EQ(REFERENCE_TIME(n) * 100000, seen[n].first);
    EXPECT_GE(seen[n].second, seen[n].first) << n;
  }
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(source->EndEvent(), 0));
  EXPECT_EQ(400000, source->LastStart());
}

// A job whose input gives no frame fails and keeps the target as it was.
TEST_F(MediaTest, InputsThatGiveNoFrameFailAndKeepTheTarget) {
  WriteFile(m_dir.File("old.mkv"), "old");
  WriteFile(m_dir.File("empty.bgr"), "");
  WriteFile(m_dir.File("short.bgr"), RawVideo(1).substr(0, 50));
  // A file cut inside its only frame.
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 1 -c:v ffv1 '" + m_dir.File("one.mkv") + "'"));
  const std::string one = ReadFile(m_dir.File("one.mkv"));
  WriteFile(m_dir.File("cut.mkv"), one.substr(0, one.size() / 2));
  const std::vector<std::string> before = FolderEntries(m_dir.Dir());
  const struct {
    const char* name;
    VideoJobInput::Kind kind;
  } cases[] = {{"empty.bgr", VideoJobInput::kRaw}, {"short.bgr", VideoJobInput::kRaw}, {"cut.mkv", VideoJobInput::kFile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoJobInput in;
    in.kind = c.kind;
    in.path = m_dir.File(c.name);
    in.width = kW;
    in.height = kH;
    VideoJobOutput out;
    out.path = m_dir.File("old.mkv");
    out.codec = "ffv1";
    CVideoJob job;
    ASSERT_EQ(S_OK, job.Prepare(in, out)) << job.Error();
    VideoJobReport report;
    EXPECT_EQ(VFW_E_FILE_TOO_SHORT, job.Run(nullptr, &report));
    EXPECT_NE(std::string::npos, job.Error().find("the input gave no frame")) << job.Error();
    EXPECT_EQ(0, report.frames);
  }
  EXPECT_EQ("old", ReadFile(m_dir.File("old.mkv")));
  EXPECT_EQ(before, FolderEntries(m_dir.Dir()));
}

// A file cut inside its last frame gives its complete frames: the damaged
// packet, which the raw decoder refuses, is skipped with a warning.
TEST_F(MediaTest, DamagedPacketsAreSkippedWithAWarning) {
  WriteFile(m_dir.File("in.bgr"), RawVideo(5));
  const struct {
    const char* name;
    const char* options;
  } cases[] = {{"raw.nut", ""}, {"raw.mov", "-movflags +faststart"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt bgr24 -s 7x5 -r 10 -i '" + m_dir.File("in.bgr") + "' -c:v rawvideo " +
                       c.options + " '" + m_dir.File(c.name) + "'"));
    // Cut 40 bytes into the last frame, whose bytes the file holds as they are.
    const std::string whole = ReadFile(m_dir.File(c.name));
    const std::vector<BYTE> last = RawFrame(4);
    const size_t at = whole.rfind(std::string(last.begin(), last.begin() + 40));
    ASSERT_NE(std::string::npos, at);
    const std::string cut = m_dir.File(std::string("cut-") + c.name);
    WriteFile(cut, whole.substr(0, at + 40));
    Ref<CVideoFileSource> source;
    ASSERT_EQ(S_OK, source->OpenFile(cut)) << source->Error();
    std::vector<ReceivedSample> samples = Decode(source.get());
    ASSERT_EQ(4u, samples.size());
    for (int n = 0; n < 4; n++) EXPECT_EQ(BottomUp(RawFrame(n)), samples[n].data) << n;
    EXPECT_EQ(S_OK, source->StreamResult());
    EXPECT_NE(std::string::npos, source->Warning().find("a damaged packet of the video is skipped"))
        << source->Warning();
  }
}

// A jump of the times well beyond the frame period, ahead or back, is
// bridged: the source's times go on at the frame rate, and it says so once.
// A gap within a second is the file's own and kept.
TEST_F(MediaTest, JumpsOfTheTimesAreBridged) {
  const std::string make = "-f lavfi -i testsrc=size=16x16:rate=10 -frames:v 20 -c:v mpeg2video ";
  ASSERT_TRUE(Ffmpeg(make + "'" + m_dir.File("a.ts") + "'"));
  ASSERT_TRUE(Ffmpeg(make + "-output_ts_offset 20 '" + m_dir.File("b.ts") + "'"));
  // Streams cut together, as a camera's files are: the times start again, or jump.
  WriteFile(m_dir.File("back.ts"), ReadFile(m_dir.File("a.ts")) + ReadFile(m_dir.File("a.ts")));
  WriteFile(m_dir.File("ahead.ts"), ReadFile(m_dir.File("a.ts")) + ReadFile(m_dir.File("b.ts")));
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=16x16:rate=10 -frames:v 40 -vf \"setpts='PTS+if(gte(N,20),0.5/TB,0)'\" "
                     "-fps_mode passthrough -c:v ffv1 '" + m_dir.File("gap.mkv") + "'"));
  const struct {
    const char* name;
    const char* says;          // the warning, "" for none
    REFERENCE_TIME twentieth;  // the start of frame 20
  } cases[] = {
      {"back.ts", "the video's times jump back by 1.90 s after 1.90 s", 20000000},
      {"ahead.ts", "the video's times jump ahead by 18.00 s after 1.90 s", 20000000},
      {"gap.mkv", "", 25000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<CVideoFileSource> source;
    ASSERT_EQ(S_OK, source->OpenFile(m_dir.File(c.name))) << source->Error();
    std::vector<ReceivedSample> samples = Decode(source.get());
    ASSERT_EQ(40u, samples.size());
    EXPECT_EQ(c.twentieth, samples[20].start);
    for (size_t n = 1; n < samples.size(); n++) {
      if (n != 20) {
        EXPECT_EQ(1000000, samples[n].start - samples[n - 1].start) << n;
      }
    }
    if (*c.says) {
      EXPECT_NE(std::string::npos, source->Warning().find(c.says)) << source->Warning();
    } else {
      EXPECT_EQ("", source->Warning());
    }
  }
}

// A cancel ends a job whose pipe has stalled: a reader that waits for data
// that never comes, a writer that waits for a reader that stopped.
TEST_F(MediaTest, CancelStopsAJobWhosePipeStalls) {
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);  // the stalled pipe is closed at the end
  for (const bool input : {true, false}) {
    SCOPED_TRACE(input ? "the input stalls" : "the output stalls");
    int p[2];
    ASSERT_EQ(0, pipe(p));
    VideoJobInput in;
    VideoJobOutput out;
    if (input) {
      // One frame comes, the next never does.
      in.kind = VideoJobInput::kRaw;
      in.path = "/dev/fd/" + std::to_string(p[0]);
      in.width = kW;
      in.height = kH;
      const std::vector<BYTE> frame = RawFrame(0);
      ASSERT_EQ(ssize_t(frame.size()), write(p[1], frame.data(), frame.size()));
    } else {
      // Frames larger than the pipe holds, which nobody reads.
      in.kind = VideoJobInput::kPattern;
      in.width = 320;
      in.height = 240;
      out.rawFd = p[1];
    }
    std::atomic<bool> cancel{false};
    CVideoJob job;
    job.SetCancel(&cancel);
    ASSERT_EQ(S_OK, job.Prepare(in, out)) << job.Error();
    job.SetFrameCallback([&] { cancel = true; });
    std::atomic<bool> done{false};
    HRESULT hr = S_OK;
    std::thread run([&] {
      hr = job.Run(nullptr, nullptr);
      done = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_TRUE(done.load()) << "the job did not stop";
    // Unblocks the pipe in any case, so that the job ends.
    close(input ? p[1] : p[0]);
    run.join();
    close(input ? p[0] : p[1]);
    EXPECT_EQ(E_ABORT, hr) << job.Error();
  }
  sigaction(SIGPIPE, &old, nullptr);
}

// The writer says what it cannot take and what to do, not FFmpeg's error
// codes (EPERM, EIO, EINVAL) that mean nothing there.
TEST_F(MediaTest, WriterSaysWhatItCannotTake) {
  const struct {
    const char* target;
    const char* codec;
    int fps;
    const char* says;
  } cases[] = {
      {"x.gxf", "", 25, "the gxf container does not take mpeg2video video of 32x16 at 25 fps"},
      {"x.mkv", "rawvideo", 25, "the matroska container does not take rawvideo video"},
      {"x.ts", "", 7, "the encoder mpeg2video does not take 32x16 at 7 fps; choose another encoder"},
      {"x.dv", "", 25, "the encoder dvvideo does not take 32x16 at 25 fps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    VideoJobInput in;
    in.kind = VideoJobInput::kPattern;
    in.width = 32;
    in.height = 16;
    in.fps = FrameRate{c.fps, 1};
    in.frames = 2;
    VideoJobOutput out;
    out.path = m_dir.File(c.target);
    out.codec = c.codec;
    CVideoJob job;
    ASSERT_EQ(S_OK, job.Prepare(in, out)) << job.Error();
    EXPECT_EQ(VFW_E_UNSUPPORTED_VIDEO, job.Run(nullptr, nullptr));
    EXPECT_NE(std::string::npos, job.Error().find(c.says)) << job.Error();
    for (const char* code : {"not permitted", "Invalid argument", "Input/output"})
      EXPECT_EQ(std::string::npos, job.Error().find(code)) << job.Error();
  }
  EXPECT_TRUE(FolderEntries(m_dir.Dir()).empty());
}

TEST(FrameSizes, ParsedWithTheirRates) {
  const struct {
    const char* text;
    bool ok;
    LONG w, h;
    int num, den;
  } cases[] = {
      {"64x48", true, 64, 48, 25, 1},
      {"7x5@10", true, 7, 5, 10, 1},
      {"1x1@30000/1001", true, 1, 1, 30000, 1001},
      {"16x16@29.97", true, 16, 16, 2997, 100},
      {"0x48", false, 0, 0, 0, 0},
      {"16385x4", false, 0, 0, 0, 0},
      {"64x", false, 0, 0, 0, 0},
      {"x48", false, 0, 0, 0, 0},
      {"64x48@", false, 0, 0, 0, 0},
      {"64x48@0", false, 0, 0, 0, 0},
      {"64x48@1001", false, 0, 0, 0, 0},
      {"64x48@25/0", false, 0, 0, 0, 0},
      {"+64x48", false, 0, 0, 0, 0},
      {"64x48x2", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    LONG w = 0, h = 0;
    FrameRate fps;
    EXPECT_EQ(c.ok, ParseFrameSize(c.text, &w, &h, &fps)) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(c.w, w) << c.text;
    EXPECT_EQ(c.h, h) << c.text;
    EXPECT_EQ(c.num, fps.num) << c.text;
    EXPECT_EQ(c.den, fps.den) << c.text;
  }
  LONG w = 0, h = 0;
  EXPECT_FALSE(ParseFrameSize("64x48@25", &w, &h, nullptr));
}

// The stream clock's text: hours, minutes, seconds and milliseconds of the
// sample's start, truncated; no '-', which would split the description.
TEST(StreamClock, ShowsTheTimeWithoutASeparator) {
  const struct {
    REFERENCE_TIME time;
    const char16_t* shown;
  } cases[] = {
      {0, u"00:00:00.000"},
      {9999, u"00:00:00.000"},
      {10000, u"00:00:00.001"},
      {(3723LL * 1000 + 456) * 10000, u"01:02:03.456"},
      {360000LL * 10000000, u"100:00:00.000"},
      {-15000000, u"\u221200:00:01.500"},
      {INT64_MIN, u"\u2212256204778:48:05.477"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(std::u16string(c.shown), orv::host::CStreamClock::Text(c.time));
  }
}

}  // namespace
