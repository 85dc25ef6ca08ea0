// Media types: CMediaType and the task-allocated records.
#pragma once

#include "basics.h"

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr = NULL);
  CMediaType(const CMediaType& mt, HRESULT* phr = NULL);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& mt);
  CMediaType& operator=(const AM_MEDIA_TYPE& mt);
  bool operator==(const CMediaType& mt) const;
  bool operator!=(const CMediaType& mt) const;

  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);
  BOOL IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype);
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype);
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const;
  void SetSampleSize(ULONG sz);
  void SetVariableSize();
  void SetTemporalCompression(BOOL bCompressed);

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  void SetFormatType(const GUID* pformattype);
  const GUID* FormatType() const { return &formattype; }
  BOOL SetFormat(BYTE* pFormat, ULONG length);
  void ResetFormatBuffer();
  BYTE* AllocFormatBuffer(ULONG length);
  BYTE* ReallocFormatBuffer(ULONG length);
  void InitMediaType();

  // Whether this type, with GUID_NULL as a wildcard in the partial one,
  // matches the partially specified type.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  BOOL IsPartiallySpecified() const;
};

// Format blocks and media type records come from the COM task allocator.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

namespace orv::kit {

// Makes *pmt uncompressed 24-bit RGB video (FORMAT_VideoInfo) of the picture
// the header describes, as PictureHeader24 makes it: fixed-size samples of
// its image size, 0 included, no temporal compression, the frame duration
// given (0: none), the rest of the format block 0. E_OUTOFMEMORY, with *pmt
// as it was, when the format block cannot be had.
HRESULT SetRgb24VideoType(CMediaType* pmt, const BITMAPINFOHEADER& picture, REFERENCE_TIME frameDuration);

}  // namespace orv::kit
