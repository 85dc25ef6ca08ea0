// Offline delivery order for the sources of a mixer. Each source is a lane:
// its samples go out in the order of their start times across all lanes (on
// a tie, the lanes that do not drive first, so that the driving sample finds
// the others' frames of its own time), and no sample goes out while a sample
// of the driving lane waits for its mixed frame. Once the driving lane has
// ended, the others hold their samples: nothing after it is shown. A driving
// lane may end with the others instead (an endless input that drives inputs
// that end): once they all have ended, none of its samples from the end of
// their last sample on goes out.
#pragma once

#include <mutex>
#include <vector>

#include "orvwin.h"

class CSamplePacer {
 public:
  explicit CSamplePacer(int lanes);
  ~CSamplePacer();
  CSamplePacer(const CSamplePacer&) = delete;
  CSamplePacer& operator=(const CSamplePacer&) = delete;

  // Before the sources run: every lane open and empty, this one driving
  // (-1: none), ending with the others or not. A lane that will deliver
  // nothing is then ended with End.
  void Start(int drivingLane, bool drivingEndsWithOthers = false);

  // The source's streaming thread, before it delivers a sample: waits for
  // the sample's turn. S_OK: it may go now (it counts as delivered); S_FALSE:
  // `interrupt` (may be null) was signalled first and the sample is still
  // waiting (the next call for it goes on waiting); VFW_E_SAMPLE_REJECTED_EOS:
  // the lane ends before this sample (a driving lane that ends with the others).
  HRESULT AwaitTurn(int lane, REFERENCE_TIME start, HANDLE interrupt);
  // The lane's next sample will start at this time, said before it is made
  // (after the previous one has been delivered), so that the other lanes need
  // not wait for it to be made to know their turn.
  void Announce(int lane, REFERENCE_TIME start);
  // The lane delivers nothing more; its last sample ended at `end`.
  void End(int lane, REFERENCE_TIME end = 0);

  // The host, for each mixed frame (EC_MIXED_FRAME).
  void FrameMixed();
  // The driving lane has ended and each of its samples has been mixed.
  bool DrivingDone();
  LONGLONG Delivered(int lane);

 private:
  struct Lane {
    bool pending = false;  // a sample waits, with this start time
    REFERENCE_TIME start = 0;
    bool ended = false;
    REFERENCE_TIME end = 0;  // once ended: where its last sample ended
    LONGLONG delivered = 0;
    HANDLE wake = nullptr;  // auto-reset: something changed for this lane
  };
  enum Turn { kWait, kGo, kOver };
  Turn TurnOf(int lane) const;
  void WakeAll();

  // m_lock guards everything but the lanes' wake events, which are set
  // under it and waited for without it.
  std::mutex m_lock;
  std::vector<Lane> m_lanes;
  int m_driving = -1;
  bool m_drivingEndsWithOthers = false;
  LONGLONG m_unmixed = 0;  // driving samples delivered and not yet mixed
};
