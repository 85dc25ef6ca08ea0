// orvane cues: runs the script stream source into a sink that decodes its
// samples, hands it commands at given times and prints what it sends.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "atomicfile.h"
#include "captionfile.h"
#include "cmdutil.h"
#include "commands.h"
#include "orvgraph.h"
#include "orvwin.h"
#include "orvane/scriptstream.h"
#include "cuesink.h"
#include "hostutil.h"
#include "subrip.h"

namespace {

using orv::host::CCueSink;
using orv::host::FirstPin;
using orv::host::Narrow;
using orv::host::OptionArg;
using orv::host::SafeRelease;
using orv::host::Widen;

// Runs a filter graph in which a sink decodes the script stream while a second thread feeds the
// source its commands. CmdCues gathers the commands from the options and a caption file, checks
// that they lie within the run, sorts them by time and passes them to Stream. Stream builds and
// starts the graph, starts the feeder thread and sleeps until the end of the run. The sink's
// callback and the feeder meet in SentCommands: the callback counts the commands it sees, and the
// feeder waits for that count before it hands over the next. The feeder is joined before the graph
// stops, and the totals are taken after both.
struct Cue {
  long long ms;
  std::string type, param;
  std::string given;  // where it was given, for messages: "the command at 100 ms"
};

// MS:TYPE:PARAM, MS a whole number of milliseconds. Empty strings are
// refused: the source stores such a command but never sends it.
bool ParseCue(const char* text, Cue* cue, std::string* error) {
  // Only the first two colons separate, so PARAM may hold more of them: "1000:TEXT:a:b" gives the
  // type TEXT and the parameter "a:b".
  const char* colon = strchr(text, ':');
  const char* second = colon ? strchr(colon + 1, ':') : nullptr;
  // The digits must reach exactly to the first colon. This refuses the signs and leading blanks
  // that strtoll would accept, so the time is never negative.
  if (!second || colon == text || strspn(text, "0123456789") != size_t(colon - text)) {
    *error = "--command needs MS:TYPE:PARAM, MS a whole number of milliseconds";
    return false;
  }
  // strtoll sets errno only on failure, so an ERANGE left by an earlier call would otherwise be
  // taken for this one's. The number ends at the colon.
  errno = 0;
  cue->ms = strtoll(text, nullptr, 10);
  if (errno == ERANGE) {
    *error = std::string("--command ") + text + ": the time is beyond any run";
    return false;
  }
  // In "1000:TEXT:Hello" the colons are at 4 and 9, so the type is 9 - 4 - 1 = 4 characters long.
  cue->type.assign(colon + 1, size_t(second - colon - 1));
  cue->param = second + 1;
  cue->given = "the command at " + std::to_string(cue->ms) + " ms";
  // By now *cue is already filled in, so a caller may use it only when true comes back.
  if (cue->type.empty() || cue->param.empty()) {
    *error = std::string("--command ") + text + ": the type and the parameter must not be empty";
    return false;
  }
  return true;
}

// Commands seen in samples, for the host thread that hands them over.
struct SentCommands {
  // Guards count, stopping and received, which the sink's callback, the feeder and the main thread
  // share.
  std::mutex lock;
  // Notified when count grows and when stopping is set, the two things the feeder waits for.
  std::condition_variable changed;
  LONGLONG count = 0;
  bool stopping = false;  // the run is over: hand nothing more over
  std::vector<orv::host::Caption> received;  // for the subtitles
};

// A command as a subtitle: a caption's text, or any other command as "TYPE: PARAM".
std::string Subtitle(const std::u16string& type, const std::u16string& param) {
  // TEXT with "Hello" becomes "Hello"; a type URL with "x" becomes "URL: x".
  return type == u"TEXT" || type == u"CAPTION" ? Narrow(param) : Narrow(type) + ": " + Narrow(param);
}

// Everything a run holds; released in reverse order.
struct Run {
  IBaseFilter* source = nullptr;
  IScriptStreamSettings* settings = nullptr;
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  CCueSink* sink = nullptr;
  IPin* out = nullptr;
  ~Run() {
    // An early return from Stream also ends here, possibly with the graph running, so it is
    // stopped before the sink and the source are let go.
    if (control) control->Stop();
    SafeRelease(control);
    SafeRelease(out);
    SafeRelease(graph);
    SafeRelease(sink);
    SafeRelease(settings);
    SafeRelease(source);
  }
};

int Fail(const char* what, HRESULT hr) {
  fprintf(stderr, "orvane cues: %s (HRESULT 0x%08X)\n", what, (unsigned)hr);
  return 1;
}

// Runs the source for `seconds` with the cues; the commands received go to
// the SubRip file `srt` too unless it is empty.
int Stream(double seconds, const std::vector<Cue>& cues, const std::string& srt) {
  SentCommands sent;  // before the run: the sink writes to it until the graph stops
  // Locals are destroyed in reverse order, so this one goes before sent, and its destructor stops
  // the graph while the callback's reference to sent still holds.
  Run run;
  std::string why;
  HRESULT hr = orv::host::CreateFilter(orv::host::kScriptStreamSource, &run.source, &run.settings, &why);
  if (FAILED(hr)) return orv::host::Failed("cues", why, hr);
  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                        reinterpret_cast<void**>(&run.graph));
  if (FAILED(hr)) return Fail("cannot create the filter graph", hr);
  HRESULT made = S_OK;
  // Creation can fail in two ways, checked apart below: a null pointer when memory runs out, and a
  // failure code in made from the constructor.
  run.sink = new (std::nothrow) CCueSink(
      [&sent](REFERENCE_TIME start, const std::u16string& type, const std::u16string& param) {
        // A sample without type and parameter carries no command. Counting it would let the feeder
        // hand over the next command before the pending one has gone out. A blank caption still
        // counts, since its type is TEXT.
        if (type.empty() && param.empty()) return;
        // Sample times are in units of 100 ns: 10,000,000 / 10,000 prints as 1000 ms.
        printf("%lld\t%s\t%s\n", (long long)(start / 10000), Narrow(type).c_str(), Narrow(param).c_str());
        // Into a pipe or file stdout is buffered in blocks; flushing lets a reader see each
        // command as it arrives.
        fflush(stdout);
        {
          std::lock_guard<std::mutex> hold(sent.lock);
          sent.count++;
          sent.received.push_back({start, Subtitle(type, param)});
        }
        sent.changed.notify_all();
      },
      &made);
  if (!run.sink) return Fail("out of memory", E_OUTOFMEMORY);
  // This reference is the one that Run's destructor releases.
  run.sink->AddRef();
  if (FAILED(made)) return Fail("cannot make the script decoder", made);
  if (FAILED(hr = run.graph->AddFilter(run.source, u"Script Stream Source")) ||
      FAILED(hr = run.graph->AddFilter(run.sink, u"Script Decoder")))
    return Fail("cannot add the filters to the graph", hr);
  run.out = FirstPin(run.source, PINDIR_OUTPUT);
  if (!run.out) return Fail("the source has no output pin", E_UNEXPECTED);
  // ConnectDirect puts no other filter in between, so the sink gets the source's own samples.
  hr = run.graph->ConnectDirect(run.out, run.sink->Pin(), nullptr);
  if (FAILED(hr)) return Fail("cannot connect the source to the decoder", hr);
  hr = run.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&run.control));
  if (FAILED(hr)) return Fail("the graph has no media control", hr);

  using Clock = std::chrono::steady_clock;
  hr = run.control->Run();
  if (FAILED(hr)) return Fail("cannot run the graph", hr);
  // The source's first sample, time 0, goes out as the run starts.
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

  // The host thread that hands the commands over at their times. The source
  // keeps one pending command, which a newer one would replace: each is
  // handed over only once the one before it has been seen in a sample.
  long long accepted = 0, refused = 0, late = 0;
  std::thread feeder([&] {
    for (const Cue& cue : cues) {
      const Clock::time_point due = start + std::chrono::milliseconds(cue.ms);
      {
        std::unique_lock<std::mutex> hold(sent.lock);
        // The first command passes at once, with 0 seen and 0 accepted. After two accepted ones
        // the third waits until both have been seen.
        sent.changed.wait(hold, [&] { return sent.stopping || sent.count >= accepted; });
        // The condition here is only stopping, so a command seen meanwhile does not end the wait
        // early. A due time already past returns at once.
        sent.changed.wait_until(hold, due, [&] { return sent.stopping; });
        if (sent.stopping) break;
      }
      // Measured after both waits, so it includes the time spent waiting for the command before.
      // The cast drops fractions: 0.9 ms counts as 0 and is not late.
      const long long delay =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - due).count();
      const std::u16string type = Widen(cue.type), param = Widen(cue.param);
      // Called without the lock, so the sink's callback is free to take it while the source
      // accepts the command.
      const HRESULT r = run.settings->SetScriptCommand(type.c_str(), param.c_str());
      // A refused command does not raise accepted. No sample will carry it, and waiting for one
      // would hold up the commands after it until the run ends.
      if (FAILED(r)) {
        refused++;
        fprintf(stderr, "orvane cues: command at %lld ms refused (HRESULT 0x%08X)\n", cue.ms, (unsigned)r);
        continue;
      }
      // The sample may already have been seen before this line runs, which puts count ahead of
      // accepted for a moment; the wait above therefore tests >= and not equality.
      accepted++;
      if (delay >= 1) {
        late++;
        fprintf(stderr, "orvane cues: command at %lld ms handed over %lld ms late\n", cue.ms, delay);
      }
    }
  });
  // The run lasts its full length even when the last command went out long before.
  std::this_thread::sleep_until(end);
  {
    // Set under the lock, so the change cannot slip in between the feeder's test of the condition
    // and its going to sleep, which would lose the wake-up.
    std::lock_guard<std::mutex> hold(sent.lock);
    sent.stopping = true;
  }
  sent.changed.notify_all();
  // The feeder uses the source's settings and this function's locals by reference, so it has to be
  // finished before either goes.
  feeder.join();
  hr = run.control->Stop();
  if (FAILED(hr)) return Fail("cannot stop the graph", hr);
  const long long given = (long long)cues.size();
  long long count = 0;
  std::vector<orv::host::Caption> received;
  {
    std::lock_guard<std::mutex> hold(sent.lock);
    count = sent.count;
    received = sent.received;
  }
  printf("%lld samples, %lld commands given, %lld sent, %lld late\n", (long long)run.sink->Samples(), given,
         count, late);
  if (!srt.empty()) {
    // The end of the run in units of 100 ns closes the last subtitle: 5 s is 50,000,000.
    const std::string text = orv::host::SubRipText(received, std::llround(seconds * 1e7));
    std::string error;
    if (!WriteFileAtomically(srt, text.data(), text.size(), &error)) {
      fprintf(stderr, "orvane cues: cannot write %s: %s\n", srt.c_str(), error.c_str());
      return 1;
    }
  }
  // Refused commands were reported already and do not fail the run. With 5 given, 1 refused and 3
  // seen, 1 is unsent and the exit status is 1; the subtitles have been written by then.
  if (given - refused > count) {
    const long long unsent = given - refused - count;
    fprintf(stderr, "orvane cues: %lld command%s not sent: the run ended first\n", unsent,
            unsent == 1 ? "" : "s");
    return 1;
  }
  return 0;
}

}  // namespace

int CmdCues(int argc, char** argv) {
  double seconds = 5;
  std::vector<Cue> cues;
  std::string from, srt;
  const orv::host::CommandLine line = {
      "cues",
      "[--seconds TIME] [--command MS:TYPE:PARAM]... [--from FILE | --from -] [--srt FILE]",
      "Runs the script stream source (registered, else loaded from orvane's own folder) into a sink that "
      "decodes its samples, for the length of --seconds, and hands it each command at its time (MS "
      "milliseconds after the run starts) and each caption of --from at its time. The source "
      "holds one command at a time, so a command is handed over at its time or once the one before it has "
      "gone out in a sample, whichever comes later; one handed over a millisecond or more after its time is "
      "reported on stderr with its delay.\n"
      "Prints one line per sample that carries a command, 'START_MS<tab>TYPE<tab>PARAM', and at the end 'N "
      "samples, G commands given, S sent, L late'. A command the source refuses is reported on stderr and "
      "the run goes on; commands the run ends before sending are reported, exit 1.",
      {
          {"--seconds", "TIME",
           "length of the run, seconds or [[HH:]MM:]SS[.mmm], above 0, at most 24 hours (default 5)",
           orv::host::TakeSeconds(&seconds, false, 86400)},
          {"--command", "MS:TYPE:PARAM",
           "a script command, e.g. 1000:TEXT:Hello; MS within the run, TYPE and PARAM not empty; PARAM may "
           "hold ':'",
           [&cues](const OptionArg& a) {
             // The handler returns the error text, and an empty one means the value was accepted.
             // The time is not compared with the run here, because --seconds may come later on the
             // command line.
             Cue cue;
             std::string error;
             if (ParseCue(a.value, &cue, &error)) cues.push_back(cue);
             return error;
           }},
          {"--from", "FILE",
           "captions sent as TEXT commands at their times, each within the run (the end of the last may lie "
           "beyond it); '-' reads standard input. FILE: " +
               std::string(orv::host::kCaptionsFileHelp) + "; an entry's end is sent as a blank caption",
           [&from](const OptionArg& a) {
             from = a.value;
             return *a.value ? "" : "--from needs a file name or '-'";
           }},
          {"--srt", "FILE",
           "also write the commands received as SubRip subtitles: a TEXT or CAPTION command's text, any "
           "other as 'TYPE: PARAM', each until the next (a blank caption ends the one before), the last "
           "until the end of the run",
           [&srt](const OptionArg& a) {
             srt = a.value;
             return *a.value ? "" : "--srt needs a file name";
           }},
          orv::host::NoFallbackOption(),
      }};
  const int parsed = orv::host::ParseCommandLine(line, argc, argv);
  // A negative result means go on; anything else is the exit status.
  if (parsed >= 0) return parsed;
  if (!from.empty()) {
    std::string text, why;
    if (!orv::host::ReadCaptionsFile(from, true, &text, &why)) {
      fprintf(stderr, "orvane cues: %s\n", why.c_str());
      return 1;
    }
    std::vector<orv::host::TimedCaption> captions;
    int at = 0;
    const std::string name = from == "-" ? "standard input" : from;
    if (!orv::host::ParseCaptions(text, &captions, &at, &why))
      return orv::host::BadArgument(line, name + ":" + std::to_string(at) + ": " + why);
    for (const orv::host::TimedCaption& c : captions) {
      // An entry that ends with the run or after it needs no end.
      if (c.text == orv::host::kCaptionEnd && double(c.ms) >= seconds * 1000) continue;
      cues.push_back({c.ms, "TEXT", c.text,
                      "the caption at " + std::to_string(c.ms) + " ms (" + name + ":" + std::to_string(c.line) +
                          ")"});
    }
  }
  for (const Cue& cue : cues) {
    // The end itself is outside: in a run of 5 s, 4999 ms passes and 5000 ms is refused. Comparing
    // as double keeps a length such as 2.5 s exact.
    if (double(cue.ms) >= seconds * 1000) {
      char text[40];
      snprintf(text, sizeof text, "%g s", seconds);
      return orv::host::BadArgument(line, cue.given + " is not within the run of " + text);
    }
  }
  // The feeder takes the commands in this order and needs ascending times. Being stable, the sort
  // keeps commands of equal time as they were given, those of --command before those of --from.
  std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.ms < b.ms; });
  if (!srt.empty()) {
    std::string resolved, why;
    // Tested before the run, so that a bad path is reported at once and not after the whole length
    // of --seconds.
    if (!CheckTarget(srt, &resolved, &why)) {
      fprintf(stderr, "orvane cues: cannot write %s: %s\n", srt.c_str(), why.c_str());
      return 1;
    }
  }
  return orv::host::WithGraphClasses([&] { return Stream(seconds, cues, srt); });
}
