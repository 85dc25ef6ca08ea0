// Captions files as users write them, told apart by their content: WebVTT
// (the first line "WEBVTT"), SubRip (entries "N", "START --> END", text), or
// lines "TIME TEXT".
#pragma once

#include <string>
#include <vector>

namespace orv::host {

struct TimedCaption {
  long long ms = 0;  // from the start of the run
  std::string text;  // UTF-8, one line; kCaptionEnd ends the caption before
  int line = 0;      // of the file, where it is given
};

// The caption that ends the one before it without a text of its own: a
// blank, which the script stream carries (it sends no empty command) and the
// subtitles written from it take for the end of the caption before.
extern const char kCaptionEnd[];

// The captions of a file's text in time order (equal times in the file's
// order). A SubRip or WebVTT entry shows from its start to its end: where
// the next one starts later, or none follows, a kCaptionEnd at its end
// follows it. Their markup (<i>, <b>, <font ...>, <v Name>, {\an8}) is left
// out, WebVTT's character references (&amp;, &lt;, &#233;, ...) become their
// characters, and the lines of an entry are joined by blanks. Lines "TIME
// TEXT": TIME whole milliseconds (1500), or with a colon or a unit
// [[HH:]MM:]SS[.mmm] (00:01.5, 1.5s); empty lines and lines starting with
// '#' are skipped. Times up to 24 hours. False with *line and *why saying
// where and what is wrong.
bool ParseCaptions(const std::string& text, std::vector<TimedCaption>* captions, int* line, std::string* why);

// The text of a captions file; "-" is standard input when `standardInput`.
// A name that is no regular file (a FIFO would wait for a writer, a folder
// reads as nothing) is refused. False with *why saying so ("cannot open
// PATH: ...", "cannot read PATH: not a regular file").
bool ReadCaptionsFile(const std::string& path, bool standardInput, std::string* text, std::string* why);

// What --help says of the captions files, after "FILE: ".
extern const char kCaptionsFileHelp[];

}  // namespace orv::host
