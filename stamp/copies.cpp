// Copies of frames for the host (the input frame, the recent stamped frame)
// and for another process (the export frame, written into a named section).
#include <limits.h>
#include <string.h>

#include <algorithm>

#include "stamp.h"

const char CStampFilter::kExportSection[] = "Global\\MyFileMappingObject";

void CFrameCopy::Assign(const BYTE* frame, size_t length) {
  if (length > m_capacity || !m_data) {
    m_data.reset(new (std::nothrow) BYTE[length > 0 ? length : 1]);
    m_capacity = m_data ? length : 0;
  }
  m_length = m_data ? length : 0;
  if (m_length) memcpy(m_data.get(), frame, m_length);
}

void CFrameCopy::Release() {
  m_data.reset();
  m_capacity = 0;
  m_length = 0;
}

// At most once a second; the first frame always.
void CStampFilter::GrabRecentFrame(const BYTE* frame, size_t length) {
  const DWORD now = GetTickCount();
  if (m_recentTick != 0 && DWORD(now - m_recentTick) <= 1000) return;
  if (length > size_t(INT_MAX)) return;
  CAutoLock lock(&m_csGrab);
  m_recentFrame.Assign(frame, length);
  m_recentLength = int(m_recentFrame.Length());
  m_recentTick = now;
  m_recentWidth = FrameWidth();
  m_recentHeight = FrameHeight();
}

// With a null buffer address the frame size; otherwise the first W x H x 3
// bytes of the input copy, as far as it holds them.
STDMETHODIMP CStampFilter::GetInputFrame(BYTE** buffer, int* width, int* height) {
  CheckPointer(width, E_POINTER);
  CheckPointer(height, E_POINTER);
  CAutoLock lock(&m_csSettings);
  if (buffer == NULL) {
    *width = FrameWidth();
    *height = FrameHeight();
    return S_OK;
  }
  CheckPointer(*buffer, E_POINTER);
  // W x H x 3 in 64 bits, never more than the copy holds.
  const LONGLONG pixels = LONGLONG(FrameWidth()) * FrameHeight();
  if (pixels <= 0 || m_inputFrame.Data() == NULL) return S_OK;
  const size_t held = m_inputFrame.Length();
  const size_t n = pixels > LONGLONG(held / 3) ? held : size_t(pixels) * 3;
  memcpy(*buffer, m_inputFrame.Data(), n);
  return S_OK;
}

STDMETHODIMP CStampFilter::GetRecentFrame(BYTE** buffer, int* length, int* width, int* height) {
  CheckPointer(length, E_POINTER);
  CAutoLock lock(&m_csGrab);
  *length = m_recentLength;
  if (buffer == NULL) return S_OK;
  CheckPointer(*buffer, E_POINTER);
  if (m_recentLength > 0 && m_recentFrame.Data()) memcpy(*buffer, m_recentFrame.Data(), size_t(m_recentLength));
  if (width) *width = m_recentWidth;
  if (height) *height = m_recentHeight;
  return S_OK;
}

// Writes the export copy at the start of the section another process made,
// never past the end of the view.
STDMETHODIMP CStampFilter::ExportFrame() {
  CAutoLock lock(&m_csSettings);
  HANDLE section = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kExportSection);
  if (section == NULL) return S_OK;
  if (m_exportBuffer.Data() != NULL && m_exportBuffer.Length() > 0) {
    BYTE* view = static_cast<BYTE*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
    if (view != NULL) {
      MEMORY_BASIC_INFORMATION info;
      memset(&info, 0, sizeof(info));
      size_t room = 0;
      if (VirtualQuery(view, &info, sizeof(info)) >= sizeof(info)) room = info.RegionSize;
      memcpy(view, m_exportBuffer.Data(), std::min(m_exportBuffer.Length(), room));
      UnmapViewOfFile(view);
    }
  }
  CloseHandle(section);
  return S_OK;
}
