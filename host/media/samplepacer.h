// Offline delivery order for the sources of a mixer. Each source is a lane:
// its samples go out in the order of their start times across all lanes (on
// a tie, the lanes that do not drive first, so that the driving sample finds
// the others' frames of its own time), and no sample goes out while a sample
// of the driving lane waits for its mixed frame. Once the driving lane has
// ended, the others hold their samples: nothing after it is shown.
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
  // (-1: none). A lane that will deliver nothing is then ended with End.
  void Start(int drivingLane);

  // The source's streaming thread, before it delivers a sample: waits for
  // the sample's turn. S_OK: it may go now (it counts as delivered); S_FALSE:
  // `interrupt` (may be null) was signalled first and the sample is still
  // waiting (the next call for it goes on waiting).
  HRESULT AwaitTurn(int lane, REFERENCE_TIME start, HANDLE interrupt);
  // The lane's next sample will start at this time, said before it is made
  // (after the previous one has been delivered), so that the other lanes need
  // not wait for it to be made to know their turn.
  void Announce(int lane, REFERENCE_TIME start);
  // The lane delivers nothing more.
  void End(int lane);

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
    LONGLONG delivered = 0;
    HANDLE wake = nullptr;  // auto-reset: something changed for this lane
  };
  bool MayGo(int lane) const;
  void WakeAll();

  // m_lock guards everything but the lanes' wake events, which are set
  // under it and waited for without it.
  std::mutex m_lock;
  std::vector<Lane> m_lanes;
  int m_driving = -1;
  LONGLONG m_unmixed = 0;  // driving samples delivered and not yet mixed
};
