// The live job's control page; see livepage.h.
#include "livepage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pictures.h"
#include "previewjpeg.h"

namespace {

// How long a snapshot may take to be written: the next frame's, at any
// frame rate the job takes.
const auto kSnapshotPatience = std::chrono::seconds(5);

// A whole JPEG file at path (its end marker written); false while it is not.
bool ReadJpeg(const std::string& path, std::vector<unsigned char>* jpeg) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  jpeg->clear();
  unsigned char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) jpeg->insert(jpeg->end(), buffer, buffer + n);
  close(fd);
  const size_t n = jpeg->size();
  return n > 4 && (*jpeg)[0] == 0xFF && (*jpeg)[1] == 0xD8 && (*jpeg)[n - 2] == 0xFF && (*jpeg)[n - 1] == 0xD9;
}

}  // namespace

CLivePage::~CLivePage() { Stop(); }

bool CLivePage::Start(const std::string& address, int port, CLiveControl* commands, CLiveRunControl* run,
                      std::map<std::string, std::string> settings, const std::string& hlsPlaylist,
                      std::string* why) {
  m_commands = commands;
  m_run = run;
  if (!orv::host::MakePrivateFolder("orvane-live", &m_folder, why)) return false;
  orv::controlpage::Backend b;
  b.command = [commands](const std::string& line) { return commands->Execute(line); };
  b.status = [run](orv::controlpage::Status* s) {
    LiveStatus st;
    if (!run->Status(&st).empty()) return false;
    s->running = st.running;
    s->in = st.in;
    s->mixed = st.mixed;
    s->stamped = st.stamped;
    s->dropped = st.dropped;
    s->seconds = st.seconds;
    s->video = st.video;
    s->captionsSent = st.captionsSent;
    s->captionsReceived = st.captionsReceived;
    for (const LiveOutputFigures& o : st.outputs) s->outputs.push_back({o.name, o.kbps, o.reconnects});
    return true;
  };
  b.preview = [this](std::vector<unsigned char>* jpeg) { return Preview(jpeg); };
  b.snapshot = [this](std::vector<unsigned char>* jpeg, std::string* failure) { return Snapshot(jpeg, failure); };
  b.hlsPlaylist = hlsPlaylist;
  b.settings = std::move(settings);
  if (m_page.Start(address, port, std::move(b), why)) return true;
  Stop();
  return false;
}

void CLivePage::Stop() {
  m_page.Stop();
  if (m_folder.empty()) return;
  unlink((m_folder + "/snapshot.jpg").c_str());
  rmdir(m_folder.c_str());
  m_folder.clear();
}

bool CLivePage::Preview(std::vector<unsigned char>* jpeg) {
  std::vector<unsigned char> pixels;
  int width = 0, height = 0, stride = 0;
  std::string why;
  if (!m_run->RecentFrame(&pixels, &width, &height, &stride).empty()) return false;
  return orv::controlpage::EncodeFrameJpeg(pixels.data(), width, height, stride, 80, jpeg, &why);
}

// The job's own snapshot command into the private folder, then its file.
bool CLivePage::Snapshot(std::vector<unsigned char>* jpeg, std::string* why) {
  std::lock_guard<std::mutex> one(m_snapshotLock);
  const std::string path = m_folder + "/snapshot.jpg";
  unlink(path.c_str());
  const std::string answer = m_commands->Execute("snapshot " + path);
  if (answer != "ok") {
    *why = answer.compare(0, 7, "error: ") == 0 ? answer.substr(7) : answer;
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + kSnapshotPatience;
  while (!ReadJpeg(path, jpeg)) {
    if (std::chrono::steady_clock::now() > until) {
      *why = "no snapshot came within " + std::to_string(kSnapshotPatience.count()) + " s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  unlink(path.c_str());
  return true;
}
