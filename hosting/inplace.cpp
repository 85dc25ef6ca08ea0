// In-place transform filters: the sample that comes in goes out, changed
// where it lies when the upstream and downstream filters share one
// allocator, else copied into a buffer of the output's allocator first.
#include "streams.h"

// ---- CTransInPlaceInputPin ----

CTransInPlaceInputPin::CTransInPlaceInputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                                             LPCWSTR pName)
    : CTransformInputPin(pObjectName, pFilter, phr, pName), m_pTIPFilter(pFilter) {}

// The input offers the types of the pin downstream, since a sample changed where it lies has the
// same type on both sides. Until the output is connected there is no list to give, and the caller
// gets VFW_E_NOT_CONNECTED.
STDMETHODIMP CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  CAutoLock lock(m_pLock);
  *ppEnum = NULL;
  IPin* pDownstream = m_pTIPFilter->OutputPin()->GetConnected();
  if (pDownstream == NULL) return VFW_E_NOT_CONNECTED;
  return pDownstream->EnumMediaTypes(ppEnum);
}

// The filter must accept the type, and with the output connected the
// downstream pin too.
HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* pmt) {
  HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
  if (hr != S_OK) return hr;
  IPin* pDownstream = m_pTIPFilter->OutputPin()->GetConnected();
  // QueryAccept can refuse with S_FALSE, which is a success code, so anything but S_OK is turned
  // into a real failure.
  if (pDownstream != NULL) return pDownstream->QueryAccept(pmt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Upstream is offered the downstream pin's allocator, so that if it adopts it one buffer can
// travel through the whole filter. With the output unconnected, or when downstream gives none, the
// base class supplies one.
STDMETHODIMP CTransInPlaceInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  IMemInputPin* pDownstream = m_pTIPFilter->OutputPin()->ConnectedIMemInputPin();
  if (pDownstream != NULL) {
    HRESULT hr = pDownstream->GetAllocator(ppAllocator);
    if (SUCCEEDED(hr)) return hr;
  }
  return CTransformInputPin::GetAllocator(ppAllocator);
}

STDMETHODIMP CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  CheckPointer(pAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  CTransInPlaceOutputPin* pOut = m_pTIPFilter->OutputPin();
  IMemInputPin* pDownstream = pOut->ConnectedIMemInputPin();
  // A filter that modifies data must not write into read-only samples, so in that case the
  // allocator is not offered downstream. With bReadOnly TRUE and m_bModifiesData false the offer
  // is still made, because nothing is written.
  if (pDownstream != NULL && !(bReadOnly && m_pTIPFilter->m_bModifiesData)) {
    // Offer the upstream allocator downstream so that samples pass through.
    if (pOut->PeekAllocator() != pAllocator && SUCCEEDED(pDownstream->NotifyAllocator(pAllocator, bReadOnly)))
      pOut->SetAllocator(pAllocator);
  }
  // The input takes the allocator even when downstream refused it or was not asked. The two pins
  // then hold different allocators, which is what makes Receive copy.
  return CTransformInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

// Upstream may allocate the very buffers that downstream receives, so the downstream pin's needs
// are the ones reported. E_NOTIMPL stands for no needs.
STDMETHODIMP CTransInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pProps, E_POINTER);
  IMemInputPin* pDownstream = m_pTIPFilter->OutputPin()->ConnectedIMemInputPin();
  if (pDownstream != NULL) return pDownstream->GetAllocatorRequirements(pProps);
  return E_NOTIMPL;
}

HRESULT CTransInPlaceInputPin::CompleteConnect(IPin* pReceivePin) {
  return CTransformInputPin::CompleteConnect(pReceivePin);
}

// ---- CTransInPlaceOutputPin ----

CTransInPlaceOutputPin::CTransInPlaceOutputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter,
                                               HRESULT* phr, LPCWSTR pName)
    : CTransformOutputPin(pObjectName, pFilter, phr, pName), m_pTIPFilter(pFilter) {}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* pmt) {
  CTransInPlaceInputPin* pIn = m_pTIPFilter->InputPin();
  // The output's type is measured against the input's, so the input has to be connected first.
  if (!pIn->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
  if (hr != S_OK) return hr;
  CMediaType mtIn;  // samples may change it meanwhile
  hr = pIn->CopyCurrentMediaType(&mtIn);
  if (FAILED(hr)) return hr;
  // The types must be equal, not merely compatible, as the same bytes leave the filter under the
  // output's type.
  return *pmt == mtIn ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceOutputPin::CompleteConnect(IPin* pReceivePin) {
  return CTransformOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  CheckPointer(pPin, E_POINTER);
  CheckPointer(ppAlloc, E_POINTER);
  CTransInPlaceInputPin* pIn = m_pTIPFilter->InputPin();
  IMemAllocator* pShared = pIn->PeekAllocator();
  // This is the same rule as in the input's NotifyAllocator, applied here when the output connects
  // after the input has its allocator.
  bool mayShare = pShared != NULL && !(pIn->IsReadOnly() && m_pTIPFilter->m_bModifiesData);
  if (mayShare && SUCCEEDED(pPin->NotifyAllocator(pShared, pIn->IsReadOnly()))) {
    // The caller receives a reference of its own through ppAlloc, apart from the one the input pin
    // holds.
    pShared->AddRef();
    *ppAlloc = pShared;
    return S_OK;
  }
  // Nothing could be shared: no input allocator yet, read-only samples that would be modified, or
  // a refusal downstream. The base class then makes the choice.
  return CTransformOutputPin::DecideAllocator(pPin, ppAlloc);
}

// ---- CTransInPlaceFilter ----

CTransInPlaceFilter::CTransInPlaceFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* /*phr*/,
                                         bool bModifiesData)
    : CTransformFilter(pName, pUnk, clsid), m_bModifiesData(bModifiesData) {}

// With nothrow a failed allocation leaves NULL in the out parameter, so both pointers need
// checking as well as *phr.
void CTransInPlaceFilter::CreatePins(HRESULT* phr, CTransformInputPin** ppInput,
                                     CTransformOutputPin** ppOutput) {
  *ppInput = new (std::nothrow) CTransInPlaceInputPin(NAME("TransInPlace input pin"), this, phr, WSTR("Input"));
  *ppOutput = new (std::nothrow) CTransInPlaceOutputPin(NAME("TransInPlace output pin"), this, phr, WSTR("Output"));
}

// The one type offered is the input's current type, at position 0. Position 1, or position 0 with
// the input unconnected, gives VFW_S_NO_MORE_ITEMS; -1 gives E_INVALIDARG.
HRESULT CTransInPlaceFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0 || !m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_pInput->CopyCurrentMediaType(pMediaType);
}

// No pair of types is checked here, because the output pin's CheckMediaType already demands
// equality with the input's type.
HRESULT CTransInPlaceFilter::CheckTransform(const CMediaType* /*mtIn*/, const CMediaType* /*mtOut*/) {
  return S_OK;
}

// An allocator of the output's own (when it cannot share): as many buffers,
// as large, as the input's.
HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProperties, E_POINTER);
  ALLOCATOR_PROPERTIES request = *pProperties;
  IMemAllocator* pInAlloc = InputPin()->PeekAllocator();
  ALLOCATOR_PROPERTIES in;
  // Zeroed so that without an input allocator the comparisons below leave the request as it came.
  memset(&in, 0, sizeof(in));
  if (pInAlloc) pInAlloc->GetProperties(&in);
  // Each field is raised, never lowered. A request of 2 buffers of 0 bytes against an input with 4
  // of 4096 becomes 4 of 4096.
  if (in.cBuffers > request.cBuffers) request.cBuffers = in.cBuffers;
  if (in.cbBuffer > request.cbBuffer) request.cbBuffer = in.cbBuffer;
  if (in.cbAlign > request.cbAlign) request.cbAlign = in.cbAlign;
  // Neither side named a size, so the sample size of the input's type is used, with one byte as
  // the floor.
  if (request.cbBuffer <= 0) {
    CMediaType mtIn;
    HRESULT hr = InputPin()->CopyCurrentMediaType(&mtIn);
    if (FAILED(hr)) return hr;
    ULONG size = mtIn.GetSampleSize();
    request.cbBuffer = size > 0 ? (LONG)size : 1;
  }
  if (request.cBuffers <= 0) request.cBuffers = 1;
  if (request.cbAlign <= 0) request.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = pAlloc->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed and still grant less than asked; too few or too small buffers fail
  // the connection.
  if (actual.cBuffers < request.cBuffers || actual.cbBuffer < request.cbBuffer) return E_FAIL;
  return S_OK;
}

// A connection that leaves input and output with different types has the
// graph reconnect the other side.
HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION dir, IPin* /*pReceivePin*/) {
  // pThis is the side that has just connected and its type wins; pOther is the side asked to
  // follow.
  CBasePin* pThis = dir == PINDIR_OUTPUT ? static_cast<CBasePin*>(m_pOutput) : m_pInput;
  CBasePin* pOther = dir == PINDIR_OUTPUT ? static_cast<CBasePin*>(m_pInput) : m_pOutput;
  if (!pOther->IsConnected() || TypesMatch()) return S_OK;
  CMediaType mt;
  HRESULT hr = pThis->CopyCurrentMediaType(&mt);
  if (FAILED(hr)) return hr;
  // If the input has just taken type B while the output is still on A, the output is reconnected
  // with B, which its CheckMediaType then finds equal to the input's type.
  return ReconnectPin(pOther, &mt);
}

BOOL CTransInPlaceFilter::TypesMatch() {
  CMediaType mtIn, mtOut;
  // Copies are compared because a sample may change a type on the streaming thread. A failed copy
  // counts as a mismatch.
  if (FAILED(InputPin()->CopyCurrentMediaType(&mtIn)) || FAILED(OutputPin()->CopyCurrentMediaType(&mtOut)))
    return FALSE;
  return mtIn == mtOut;
}

BOOL CTransInPlaceFilter::UsingDifferentAllocators() const {
  return InputPin()->PeekAllocator() != OutputPin()->PeekAllocator();
}

// Returns a sample the caller must release, or NULL when no output sample could be obtained.
IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* pSource) {
  IMediaSample* pDest = NULL;
  if (FAILED(InitializeOutputSample(pSource, &pDest))) return NULL;
  AM_MEDIA_TYPE* pmt = NULL;
  // A sample answers S_OK only when it carries a type change. The structure returned belongs to
  // the caller, hence the DeleteMediaType once the destination has it.
  if (pSource->GetMediaType(&pmt) == S_OK && pmt) {
    pDest->SetMediaType(pmt);
    DeleteMediaType(pmt);
  }

  // The whole source buffer, so that a transform sees every byte it would
  // have seen in place (as far as the destination holds).
  BYTE* pSrc = NULL;
  BYTE* pDst = NULL;
  pSource->GetPointer(&pSrc);
  pDest->GetPointer(&pDst);
  LONG size = pSource->GetSize();
  LONG room = pDest->GetSize();
  // A source buffer of 4096 bytes and a destination of 2048 copy 2048.
  LONG n = size < room ? size : room;
  if (pSrc && pDst && n > 0) memcpy(pDst, pSrc, (size_t)n);
  // The valid length is set apart from the bytes copied: 1000 valid bytes in that 4096-byte buffer
  // still give a length of 1000, while 3000 are cut to 2048.
  LONG actual = pSource->GetActualDataLength();
  pDest->SetActualDataLength(actual < room ? actual : room);
  return pDest;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* pSample) {
  if (!m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  IMediaSample* pWork = pSample;
  bool copied = false;
  // Decided anew for each sample by comparing the two pins' allocator pointers.
  if (UsingDifferentAllocators()) {
    pWork = Copy(pSample);
    if (pWork == NULL) return E_UNEXPECTED;
    copied = true;
  }
  HRESULT hr = Transform(pWork);
  // S_OK from Transform delivers the sample and S_FALSE drops it; other results go back to the
  // caller undelivered.
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(pWork);
    m_bSampleSkipped = FALSE;
  } else if (hr == S_FALSE) {
    m_bSampleSkipped = TRUE;
    // A dropped sample is reported as S_OK, since S_FALSE from Receive would tell upstream to stop
    // sending.
    hr = S_OK;
  }
  // Only the copy is released here; the reference on pSample is the caller's.
  if (copied) pWork->Release();
  return hr;
}

// Receive calls the one-sample Transform, so this two-sample form just answers with an error.
HRESULT CTransInPlaceFilter::Transform(IMediaSample* /*pIn*/, IMediaSample* /*pOut*/) { return E_UNEXPECTED; }
