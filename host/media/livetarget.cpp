// The live job's side of live control.
#include "livetarget.h"

#include "atomicfile.h"
#include "hostutil.h"
#include "livejob.h"

using orv::host::Widen;

// Joins the clock's macro, the text and the caption in that order, one space before each part that
// follows another; an empty part adds no space. With kClockTime and only a caption, the line is
// "_TIME_ " and then the caption. The macro goes in as it is, while the text and the caption pass
// through WatermarkText first. A mode other than the three adds no macro.
std::string LiveLineText(int clock, const std::string& text, const std::string& caption) {
  std::string line = clock == kClockTime   ? "_TIME_"
                     : clock == kClockDate ? "_DATE_"
                     : clock == kClockBoth ? "_DATE_ _TIME_"
                                           : "";
  for (const std::string* part : {&text, &caption}) {
    if (part->empty()) continue;
    if (!line.empty()) line += ' ';
    line += orv::host::WatermarkText(*part, "live");
  }
  return line;
}

// ---- CLiveLine ----

void CLiveLine::Attach(IWatermark* watermark) {
  // Only the pointer changes here. What was set before a watermark was attached is kept, and is
  // shown at the next Caption, Text or Clock call.
  std::lock_guard<std::mutex> hold(m_lock);
  m_watermark = watermark;
}

void CLiveLine::Caption(const std::string& caption) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_caption = caption;
  Show();
}

void CLiveLine::Text(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_text = text;
  Show();
}

void CLiveLine::Clock(int mode) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_clock = mode;
  Show();
}

// The caller holds m_lock, which is not recursive, so Show must not take it.
void CLiveLine::Show() {
  if (!m_watermark) return;
  const std::string line = LiveLineText(m_clock, m_text, m_caption);
  // An empty line is hidden rather than set, so the filter's own text stays as it was until there
  // is something to show again.
  if (!line.empty()) m_watermark->SetText(Widen(line).c_str());
  m_watermark->ShowText(line.empty() ? FALSE : TRUE);
}

// ---- CLiveRunControl ----

void CLiveRunControl::Attach(const LiveRunParts& parts) {
  std::function<void()> endNow;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_parts = parts;
    m_attached = true;
    m_ended = false;
    // A stop asked for before the run was attached is still in m_stop, so this run is ended at
    // once. The copy lets the call be made without m_lock, even if Detach clears m_parts
    // meanwhile.
    if (m_stop) endNow = m_parts.endStream;
  }
  if (endNow) endNow();
}

void CLiveRunControl::Detach() {
  // Taking the lock waits for a command in progress; after Detach returns, no command reaches the
  // run's objects through m_parts.
  std::lock_guard<std::mutex> hold(m_lock);
  m_attached = false;
  m_ended = true;
  m_parts = LiveRunParts();
}

// Works without a run too: the flag alone is set then, and Attach acts on it.
void CLiveRunControl::RequestStop() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_stop = true;
  if (m_attached && m_parts.endStream) m_parts.endStream();
}

bool CLiveRunControl::StopRequested() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_stop;
}

// Called with m_lock held. The empty string means go ahead, and the commands return it for success
// as well, so a caller has one test for both.
std::string CLiveRunControl::NotRunning() const {
  if (m_attached) return "";
  return m_ended ? "the run has ended" : "the run has not started yet";
}

std::string CLiveRunControl::Caption(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  return why.empty() ? m_parts.captions->Add(text) : why;
}

std::string CLiveRunControl::Text(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  if (why.empty()) m_parts.line->Text(text);
  return why;
}

std::string CLiveRunControl::Clock(int mode) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  if (why.empty()) m_parts.line->Clock(mode);
  return why;
}

std::string CLiveRunControl::TextColour(COLORREF colour) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  // A COLORREF holds its colour in the low 24 bits, so the mask drops the top byte: 0xFF0000FF
  // becomes 0x0000FF, red.
  if (why.empty() && FAILED(m_parts.watermark->SetTextColor(colour & 0xFFFFFF)))
    why = "the watermark filter refused SetTextColor";
  return why;
}

std::string CLiveRunControl::TextOpacity(int percent) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  if (why.empty() && FAILED(m_parts.watermark->SetTextOpacity(percent)))
    why = "the watermark filter refused SetTextOpacity";
  return why;
}

std::string CLiveRunControl::Logo(bool on) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  if (!why.empty()) return why;
  // Hidden by its blend: the filter's pass-through mode would drop the text too.
  IWatermark* w = m_parts.watermark;
  // The blend is read once, before the first change. Read again while the logo is hidden, it would
  // give 100 as the transparency to restore. With 30 read at first, off sets 100 and on sets 30
  // again.
  if (!m_haveBlend && FAILED(w->GetImageBlend(&m_transparency, &m_blendKey, &m_blendTolerance)))
    return "the watermark filter refused GetImageBlend";
  m_haveBlend = true;
  if (FAILED(w->SetImageBlend(on ? m_transparency : 100, m_blendKey, m_blendTolerance)))
    return "the watermark filter refused SetImageBlend";
  return "";
}

// The mixer's settings with the camera where it is now and the main input.
std::string CLiveRunControl::Place() {
  // Called with m_lock held; callers change m_parts or m_main first and put the old value back
  // when this fails.
  const LiveRunParts& p = m_parts;
  if (FAILED(p.blendra->SetSettings(0, 0, p.desktopWidth, p.desktopHeight, p.cameraX, p.cameraY, p.cameraWidth,
                                    p.cameraHeight, m_main)))
    return "the mixer refused SetSettings";
  return "";
}

std::string CLiveRunControl::Camera(const orv::host::Position& position) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  if (!why.empty()) return why;
  // Kept for a refusal: otherwise the next Main call would send the refused position again.
  const int x = m_parts.cameraX, y = m_parts.cameraY;
  position.Place(m_parts.width, m_parts.height, m_parts.cameraWidth, m_parts.cameraHeight, &m_parts.cameraX,
                 &m_parts.cameraY);
  why = Place();
  if (!why.empty()) {
    m_parts.cameraX = x;
    m_parts.cameraY = y;
  }
  return why;
}

// With keep, the colour and tolerance passed in are ignored and the last accepted ones are used,
// so the key can be switched off and on without naming them again.
std::string CLiveRunControl::Key(bool on, bool keep, COLORREF colour, int tolerance) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  if (!why.empty()) return why;
  if (!keep) {
    colour = colour & 0xFFFFFF;
  } else {
    colour = m_key;
    tolerance = m_tolerance;
  }
  // The mixer is given blue, green, red: 0xFF8000 goes in as 255, 128, 0.
  if (FAILED(m_parts.blendra->SetChromaKey(2, on ? TRUE : FALSE, GetBValue(colour), GetGValue(colour),
                                           GetRValue(colour), tolerance, 0)))
    return "the mixer refused SetChromaKey";
  // Stored only once the mixer has accepted them, so a later keep never brings back a refused key.
  m_key = colour;
  m_tolerance = tolerance;
  return "";
}

std::string CLiveRunControl::Main(int input) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  if (!why.empty()) return why;
  const int was = m_main;
  // Set before the call because Place reads m_main.
  m_main = input;
  why = Place();
  if (!why.empty()) m_main = was;
  return why;
}

std::string CLiveRunControl::Snapshot(const std::string& path) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  if (!why.empty()) return why;
  // Named as --thumbnail names it: PATH.jpg, or PATH when it ends in .jpg.
  const std::string stem = orv::host::SnapshotStem(path);
  std::string resolved;
  // Checked before the filter is touched, so a bad path leaves its snapshot settings alone.
  if (!CheckTarget(stem + ".jpg", &resolved, &why)) return "cannot write " + stem + ".jpg: " + why;
  int tw = 0, th = 0;
  CLiveJob::ThumbnailSize(m_parts.width, m_parts.height, &tw, &th);
  IWatermark* w = m_parts.watermark;
  orv::host::CFirstFailure calls;
  calls.Record("SetSnapshotDelay", w->SetSnapshotDelay(0));
  calls.Record("SetSnapshotWidth", w->SetSnapshotWidth(tw));
  calls.Record("SetSnapshotHeight", w->SetSnapshotHeight(th));
  calls.Record("SetSnapshotFile", w->SetSnapshotFile(Widen(stem).c_str()));
  // Enabled last, once the delay, size and name are set. An empty result means that the filter
  // accepted the calls, not that the picture has been written.
  calls.Record("EnableSnapshot", w->EnableSnapshot(TRUE));
  return calls.Failed() ? calls.Refusal("the watermark filter") : "";
}

std::string CLiveRunControl::Status(LiveStatus* status) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  // Runs with m_lock held, so the callback must not call back into this object.
  if (why.empty()) m_parts.status(status);
  return why;
}

// Unlike RequestStop, this is refused without a run and then leaves m_stop unset.
std::string CLiveRunControl::Quit() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  if (!why.empty()) return why;
  m_stop = true;
  m_parts.endStream();
  return "";
}

std::string CLiveRunControl::RecentFrame(std::vector<unsigned char>* pixels, int* width, int* height,
                                         int* stride) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string why = NotRunning();
  if (!why.empty()) return why;
  int length = 0;
  *width = *height = 0;
  // The null buffer asks for the length alone; the second call copies the pixels.
  if (FAILED(m_parts.watermark->GetRecentFrame(nullptr, &length, nullptr, nullptr)))
    return "the watermark filter refused GetRecentFrame";
  // The copy keeps the stream's size, fixed while the graph runs.
  const size_t expected = size_t(m_parts.width) * 3 * size_t(m_parts.height);
  if (length <= 0) return "no frame yet";
  // Three bytes a pixel with no row padding: 640 by 480 must give 921600 bytes.
  if (size_t(length) != expected) return "the recent frame is not of the output's size";
  pixels->resize(size_t(length));
  BYTE* buffer = pixels->data();
  if (FAILED(m_parts.watermark->GetRecentFrame(&buffer, &length, width, height)))
    return "the watermark filter refused GetRecentFrame";
  // The size reported with the copy must fit the buffer, and a zero height would divide by zero in
  // the stride below. For 921600 bytes and 480 rows the stride is 1920.
  if (*width <= 0 || *height <= 0 || size_t(*height) * size_t(*width) * 3 > pixels->size())
    return "the recent frame has no size";
  *stride = int(pixels->size() / size_t(*height));
  return "";
}
