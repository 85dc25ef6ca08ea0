// Stream persistence: the version header and the filter's data.
#include "persist.h"

// Stores a filter's data behind a four-byte version header. Save writes GetSoftwareVersion and
// then calls WriteToStream; Load checks the number and then calls ReadFromStream. Both clear the
// dirty flag only after success, Save only if asked.
CPersistStream::CPersistStream(IUnknown* /*punk*/, HRESULT* /*phr*/)
    : mPS_dwFileVersion(0), mPS_fDirty(FALSE) {}

CPersistStream::~CPersistStream() {}

STDMETHODIMP CPersistStream::IsDirty() { return mPS_fDirty ? S_OK : S_FALSE; }

STDMETHODIMP CPersistStream::Load(IStream* pStm) {
  CheckPointer(pStm, E_POINTER);
  HRESULT hr = S_OK;
  DWORD version = (DWORD)ReadInt(pStm, hr);
  if (FAILED(hr)) return hr;
  if (version > GetSoftwareVersion()) return VFW_E_INVALID_FILE_VERSION;
  // Set before ReadFromStream, so the filter can choose the layout of an older version.
  mPS_dwFileVersion = version;
  hr = ReadFromStream(pStm);
  if (SUCCEEDED(hr)) mPS_fDirty = FALSE;
  return hr;
}

STDMETHODIMP CPersistStream::Save(IStream* pStm, BOOL fClearDirty) {
  CheckPointer(pStm, E_POINTER);
  HRESULT hr = WriteInt(pStm, (int)GetSoftwareVersion());
  if (FAILED(hr)) return hr;
  hr = WriteToStream(pStm);
  if (FAILED(hr)) return hr;
  if (fClearDirty) mPS_fDirty = FALSE;
  return NOERROR;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  CheckPointer(pcbSize, E_POINTER);
  int size = SizeMax();
  // A SizeMax of 100 gives 104; a negative one counts as 0.
  pcbSize->QuadPart = (ULONGLONG)sizeof(DWORD) + (ULONGLONG)(size > 0 ? size : 0);
  return NOERROR;
}

HRESULT WriteInt(IStream* pIStream, int n) {
  CheckPointer(pIStream, E_POINTER);
  const DWORD v = (DWORD)n;
  // 0x01020304 is stored as 04 03 02 01, whatever the machine's byte order.
  BYTE bytes[4] = {(BYTE)v, (BYTE)(v >> 8), (BYTE)(v >> 16), (BYTE)(v >> 24)};
  ULONG written = 0;
  HRESULT hr = pIStream->Write(bytes, 4, &written);
  if (FAILED(hr)) return hr;
  return written == 4 ? S_OK : STG_E_MEDIUMFULL;
}

int ReadInt(IStream* pIStream, HRESULT& hr) {
  if (pIStream == NULL) {
    hr = E_POINTER;
    return 0;
  }
  BYTE bytes[4] = {0, 0, 0, 0};
  ULONG read = 0;
  hr = pIStream->Read(bytes, 4, &read);
  if (FAILED(hr)) return 0;
  // A stream can report success with fewer bytes at its end.
  if (read != 4) {
    hr = STG_E_READFAULT;
    return 0;
  }
  hr = S_OK;
  return (int)((DWORD)bytes[0] | (DWORD)bytes[1] << 8 | (DWORD)bytes[2] << 16 | (DWORD)bytes[3] << 24);
}
