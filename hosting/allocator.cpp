// Media samples and the allocators that pool them.
#include "internal.h"
#include "streams.h"

using namespace orv::kit;

// ---- CMediaSample ----

CMediaSample::CMediaSample(LPCTSTR /*pName*/, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer,
                           LONG length)
    : m_dwFlags(0),
      m_pBuffer(pBuffer),
      m_lActual(length),
      m_cbBuffer(length),
      m_pAllocator(pAllocator),
      m_pNext(NULL),
      m_Start(0),
      m_End(0),
      m_MediaStart(0),
      m_MediaEnd(0),
      m_pMediaType(NULL),
      m_cRef(0) {
  // A constructor has no result, so a negative length is reported through phr, and only when the
  // caller passed one.
  if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() {
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  return QueryOne<IMediaSample>(this, IID_IMediaSample, riid, ppv);
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return AddRefCount(&m_cRef); }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  // The new count is kept in a local: once it is zero the sample can be handed out again, and
  // m_cRef then belongs to the next user.
  LONG n = InterlockedDecrement(&m_cRef);
  if (n == 0) {
    // Back to a clean sample before the allocator can hand it out again.
    m_dwFlags = 0;
    if (m_pMediaType) {
      DeleteMediaType(m_pMediaType);
      m_pMediaType = NULL;
    }
    // Must be the last use of the sample: another thread may take it at once, or, if it was the
    // last one out after a decommit, the allocator may go and delete it.
    m_pAllocator->ReleaseBuffer(this);
  }
  return (ULONG)n;
}

// The sample only points at the memory and never frees it; whoever supplied it must keep it alive.
// The whole buffer counts as data until SetActualDataLength says less.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
  if (cBytes < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  CheckPointer(ppBuffer, E_POINTER);
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  CheckPointer(pTimeStart, E_POINTER);
  CheckPointer(pTimeEnd, E_POINTER);
  // SetTime sets the stop flag only along with the start flag, so a valid stop implies a valid
  // start. With a start alone, say 500, the caller gets 500 to 501 and VFW_S_NO_STOP_TIME, which
  // is still a success code.
  if (!(m_dwFlags & Sample_StopValid)) {
    if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_Start;
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeStart = m_Start;
  *pTimeEnd = m_End;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  // No start means no times at all, whatever pTimeEnd holds. The old values stay in the fields,
  // but the cleared flags keep GetTime from returning them.
  if (pTimeStart == NULL) {
    m_dwFlags &= ~(DWORD)(Sample_TimeValid | Sample_StopValid);
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= Sample_TimeValid;
  if (pTimeEnd == NULL) {
    m_dwFlags &= ~(DWORD)Sample_StopValid;
  } else {
    m_End = *pTimeEnd;
    m_dwFlags |= Sample_StopValid;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  if (bIsSyncPoint)
    m_dwFlags |= Sample_SyncPoint;
  else
    m_dwFlags &= ~(DWORD)Sample_SyncPoint;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
  if (bIsPreroll)
    m_dwFlags |= Sample_Preroll;
  else
    m_dwFlags &= ~(DWORD)Sample_Preroll;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lActual) {
  if (lActual < 0 || lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = lActual;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  CheckPointer(ppMediaType, E_POINTER);
  // S_FALSE with a null type tells the caller that this sample carries no type change. Otherwise
  // the caller gets a separate type from CreateMediaType, not the sample's own pointer.
  if (!(m_dwFlags & Sample_TypeChanged) || m_pMediaType == NULL) {
    *ppMediaType = NULL;
    return S_FALSE;
  }
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  // The old type goes first, so when the copy below fails the sample is left with no type rather
  // than with the earlier one.
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = NULL;
  }
  if (pMediaType == NULL) {
    m_dwFlags &= ~(DWORD)Sample_TypeChanged;
    return S_OK;
  }
  m_pMediaType = CreateMediaType(pMediaType);
  if (m_pMediaType == NULL) {
    m_dwFlags &= ~(DWORD)Sample_TypeChanged;
    return E_OUTOFMEMORY;
  }
  m_dwFlags |= Sample_TypeChanged;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscont) {
  if (bDiscont)
    m_dwFlags |= Sample_Discontinuity;
  else
    m_dwFlags &= ~(DWORD)Sample_Discontinuity;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  CheckPointer(pTimeStart, E_POINTER);
  CheckPointer(pTimeEnd, E_POINTER);
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == NULL) {
    m_dwFlags &= ~(DWORD)Sample_MediaTimeValid;
    return S_OK;
  }
  // Media times are set as a pair, unlike SetTime, where the stop may be missing; the end is
  // checked only once a start is given.
  CheckPointer(pTimeEnd, E_POINTER);
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

// ---- CBaseAllocator ----

CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL /*bEvent*/,
                               BOOL /*fEnableReleaseCallback*/)
    : CUnknown(pName, pUnk),
      m_pFreeList(NULL),
      m_lFree(0),
      m_hSem(NULL),
      m_lWaiting(0),
      m_lCount(0),
      m_lAllocated(0),
      m_lSize(0),
      m_lAlignment(0),
      m_lPrefix(0),
      m_bChanged(FALSE),
      m_bCommitted(FALSE),
      m_bDecommitInProgress(FALSE) {
  // Starts at zero because it counts wake-ups owed to waiters, not free samples: it is released
  // only when m_lWaiting says that a thread waits.
  m_hSem = CreateSemaphoreW(NULL, 0, 0x7FFFFFFF, NULL);
  if (m_hSem == NULL && phr) *phr = E_OUTOFMEMORY;
}

CBaseAllocator::~CBaseAllocator() {
  if (m_hSem) CloseHandle(m_hSem);
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Adds at the head, where TakeFromFreeList also takes, so the sample returned last is handed out
// first. m_lFree must change with the list, since comparing it with m_lAllocated tells whether
// every sample is back.
void CBaseAllocator::PutOnFreeList(CMediaSample* pSample) {
  pSample->m_pNext = m_pFreeList;
  m_pFreeList = pSample;
  m_lFree++;
}

CMediaSample* CBaseAllocator::TakeFromFreeList() {
  CMediaSample* p = m_pFreeList;
  if (p) {
    m_pFreeList = p->m_pNext;
    p->m_pNext = NULL;
    m_lFree--;
  }
  return p;
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  CheckPointer(pActual, E_POINTER);
  CAutoLock lock(&m_cs);
  memset(pActual, 0, sizeof(*pActual));
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // Not covered by the check above: after a decommit the allocator is no longer committed, yet
  // samples may still be out with the old sizes.
  if (m_lAllocated != m_lFree) return VFW_E_BUFFERS_OUTSTANDING;
  if (pRequest->cBuffers <= 0 || pRequest->cbBuffer <= 0 || pRequest->cbAlign <= 0 || pRequest->cbPrefix < 0)
    return E_INVALIDARG;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  // Set even when the new values equal the old ones; CMemAllocator::Alloc then rebuilds its memory
  // at the next commit.
  m_bChanged = TRUE;
  *pActual = *pRequest;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pProps, E_POINTER);
  CAutoLock lock(&m_cs);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  return S_OK;
}

// A committed allocator keeps a reference on itself until every sample is
// back and freed, so samples outlive the last outside reference safely.
STDMETHODIMP CBaseAllocator::Commit() {
  CAutoLock lock(&m_cs);
  if (m_bCommitted) return S_OK;
  // The reference taken by the earlier commit is still held, as its release waits for the last
  // sample. Neither Alloc nor another NonDelegatingAddRef is wanted here.
  if (m_bDecommitInProgress) {
    // Samples from before are still out: keep them and go on.
    m_bDecommitInProgress = FALSE;
    m_bCommitted = TRUE;
    return S_OK;
  }
  HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  m_bCommitted = TRUE;
  NonDelegatingAddRef();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  // The release waits until the lock's block has ended: it may destroy the allocator, and m_cs
  // with it.
  bool release = false;
  {
    CAutoLock lock(&m_cs);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = FALSE;
    // With 4 samples allocated and 4 free, the commit ends here; with 3 free, the ReleaseBuffer
    // call that brings back the fourth finishes it.
    if (m_lFree == m_lAllocated) {
      Free();
      release = true;
    } else {
      m_bDecommitInProgress = TRUE;
    }
    // Wake every waiter: they see the decommit and fail.
    if (m_lWaiting > 0) {
      ReleaseSemaphore(m_hSem, m_lWaiting, NULL);
      m_lWaiting = 0;
    }
  }
  if (release) NonDelegatingRelease();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/,
                                       REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags) {
  CheckPointer(ppBuffer, E_POINTER);
  *ppBuffer = NULL;
  for (;;) {
    {
      CAutoLock lock(&m_cs);
      // Checked anew on each turn, since a wake-up promises nothing: it may come from a decommit,
      // or another thread may have taken the returned sample first.
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      CMediaSample* pSample = TakeFromFreeList();
      if (pSample) {
        // A sample on the free list has a count of zero; this one reference is the caller's, and
        // its Release brings the sample back.
        pSample->m_cRef = 1;
        // The previous user may have set a shorter length, so the full buffer size is restored.
        pSample->m_lActual = pSample->m_cbBuffer;
        *ppBuffer = pSample;
        return S_OK;
      }
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      // Counted while the lock is still held, so a sample returned before the wait below begins
      // still releases the semaphore, and that wait ends at once instead of missing it.
      m_lWaiting++;
    }
    // Waits without m_cs, which ReleaseBuffer and Decommit need in order to wake this thread.
    WaitForSingleObject(m_hSem, INFINITE);
  }
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  CheckPointer(pBuffer, E_POINTER);
  bool release = false;
  {
    CAutoLock lock(&m_cs);
    // The cast is unchecked: pBuffer must be a sample of this allocator.
    PutOnFreeList(static_cast<CMediaSample*>(pBuffer));
    if (m_lWaiting > 0) {
      ReleaseSemaphore(m_hSem, 1, NULL);
      m_lWaiting--;
    }
    // The last sample back completes a pending decommit. If Commit came in between, it cleared the
    // flag and the samples simply stay in use.
    if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
      Free();
      m_bDecommitInProgress = FALSE;
      release = true;
    }
  }
  // Gives up the reference that Commit took. The allocator may be gone afterwards, so no member is
  // touched past this point.
  if (release) NonDelegatingRelease();
  return S_OK;
}

// ---- CMemAllocator ----

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, FALSE), m_pBuffer(NULL) {}

// Only reached with no outside reference and, as a committed allocator holds
// one on itself, decommitted with every sample back.
CMemAllocator::~CMemAllocator() { ReallyFree(); }

CUnknown* CALLBACK CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CUnknown* p = new (std::nothrow) CMemAllocator(NAME("CMemAllocator"), pUnk, phr);
  if (p == NULL && phr) *phr = E_OUTOFMEMORY;
  return p;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  CheckPointer(pActual, E_POINTER);
  LONG align = pRequest->cbAlign;
  // A power of two shares no bit with the number below it: 16 & 15 is 0, while 12 & 11 is 8 and is
  // refused.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  ALLOCATOR_PROPERTIES adjusted = *pRequest;
  // Each buffer with its prefix takes a whole number of alignment units.
  LONGLONG total = (LONGLONG)adjusted.cbBuffer + adjusted.cbPrefix;
  // With a buffer of 1000, a prefix of 10 and an alignment of 16, the total of 1010 rounds up to
  // 1024 and the buffer becomes 1014. The caller sees that size in pActual; its request is left
  // unchanged.
  LONGLONG rounded = (total + align - 1) / align * align;
  if (adjusted.cbBuffer <= 0 || rounded > 0x7FFFFFFF) return E_INVALIDARG;
  adjusted.cbBuffer = (LONG)(rounded - adjusted.cbPrefix);
  return CBaseAllocator::SetProperties(&adjusted, pActual);
}

HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (m_pBuffer != NULL && !m_bChanged) return S_OK;  // the samples of last time are all free
  // Deletes only samples on the free list, so all must be back by now; Commit calls Alloc only
  // when no decommit is pending.
  ReallyFree();
  LONGLONG unit = (LONGLONG)m_lSize + m_lPrefix;
  // The extra m_lAlignment bytes leave room to move the first buffer up to a boundary. The sum is
  // 64-bit, so the limit is tested before the size is narrowed.
  LONGLONG bytes = unit * m_lCount + m_lAlignment;
  if (bytes > 0x7FFFFFFF) return E_OUTOFMEMORY;
  m_pBuffer = new (std::nothrow) BYTE[(size_t)bytes];
  if (m_pBuffer == NULL) return E_OUTOFMEMORY;
  // The first buffer (after its prefix) starts on an alignment boundary.
  UINT_PTR base = (UINT_PTR)m_pBuffer + (UINT_PTR)m_lPrefix;
  // For example, a block at address 1000 with a prefix of 4 and an alignment of 16 has its base at
  // 1004, rounded up to 1008, so p starts 4 bytes into the block.
  UINT_PTR aligned = (base + (UINT_PTR)m_lAlignment - 1) / (UINT_PTR)m_lAlignment * (UINT_PTR)m_lAlignment;
  LPBYTE p = m_pBuffer + (aligned - base);
  // SetProperties made each unit a multiple of the alignment, so stepping by it keeps every later
  // buffer aligned too.
  for (LONG i = 0; i < m_lCount; i++, p += unit) {
    HRESULT hrS = S_OK;
    CMediaSample* pSample = new (std::nothrow)
        CMediaSample(NAME("Default memory media sample"), this, &hrS, p + m_lPrefix, m_lSize);
    if (pSample == NULL) {
      // Drops the samples made so far and the block, so a failed Alloc leaves nothing half built
      // for the next commit to reuse.
      ReallyFree();
      return E_OUTOFMEMORY;
    }
    PutOnFreeList(pSample);
    m_lAllocated++;
  }
  m_bChanged = FALSE;
  return S_OK;
}

void CMemAllocator::Free() {
  // The memory stays for the next commit with the same properties.
}

// Samples go before the block they point into. The count returns to zero to match the empty list,
// and the null pointer makes the next Alloc build everything again.
void CMemAllocator::ReallyFree() {
  CMediaSample* p;
  while ((p = TakeFromFreeList()) != NULL) delete p;
  m_lAllocated = 0;
  delete[] m_pBuffer;
  m_pBuffer = NULL;
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  *ppAllocator = NULL;
  HRESULT hr = S_OK;
  CMemAllocator* p = new (std::nothrow) CMemAllocator(NAME("CMemAllocator"), NULL, &hr);
  if (p == NULL) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // Deleted directly, as no reference has been given out yet.
    delete p;
    return hr;
  }
  // This query adds the one reference that the caller receives and must release.
  return p->NonDelegatingQueryInterface(IID_IMemAllocator, (void**)ppAllocator);
}
