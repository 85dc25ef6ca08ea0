// The live job's sound: a source (a PulseAudio or ALSA device, a sound
// file, a synthetic tone) read on a thread of its own and handed packet by
// packet to the writer through a stream relay (streamrelay.h), each packet
// stamped in the graph's stream time as the video's frames are, so that the
// writer encodes it beside the video in step with it.
//
// CLiveSound is a filter without pins in the job's graph: it has the graph's
// clock and runs and stops with it. A device's packets are placed by their
// capture (as long before the clock's now as they were captured before the
// read) and those captured before the graph ran are left out; a file's and
// the tone's go by their own times from the run's start, read a little ahead
// of the clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture.h"
#include "streamrelay.h"
#include "streams.h"

struct LiveSoundSource {
  enum Kind { kNone, kTone, kFile, kDevice };
  Kind kind = kNone;
  std::string path;              // kFile
  bool loop = false;             // kFile: it starts again at its end
  CaptureDevice device;          // kDevice
  std::string Describe() const;  // for the summary: "the tone (1000 Hz)", "the file a.wav", ...
};

// "none", "tone", "pulse[:SOURCE]", "alsa:DEVICE", "device:FORMAT:URL[?...]"
// (capture.h) or a file name; false with *why set.
bool ParseSoundSource(const std::string& src, LiveSoundSource* source, std::string* why);

// {7C2A51E0-3B19-4D6A-A1F4-55D0E2B7C905}
DEFINE_GUID(CLSID_OrvLiveSound, 0x7C2A51E0, 0x3B19, 0x4D6A, 0xA1, 0xF4, 0x55, 0xD0, 0xE2, 0xB7, 0xC9, 0x05);

class CLiveSound : public CBaseFilter {
 public:
  // The tone: a sine of this frequency, 48 kHz mono, at a quarter of full scale.
  static constexpr int kToneHz = 1000;
  static constexpr int kToneRate = 48000;
  // How long Open waits for a device's first sound.
  static constexpr int kFirstSoundMs = 3000;

  explicit CLiveSound(HRESULT* phr);
  ~CLiveSound() override;

  // Opens the source and describes its stream into the relay (not owned),
  // while stopped, before the writer reads the relay's description. On
  // failure Error() says why in one line that names the source.
  HRESULT Open(const LiveSoundSource& source, CStreamRelay* relay);

  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Stop() override;

  // Why the sound stopped before the run did; "" when it did not.
  std::string Error();
  // Packets handed to the relay in the last run.
  long long Packets() const { return m_packets.load(); }

  struct Input;  // the open source

 private:
  void StartReading();
  void Read();
  // Waits until the graph runs, then gives its stream time now; false on a stop.
  bool StreamNow(REFERENCE_TIME* now);
  // Waits until the stream time reaches `at`; false on a stop.
  bool AwaitStreamTime(REFERENCE_TIME at);

  CCritSec m_filterLock;  // the kit's filter lock
  std::unique_ptr<Input> m_input;
  CStreamRelay* m_relay = nullptr;
  int m_relayIndex = -1;
  std::thread m_reader;
  // m_lock guards what follows. Taken by the host's thread (Open, the state
  // changes, under the filter lock) and the reader, which waits on
  // m_changed; never held across a read of the source or a call out.
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_running = false;
  bool m_stopping = false;
  bool m_heard = false;  // a device has given its first sound
  std::string m_error;
  std::atomic<long long> m_packets{0};
};
