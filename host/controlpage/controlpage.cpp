// The control page's server on cpp-httplib; see controlpage.h.
#include "controlpage.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <httplib.h>

#include "pageassets.h"

namespace orv::controlpage {
namespace {

// The cookie and the header carry the same token: a browser sends the cookie by itself, while a
// script has to add the header.
const char kCookie[] = "orv_token";
const char kHeader[] = "X-Orvane-Token";
const char kTokenMark[] = "{{TOKEN}}";
// Older captions leave the list beyond this number, but m_captionCount goes on counting them.
const size_t kCaptionsKept = 20;

// The words the page sends, and those whose argument is a text of the picture.
const char* const kPageWords[] = {"caption", "text", "text-colour", "text-opacity", "clock",
                                  "logo",    "camera", "key",       "main"};

// UTF-16 units of UTF-8 text without control characters; -1 when the text
// is not such.
long TextUnits(const std::string& s) {
  long units = 0;
  for (size_t i = 0; i < s.size();) {
    // The lead byte gives the length of the sequence and the first bits of the code point. A stray
    // continuation byte such as 0x80 fits none of the patterns and is refused.
    const unsigned char c = s[i];
    size_t n;
    unsigned cp;
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return -1;
      n = 1, cp = c;
    } else if ((c & 0xe0) == 0xc0) {
      n = 2, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 3, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 4, cp = c & 0x07;
    } else {
      return -1;
    }
    if (i + n > s.size()) return -1;
    for (size_t k = 1; k < n; k++) {
      const unsigned char d = s[i + k];
      if ((d & 0xc0) != 0x80) return -1;
      cp = cp << 6 | (d & 0x3f);
    }
    // kLeast is indexed by the sequence length and refuses overlong forms: C0 80 decodes to 0,
    // below the 0x80 that two bytes must reach. The other tests refuse surrogate halves and values
    // past the end of Unicode.
    static const unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return -1;
    if (cp >= 0x80 && cp < 0xa0) return -1;  // C1 controls
    // Code points from 0x10000 take a surrogate pair in UTF-16, so U+1F600 counts 2 and U+00E9
    // counts 1.
    units += cp >= 0x10000 ? 2 : 1;
    i += n;
  }
  return units;
}

// Bytes from 0x80 up pass through unchanged, so the input has to be UTF-8 for the result to be
// valid JSON. Looping over unsigned char keeps those bytes from turning negative and being escaped
// as control characters.
void JsonString(std::string* out, const std::string& s) {
  *out += '"';
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += char(c);
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      *out += esc;
    } else {
      *out += char(c);
    }
  }
  *out += '"';
}

std::string Number(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// The value of the cookie `name` in a Cookie header.
std::string CookieValue(const std::string& header, const std::string& name) {
  size_t at = 0;
  // Goes through the pairs between semicolons: in "a=1; orv_token=ab" the second pass finds ab.
  // The name must match in full up to the equals sign, and the first match wins. A blank pair is
  // passed over, because from then lies at or beyond end.
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    size_t from = header.find_first_not_of(' ', at);
    if (from < end) {
      const std::string pair = header.substr(from, end - from);
      const size_t eq = pair.find('=');
      if (eq != std::string::npos && pair.compare(0, eq, name) == 0) return pair.substr(eq + 1);
    }
    at = end + 1;
  }
  return "";
}

bool IsWildcard(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

// Only a bracketed host is tried as IPv6, the way a Host header writes it; anything else has to be
// a dotted IPv4 address.
bool IsIpLiteral(const std::string& host) {
  unsigned char buf[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buf) == 1;
  return inet_pton(AF_INET, host.c_str(), buf) == 1;
}

void Plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Doubles as the list of what the playlist's folder may give out, since ServeHls answers 404 when
// this returns null. A name that is nothing but a suffix does not count.
const char* HlsType(const std::string& name) {
  static const char* const kTypes[][2] = {
      {".m3u8", "application/vnd.apple.mpegurl"}, {".ts", "video/mp2t"}, {".m4s", "video/iso.segment"},
      {".mp4", "video/mp4"}, {".vtt", "text/vtt"}, {".aac", "audio/aac"}};
  for (const auto& t : kTypes) {
    const size_t n = strlen(t[0]);
    if (name.size() > n && name.compare(name.size() - n, n, t[0]) == 0) return t[1];
  }
  return nullptr;
}

}  // namespace

bool PageCommand(const std::string& word) {
  for (const char* w : kPageWords)
    if (word == w) return true;
  return false;
}

// Returns the reason for refusing the line, or an empty string when it may go to the backend. Only
// the first space divides word from argument, so further spaces stay in the argument.
std::string CheckLine(const std::string& line) {
  if (line.size() > kMaxLine) return "the line is longer than " + std::to_string(kMaxLine) + " bytes";
  if (TextUnits(line) < 0) return "the line must be one line of UTF-8 text without control characters";
  const size_t space = line.find(' ');
  const std::string word = line.substr(0, space);
  if (!PageCommand(word)) return "'" + word + "' is not a command of the page";
  const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  if (word == "caption" || word == "text") {
    if (word == "caption" && arg.find_first_not_of(' ') == std::string::npos) return "the caption is empty";
    // The cast relies on TextUnits not returning -1 here: the whole line has passed it already,
    // and the cut at an ASCII space cannot split a character.
    if (size_t(TextUnits(arg)) > kMaxText)
      return "the " + word + " is longer than " + std::to_string(kMaxText) + " characters";
  }
  return "";
}

bool ParseListen(const std::string& text, std::string* address, int* port, std::string* why) {
  std::string addr = "127.0.0.1", digits = text;
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    addr = text.substr(0, colon);
    digits = text.substr(colon + 1);
    // The address is kept without brackets, as inet_pton needs it; Url and HostAllowed put them
    // back.
    if (addr.size() > 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
    if (addr == "localhost") addr = "127.0.0.1";
    unsigned char buf[16];
    if (inet_pton(AF_INET, addr.c_str(), buf) != 1 && inet_pton(AF_INET6, addr.c_str(), buf) != 1) {
      *why = "the address must be an IPv4 address, [IPv6] or localhost";
      return false;
    }
  }
  // The length is tested before std::stoi runs, because stoi throws on a number too large for int;
  // five digits reach 99999 at most.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(digits) > 65535) {
    *why = "needs [ADDR:]PORT, PORT 0 to 65535";
    return false;
  }
  *address = addr;
  *port = std::stoi(digits);
  return true;
}

// Goes through all bytes wherever the first difference lies, so the time taken does not tell how
// much of a guess was right. volatile keeps the loop from being cut short.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

CControlPage::CControlPage() = default;

// The server's thread uses this object, so it has to be joined before the members are destroyed.
CControlPage::~CControlPage() { Stop(); }

// The result contains the token, so it admits whoever holds it. It is complete only after Start
// has succeeded, when m_port is the port really bound.
std::string CControlPage::Url() const {
  const std::string host = m_address.find(':') != std::string::npos ? "[" + m_address + "]" : m_address;
  return "http://" + host + ":" + std::to_string(m_port) + "/?token=" + m_token;
}

bool CControlPage::HostAllowed(const std::string& host) const {
  const std::string suffix = ":" + std::to_string(m_port);
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string name = host.substr(0, host.size() - suffix.size());
  if (name == "localhost") return true;
  // Bound to every address, the page may be opened by any of them, but never
  // by a name that some DNS server could point at us.
  if (IsWildcard(m_address)) return IsIpLiteral(name);
  const std::string bound = m_address.find(':') != std::string::npos ? "[" + m_address + "]" : m_address;
  return name == bound;
}

// A token header decides alone when present: a wrong one is not made good by a valid cookie. Paths
// under /api/ are checked with headerOnly set, because a browser attaches cookies by itself, while
// a page of another origin cannot add a custom header without this server's consent.
bool CControlPage::Authorised(const httplib::Request& req, bool headerOnly) const {
  if (req.has_header(kHeader)) return SameSecret(req.get_header_value(kHeader), m_token);
  if (headerOnly) return false;
  if (req.has_header("Cookie") && SameSecret(CookieValue(req.get_header_value("Cookie"), kCookie), m_token))
    return true;
  return false;
}

bool CControlPage::Start(const std::string& address, int port, Backend backend, std::string* why) {
  unsigned char random[32];
  // The 32 random bytes become a token of 64 hex digits. Each Start draws a new one, so cookies
  // from an earlier run no longer match.
  if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
    *why = std::string("no random source for the token: ") + strerror(errno);
    return false;
  }
  m_token.clear();
  for (unsigned char b : random) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", b);
    m_token += hex;
  }
  m_backend = std::move(backend);
  // These are the starting values that the status reports; Command then updates them with each
  // setting the backend accepts.
  m_settings = m_backend.settings;
  m_start = std::chrono::steady_clock::now();
  m_address = address;

  m_server = std::make_unique<httplib::Server>();
  httplib::Server& s = *m_server;
  // With four workers, handlers can run at the same time, which is why Command and StatusJson take
  // locks.
  s.new_task_queue = [] { return new httplib::ThreadPool(4); };
  // The library's default shares the port (SO_REUSEPORT), so that another
  // process could take the page's connections: the address alone is reused.
  s.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.set_payload_max_length(kMaxBody);
  // A silent connection would otherwise hold one of the four workers for longer.
  s.set_read_timeout(5, 0);
  s.set_keep_alive_max_count(100);
  s.set_default_headers({{"Cache-Control", "no-store"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"X-Frame-Options", "DENY"},
                         {"Referrer-Policy", "no-referrer"}});
  // Runs before routing, so the handlers below need no checks of their own. Handled ends the
  // request with the response as it stands; Unhandled passes it on to the routes. The token in the
  // URL has to be looked at before Authorised, because a first visit has no cookie yet.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!HostAllowed(req.get_header_value("Host"))) {
      Plain(res, 403, "forbidden: the Host header must name this server's address or localhost");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The page's own URL carries the token once, to set the cookie.
    if (req.path == "/" && req.has_param("token") && req.method == "GET") {
      if (!SameSecret(req.get_param_value("token"), m_token)) {
        Plain(res, 403, "forbidden: not this run's token");
        return httplib::Server::HandlerResponse::Handled;
      }
      // HttpOnly hides the cookie from scripts, so the page gets the token for its API calls
      // through the mark in index.html. SameSite=Strict keeps the cookie off requests that other
      // sites start.
      res.set_header("Set-Cookie", std::string(kCookie) + "=" + m_token + "; Path=/; HttpOnly; SameSite=Strict");
      // The redirect leads to the same page without the query, which takes the token out of the
      // address bar.
      res.set_redirect("/", 303);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!Authorised(req, req.path.compare(0, 5, "/api/") == 0)) {
      Plain(res, 403, "forbidden: open the URL with the token that orvane live printed");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.Get("/", [this](const httplib::Request&, httplib::Response& res) { ServeAsset("index.html", res); });
  s.Get(R"(/(page\.css|page\.js|hls\.min\.js))",
        [this](const httplib::Request& req, httplib::Response& res) { ServeAsset(req.matches[1], res); });
  // The pattern admits no slash and no leading dot, so neither ".." nor a subfolder can reach
  // ServeHls.
  s.Get(R"(/hls/([A-Za-z0-9_][A-Za-z0-9_.-]*))",
        [this](const httplib::Request& req, httplib::Response& res) { ServeHls(req.matches[1], res); });
  s.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  s.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(StatusJson(), "application/json");
  });
  s.Get("/api/preview.jpg", [this](const httplib::Request&, httplib::Response& res) {
    std::vector<unsigned char> jpeg;
    if (!m_backend.preview || !m_backend.preview(&jpeg) || jpeg.empty())
      return Plain(res, 503, "no preview yet");
    res.set_content(reinterpret_cast<const char*>(jpeg.data()), jpeg.size(), "image/jpeg");
  });
  s.Post("/api/command", [this](const httplib::Request& req, httplib::Response& res) { Command(req.body, res); });
  s.Post("/api/snapshot", [this](const httplib::Request&, httplib::Response& res) {
    std::vector<unsigned char> jpeg;
    std::string failure = "the job takes no snapshots";
    // The preset text is the answer when there is no snapshot callback; otherwise the callback may
    // replace it with its own reason.
    if (!m_backend.snapshot || !m_backend.snapshot(&jpeg, &failure) || jpeg.empty())
      return Plain(res, 500, "error: " + failure);
    char name[64];
    const time_t now = time(nullptr);
    struct tm tm;
    // localtime_r fills a local struct, whereas localtime would share one buffer between the
    // worker threads.
    strftime(name, sizeof name, "snapshot-%Y%m%d-%H%M%S.jpg", localtime_r(&now, &tm));
    res.set_header("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
    res.set_content(reinterpret_cast<const char*>(jpeg.data()), jpeg.size(), "image/jpeg");
  });

  // Port 0 lets the system choose a free port, whose number lands in m_port. Binding on the
  // caller's thread lets Start report a port in use through why, before any thread exists.
  const bool bound = port == 0 ? (m_port = s.bind_to_any_port(address)) > 0 : s.bind_to_port(address, port);
  if (!bound) {
    *why = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
           (errno ? strerror(errno) : "the address cannot be had");
    m_server.reset();
    return false;
  }
  // This must be set before the thread starts, since HostAllowed compares the port of each request
  // with it.
  if (port != 0) m_port = port;
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // stop() only ends a server that has begun to accept: wait for that.
  for (int i = 0; i < 5000 && !m_server->is_running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above gives the server 5000 waits of 1 ms, so about five seconds, before this gives
  // up.
  if (!m_server->is_running()) {
    *why = "the server on " + address + ":" + std::to_string(m_port) + " did not start";
    Stop();
    return false;
  }
  return true;
}

// May be called again, or after a failed Start, since it returns at once without a server. The
// order matters: stop makes listen_after_bind return, join waits for the thread to end, and only
// then can the server that the thread uses be destroyed.
void CControlPage::Stop() {
  if (!m_server) return;
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
  m_server.reset();
}

void CControlPage::ServeAsset(const std::string& name, httplib::Response& res) const {
  const PageAsset* asset = FindPageAsset(name);
  if (!asset) return Plain(res, 404, "not found");
  if (name != "index.html") {
    res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->type);
    return;
  }
  std::string html(reinterpret_cast<const char*>(asset->data), asset->size);
  // Each round searches from the beginning again; this ends because the token is made of hex
  // digits and cannot contain the mark.
  for (size_t at; (at = html.find(kTokenMark)) != std::string::npos;) html.replace(at, strlen(kTokenMark), m_token);
  // Scripts and styles are accepted only from this server's own files, so inline ones added to
  // index.html would be blocked by the browser.
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' blob:; media-src 'self' blob:; worker-src 'self' blob:; "
                 "frame-ancestors 'none'; form-action 'none'; base-uri 'none'");
  res.set_content(html, asset->type);
}

void CControlPage::ServeHls(const std::string& name, httplib::Response& res) const {
  const char* type = HlsType(name);
  if (m_backend.hlsPlaylist.empty() || !type) return Plain(res, 404, "not found");
  const size_t slash = m_backend.hlsPlaylist.rfind('/');
  // For "out/live.m3u8" the folder is "out"; a playlist without a slash lies in the current
  // folder.
  const std::string folder = slash == std::string::npos ? "." : m_backend.hlsPlaylist.substr(0, slash);
  // O_NOFOLLOW refuses a symbolic link in the last part of the path, and O_NONBLOCK keeps the open
  // from hanging on a FIFO until the file type can be checked.
  const int fd = open((folder + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Plain(res, 404, "not found");
  struct stat st;
  std::string data;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    data.resize(size_t(st.st_size));
    size_t got = 0;
    for (ssize_t n; got < data.size() && (n = read(fd, &data[got], data.size() - got)) > 0;) got += size_t(n);
    // The file may have become shorter since fstat, or a read may have failed; the part that was
    // not filled is cut off. What is appended after fstat is not sent.
    data.resize(got);
  }
  close(fd);
  if (!S_ISREG(st.st_mode)) return Plain(res, 404, "not found");
  res.set_content(data, type);
}

void CControlPage::Command(const std::string& body, httplib::Response& res) {
  std::string line = body;
  // Takes off one line ending, LF or CR LF. Any other line break in the body is a control
  // character, which CheckLine refuses.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string answer = CheckLine(line);
  if (!answer.empty()) return Plain(res, 400, "error: " + answer);
  // Held to the end, so commands reach the backend one at a time and are recorded in the order
  // they ran. m_lock is taken only for the record, so a status request does not wait for a slow
  // command.
  std::lock_guard<std::mutex> one(m_commandLock);
  answer = m_backend.command ? m_backend.command(line) : "error: the job takes no commands";
  const bool ok = answer.compare(0, 2, "ok") == 0;
  const size_t space = line.find(' ');
  const std::string word = line.substr(0, space), arg = space == std::string::npos ? "" : line.substr(space + 1);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // A caption is recorded with its answer even when it was refused. Other words change the
    // stored settings only after an "ok", so the status keeps showing the last value accepted.
    if (word == "caption") {
      const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
      m_captions.push_front({at, arg, answer});
      if (m_captions.size() > kCaptionsKept) m_captions.pop_back();
      m_captionCount++;
    } else if (ok) {
      m_settings[word] = arg;
    }
  }
  Plain(res, ok ? 200 : 422, answer);
}

// Builds the JSON by hand. "have" is false when there is no status callback or it declines, and
// the figures are written either way, so a reader should look at "have" first.
std::string CControlPage::StatusJson() {
  Status st;
  const bool have = m_backend.status && m_backend.status(&st);
  std::string j = "{\"have\":";
  j += have ? "true" : "false";
  j += ",\"running\":";
  j += st.running ? "true" : "false";
  j += ",\"in\":" + std::to_string(st.in) + ",\"mixed\":" + std::to_string(st.mixed) +
       ",\"stamped\":" + std::to_string(st.stamped) + ",\"dropped\":" + std::to_string(st.dropped) +
       ",\"seconds\":" + Number(st.seconds) + ",\"video\":" + Number(st.video) +
       ",\"captionsSent\":" + std::to_string(st.captionsSent) +
       ",\"captionsReceived\":" + std::to_string(st.captionsReceived) + ",\"outputs\":[";
  for (size_t i = 0; i < st.outputs.size(); i++) {
    const OutputFigures& o = st.outputs[i];
    j += i ? ",{\"name\":" : "{\"name\":";
    JsonString(&j, o.name);
    j += ",\"kbps\":" + Number(o.kbps) + ",\"reconnects\":" + std::to_string(o.reconnects) + "}";
  }
  j += "],\"player\":";
  j += FindPageAsset("hls.min.js") ? "true" : "false";
  j += ",\"hls\":";
  if (m_backend.hlsPlaylist.empty()) {
    j += "null";
  } else {
    // Only the file name is kept: "out/live.m3u8" becomes "/hls/live.m3u8", the path that ServeHls
    // answers.
    const size_t slash = m_backend.hlsPlaylist.rfind('/');
    JsonString(&j, "/hls/" + m_backend.hlsPlaylist.substr(slash == std::string::npos ? 0 : slash + 1));
  }
  // Taken after the backend's status call, so the lock is not held while the callback runs. From
  // here on it keeps Command from changing the captions and settings as they are written out.
  std::lock_guard<std::mutex> hold(m_lock);
  j += ",\"pageCaptions\":" + std::to_string(m_captionCount) + ",\"settings\":{";
  bool first = true;
  for (const auto& [word, arg] : m_settings) {
    if (!first) j += ',';
    first = false;
    JsonString(&j, word);
    j += ':';
    JsonString(&j, arg);
  }
  j += "},\"captions\":[";
  for (size_t i = 0; i < m_captions.size(); i++) {
    const CaptionSent& c = m_captions[i];
    j += i ? ",{\"at\":" : "{\"at\":";
    j += Number(c.at) + ",\"text\":";
    JsonString(&j, c.text);
    j += ",\"answer\":";
    JsonString(&j, c.answer);
    j += "}";
  }
  j += "]}";
  return j;
}

}  // namespace orv::controlpage
