/*
 * Loads a captions file and turns its text into one list of timed captions. ParseCaptions hands
 * the text to a CParser, which splits it into lines and lets the first line that is not blank
 * choose between the entry reader and the "TIME TEXT" reader. Entries pass through an intermediate
 * list, because their end times become captions of their own only once the order is known. Errors
 * travel through the caller's line and why pointers, and each reader stops at the first one.
 */
#include "captionfile.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "hostutil.h"

namespace orv::host {

const char kCaptionEnd[] = " ";

const char kCaptionsFileHelp[] =
    "SubRip (.srt) or WebVTT (.vtt) subtitles, each entry shown from its start to its end, or lines 'TIME "
    "TEXT': TIME whole milliseconds (1500) or [[HH:]MM:]SS[.mmm] (00:01.5), TEXT shown until the next line; "
    "empty lines and lines starting with '#' are skipped. Told apart by what the file holds";

namespace {

const long long kMostMs = 86400000;  // 24 hours

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  // Without this, substr would throw on a blank string, as first would be npos.
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool IsNumber(const std::string& s) {
  const std::string t = Trim(s);
  return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
}

bool StartsWithWord(const std::string& line, const char* word) {
  const size_t n = strlen(word);
  // The word must end there: "NOTE" matches "NOTE x" but not "NOTES". A line shorter than the word
  // already fails the compare, so line[n] is in range.
  return line.compare(0, n, word) == 0 && (line.size() == n || line[n] == ' ' || line[n] == '\t');
}

// A time of a SubRip or WebVTT entry, HH:MM:SS,mmm or [HH:]MM:SS.mmm, in ms.
bool EntryTime(std::string text, long long* ms) {
  std::replace(text.begin(), text.end(), ',', '.');
  // REFERENCE_TIME counts units of 100 ns, 10000 to a millisecond. Adding 5000 first rounds to the
  // nearest: 15005000 gives 1501, 15004999 gives 1500.
  REFERENCE_TIME t = 0;
  // The colon is required, so a bare number around an arrow does not pass for a time.
  if (text.find(':') == std::string::npos || !ParseTime(text.c_str(), &t)) return false;
  *ms = (t + 5000) / 10000;
  return true;
}

// "START --> END[ settings]".
bool TimingLine(const std::string& line, long long* start, long long* end) {
  const size_t arrow = line.find("-->");
  if (arrow == std::string::npos) return false;
  // What follows the end time after a blank, such as WebVTT's "align:start", is cut off below;
  // without settings find_first_of gives npos and the whole rest is kept.
  const std::string rest = Trim(line.substr(arrow + 3));
  return EntryTime(Trim(line.substr(0, arrow)), start) &&
         EntryTime(rest.substr(0, rest.find_first_of(" \t")), end);
}

// Expects a valid code point; CharacterReference rules out surrogates and values above 0x10FFFF.
// For example 0xE9 becomes the two bytes C3 A9.
void AppendUtf8(unsigned long c, std::string* out) {
  if (c < 0x80) {
    *out += char(c);
  } else if (c < 0x800) {
    *out += char(0xC0 | (c >> 6));
    *out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += char(0xE0 | (c >> 12));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  } else {
    *out += char(0xF0 | (c >> 18));
    *out += char(0x80 | ((c >> 12) & 0x3F));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  }
}

// The character a WebVTT character reference at `at` ('&') stands for,
// appended to *out; the length of the reference, or 0 when it is none.
size_t CharacterReference(const std::string& text, size_t at, std::string* out) {
  const size_t semicolon = text.find(';', at);
  // The limit leaves room for the longest useful numbers, "&#x10FFFF;" and "&#1114111;", and keeps
  // a plain '&' from pairing with a semicolon far along the line.
  if (semicolon == std::string::npos || semicolon - at > 10) return 0;
  const std::string name = text.substr(at + 1, semicolon - at - 1);
  static const struct {
    const char* name;
    unsigned long code;
  } kNamed[] = {{"amp", '&'},   {"lt", '<'},    {"gt", '>'},     {"quot", '"'},
                {"apos", '\''}, {"nbsp", 0xA0}, {"lrm", 0x200E}, {"rlm", 0x200F}};
  for (const auto& n : kNamed) {
    if (name == n.name) {
      AppendUtf8(n.code, out);
      return semicolon - at + 1;
    }
  }
  if (name.size() < 2 || name[0] != '#') return 0;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string digits = name.substr(hex ? 2 : 1);
  // Checked before strtoul, which would also accept a sign or leading blanks. The length limit
  // leaves at most 8 digits, so the conversion cannot overflow.
  if (digits.empty() ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return 0;
  const unsigned long code = strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  AppendUtf8(code, out);
  // Counts both the '&' and the ';', so that Shown resumes just after the reference.
  return semicolon - at + 1;
}

// An entry's line as it is shown: without markup, references resolved in WebVTT.
std::string Shown(const std::string& line, bool webvtt) {
  std::string out;
  // One pass from left to right. Resolved characters go straight to out and are not looked at
  // again, so "&lt;i&gt;" is shown as "<i>" and not dropped as a tag.
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    const char next = i + 1 < line.size() ? line[i + 1] : 0;
    // <i>, </i>, <font color=...>, <v Name>, <c.loud>, <00:01.000>
    if (c == '<' && (isalnum(static_cast<unsigned char>(next)) || next == '/' || next == '.')) {
      const size_t close = line.find('>', i);
      // A '<' that is never closed is ordinary text and is kept, as is one before a blank, as in
      // "a < b".
      if (close != std::string::npos) {
        i = close + 1;
        continue;
      }
    }
    // {\an8}, {\i1}: overrides some SubRip files carry.
    if (!webvtt && c == '{' && next == '\\') {
      const size_t close = line.find('}', i);
      if (close != std::string::npos) {
        i = close + 1;
        continue;
      }
    }
    if (webvtt && c == '&') {
      const size_t n = CharacterReference(line, i, &out);
      if (n > 0) {
        i += n;
        continue;
      }
    }
    out += c;
    i++;
  }
  return Trim(out);
}

// One subtitle entry with times in milliseconds; line is the number of its timing line, counted
// from 1.
struct Entry {
  long long start = 0, end = 0;
  std::string text;
  int line = 0;
};

class CParser {
 public:
  CParser(const std::string& text, int* line, std::string* why) : m_errorLine(line), m_why(why) {
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte order mark
    // The <= lets an empty text, or one ending in a newline, yield a last empty line; the readers
    // skip blank lines, so it does no harm.
    while (at <= text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string l = text.substr(at, end - at);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      m_lines.push_back(l);
      at = end + 1;
    }
  }

  bool Parse(std::vector<TimedCaption>* captions) {
    size_t first = 0;
    while (first < m_lines.size() && IsBlank(m_lines[first])) first++;
    // A file with nothing but blank lines is valid and gives no captions.
    if (first == m_lines.size()) return true;
    long long a = 0, b = 0;
    const std::string& head = m_lines[first];
    std::vector<Entry> entries;
    bool ok = false;
    if (StartsWithWord(head, "WEBVTT"))
      ok = Entries(first, true, &entries);
    else if (TimingLine(head, &a, &b) ||
             (IsNumber(head) && first + 1 < m_lines.size() && TimingLine(m_lines[first + 1], &a, &b)))
      ok = Entries(first, false, &entries);
    else
      return Lines(captions);
    if (!ok) return false;
    // Stable, so that entries with equal starts stay in the file's order. The loop below relies on
    // the order, as it compares each entry only with the next.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& x, const Entry& y) { return x.start < y.start; });
    for (size_t i = 0; i < entries.size(); i++) {
      const Entry& e = entries[i];
      captions->push_back({e.start, e.text, e.line});
      // An end is added only where a gap follows. With entries 1000-2000 and 3000-4000 one is
      // placed at 2000; if the second started at 2000 or earlier, its text would simply take over.
      // This also keeps the list in time order.
      if (i + 1 == entries.size() || entries[i + 1].start > e.end)
        captions->push_back({e.end, kCaptionEnd, e.line});
    }
    return true;
  }

 private:
  // Turns an index into m_lines into a line number counted from 1, and returns false so that
  // callers can return its result directly.
  bool Fail(size_t index, const std::string& why) {
    *m_errorLine = int(index + 1);
    *m_why = why;
    return false;
  }

  // Exactly 24 hours still passes. On false the error is already recorded, so callers just return.
  bool CheckTime(size_t index, long long ms) {
    return ms <= kMostMs || Fail(index, "the time is beyond any run (24 hours)");
  }

  // SubRip's or WebVTT's entries from the line `i` on.
  bool Entries(size_t i, bool webvtt, std::vector<Entry>* entries) {
    const char* const kind = webvtt ? "WebVTT" : "SubRip";
    if (webvtt)  // the header, up to the first blank line
      while (i < m_lines.size() && !IsBlank(m_lines[i])) i++;
    while (true) {
      while (i < m_lines.size() && IsBlank(m_lines[i])) i++;
      if (i == m_lines.size()) return true;
      const std::string& l = m_lines[i];
      // A line with an arrow is left to the timing check even if it starts with one of these
      // words.
      if (webvtt && l.find("-->") == std::string::npos &&
          (StartsWithWord(l, "NOTE") || StartsWithWord(l, "STYLE") || StartsWithWord(l, "REGION"))) {
        while (i < m_lines.size() && !IsBlank(m_lines[i])) i++;
        continue;
      }
      // A SubRip entry's number, or a WebVTT cue's identifier.
      const size_t first = i;
      // In WebVTT any line without an arrow counts as a name, in SubRip only a number does. Either
      // may be absent.
      if (l.find("-->") == std::string::npos && (webvtt || IsNumber(l))) i++;
      Entry e;
      if (i == m_lines.size() || !TimingLine(m_lines[i], &e.start, &e.end))
        return Fail(
            i < m_lines.size() && !IsBlank(m_lines[i]) ? i : first,
            std::string("needs a ") + kind + " entry: " + (webvtt ? "an optional name, " : "a number, ") +
                "then 'START --> END' (" + (webvtt ? "00:01:02.500" : "00:01:02,500") + "), then its text");
      if (!CheckTime(i, e.start) || !CheckTime(i, e.end)) return false;
      if (e.end < e.start) return Fail(i, "the entry ends before it starts");
      e.line = int(i + 1);
      for (i++; i < m_lines.size() && !IsBlank(m_lines[i]); i++) {
        const std::string shown = Shown(m_lines[i], webvtt);
        // A line of markup alone would otherwise add a stray blank to the joined text.
        if (shown.empty()) continue;
        e.text += (e.text.empty() ? "" : " ") + shown;
      }
      // One without a text, or without a length, shows nothing.
      if (!e.text.empty() && e.end > e.start) entries->push_back(e);
    }
  }

  // Lines "TIME TEXT".
  bool Lines(std::vector<TimedCaption>* captions) {
    const char* const needs =
        "needs 'TIME TEXT', TIME whole milliseconds (1500) or [[HH:]MM:]SS[.mmm] (00:01.5)";
    // Starts at 0 rather than at the first used line, so that i + 1 is the file's line number.
    for (size_t i = 0; i < m_lines.size(); i++) {
      const std::string& l = m_lines[i];
      if (IsBlank(l) || l[0] == '#') continue;
      const size_t gap = l.find_first_of(" \t");
      // A line that starts with a blank has no time, and one without a blank has no text.
      if (gap == 0 || gap == std::string::npos) return Fail(i, needs);
      const std::string time = l.substr(0, gap);
      TimedCaption c;
      c.line = int(i + 1);
      if (IsNumber(time)) {
        // strtoll sets errno on overflow but does not clear it on success.
        errno = 0;
        c.ms = strtoll(time.c_str(), nullptr, 10);
        // One past the limit, so that CheckTime reports the overflow like other times that are too
        // long.
        if (errno == ERANGE) c.ms = kMostMs + 1;
      } else {
        // A plain number is milliseconds: one with a fraction is a slip.
        const bool clock =
            time.find(':') != std::string::npos || isalpha(static_cast<unsigned char>(time.back()));
        REFERENCE_TIME t = 0;
        if (!clock || !ParseTime(time.c_str(), &t)) return Fail(i, needs);
        c.ms = (t + 5000) / 10000;
      }
      if (!CheckTime(i, c.ms)) return false;
      c.text = Trim(l.substr(gap));
      if (c.text.empty()) return Fail(i, "the caption text is empty");
      captions->push_back(c);
    }
    std::stable_sort(captions->begin(), captions->end(),
                     [](const TimedCaption& x, const TimedCaption& y) { return x.ms < y.ms; });
    return true;
  }

  std::vector<std::string> m_lines;
  int* m_errorLine;
  std::string* m_why;
};

}  // namespace

bool ParseCaptions(const std::string& text, std::vector<TimedCaption>* captions, int* line,
                   std::string* why) {
  // After an error in a "TIME TEXT" file this holds the captions before the bad line, unsorted;
  // after one in an entry file it is empty.
  captions->clear();
  *line = 0;
  return CParser(text, line, why).Parse(captions);
}

bool ReadCaptionsFile(const std::string& path, bool standardInput, std::string* text, std::string* why) {
  text->clear();
  // Without standardInput, "-" is an ordinary file name.
  const bool input = standardInput && path == "-";
  // Opened without waiting for a writer, so that a FIFO is refused rather than waited on.
  const int fd = input ? 0 : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  // Tests the opened descriptor rather than the path, so the file checked is the one read.
  // Standard input is exempt, as it may be a pipe.
  if (!input && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    *why = "cannot read " + path + ": not a regular file";
    return false;
  }
  if (!input) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  char buffer[65536];
  ssize_t n = 0;
  // Ends with n at 0 at the end of the input, or negative after a real error; an interrupted read
  // is tried again.
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text->append(buffer, size_t(n));
  }
  // Saved first, because close may change errno before the message is built.
  const int error = errno;
  if (!input) close(fd);
  if (n < 0) {
    *why = "cannot read " + (input ? std::string("standard input") : path) + ": " + strerror(error);
    return false;
  }
  return true;
}

}  // namespace orv::host
