// The video's own time as the watermark's text: an in-place filter of RGB24
// video, built with the kit, that sets the text of a watermark filter
// further down (IWatermark::SetText) from each sample's start time before it
// passes the sample on, unchanged. The watermark filter shows it in the mode
// WATERMARK_TEXT_OWN, so each frame carries its own time rather than the
// wall clock of the moment it was processed.
//
// Never registered. Created with `new` and a result code, with no
// reference, as the other filters of the host: take one before handing it
// to a graph.
#pragma once

#include <string>

#include "streams.h"

struct IWatermark;  // orvane/stampfilter.h

// {0C1D00C4-7A31-4B8E-9A10-0011223344C4}
DEFINE_GUID(CLSID_OrvStreamClock, 0x0C1D00C4, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0xC4);

namespace orv::host {

class CStreamClock : public CTransInPlaceFilter {
 public:
  // Holds a reference on the watermark filter's interface until it goes.
  CStreamClock(IWatermark* watermark, HRESULT* phr);
  ~CStreamClock() override;

  // The time as shown: HH:MM:SS.mmm (more digits of hours past 99), the
  // milliseconds truncated; a time before 0 with a minus sign U+2212, since
  // the description cannot carry '-'.
  static std::u16string Text(REFERENCE_TIME time);

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  // A sample without a time leaves the text as it was.
  HRESULT Transform(IMediaSample* pSample) override;

 private:
  // Fixed at construction; the watermark locks its own settings.
  IWatermark* const m_watermark;
};

}  // namespace orv::host
