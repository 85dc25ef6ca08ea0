// The mixer's settings page.
#include "page.h"

#include <limits.h>
#include <stdio.h>

#include <new>

namespace {

const int kPositionEdits[4] = {IDC_BLENDRA_X1, IDC_BLENDRA_Y1, IDC_BLENDRA_X2, IDC_BLENDRA_Y2};

int* PositionField(BlendraSettings* s, int i) {
  int* fields[4] = {&s->x1, &s->y1, &s->x2, &s->y2};
  return fields[i];
}

void SetEditNumber(HWND dialog, int id, int value) {
  char digits[16];
  snprintf(digits, sizeof digits, "%d", value);
  WCHAR text[16];
  if (MultiByteToWideChar(CP_ACP, 0, digits, -1, text, 16) <= 0) text[0] = 0;
  SetWindowTextW(GetDlgItem(dialog, id), text);
}

// A decimal integer at the start of the text: leading white space, an
// optional sign, digits up to the first other character; no digits give 0,
// and numbers beyond the 32-bit range the nearest limit.
int ParseNumber(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    if (v > 1LL + INT_MAX) v = 1LL + INT_MAX;
  }
  if (negative) return int(-v);
  return v > INT_MAX ? INT_MAX : int(v);
}

int ReadEditNumber(HWND dialog, int id) {
  WCHAR text[257];
  if (GetWindowTextW(GetDlgItem(dialog, id), text, 257) <= 0) return 0;
  // Room for the longest ANSI form of 256 characters (UTF-8 natively).
  char ansi[256 * 4 + 1];
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, sizeof ansi, NULL, NULL) <= 0) return 0;
  return ParseNumber(ansi);
}

}  // namespace

CUnknown* WINAPI CBlendraFilterProperties::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CBlendraFilterProperties* page = new (std::nothrow) CBlendraFilterProperties(pUnk);
  if (page == NULL && phr) *phr = E_OUTOFMEMORY;
  return page;
}

CBlendraFilterProperties::CBlendraFilterProperties(LPUNKNOWN pUnk)
    : CBasePropertyPage(NULL, pUnk, IDD_BLENDRA_PAGE, IDS_BLENDRA_PAGE_TITLE),
      m_initialised(FALSE),
      m_pBlendra(NULL),
      m_settings{0, 0, 300, 300, 0, 0, 800, 600, 1} {}

CBlendraFilterProperties::~CBlendraFilterProperties() {
  // A frame that never disconnects still gets the filter released.
  if (m_pBlendra) m_pBlendra->Release();
}

HRESULT CBlendraFilterProperties::OnConnect(IUnknown* pUnknown) {
  IBlendra* blendra = NULL;
  if (pUnknown == NULL ||
      FAILED(pUnknown->QueryInterface(IID_IBlendra, reinterpret_cast<void**>(&blendra))) || blendra == NULL)
    return E_NOINTERFACE;
  if (m_pBlendra) m_pBlendra->Release();
  m_pBlendra = blendra;
  m_pBlendra->GetSettings(&m_settings);
  m_initialised = FALSE;
  return S_OK;
}

HRESULT CBlendraFilterProperties::OnDisconnect() {
  if (m_pBlendra) {
    m_pBlendra->Release();
    m_pBlendra = NULL;
  }
  return S_OK;
}

HRESULT CBlendraFilterProperties::OnActivate() {
  FillControls();
  return S_OK;
}

HRESULT CBlendraFilterProperties::OnDeactivate() {
  m_initialised = FALSE;
  ReadEdits();
  return S_OK;
}

HRESULT CBlendraFilterProperties::OnApplyChanges() {
  ReadEdits();
  if (m_pBlendra) {
    const BlendraSettings& s = m_settings;
    m_pBlendra->SetSettings(s.x1, s.y1, s.width1, s.height1, s.x2, s.y2, s.width2, s.height2, s.mainInput);
    // The filter's rounded widths come back.
    m_pBlendra->GetSettings(&m_settings);
  }
  FillControls();
  return S_OK;
}

INT_PTR CBlendraFilterProperties::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_COMMAND) {
    if (m_initialised) {
      m_bDirty = TRUE;
      if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
    return 1;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

void CBlendraFilterProperties::FillControls() {
  // Setting the texts notifies the dialog as typing does; that is not the user.
  m_initialised = FALSE;
  for (int i = 0; i < 4; i++) SetEditNumber(m_Dlg, kPositionEdits[i], *PositionField(&m_settings, i));
  // The main input's choices; no selection is made or read.
  if (SendDlgItemMessageW(m_Dlg, IDC_BLENDRA_MAIN, CB_GETCOUNT, 0, 0) == 0) {
    SendDlgItemMessageW(m_Dlg, IDC_BLENDRA_MAIN, CB_INSERTSTRING, WPARAM(-1), LPARAM(WSTR("1")));
    SendDlgItemMessageW(m_Dlg, IDC_BLENDRA_MAIN, CB_INSERTSTRING, WPARAM(-1), LPARAM(WSTR("2")));
  }
  m_initialised = TRUE;
}

void CBlendraFilterProperties::ReadEdits() {
  for (int i = 0; i < 4; i++) *PositionField(&m_settings, i) = ReadEditNumber(m_Dlg, kPositionEdits[i]);
}
