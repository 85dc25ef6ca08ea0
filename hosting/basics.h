// The kit's helper macros, time units and CRefTime.
#pragma once

// The C++ library before the platform headers, which on Windows make some of
// its names unusable when they come first.
#include <new>
#include <string>

#include "orvwin.h"

#ifndef ORV_API
#define ORV_API extern "C"
#endif

#define CheckPointer(p, ret)       \
  {                                \
    if ((p) == NULL) return (ret); \
  }
#define ValidateReadPtr(p, cb) ((void)0)
#define ValidateWritePtr(p, cb) ((void)0)
#define ValidateReadWritePtr(p, cb) ((void)0)
// Object names serve debugging only; the kit does not keep them.
#ifndef NAME
#define NAME(x) ((LPCTSTR)NULL)
#endif
// The bitmap header inside a VIDEOINFOHEADER format block.
#ifndef HEADER
#define HEADER(pVideoInfo) (&(((VIDEOINFOHEADER*)(pVideoInfo))->bmiHeader))
#endif

const LONGLONG MAX_TIME = 0x7FFFFFFFFFFFFFFFLL;
#define UNITS 10000000
#define MILLISECONDS 1000
#define MILLISECONDS_TO_100NS_UNITS(ms) (((LONGLONG)(ms)) * (UNITS / MILLISECONDS))

class CRefTime {
 public:
  REFERENCE_TIME m_time;

  CRefTime() : m_time(0) {}
  CRefTime(LONG msecs) : m_time(MILLISECONDS_TO_100NS_UNITS(msecs)) {}
  CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
  operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator=(const CRefTime& rt) = default;
  CRefTime(const CRefTime& rt) = default;
  CRefTime& operator=(const LONGLONG ll) {
    m_time = ll;
    return *this;
  }
  CRefTime& operator+=(const CRefTime& rt) {
    m_time += rt.m_time;
    return *this;
  }
  CRefTime& operator-=(const CRefTime& rt) {
    m_time -= rt.m_time;
    return *this;
  }
  LONG Millisecs() const { return (LONG)(m_time / (UNITS / MILLISECONDS)); }
  LONGLONG GetUnits() const { return m_time; }
};
