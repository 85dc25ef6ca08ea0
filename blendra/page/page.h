// The mixer's settings page: the positions of both inputs, typed into four
// edits and applied through IBlendra. The other settings go back to the
// filter as it gave them.
#pragma once

#include <string>

#include "orvane/blendrafilter.h"
#include "resource.h"
#include "streams.h"

class CBlendraFilterProperties : public CBasePropertyPage {
 public:
  // The factory template's creation function.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  ~CBlendraFilterProperties() override;

  HRESULT OnConnect(IUnknown* pUnknown) override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  HRESULT OnDisconnect() override;

 private:
  explicit CBlendraFilterProperties(LPUNKNOWN pUnk);

  // Shows m_settings' positions and the two main-input choices, then lets
  // notifications mark the page dirty.
  void FillControls();
  // Parses the four edits into m_settings' positions.
  void ReadEdits();

  // Set once the controls are filled: only then do notifications come from
  // the user.
  BOOL m_initialised;
  IBlendra* m_pBlendra;
  BlendraSettings m_settings;
};
