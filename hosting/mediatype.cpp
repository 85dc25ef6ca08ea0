// Media types.
#include "streams.h"

// Manages ownership of media type records: the format block is a task-allocator block that belongs
// to the record, and pUnk is a counted reference. CopyMediaType makes deep copies and
// FreeMediaType gives up what a record holds; the copying constructors, assignment and destructor
// of CMediaType rest on these two. The simple setters change fields in place, while the buffer
// methods allocate a new format block before they drop the old one, so a failed allocation leaves
// the format as it was.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat != NULL) CoTaskMemFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = NULL;
  if (mt.pUnk != NULL) {
    mt.pUnk->Release();
    mt.pUnk = NULL;
  }
}

// The record itself must come from CoTaskMemAlloc, as CreateMediaType's does; a CMediaType on the
// stack or inside an object must not be passed here.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == NULL) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// Overwrites the target without freeing what it held, so a target that already owns a format block
// or pUnk must be freed first.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  CheckPointer(pmtTarget, E_POINTER);
  CheckPointer(pmtSource, E_POINTER);
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != NULL) {
    pmtTarget->pbFormat = (BYTE*)CoTaskMemAlloc(pmtSource->cbFormat);
    if (pmtTarget->pbFormat == NULL) {
      // The structure copy brought over the source's pUnk without a reference. Clearing it keeps a
      // later FreeMediaType of the target from releasing a reference it never took.
      pmtTarget->cbFormat = 0;
      pmtTarget->pUnk = NULL;
      return E_OUTOFMEMORY;
    }
    memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    // A length without a block, or a block without a length, becomes a plain empty format, so both
    // fields agree in the copy.
    pmtTarget->cbFormat = 0;
    pmtTarget->pbFormat = NULL;
  }
  if (pmtTarget->pUnk != NULL) pmtTarget->pUnk->AddRef();
  return S_OK;
}

HRESULT orv::kit::SetRgb24VideoType(CMediaType* pmt, const BITMAPINFOHEADER& picture,
                                  REFERENCE_TIME frameDuration) {
  CheckPointer(pmt, E_POINTER);
  VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (vih == NULL) return E_OUTOFMEMORY;
  // AllocFormatBuffer hands back the present block, contents included, when the size already fits,
  // and a new block is uninitialised, so it is cleared either way.
  memset(vih, 0, sizeof(*vih));
  vih->AvgTimePerFrame = frameDuration;
  vih->bmiHeader = picture;
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&MEDIASUBTYPE_RGB24);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  // SetSampleSize would make a size of 0 variable.
  pmt->bFixedSizeSamples = TRUE;
  pmt->lSampleSize = picture.biSizeImage;
  pmt->SetTemporalCompression(FALSE);
  return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  AM_MEDIA_TYPE* pmt = (AM_MEDIA_TYPE*)CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE));
  if (pmt == NULL) return NULL;
  if (pSrc == NULL) {
    memset(pmt, 0, sizeof(*pmt));
    return pmt;
  }
  // A failed copy leaves neither a block nor a reference in the record, so freeing the record
  // alone is enough.
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    CoTaskMemFree(pmt);
    return NULL;
  }
  return pmt;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
  InitMediaType();
  majortype = *type;
}

// Writes *phr only on failure, so the caller must set it to a success code beforehand. After a
// failure the object is an empty type that can be destroyed as usual.
CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) {
  InitMediaType();
  HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr)) {
    InitMediaType();
    if (phr) *phr = hr;
  }
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rt), phr) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  Set(rt);
  return *this;
}

// Compares the three GUIDs and the format bytes only; sample size, the fixed-size and compression
// flags and pUnk do not count.
bool CMediaType::operator==(const CMediaType& rt) const {
  return IsEqualGUID(majortype, rt.majortype) && IsEqualGUID(subtype, rt.subtype) &&
         IsEqualGUID(formattype, rt.formattype) && cbFormat == rt.cbFormat &&
         (cbFormat == 0 ||
          (pbFormat != NULL && rt.pbFormat != NULL && memcmp(pbFormat, rt.pbFormat, cbFormat) == 0));
}

bool CMediaType::operator!=(const CMediaType& rt) const { return !(*this == rt); }

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  if (&rt == this) return S_OK;
  AM_MEDIA_TYPE copy;
  HRESULT hr = CopyMediaType(&copy, &rt);
  if (FAILED(hr)) return hr;  // this type stays as it was
  // The old contents go only after the copy has succeeded. The copy is a plain structure without a
  // destructor, so the assignment hands its block and reference to this object.
  FreeMediaType(*this);
  *static_cast<AM_MEDIA_TYPE*>(this) = copy;
  return S_OK;
}

BOOL CMediaType::IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

void CMediaType::SetType(const GUID* ptype) { majortype = *ptype; }

void CMediaType::SetSubtype(const GUID* ptype) { subtype = *ptype; }

ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

// Leaves lSampleSize at its old value, which is why GetSampleSize checks the flag and gives 0.
void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void CMediaType::SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

void CMediaType::SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

// With a null pformat the block is allocated but left uninitialised. Copying before the reset lets
// pformat point into the present block.
BOOL CMediaType::SetFormat(BYTE* pformat, ULONG cb) {
  if (cb == 0) {
    ResetFormatBuffer();
    return TRUE;
  }
  BYTE* p = (BYTE*)CoTaskMemAlloc(cb);
  if (p == NULL) return FALSE;
  if (pformat) memcpy(p, pformat, cb);
  ResetFormatBuffer();
  pbFormat = p;
  cbFormat = cb;
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = NULL;
  cbFormat = 0;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) return NULL;
  if (cbFormat == length) return pbFormat;
  BYTE* p = (BYTE*)CoTaskMemAlloc(length);
  if (p == NULL) return NULL;  // the old block stays
  ResetFormatBuffer();
  pbFormat = p;
  cbFormat = length;
  return pbFormat;
}

// Keeps the leading bytes that fit: growing from 88 to 100 copies 88 and leaves the last 12
// uninitialised, shrinking to 40 copies 40.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) return NULL;
  if (cbFormat == length) return pbFormat;
  BYTE* p = (BYTE*)CoTaskMemAlloc(length);
  if (p == NULL) return NULL;
  if (pbFormat) memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
  ResetFormatBuffer();
  pbFormat = p;
  cbFormat = length;
  return pbFormat;
}

// A fresh type: no types, fixed-size samples of 1 byte, no format.
void CMediaType::InitMediaType() {
  // Clears the pointers without freeing them, so call this only on an object that owns no format
  // block or pUnk.
  memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

// A missing subtype alone does not make a type partial.
BOOL CMediaType::IsPartiallySpecified() const {
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (!IsEqualGUID(ppartial->majortype, GUID_NULL) && !IsEqualGUID(majortype, ppartial->majortype))
    return FALSE;
  if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype)) return FALSE;
  // The format block is compared only when the partial type names a format type; otherwise its
  // block is ignored.
  if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
    if (!IsEqualGUID(formattype, ppartial->formattype)) return FALSE;
    if (cbFormat != ppartial->cbFormat) return FALSE;
    if (cbFormat != 0 && memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}
