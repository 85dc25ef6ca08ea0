// Native DirectShow automation interfaces of the filter graph: IMediaControl,
// IMediaEvent, IMediaEventEx and IMediaPosition, in their published method order.
#pragma once

#include "oaidl.h"
#include "strmif.h"

// Declares what an application uses to run a filter graph, wait for its events and set its
// position. Each of the first three interfaces is a method list, and its ORV_ALL_ form puts the
// inherited methods before its own, which fixes the order of the vtable slots. IMediaPosition is
// written out by hand and is for C++ callers only. Control flows from Run to GetEvent or
// WaitForCompletion, and the parameters of a fetched event go back through FreeEventParams.
typedef LONG OAFilterState;
// Event and window handles travel as pointer-sized integers, so a handle is not cut short in a
// 64-bit process.
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;

// Flag of IMediaEventEx::SetNotifyFlags: the graph queues no events for the application.
#define AM_MEDIAEVENT_NONOTIFY 0x01

DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaPosition, 0x56A868B2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// M entries carry a parameter list and V entries take none. IUnknown fills slots 0 to 2 and
// IDispatch 3 to 6, so Run is slot 7; inserting or moving an entry shifts every later slot for
// callers already built.
#define ORV_METHODS_IMediaControl(M, V, T)                        \
  V(HRESULT, Run, T)                                              \
  V(HRESULT, Pause, T)                                            \
  V(HRESULT, Stop, T)                                             \
  M(HRESULT, GetState, T, (LONG msTimeout, OAFilterState * pfs))  \
  M(HRESULT, RenderFile, T, (BSTR strFilename))                   \
  M(HRESULT, AddSourceFilter, T, (BSTR strFilename, IDispatch * *ppUnk)) \
  M(HRESULT, get_FilterCollection, T, (IDispatch * *ppUnk))       \
  M(HRESULT, get_RegFilterCollection, T, (IDispatch * *ppUnk))    \
  V(HRESULT, StopWhenReady, T)
#define ORV_ALL_IMediaControl(M, V, T) ORV_ALL_IDispatch(M, V, T) ORV_METHODS_IMediaControl(M, V, T)
typedef interface IMediaControl IMediaControl;
ORV_INTERFACE(IMediaControl, IDispatch);

// The two LONG_PTR values of GetEvent may own strings or references, depending on the code, so
// each successful GetEvent needs one FreeEventParams with the same three values.
#define ORV_METHODS_IMediaEvent(M, V, T)                                                       \
  M(HRESULT, GetEventHandle, T, (OAEVENT * hEvent))                                            \
  M(HRESULT, GetEvent, T, (LONG * lEventCode, LONG_PTR * lParam1, LONG_PTR * lParam2, LONG msTimeout)) \
  M(HRESULT, WaitForCompletion, T, (LONG msTimeout, LONG * pEvCode))                           \
  M(HRESULT, CancelDefaultHandling, T, (LONG lEvCode))                                         \
  M(HRESULT, RestoreDefaultHandling, T, (LONG lEvCode))                                        \
  M(HRESULT, FreeEventParams, T, (LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2))
#define ORV_ALL_IMediaEvent(M, V, T) ORV_ALL_IDispatch(M, V, T) ORV_METHODS_IMediaEvent(M, V, T)
typedef interface IMediaEvent IMediaEvent;
ORV_INTERFACE(IMediaEvent, IDispatch);

#define ORV_METHODS_IMediaEventEx(M, V, T)                                         \
  M(HRESULT, SetNotifyWindow, T, (OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData)) \
  M(HRESULT, SetNotifyFlags, T, (LONG lNoNotifyFlags))                             \
  M(HRESULT, GetNotifyFlags, T, (LONG * lplNoNotifyFlags))
// Extends the full IMediaEvent list: 7 dispatch slots and 6 event slots put SetNotifyWindow at
// slot 13.
#define ORV_ALL_IMediaEventEx(M, V, T) ORV_ALL_IMediaEvent(M, V, T) ORV_METHODS_IMediaEventEx(M, V, T)
typedef interface IMediaEventEx IMediaEventEx;
ORV_INTERFACE(IMediaEventEx, IMediaEvent);

#ifdef __cplusplus
// Times here are REFTIME, seconds in a double, not the integer units of REFERENCE_TIME: 1.5 here
// is 15,000,000 there.
interface IMediaPosition : public IDispatch {
  STDMETHOD(get_Duration)(REFTIME* plength) PURE;
  STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;
  STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) PURE;
  STDMETHOD(get_StopTime)(REFTIME* pllTime) PURE;
  STDMETHOD(put_StopTime)(REFTIME llTime) PURE;
  STDMETHOD(get_PrerollTime)(REFTIME* pllTime) PURE;
  STDMETHOD(put_PrerollTime)(REFTIME llTime) PURE;
  STDMETHOD(put_Rate)(double dRate) PURE;
  STDMETHOD(get_Rate)(double* pdRate) PURE;
  STDMETHOD(CanSeekForward)(LONG* pCanSeekForward) PURE;
  STDMETHOD(CanSeekBackward)(LONG* pCanSeekBackward) PURE;

 protected:
  ~IMediaPosition() = default;
};
#endif
