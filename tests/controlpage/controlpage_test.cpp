// The control page's server over HTTP against a stand-in job: who may ask
// it anything, what may change the job, and what reaches the job at all.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <jpeglib.h>

#include "controlpage.h"
#include "fakejob.h"
#include "previewjpeg.h"

namespace {

using orv::controlpage::CControlPage;

// Each test gets its own page on a loopback port, a fake job behind it and a temporary folder that
// plays the HLS output. Tests send requests through Get and Post, then check both the reply and
// what m_job recorded, since a refusal counts only if nothing ran. m_job is declared before m_page
// and so is destroyed after it, because the backend's callbacks hold a pointer to the job.
class ControlPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/orv-page-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the buffer has to be a writable array. On
    // failure m_folder stays empty and TearDown removes nothing.
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_folder = folder;
    std::ofstream(m_folder + "/live.m3u8") << "#EXTM3U\n";
    std::ofstream(m_folder + "/.hidden.ts") << "x";
    // This file lands in /tmp beside the folder, not in it, so TearDown has to remove it by name.
    // The HLS test searches replies for its content.
    std::ofstream(m_folder + "/../orv-page-outside.ts") << "secret";
    // The link's name looks like an ordinary segment but its target lies outside the folder.
    ASSERT_EQ(symlink("/etc/passwd", (m_folder + "/link.ts").c_str()), 0);
    orv::controlpage::Backend backend = m_job.Backend();
    // The job's Backend leaves the playlist unset, so it is filled in before Start receives the
    // backend.
    backend.hlsPlaylist = m_folder + "/live.m3u8";
    std::string why;
    // Port 0 lets the system pick a free port. The real number is known only after Start, so
    // m_host is built after it.
    ASSERT_TRUE(m_page.Start("127.0.0.1", 0, backend, &why)) << why;
    m_host = "127.0.0.1:" + std::to_string(m_page.Port());
  }
  void TearDown() override {
    m_page.Stop();
    if (!m_folder.empty()) {
      int rc = system(("rm -rf '" + m_folder + "' /tmp/orv-page-outside.ts").c_str());
      (void)rc;
    }
  }

  // A new client for each call means no connection is carried over from an earlier request. A Host
  // header given here replaces the one the client would write, so the connection goes to loopback
  // whatever name the header holds. The result tests false when no reply came.
  httplib::Result Get(const std::string& path, httplib::Headers headers) {
    httplib::Client c("127.0.0.1", m_page.Port());
    return c.Get(path, headers);
  }
  httplib::Result Post(const std::string& path, httplib::Headers headers, const std::string& body) {
    httplib::Client c("127.0.0.1", m_page.Port());
    return c.Post(path, headers, body, "text/plain");
  }
  // An empty host stands for the page's own address and port.
  httplib::Headers WithToken(const std::string& host = "") {
    return {{"X-Orvane-Token", m_page.Token()}, {"Host", host.empty() ? m_host : host}};
  }
  httplib::Headers WithCookie() { return {{"Cookie", "orv_token=" + m_page.Token()}, {"Host", m_host}}; }
  // Nothing reached the job but the figures.
  void ExpectJobUntouched() {
    // StatusCalls is not compared, so a request for the figures does not fail this check.
    EXPECT_TRUE(m_job.Lines().empty());
    EXPECT_EQ(m_job.Snapshots(), 0);
    EXPECT_EQ(m_job.Previews(), 0);
  }

  orv::test::CFakeJob m_job;
  CControlPage m_page;
  std::string m_folder, m_host;
};

// Method and path. The list includes a path that does not exist and a POST to a page address, so
// the 403 expected for them shows that the check comes before routing.
const char* const kRoutes[][2] = {
    {"GET", "/"},          {"GET", "/page.css"},          {"GET", "/page.js"},        {"GET", "/hls.min.js"},
    {"GET", "/api/status"}, {"GET", "/api/preview.jpg"},  {"GET", "/hls/live.m3u8"}, {"GET", "/nowhere"},
    {"POST", "/api/command"}, {"POST", "/api/snapshot"}, {"POST", "/"},
};

TEST_F(ControlPageTest, EveryRouteRefusesWithoutTheRightTokenOrHost) {
  const std::string token = m_page.Token(), port = std::to_string(m_page.Port());
  std::string wrong = token;
  // Only the first character changes and the length stays the same. Choosing between two letters
  // makes the result differ whatever the token starts with: 'a' becomes 'b', and '7' becomes 'a'.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // Each row pairs a right Host with a missing or wrong token, or a right token with a wrong Host,
  // so a single fault has to be enough for the refusal. Ten ways over eleven routes make 110
  // requests.
  const struct {
    const char* what;
    httplib::Headers headers;
  } kWays[] = {
      {"no token", {{"Host", m_host}}},
      {"a wrong token in the header", {{"X-Orvane-Token", wrong}, {"Host", m_host}}},
      {"a token cut short", {{"X-Orvane-Token", token.substr(0, 10)}, {"Host", m_host}}},
      {"a wrong cookie", {{"Cookie", "orv_token=" + wrong}, {"Host", m_host}}},
      {"the token under another cookie's name", {{"Cookie", "other=" + token}, {"Host", m_host}}},
      {"a foreign Host", {{"X-Orvane-Token", token}, {"Host", "attacker.example:" + port}}},
      {"a foreign Host with the cookie", {{"Cookie", "orv_token=" + token}, {"Host", "evil.test:" + port}}},
      {"a Host without the port", {{"X-Orvane-Token", token}, {"Host", "127.0.0.1"}}},
      {"a Host with another port", {{"X-Orvane-Token", token}, {"Host", "localhost:1"}}},
      {"a Host naming localhost's other address", {{"X-Orvane-Token", token}, {"Host", "127.0.0.2:" + port}}},
  };
  for (const auto& way : kWays) {
    for (const auto& route : kRoutes) {
      SCOPED_TRACE(std::string(way.what) + ": " + route[0] + " " + route[1]);
      // The POST body is a valid command, so it would show up in the job's lines if it were passed
      // on before the check.
      auto r = std::string(route[0]) == "GET" ? Get(route[1], way.headers) : Post(route[1], way.headers, "logo off");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 403);
    }
  }
  // The URL's token is checked as well, and a foreign Host loses even with the right one.
  EXPECT_EQ(Get("/?token=" + wrong, {{"Host", m_host}})->status, 403);
  EXPECT_EQ(Get("/?token=" + token, {{"Host", "rebound.example:" + port}})->status, 403);
  ExpectJobUntouched();
}

TEST_F(ControlPageTest, TheUrlsTokenSetsAStrictCookieThatOpensThePage) {
  const std::string url = m_page.Url();
  EXPECT_EQ(url, "http://" + m_host + "/?token=" + m_page.Token());
  EXPECT_EQ(m_page.Token().size(), 64u);
  // A second page over the same job must have a token of its own.
  CControlPage other;
  std::string why;
  ASSERT_TRUE(other.Start("127.0.0.1", 0, m_job.Backend(), &why)) << why;
  EXPECT_NE(other.Token(), m_page.Token());

  auto r = Get("/?token=" + m_page.Token(), {{"Host", m_host}});
  ASSERT_TRUE(r);
  // The redirect leads to an address without the token. The client does not follow redirects by
  // default, so the test sees the 303 itself.
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  const std::string cookie = r->get_header_value("Set-Cookie");
  // Searching backwards from position 0 can match only at the very start, and the semicolon proves
  // that the value ends with the token.
  EXPECT_EQ(cookie.rfind("orv_token=" + m_page.Token() + ";", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;

  // The cookie opens the page and its files, which hold the token for the API calls.
  for (const char* host : {"", "localhost"}) {
    SCOPED_TRACE(host);
    httplib::Headers h = WithCookie();
    if (*host) h = {{"Cookie", "orv_token=" + m_page.Token()}, {"Host", std::string(host) + ":" + std::to_string(m_page.Port())}};
    auto page = Get("/", h);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // Scripts cannot read an HttpOnly cookie, so the page carries the token in its own markup for
    // the header that the API demands.
    EXPECT_NE(page->body.find("content=\"" + m_page.Token() + "\""), std::string::npos);
    // This directive forbids showing the page inside a frame of any site.
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(Get("/page.js", h)->status, 200);
  }
  // The API wants the header: a cookie alone, which a browser sends with any request, is not enough.
  EXPECT_EQ(Get("/api/status", WithCookie())->status, 403);
  EXPECT_EQ(Post("/api/command", WithCookie(), "logo off")->status, 403);
  ExpectJobUntouched();
}

TEST_F(ControlPageTest, OnlyAPostWithTheHeaderChangesTheJob) {
  // GET, HEAD and the like change nothing, whatever they carry.
  httplib::Client c("127.0.0.1", m_page.Port());
  // These requests carry the right token, so it is the method that keeps them from acting. The
  // first also puts a full command in its query.
  for (const char* path : {"/api/command?line=logo%20off", "/api/command", "/api/snapshot"}) {
    SCOPED_TRACE(path);
    auto r = c.Get(path, WithToken());
    ASSERT_TRUE(r);
    // Integer division leaves the class of the status: 404 and 405 both give 4, and any success
    // gives 2.
    EXPECT_NE(r->status / 100, 2) << path;
  }
  EXPECT_EQ(c.Put("/api/command", WithToken(), "logo off", "text/plain")->status / 100, 4);
  EXPECT_EQ(c.Delete("/api/command", WithToken(), "logo off", "text/plain")->status / 100, 4);
  ExpectJobUntouched();

  // The newline at the end of the body is not part of the command: the job's record below holds
  // "logo off" without it.
  auto r = Post("/api/command", WithToken(), "logo off\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok\n");
  auto refused = Post("/api/command", WithToken(), "main neither");
  // This refusal is the job's own answer, not the page's, so it comes back as 422 with the job's
  // text and the line still counts as having reached the job.
  EXPECT_EQ(refused->status, 422);
  EXPECT_EQ(refused->body, "error: main needs desktop or camera\n");
  EXPECT_EQ(Post("/api/command", WithToken("localhost:" + std::to_string(m_page.Port())), "caption Hello")->status,
            200);
  EXPECT_EQ(m_job.Lines(), (std::vector<std::string>{"logo off", "main neither", "caption Hello"}));

  // What was applied comes back in the status; what was refused does not.
  auto status = Get("/api/status", WithToken());
  ASSERT_EQ(status->status, 200);
  EXPECT_EQ(status->get_header_value("Content-Type"), "application/json");
  // The job starts with the logo on and the camera as main. The accepted command changed the
  // first, and the refused "main neither" left the second alone.
  EXPECT_NE(status->body.find("\"logo\":\"off\""), std::string::npos) << status->body;
  EXPECT_NE(status->body.find("\"main\":\"camera\""), std::string::npos) << status->body;
  EXPECT_NE(status->body.find("\"captions\":[{\"at\":"), std::string::npos) << status->body;
  EXPECT_NE(status->body.find("\"text\":\"Hello\",\"answer\":\"ok\"}]"), std::string::npos) << status->body;
  EXPECT_NE(status->body.find("\"pageCaptions\":1"), std::string::npos) << status->body;

  auto shot = Post("/api/snapshot", WithToken(), "");
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->status, 200);
  EXPECT_EQ(shot->get_header_value("Content-Type"), "image/jpeg");
  // A JPEG starts with the bytes ff d8, and the fake job's default picture is little more than
  // that.
  EXPECT_EQ(shot->body.substr(0, 2), "\xff\xd8");
  EXPECT_NE(shot->get_header_value("Content-Disposition").find("attachment; filename=\"snapshot-"), std::string::npos);
  EXPECT_EQ(m_job.Snapshots(), 1);
}

TEST_F(ControlPageTest, BodiesAndLinesAreBoundedBeforeTheJobSeesThem) {
  const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units
  // The limit on a caption is 113 UTF-16 units, not bytes or characters. With the emoji counting
  // two, 111 letters make 113 and pass although they take 115 bytes, while 112 letters make 114
  // and fail although they are only 113 characters.
  const struct {
    std::string body;
    int status;
  } kCases[] = {
      {"caption " + std::string(5000, 'a'), 413},
      {"text " + std::string(2000, 'a'), 400},  // within the body's bound, past the line's
      {"caption " + std::string(114, 'a'), 400},
      {"caption " + std::string(113, 'a'), 200},
      {"caption " + std::string(112, 'a') + emoji, 400},
      {"caption " + std::string(111, 'a') + emoji, 200},
      {"text " + std::string(114, 'a'), 400},
      {"text", 200},
      {"caption ", 400},
      {"caption a\nsnapshot /etc/x", 400},
      {"caption a\rquit", 400},
      {"caption a\tb", 400},
      {"caption \xc3(", 400},       // not UTF-8
      {"caption \xc0\xaf", 400},    // an overlong form
      {"caption \xed\xa0\x80", 400},  // a lone surrogate
      {"snapshot /tmp/anywhere", 400},
      {"quit", 400},
      {"stats", 400},
      {"", 400},
      {"logo on", 200},
      {"camera top-left+16", 200},
  };
  // Counts the accepted cases. As the job's total is compared with it after each one, a refused
  // line that got through would upset the next comparison.
  size_t reached = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    auto r = Post("/api/command", WithToken(), c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 200) {
      reached++;
      // This stops the test before back() could be called on an empty list.
      ASSERT_EQ(m_job.Lines().size(), reached);
      EXPECT_EQ(m_job.Lines().back(), c.body);
    }
  }
  EXPECT_EQ(m_job.Lines().size(), reached);
}

TEST_F(ControlPageTest, TheHlsRouteGivesOnlyTheOutputsOwnFiles) {
  // The cookie is enough for this route, unlike those under /api/.
  auto playlist = Get("/hls/live.m3u8", WithCookie());
  ASSERT_TRUE(playlist);
  EXPECT_EQ(playlist->status, 200);
  EXPECT_EQ(playlist->body, "#EXTM3U\n");
  EXPECT_EQ(playlist->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
  // Tries a link out of the folder, a hidden file, a climb to the parent both plain and
  // percent-encoded, a missing file and another extension. All get the same 404, so the reply does
  // not tell which files exist.
  for (const char* path : {"/hls/link.ts", "/hls/.hidden.ts", "/hls/../orv-page-outside.ts",
                           "/hls/%2e%2e%2forv-page-outside.ts", "/hls/missing.ts", "/hls/live.sh"}) {
    SCOPED_TRACE(path);
    auto r = Get(path, WithCookie());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body.find("secret"), std::string::npos);
    EXPECT_EQ(r->body.find("root:"), std::string::npos);
  }
}

TEST(ControlPageParts, ListenAddresses) {
  // A bare port means loopback, and localhost becomes 127.0.0.1. An IPv6 address needs brackets,
  // which are dropped from the result. Other names are refused, as are ports outside 0 to 65535.
  const struct {
    const char* text;
    bool ok;
    const char* address;
    int port;
  } kCases[] = {
      {"8080", true, "127.0.0.1", 8080},      {"0", true, "127.0.0.1", 0},
      {"0.0.0.0:80", true, "0.0.0.0", 80},    {"localhost:9000", true, "127.0.0.1", 9000},
      {"[::1]:8080", true, "::1", 8080},      {"192.168.1.2:65535", true, "192.168.1.2", 65535},
      {"65536", false, "", 0},                {"", false, "", 0},
      {"host.example:80", false, "", 0},      {"127.0.0.1:", false, "", 0},
      {"-1", false, "", 0},                   {"80x", false, "", 0},
      {"999999999999", false, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string address, why;
    // No valid port is -1, so a success that forgot to set the port would show.
    int port = -1;
    EXPECT_EQ(orv::controlpage::ParseListen(c.text, &address, &port, &why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(ControlPageParts, BoundToEveryAddressAnyAddressButNoNameOpensIt) {
  orv::test::CFakeJob job;
  CControlPage page;
  std::string why;
  ASSERT_TRUE(page.Start("0.0.0.0", 0, job.Backend(), &why)) << why;
  const std::string port = std::to_string(page.Port());
  httplib::Client c("127.0.0.1", page.Port());
  for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
           {"127.0.0.1:" + port, 200}, {"10.1.2.3:" + port, 200}, {"localhost:" + port, 200},
           {"[::1]:" + port, 200}, {"rebind.example:" + port, 403}, {"0.0.0.0.example:" + port, 403}}) {
    SCOPED_TRACE(host);
    auto r = c.Get("/api/status", {{"X-Orvane-Token", page.Token()}, {"Host", host}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
  }
}

TEST(ControlPageParts, AnAddressInUseIsSaid) {
  orv::test::CFakeJob job;
  CControlPage first, second;
  std::string why;
  ASSERT_TRUE(first.Start("127.0.0.1", 0, job.Backend(), &why)) << why;
  // The first page still holds the port, so the second must fail. Passing 0 here would just pick
  // another free port.
  EXPECT_FALSE(second.Start("127.0.0.1", first.Port(), job.Backend(), &why));
  EXPECT_NE(why.find("cannot listen on 127.0.0.1:" + std::to_string(first.Port())), std::string::npos) << why;
}

}  // namespace

namespace {

// The preview's JPEG of a frame as the watermark filter keeps it (bottom-up
// rows, blue first): decoded, it shows the frame the right way up in its
// own colours.
TEST(PreviewJpeg, ShowsTheFrameUprightInItsColours) {
  // Rows are 96 bytes with no padding, and the colours change at row 8.
  const int w = 32, h = 16, stride = w * 3;
  std::vector<unsigned char> frame(size_t(stride) * h);
  for (int row = 0; row < h; row++)
    for (int x = 0; x < w; x++) {
      // Row 0 is the bottom of the picture and gets 255, 0, 0, which is blue in this byte order.
      // Row 8 and up get 0, 0, 255, which is red.
      unsigned char* p = &frame[size_t(row) * stride + size_t(x) * 3];
      // Bottom-up: the first rows are the bottom half, blue; the top half red.
      p[0] = row < h / 2 ? 255 : 0;
      p[1] = 0;
      p[2] = row < h / 2 ? 0 : 255;
    }
  std::vector<unsigned char> jpeg;
  std::string why;
  ASSERT_TRUE(orv::controlpage::EncodeFrameJpeg(frame.data(), w, h, stride, 90, &jpeg, &why)) << why;

  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  // The error handler has to be in place before the decompressor is created, since creation may
  // already report through it. The standard handler exits the process on a fatal error.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  // The source reads straight from this vector, so it must stay unchanged until decoding is
  // finished.
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  ASSERT_EQ(JPEG_HEADER_OK, jpeg_read_header(&d, TRUE));
  // Reading the header sets the default output format, so the choice of RGB goes after it and
  // before decompression starts.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  ASSERT_EQ(JDIMENSION(w), d.output_width);
  ASSERT_EQ(JDIMENSION(h), d.output_height);
  std::vector<unsigned char> rgb(size_t(w) * 3 * h);
  // Each read moves output_scanline on by one, which both ends the loop and places the next row,
  // top row first.
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &rgb[size_t(d.output_scanline) * w * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  // Rows 2 and 13 lie well away from the colour change in the middle, and the loose bounds of 200
  // and 60 allow for JPEG's losses.
  const struct {
    int y;
    bool red;
  } cases[] = {{2, true}, {h - 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y);
    const unsigned char* p = &rgb[(size_t(c.y) * w + w / 2) * 3];
    EXPECT_GT(c.red ? p[0] : p[2], 200);
    EXPECT_LT(c.red ? p[2] : p[0], 60);
  }

  // A width of zero must be reported as a failure.
  EXPECT_FALSE(orv::controlpage::EncodeFrameJpeg(frame.data(), 0, h, stride, 90, &jpeg, &why));
}

}  // namespace
