// The live job's outputs as a user names them: which kind each target is,
// and how a URL is shown without its secrets.
#include "liveoutputs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LiveOutputTargets, KindAndContainer) {
  const struct {
    const char* target;
    bool taken;
    CLiveOutputs::Kind kind;
    const char* format;
  } cases[] = {
      {"show.mp4", true, CLiveOutputs::kFile, "mp4"},
      {"dir/show.MKV", true, CLiveOutputs::kFile, "matroska"},
      {"show.ts", true, CLiveOutputs::kFile, "mpegts"},
      {"show.flv", true, CLiveOutputs::kFile, "flv"},
      {"hls/live.m3u8", true, CLiveOutputs::kHls, "hls"},
      {"rtmp://host/live/key", true, CLiveOutputs::kNetwork, "flv"},
      {"RTMPS://host:443/app/key", true, CLiveOutputs::kNetwork, "flv"},
      {"srt://127.0.0.1:9000?latency=200000", true, CLiveOutputs::kNetwork, "mpegts"},
      {"udp://127.0.0.1:1234", true, CLiveOutputs::kNetwork, "mpegts"},
      {"http://host/x.m3u8", false, CLiveOutputs::kFile, ""},
      {"file:///tmp/x.mp4", false, CLiveOutputs::kFile, ""},
      {"rtmp://", false, CLiveOutputs::kFile, ""},
      {"notes.txt", false, CLiveOutputs::kFile, ""},
      {"picture.png", false, CLiveOutputs::kFile, ""},
      {"noextension", false, CLiveOutputs::kFile, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    CLiveOutputs::Kind kind = CLiveOutputs::kFile;
    std::string format, why;
    EXPECT_EQ(c.taken, CLiveOutputs::Classify(c.target, &kind, &format, &why)) << why;
    if (!c.taken) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.format, format);
  }
}

// The stream key (the path's last part), a user and password, and every
// value of the query are masked; a file's path is shown as it is.
TEST(LiveOutputTargets, ShownWithoutSecrets) {
  const struct {
    const char* target;
    const char* shown;
  } cases[] = {
      {"rtmp://127.0.0.1:1935/live/abc-123", "rtmp://127.0.0.1:1935/live/****"},
      {"rtmps://live.example:443/app/sub/key/", "rtmps://live.example:443/app/sub/****/"},
      {"rtmp://user:pw@host/live/key", "rtmp://****@host/live/****"},
      {"srt://127.0.0.1:9000?streamid=secret&passphrase=0123456789", "srt://127.0.0.1:9000?streamid=****&passphrase=****"},
      {"srt://host:9000/?mode", "srt://host:9000/?mode"},
      {"udp://127.0.0.1:1234", "udp://127.0.0.1:1234"},
      {"dir/key.mp4", "dir/key.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(c.shown, CLiveOutputs::Shown(c.target));
  }
}

}  // namespace
