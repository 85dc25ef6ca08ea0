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

  virtual DWORD GetSoftwareVersion() { return 0; }
  virtual HRESULT WriteToStream(IStream* /*pStream*/) { return NOERROR; }
  virtual HRESULT ReadFromStream(IStream* /*pStream*/) { return NOERROR; }
  // The bytes the filter's own data takes at most.
  virtual int SizeMax() { return 0; }

 protected:
  DWORD mPS_dwFileVersion;
  BOOL mPS_fDirty;
};

// 32-bit little-endian integers on a stream; ReadInt gives 0 and a failure
// code (STG_E_READFAULT when the stream ends first) when it cannot read.
HRESULT WriteInt(IStream* pIStream, int n);
int ReadInt(IStream* pIStream, HRESULT& hr);
