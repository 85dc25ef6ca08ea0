// The offline delivery order of a mixer's sources.
#include "samplepacer.h"

#include <algorithm>

CSamplePacer::CSamplePacer(int lanes) : m_lanes(size_t(lanes > 0 ? lanes : 1)) {
  // Auto-reset: a change signalled between a lane's check under the lock and its wait stays set,
  // so it is not missed.
  for (Lane& l : m_lanes) l.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

CSamplePacer::~CSamplePacer() {
  for (Lane& l : m_lanes)
    if (l.wake) CloseHandle(l.wake);
}

void CSamplePacer::Start(int drivingLane, bool drivingEndsWithOthers) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (Lane& l : m_lanes) {
    l.pending = false;
    l.ended = false;
    l.end = 0;
    l.delivered = 0;
  }
  m_driving = drivingLane >= 0 && drivingLane < int(m_lanes.size()) ? drivingLane : -1;
  // A lone lane stays out of this mode: with no others, "all others ended" would hold at once with
  // an end of 0 and refuse even its first sample at 0.
  m_drivingEndsWithOthers = drivingEndsWithOthers && m_driving >= 0 && m_lanes.size() > 1;
  m_unmixed = 0;
  WakeAll();
}

// Under m_lock.
CSamplePacer::Turn CSamplePacer::TurnOf(int lane) const {
  // Holds the driving lane too, so at most one driving sample is unmixed at a time.
  if (m_unmixed > 0) return kWait;
  if (m_driving >= 0 && lane != m_driving && m_lanes[size_t(m_driving)].ended) return kWait;
  const Lane& me = m_lanes[size_t(lane)];
  if (lane == m_driving && m_drivingEndsWithOthers) {
    // The latest end among the others is the limit: after ends of 400000 and 800000, a driving
    // sample at 400000 goes and one at 800000 is over.
    REFERENCE_TIME end = 0;
    bool othersEnded = true;
    for (size_t i = 0; i < m_lanes.size(); i++)
      if (int(i) != lane) {
        othersEnded = othersEnded && m_lanes[i].ended;
        end = std::max(end, m_lanes[i].end);
      }
    if (othersEnded) return me.start >= end ? kOver : kGo;
  }
  // With lane 0 driving and lanes 0, 1 and 2 pending at 400000, lane 1 goes first, lane 2 once
  // lane 1 has a later time or has ended, then lane 0.
  const int rank = lane == m_driving ? 1 : 0;
  for (size_t i = 0; i < m_lanes.size(); i++) {
    const Lane& o = m_lanes[i];
    if (int(i) == lane || o.ended) continue;
    if (!o.pending) return kWait;  // its next time is not known yet
    const int orank = int(i) == m_driving ? 1 : 0;
    if (o.start < me.start || (o.start == me.start && (orank < rank || (orank == rank && int(i) < lane))))
      return kWait;
  }
  return kGo;
}

void CSamplePacer::WakeAll() {
  for (Lane& l : m_lanes)
    if (l.wake) SetEvent(l.wake);
}

HRESULT CSamplePacer::AwaitTurn(int lane, REFERENCE_TIME start, HANDLE interrupt) {
  if (lane < 0 || lane >= int(m_lanes.size())) return E_INVALIDARG;
  Lane& me = m_lanes[size_t(lane)];
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!me.pending || me.start != start) {
      me.pending = true;
      me.start = start;
      WakeAll();
    }
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      const Turn turn = TurnOf(lane);
      if (turn == kOver) {
        me.pending = false;
        return VFW_E_SAMPLE_REJECTED_EOS;
      }
      if (turn == kGo) {
        // Until an open lane gives its next start, the others cannot know their turn, so nobody is
        // woken here.
        me.pending = false;
        me.delivered++;
        if (lane == m_driving) m_unmixed++;
        return S_OK;
      }
    }
    // When both handles are signalled the lower index wins, so the turn is checked again before
    // the interrupt counts.
    const HANDLE handles[2] = {me.wake, interrupt};
    const DWORD r = WaitForMultipleObjects(interrupt ? 2 : 1, handles, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 1) return S_FALSE;
    if (r != WAIT_OBJECT_0) return E_FAIL;
  }
}

void CSamplePacer::Announce(int lane, REFERENCE_TIME start) {
  if (lane < 0 || lane >= int(m_lanes.size())) return;
  std::lock_guard<std::mutex> hold(m_lock);
  Lane& l = m_lanes[size_t(lane)];
  if (l.ended) return;
  l.pending = true;
  l.start = start;
  WakeAll();
}

void CSamplePacer::End(int lane, REFERENCE_TIME end) {
  if (lane < 0 || lane >= int(m_lanes.size())) return;
  std::lock_guard<std::mutex> hold(m_lock);
  m_lanes[size_t(lane)].ended = true;
  m_lanes[size_t(lane)].end = end;
  m_lanes[size_t(lane)].pending = false;
  WakeAll();
}

void CSamplePacer::FrameMixed() {
  std::lock_guard<std::mutex> hold(m_lock);
  // Stopping at 0 keeps a surplus mixed frame from letting a later driving sample count as mixed.
  if (m_unmixed > 0) m_unmixed--;
  WakeAll();
}

bool CSamplePacer::DrivingDone() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_driving >= 0 && m_lanes[size_t(m_driving)].ended && m_unmixed == 0;
}

LONGLONG CSamplePacer::Delivered(int lane) {
  std::lock_guard<std::mutex> hold(m_lock);
  return lane >= 0 && lane < int(m_lanes.size()) ? m_lanes[size_t(lane)].delivered : 0;
}
