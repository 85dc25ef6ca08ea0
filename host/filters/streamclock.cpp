// The video's own time as the watermark's text.
#include "streamclock.h"

#include <stdio.h>

#include "orvane/stampfilter.h"

namespace orv::host {

// The false tells the kit that samples are not modified. With a null watermark the object still
// exists, and phr carries the failure.
CStreamClock::CStreamClock(IWatermark* watermark, HRESULT* phr)
    : CTransInPlaceFilter(NAME("Stream clock"), nullptr, CLSID_OrvStreamClock, phr, false),
      m_watermark(watermark) {
  if (m_watermark) m_watermark->AddRef();
  if (!m_watermark && phr) *phr = E_POINTER;
}

CStreamClock::~CStreamClock() {
  if (m_watermark) m_watermark->Release();
}

// 36612345678 is 3661234 ms and gives 01:01:01.234; -15000 gives the minus sign and 00:00:00.001.
std::u16string CStreamClock::Text(REFERENCE_TIME time) {
  const bool before = time < 0;
  // In milliseconds, as an unsigned magnitude (the most negative time too).
  const unsigned long long ms = (before ? 0ULL - (unsigned long long)time : (unsigned long long)time) / 10000;
  // Room enough for the largest time, whose hours have nine digits.
  char text[40];
  snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
           ms % 1000);
  std::u16string shown = before ? u"\u2212" : u"";
  for (const char* c = text; *c; c++) shown += char16_t(*c);
  return shown;
}

HRESULT CStreamClock::CheckInputType(const CMediaType* mtIn) {
  CheckPointer(mtIn, E_POINTER);
  return *mtIn->Type() == MEDIATYPE_Video && *mtIn->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK
                                                                                     : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CStreamClock::Transform(IMediaSample* pSample) {
  REFERENCE_TIME start = 0, stop = 0;
  // The string is a temporary that lives only until SetText returns. Its result is ignored, so a
  // failure there does not stop the video.
  if (pSample && SUCCEEDED(pSample->GetTime(&start, &stop)) && m_watermark)
    m_watermark->SetText(reinterpret_cast<LPCWSTR>(Text(start).c_str()));
  return S_OK;
}

}  // namespace orv::host
