/* The video mixer's public face for hosts: its class identifiers, the
 * identifier of its control interface, the settings block, the event it
 * posts, and IBlendra itself, usable from C and from C++. The order of the
 * methods is the contract.
 *
 * Conventions of the interface: integers are 32-bit signed; pictures are
 * 24-bit bottom-up (the first row in memory is the bottom row), positions
 * count columns from the left and rows from the bottom of the output; a path
 * is a zero-terminated wide string, a null pointer counting as empty.
 *
 * In C, define INITGUID in one translation unit before including this header
 * to define the identifiers there. */
#ifndef ORVANE_BLENDRAFILTER_H
#define ORVANE_BLENDRAFILTER_H

#include "orvwin.h"

/* {6B5F9013-38E3-4A9D-9937-1F5E653A575E} */
DEFINE_GUID(CLSID_BlendraFilter, 0x6B5F9013, 0x38E3, 0x4A9D, 0x99, 0x37, 0x1F, 0x5E, 0x65, 0x3A, 0x57, 0x5E);
/* {21AE004D-EA13-4E10-B5DF-A9617082333F} */
DEFINE_GUID(IID_IBlendra, 0x21AE004D, 0xEA13, 0x4E10, 0xB5, 0xDF, 0xA9, 0x61, 0x70, 0x82, 0x33, 0x3F);
/* {7833AF92-53B9-4AF2-98CF-B57EB867E636}: the settings page */
DEFINE_GUID(CLSID_BlendraFilterProperties, 0x7833AF92, 0x53B9, 0x4AF2, 0x98, 0xCF, 0xB5, 0x7E, 0xB8, 0x67,
            0xE6, 0x36);

/* Posted to the graph after each delivered output frame; both parameters 0. */
#define EC_MIXED_FRAME 0x464

/* The longest frame period (100 ns units: ten seconds) by which an input is
 * ranked; a longer one, or one below 0, makes its input drive. */
#define BLENDRA_LONGEST_PERIOD 100000000

/* The input whose samples make the output frames (1 or 2), from whether each
 * input is connected and the frame period of its format (100 ns units): 0
 * with neither connected; the connected one alone; of two, the one with the
 * shorter period (the higher rate), input 2 on a tie, input 1 when its
 * period is out of range, and input 2 when its own is, which wins. */
static inline int BlendraDrivingInput(BOOL connected1, LONGLONG period1, BOOL connected2, LONGLONG period2) {
  int driving;
  if (!connected1 || !connected2) return connected1 ? 1 : connected2 ? 2 : 0;
  driving = period1 >= period2 ? 2 : 1;
  if (period1 < 0 || period1 > BLENDRA_LONGEST_PERIOD) driving = 1;
  if (period2 < 0 || period2 > BLENDRA_LONGEST_PERIOD) driving = 2;
  return driving;
}

/* The settings of GetSettings and SetSettings, in this order. Input 1 is the
 * pin "DesktopVideo", input 2 the pin "CamVideo". Widths and heights are
 * stored values only (SetSettings rounds the widths up to a multiple of 4);
 * mainInput 1 draws input 1 on top, 2 input 2, any other value neither. */
typedef struct BlendraSettings {
  int x1, y1, width1, height1;
  int x2, y2, width2, height2;
  int mainInput;
} BlendraSettings;

/* The methods after those of IUnknown, in slot order. */
#define ORV_BLENDRA_METHODS(M, This)                                                                    \
  /* 3 */ M(GetSettings, (This BlendraSettings * settings))                                            \
  /* 4 */ M(SetSettings, (This int x1, int y1, int width1, int height1, int x2, int y2, int width2,     \
                          int height2, int mainInput))                                                 \
  /* 5 */ M(SetOutputSize, (This int width, int height))                                               \
  /* 6 */ M(SetBackgroundImage, (This LPCWSTR path))                                                   \
  /* 7 */ M(Reserved1, (This void* reserved))                                                          \
  /* 8 */ M(CopyInputFrame, (This int input, int* width, int* height, BYTE** buffer))                  \
  /* 9 */ M(SetChromaKey, (This int input, BOOL enabled, int key0, int key1, int key2, int tolerance,   \
                           int dominance))                                                             \
  /* 10 */ M(Reserved2, (This int reserved))                                                           \
  /* 11 */ M(Reserved3, (This##_VOID))

#ifdef __cplusplus

#define ORV_BLENDRA_CXX(name, params) virtual HRESULT STDMETHODCALLTYPE name params = 0;
#define ORV_BLENDRA_CXX_THIS
#define ORV_BLENDRA_CXX_THIS_VOID

interface IBlendra : public IUnknown {
  ORV_BLENDRA_METHODS(ORV_BLENDRA_CXX, ORV_BLENDRA_CXX_THIS)

 protected:
  ~IBlendra() = default;
};

#undef ORV_BLENDRA_CXX
#undef ORV_BLENDRA_CXX_THIS
#undef ORV_BLENDRA_CXX_THIS_VOID

#else /* C */

typedef struct IBlendra IBlendra;
#define ORV_BLENDRA_C(name, params) HRESULT(STDMETHODCALLTYPE* name) params;
#define ORV_BLENDRA_C_THIS IBlendra* This,
#define ORV_BLENDRA_C_THIS_VOID IBlendra* This
typedef struct IBlendraVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IBlendra* This, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(IBlendra* This);
  ULONG(STDMETHODCALLTYPE* Release)(IBlendra* This);
  ORV_BLENDRA_METHODS(ORV_BLENDRA_C, ORV_BLENDRA_C_THIS)
} IBlendraVtbl;
#undef ORV_BLENDRA_C
#undef ORV_BLENDRA_C_THIS
#undef ORV_BLENDRA_C_THIS_VOID

struct IBlendra {
  const IBlendraVtbl* lpVtbl;
};

#endif

#endif
