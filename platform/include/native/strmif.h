// Native DirectShow core: the streaming records and the filter, pin,
// allocator, sample, clock, seeking and graph interfaces, in their published
// method order.
#pragma once

#include "objidl.h"
#include "wincom.h"

// Object names of the filter class kit are narrow strings natively.
#ifndef ORV_TCHAR_DEFINED
#define ORV_TCHAR_DEFINED
// Declares the records and interfaces through which filters connect, exchange samples and are
// controlled. Pins agree on an AM_MEDIA_TYPE, then on an allocator; samples drawn from that
// allocator go downstream through IMemInputPin, while quality messages travel against the flow.
// The graph drives the filters through IMediaFilter and gives them a common clock. Interfaces a
// host uses are method lists whose ORV_ALL_ form repeats the base list first, so the order of
// entries is the binary interface; others are plain C++ classes. The assertions at the end pin two
// record sizes.
typedef char TCHAR;
typedef TCHAR* LPTSTR;
typedef const TCHAR* LPCTSTR;
#endif
#ifndef NOERROR
#define NOERROR S_OK
#endif

// Counts units of 100 nanoseconds: one second is 10,000,000, and a frame at 25 frames per second
// lasts 400,000. REFTIME below holds seconds instead, so the two must not be mixed without
// scaling.
typedef LONGLONG REFERENCE_TIME;
typedef double REFTIME;
// Event and semaphore handles pass through the clock methods as pointer-sized integers and need a
// cast at both ends.
typedef DWORD_PTR HSEMAPHORE;
typedef DWORD_PTR HEVENT;

// The limits count the terminating zero, so a name holds at most 127 WCHARs.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

typedef interface IBaseFilter IBaseFilter;
typedef interface IFilterGraph IFilterGraph;
typedef interface IPin IPin;
typedef interface IReferenceClock IReferenceClock;
typedef interface IEnumFilters IEnumFilters;
typedef interface IEnumPins IEnumPins;
typedef interface IEnumMediaTypes IEnumMediaTypes;
typedef interface IMediaSample IMediaSample;
typedef interface IGraphBuilder IGraphBuilder;
typedef interface IMoniker IMoniker;          // opaque: filters are never enumerated through monikers here
typedef interface IEnumMoniker IEnumMoniker;  // opaque

// pbFormat points to cbFormat bytes of task memory that belong to this record, and pUnk, when set,
// is a counted reference. Plain assignment copies both pointers without a new block or reference,
// so freeing both records would free the format twice; a copy needs its own block and an AddRef.
// formattype tells how to read the block, and must be checked along with cbFormat before a cast to
// a type such as VIDEOINFOHEADER.
typedef struct _AMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
} AM_MEDIA_TYPE;

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;

// A graph moves between Stopped and Running by way of Paused, where filters hold their resources
// and data can be queued.
typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

typedef struct _PinInfo {
  // QueryPinInfo returns this pointer with a reference added, so the caller must release it if it
  // is not NULL.
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

typedef struct _FilterInfo {
  WCHAR achName[MAX_FILTER_NAME];
  // NULL while the filter is in no graph; otherwise QueryFilterInfo has added a reference that the
  // caller releases.
  IFilterGraph* pGraph;
} FILTER_INFO;

// cbBuffer leaves out the cbPrefix bytes kept in front of each buffer, and cbAlign applies to the
// buffer start after the prefix.
typedef struct _AllocatorProperties {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

typedef enum { Famine = 0, Flood = 1 } QualityMessageType;

// Proportion is in thousandths: 1000 asks for the normal rate and 800 for 80 percent of it. Late
// is how far behind the sample stamped TimeStamp arrived; a negative value means it was early.
typedef struct {
  QualityMessageType Type;
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
} Quality;

// IMemAllocator::GetBuffer flags
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// Without this flag GetBuffer blocks until a sample comes free; with it the call fails at once
// when none is available.
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

// IMediaSeeking capabilities and positioning flags
enum AM_SEEKING_SeekingCapabilities {
  // Each capability is a bit of its own, so a set is an OR: absolute seeking, stop position and
  // duration give 0x1 | 0x10 | 0x20 = 0x31.
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100
};
// The low two bits are one field with four values, not two flags: 0x3 means incremental, not
// absolute and relative together. Mask before comparing: 0x9 & 0x3 is 0x1, absolute positioning,
// and the remaining 0x8 asks for the resulting time.
enum AM_SEEKING_SeekingFlags {
  AM_SEEKING_NoPositioning = 0x0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  AM_SEEKING_PositioningBitsMask = 0x3,
  AM_SEEKING_SeekToKeyFrame = 0x4,
  AM_SEEKING_ReturnTime = 0x8,
  AM_SEEKING_Segment = 0x10,
  AM_SEEKING_NoFlush = 0x20
};

// Filter registration records
typedef struct {
  // The record points to its identifiers rather than holding them, so they must outlive the
  // registration call.
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
} REGPINTYPES;

// Describes one pin with a BOOL for each property; lpMediaType points to nMediaTypes pairs.
typedef struct {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
} REGFILTERPINS;

typedef struct {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
} REGPINMEDIUM;

// These bits carry in one DWORD what REGFILTERPINS spreads over four BOOLs: an output pin that may
// occur many times is 0x8 | 0x4 = 0xC.
enum {
  REG_PINFLAG_B_ZERO = 0x1,
  REG_PINFLAG_B_RENDERER = 0x2,
  REG_PINFLAG_B_MANY = 0x4,
  REG_PINFLAG_B_OUTPUT = 0x8
};

// nMediaTypes and nMediums each give the length of the array whose pointer follows them.
typedef struct {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
} REGFILTERPINS2;

// dwVersion selects the union arm: 1 for rgPins, 2 for rgPins2. Both arms are a count and a
// pointer, so a wrong version still gives a believable count, but steps through records of the
// wrong size.
typedef struct {
  DWORD dwVersion;
  DWORD dwMerit;
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
} REGFILTER2;

// When the graph looks for a filter to connect, a higher merit is tried earlier, and filters at or
// below MERIT_DO_NOT_USE are left out. Values between the names are usable: MERIT_NORMAL + 1 goes
// ahead of MERIT_NORMAL.
enum {
  MERIT_PREFERRED = 0x800000,
  MERIT_NORMAL = 0x600000,
  MERIT_UNLIKELY = 0x400000,
  MERIT_DO_NOT_USE = 0x200000,
  MERIT_SW_COMPRESSOR = 0x100000,
  MERIT_HW_COMPRESSOR = 0x100050
};

// Interface identifiers
DEFINE_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// The trailing bytes differ here too, so this identifier cannot be made from its neighbours by
// changing the first number.
DEFINE_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
DEFINE_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaSeeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
DEFINE_GUID(IID_IQualityControl, 0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IPinConnection, 0x4A9A62D3, 0x27D4, 0x403D, 0x91, 0xE9, 0x89, 0xF5, 0x40, 0xE5, 0x55, 0x34);
DEFINE_GUID(IID_IAMovieSetup, 0xA3D8CEC0, 0x7E5A, 0x11CF, 0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20);
DEFINE_GUID(IID_IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IFilterMapper2, 0xB79BB0B0, 0x33C1, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);

// The interfaces a host uses of filters, pins, samples and the graph, in
// both languages (ORV_INTERFACE, wincom.h).
#define ORV_METHODS_IEnumPins(M, V, T) ORV_ENUM_METHODS(M, V, T, IPin*)
// Inherited entries come first because a derived vtable starts with its base: slots 0 to 2 are
// IUnknown's, and the enumerator's own methods follow from 3.
#define ORV_ALL_IEnumPins(M, V, T) ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IEnumPins(M, V, T)
ORV_INTERFACE(IEnumPins, IUnknown);

// Each AM_MEDIA_TYPE handed out is a task memory block with its own format block; the caller frees
// the format, releases pUnk and then frees the record.
#define ORV_METHODS_IEnumMediaTypes(M, V, T) ORV_ENUM_METHODS(M, V, T, AM_MEDIA_TYPE*)
#define ORV_ALL_IEnumMediaTypes(M, V, T) ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IEnumMediaTypes(M, V, T)
ORV_INTERFACE(IEnumMediaTypes, IUnknown);

// Connect is called on the output pin, which offers the type to its peer through
// ReceiveConnection; Disconnect affects one side, so both pins need the call. ConnectedTo adds a
// reference, ConnectionMediaType fills a copy whose format the caller frees, and QueryId returns
// task memory. EndOfStream, NewSegment and samples must stay in stream order, while BeginFlush may
// overtake them to unblock a waiting Receive; EndFlush must follow before data flows again.
#define ORV_METHODS_IPin(M, V, T)                                                      \
  M(HRESULT, Connect, T, (IPin * pReceivePin, const AM_MEDIA_TYPE* pmt))               \
  M(HRESULT, ReceiveConnection, T, (IPin * pConnector, const AM_MEDIA_TYPE* pmt))      \
  V(HRESULT, Disconnect, T)                                                            \
  M(HRESULT, ConnectedTo, T, (IPin * *pPin))                                           \
  M(HRESULT, ConnectionMediaType, T, (AM_MEDIA_TYPE * pmt))                            \
  M(HRESULT, QueryPinInfo, T, (PIN_INFO * pInfo))                                      \
  M(HRESULT, QueryDirection, T, (PIN_DIRECTION * pPinDir))                             \
  M(HRESULT, QueryId, T, (LPWSTR * Id))                                                \
  M(HRESULT, QueryAccept, T, (const AM_MEDIA_TYPE* pmt))                               \
  M(HRESULT, EnumMediaTypes, T, (IEnumMediaTypes * *ppEnum))                           \
  M(HRESULT, QueryInternalConnections, T, (IPin * *apPin, ULONG * nPin))               \
  V(HRESULT, EndOfStream, T)                                                           \
  V(HRESULT, BeginFlush, T)                                                            \
  V(HRESULT, EndFlush, T)                                                              \
  M(HRESULT, NewSegment, T, (REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate))
#define ORV_ALL_IPin(M, V, T) ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IPin(M, V, T)
ORV_INTERFACE(IPin, IUnknown);
typedef IPin* PPIN;

// AdviseTime signals once, at baseTime + streamTime: a base of 50,000,000 and a stream time of
// 10,000,000 fire at 60,000,000 on this clock. AdvisePeriodic goes on releasing its semaphore
// until Unadvise gets the cookie back.
#define ORV_METHODS_IReferenceClock(M, V, T)                                                       \
  M(HRESULT, GetTime, T, (REFERENCE_TIME * pTime))                                                 \
  M(HRESULT, AdviseTime, T,                                                                        \
    (REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR * pdwAdviseCookie)) \
  M(HRESULT, AdvisePeriodic, T,                                                                    \
    (REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,                   \
     DWORD_PTR * pdwAdviseCookie))                                                                 \
  M(HRESULT, Unadvise, T, (DWORD_PTR dwAdviseCookie))
#define ORV_ALL_IReferenceClock(M, V, T) ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IReferenceClock(M, V, T)
ORV_INTERFACE(IReferenceClock, IUnknown);
typedef IReferenceClock* PREFERENCECLOCK;

// tStart is the clock time at which stream time is zero, so a sample stamped 5,000,000 in a run
// started with 80,000,000 is due at 85,000,000. Stop and Pause can return before the change is
// complete; GetState waits for it up to the timeout.
#define ORV_METHODS_IMediaFilter(M, V, T)                                    \
  V(HRESULT, Stop, T)                                                        \
  V(HRESULT, Pause, T)                                                       \
  M(HRESULT, Run, T, (REFERENCE_TIME tStart))                                \
  M(HRESULT, GetState, T, (DWORD dwMilliSecsTimeout, FILTER_STATE * State))  \
  M(HRESULT, SetSyncSource, T, (IReferenceClock * pClock))                   \
  M(HRESULT, GetSyncSource, T, (IReferenceClock * *pClock))
// The base is IPersist, not IUnknown: GetClassID takes slot 3, so Stop is slot 4.
#define ORV_ALL_IMediaFilter(M, V, T) ORV_ALL_IPersist(M, V, T) ORV_METHODS_IMediaFilter(M, V, T)
typedef interface IMediaFilter IMediaFilter;
ORV_INTERFACE(IMediaFilter, IPersist);

// JoinFilterGraph with a NULL graph tells the filter it is leaving. The filter keeps the graph
// pointer without a reference, since the graph holds references to its filters and a cycle would
// keep both alive.
#define ORV_METHODS_IBaseFilter(M, V, T)                                 \
  M(HRESULT, EnumPins, T, (IEnumPins * *ppEnum))                         \
  M(HRESULT, FindPin, T, (LPCWSTR Id, IPin * *ppPin))                    \
  M(HRESULT, QueryFilterInfo, T, (FILTER_INFO * pInfo))                  \
  M(HRESULT, JoinFilterGraph, T, (IFilterGraph * pGraph, LPCWSTR pName)) \
  M(HRESULT, QueryVendorInfo, T, (LPWSTR * pVendorInfo))
#define ORV_ALL_IBaseFilter(M, V, T) ORV_ALL_IMediaFilter(M, V, T) ORV_METHODS_IBaseFilter(M, V, T)
ORV_INTERFACE(IBaseFilter, IMediaFilter);
typedef IBaseFilter* PFILTER;

// Filters come out of Next with a reference added, which the caller releases.
#define ORV_METHODS_IEnumFilters(M, V, T) ORV_ENUM_METHODS(M, V, T, IBaseFilter*)
#define ORV_ALL_IEnumFilters(M, V, T) ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IEnumFilters(M, V, T)
ORV_INTERFACE(IEnumFilters, IUnknown);

// GetSize is the capacity of the buffer and GetActualDataLength the part in use, so the length set
// must not exceed the size. The Is methods answer S_OK for yes and S_FALSE for no, both of which
// pass SUCCEEDED. GetMediaType gives S_FALSE and NULL when the type has not changed since the
// previous sample; otherwise the caller frees the returned type. NULL pointers to SetTime clear
// the time stamps.
#define ORV_METHODS_IMediaSample(M, V, T)                                         \
  M(HRESULT, GetPointer, T, (BYTE * *ppBuffer))                                   \
  V(LONG, GetSize, T)                                                             \
  M(HRESULT, GetTime, T, (REFERENCE_TIME * pTimeStart, REFERENCE_TIME * pTimeEnd)) \
  M(HRESULT, SetTime, T, (REFERENCE_TIME * pTimeStart, REFERENCE_TIME * pTimeEnd)) \
  V(HRESULT, IsSyncPoint, T)                                                      \
  M(HRESULT, SetSyncPoint, T, (BOOL bIsSyncPoint))                                \
  V(HRESULT, IsPreroll, T)                                                        \
  M(HRESULT, SetPreroll, T, (BOOL bIsPreroll))                                    \
  V(LONG, GetActualDataLength, T)                                                 \
  M(HRESULT, SetActualDataLength, T, (LONG length))                               \
  M(HRESULT, GetMediaType, T, (AM_MEDIA_TYPE * *ppMediaType))                     \
  M(HRESULT, SetMediaType, T, (AM_MEDIA_TYPE * pMediaType))                       \
  V(HRESULT, IsDiscontinuity, T)                                                  \
  M(HRESULT, SetDiscontinuity, T, (BOOL bDiscontinuity))                          \
  M(HRESULT, GetMediaTime, T, (LONGLONG * pTimeStart, LONGLONG * pTimeEnd))       \
  M(HRESULT, SetMediaTime, T, (LONGLONG * pTimeStart, LONGLONG * pTimeEnd))
#define ORV_ALL_IMediaSample(M, V, T) ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IMediaSample(M, V, T)
ORV_INTERFACE(IMediaSample, IUnknown);
typedef IMediaSample* PMEDIASAMPLE;

// SetProperties must come before Commit, and pActual may differ from the request, so callers check
// what they were given. GetBuffer works only between Commit and Decommit; Decommit also wakes
// callers blocked in it, with a failure. ReleaseBuffer is reached through the last Release of a
// sample, not called by its users.
#define ORV_METHODS_IMemAllocator(M, V, T)                                                     \
  M(HRESULT, SetProperties, T, (ALLOCATOR_PROPERTIES * pRequest, ALLOCATOR_PROPERTIES * pActual)) \
  M(HRESULT, GetProperties, T, (ALLOCATOR_PROPERTIES * pProps))                                \
  V(HRESULT, Commit, T)                                                                        \
  V(HRESULT, Decommit, T)                                                                      \
  M(HRESULT, GetBuffer, T,                                                                     \
    (IMediaSample * *ppBuffer, REFERENCE_TIME * pStartTime, REFERENCE_TIME * pEndTime, DWORD dwFlags)) \
  M(HRESULT, ReleaseBuffer, T, (IMediaSample * pBuffer))
#define ORV_ALL_IMemAllocator(M, V, T) ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IMemAllocator(M, V, T)
typedef interface IMemAllocator IMemAllocator;
ORV_INTERFACE(IMemAllocator, IUnknown);
typedef IMemAllocator* PMEMALLOCATOR;

// The output pin settles the allocator and announces it with NotifyAllocator before the first
// Receive; bReadOnly means the samples must not be changed in place. A receiver that keeps a
// sample after Receive returns needs its own reference. ReceiveMultiple reports in
// nSamplesProcessed how many were taken, which may be fewer than nSamples.
#define ORV_METHODS_IMemInputPin(M, V, T)                                                 \
  M(HRESULT, GetAllocator, T, (IMemAllocator * *ppAllocator))                             \
  M(HRESULT, NotifyAllocator, T, (IMemAllocator * pAllocator, BOOL bReadOnly))            \
  M(HRESULT, GetAllocatorRequirements, T, (ALLOCATOR_PROPERTIES * pProps))                \
  M(HRESULT, Receive, T, (IMediaSample * pSample))                                        \
  M(HRESULT, ReceiveMultiple, T, (IMediaSample * *pSamples, LONG nSamples, LONG * nSamplesProcessed)) \
  V(HRESULT, ReceiveCanBlock, T)
#define ORV_ALL_IMemInputPin(M, V, T) ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IMemInputPin(M, V, T)
typedef interface IMemInputPin IMemInputPin;
ORV_INTERFACE(IMemInputPin, IUnknown);
typedef IMemInputPin* PMEMINPUTPIN;

// What only filters and the graph manager use: C++ only.
#ifdef __cplusplus
interface IMediaSeeking : public IUnknown {
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) PURE;
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) PURE;
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) PURE;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) PURE;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) PURE;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) PURE;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) PURE;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) PURE;
  STDMETHOD(ConvertTimeFormat)
  (LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) PURE;
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) PURE;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) PURE;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) PURE;
  STDMETHOD(SetRate)(double dRate) PURE;
  STDMETHOD(GetRate)(double* pdRate) PURE;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) PURE;

 protected:
  ~IMediaSeeking() = default;
};

// Notify takes the Quality record by value, so the receiver may adjust it before passing it
// further upstream. SetSink sends the messages to another object instead; the sink pointer is held
// without a reference.
interface IQualityControl : public IUnknown {
  STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) PURE;
  STDMETHOD(SetSink)(IQualityControl* piqc) PURE;

 protected:
  ~IQualityControl() = default;
};

// Lets an input pin change type or disconnect while the graph is running, which the IPin methods
// do not offer on their own.
interface IPinConnection : public IUnknown {
  STDMETHOD(DynamicQueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(NotifyEndOfStream)(HANDLE hNotifyEvent) PURE;
  STDMETHOD(IsEndPin)() PURE;
  STDMETHOD(DynamicDisconnect)() PURE;

 protected:
  ~IPinConnection() = default;
};

// Both calls take no arguments, so the filter itself has to supply the data to register.
interface IAMovieSetup : public IUnknown {
  STDMETHOD(Register)() PURE;
  STDMETHOD(Unregister)() PURE;

 protected:
  ~IAMovieSetup() = default;
};
typedef IAMovieSetup* PAMOVIESETUP;

// Whether a filter is a source or a renderer; the graph waits for EC_COMPLETE
// from the renderers.
enum { AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1, AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2 };
// GetMiscFlags returns the bits themselves, not an HRESULT, so SUCCEEDED and FAILED say nothing
// about its result.
interface IAMFilterMiscFlags : public IUnknown {
  STDMETHOD_(ULONG, GetMiscFlags)() PURE;

 protected:
  ~IAMFilterMiscFlags() = default;
};

#endif

// ConnectDirect joins exactly the two pins given, with no filter in between; a NULL pmt leaves the
// choice of type to them. Disconnect works on one pin, so breaking a connection takes a call for
// each end. AddFilter takes a reference that RemoveFilter gives back.
#define ORV_METHODS_IFilterGraph(M, V, T)                                                  \
  M(HRESULT, AddFilter, T, (IBaseFilter * pFilter, LPCWSTR pName))                         \
  M(HRESULT, RemoveFilter, T, (IBaseFilter * pFilter))                                     \
  M(HRESULT, EnumFilters, T, (IEnumFilters * *ppEnum))                                     \
  M(HRESULT, FindFilterByName, T, (LPCWSTR pName, IBaseFilter * *ppFilter))                \
  M(HRESULT, ConnectDirect, T, (IPin * ppinOut, IPin * ppinIn, const AM_MEDIA_TYPE* pmt))  \
  M(HRESULT, Reconnect, T, (IPin * ppin))                                                  \
  M(HRESULT, Disconnect, T, (IPin * ppin))                                                 \
  V(HRESULT, SetDefaultSyncSource, T)
#define ORV_ALL_IFilterGraph(M, V, T) ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IFilterGraph(M, V, T)
ORV_INTERFACE(IFilterGraph, IUnknown);

// Unlike ConnectDirect, Connect and Render may add filters to the graph to reach a usable type.
// The 3 slots of IUnknown and the 8 of IFilterGraph put Connect at slot 11.
#define ORV_METHODS_IGraphBuilder(M, V, T)                                                        \
  M(HRESULT, Connect, T, (IPin * ppinOut, IPin * ppinIn))                                         \
  M(HRESULT, Render, T, (IPin * ppinOut))                                                         \
  M(HRESULT, RenderFile, T, (LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList))                       \
  M(HRESULT, AddSourceFilter, T, (LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter * *ppFilter)) \
  M(HRESULT, SetLogFile, T, (DWORD_PTR hFile))                                                    \
  V(HRESULT, Abort, T)                                                                            \
  V(HRESULT, ShouldOperationContinue, T)
#define ORV_ALL_IGraphBuilder(M, V, T) ORV_ALL_IFilterGraph(M, V, T) ORV_METHODS_IGraphBuilder(M, V, T)
ORV_INTERFACE(IGraphBuilder, IFilterGraph);

#ifdef __cplusplus
// Filters report events here, and the graph either handles them or queues them for GetEvent.
// Strings and references in the two parameters pass to the graph, so the sender must not free them
// after a successful Notify.
interface IMediaEventSink : public IUnknown {
  STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;

 protected:
  ~IMediaEventSink() = default;
};

// cInputTypes and cOutputTypes count pairs of major type and subtype, so 2 types need an array of
// 4 GUIDs. ppMoniker works in both directions: it may bring in a moniker to register under or
// receive the new one.
interface IFilterMapper2 : public IUnknown {
  STDMETHOD(CreateCategory)(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) PURE;
  STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) PURE;
  STDMETHOD(RegisterFilter)
  (REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
   LPCOLESTR szInstance, const REGFILTER2* prf2) PURE;
  STDMETHOD(EnumMatchingFilters)
  (IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded,
   DWORD cInputTypes, const GUID* pInputTypes, const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn,
   BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
   const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) PURE;

 protected:
  ~IFilterMapper2() = default;
};
#endif

// Four LONGs of 4 bytes each, with no padding.
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16, "ALLOCATOR_PROPERTIES layout");
// The three GUIDs, two BOOLs and lSampleSize take 60 bytes. With 4-byte pointers the last three
// fields add 12, giving 72. With 8-byte pointers pUnk moves to offset 64, cbFormat sits at 72, and
// padding puts pbFormat at 80, giving 88.
static_assert(sizeof(AM_MEDIA_TYPE) == (sizeof(void*) == 4 ? 72 : 88), "AM_MEDIA_TYPE layout");
