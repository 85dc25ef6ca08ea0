// The pin's pacing clock: the kit's reference clock, with the pin as its
// controlling unknown.
#include "pushsource.h"

MyReferenceClock::MyReferenceClock(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseReferenceClock(pName, pUnk, phr) {}

MyReferenceClock::~MyReferenceClock() {}
