// Stream persistence for filters: IPersistStream over a version header
// (the format version as a 32-bit little-endian value) and the filter's own
// data, which the filter reads and writes in ReadFromStream and WriteToStream.
#pragma once

#include "unknown.h"

class CPersistStream : public IPersistStream {
 public:
  CPersistStream(IUnknown* punk, HRESULT* phr);
  virtual ~CPersistStream();

  // IPersistStream. GetClassID (IPersist) is the filter's.
  STDMETHODIMP IsDirty() override;
  // Reads the header into mPS_dwFileVersion, then ReadFromStream. A header
  // newer than GetSoftwareVersion is refused with VFW_E_INVALID_FILE_VERSION,
  // a stream too short for it with the stream's failure (or STG_E_READFAULT).
  STDMETHODIMP Load(IStream* pStm) override;
  // Writes the header, then WriteToStream.
  STDMETHODIMP Save(IStream* pStm, BOOL fClearDirty) override;
  // The header and SizeMax.
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

  HRESULT SetDirty(BOOL fDirty) {
    mPS_fDirty = fDirty;
    return NOERROR;
  }

  // The overridables are called on the thread of Load, Save or GetSizeMax (host), with no lock.
  // The format version the header carries, the newest that Load accepts. Default 0.
  virtual DWORD GetSoftwareVersion() { return 0; }
  // The filter's own data, after the header. Default writes nothing.
  virtual HRESULT WriteToStream(IStream* /*pStream*/) { return NOERROR; }
  // The filter's own data, after the header, with mPS_dwFileVersion read. Default reads nothing.
  virtual HRESULT ReadFromStream(IStream* /*pStream*/) { return NOERROR; }
  // The bytes the filter's own data takes at most. Default 0.
  virtual int SizeMax() { return 0; }

 protected:
  DWORD mPS_dwFileVersion;
  BOOL mPS_fDirty;
};

// 32-bit little-endian integers on a stream; ReadInt gives 0 and a failure
// code (STG_E_READFAULT when the stream ends first) when it cannot read.
HRESULT WriteInt(IStream* pIStream, int n);
int ReadInt(IStream* pIStream, HRESULT& hr);
