// Native automation subset: IDispatch and the records its methods name. The
// filters never call through IDispatch; the records are declared only as far
// as the DirectShow control interfaces need them.
#pragma once

#include "wincom.h"

// Gives the automation types their widths and declares IDispatch with the records that pass
// through Invoke. A call names its member by DISPID, carries its arguments as VARIANTs in a
// DISPPARAMS, and reports a result in a VARIANT or a failure in an EXCEPINFO.
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef USHORT VARTYPE;
typedef short VARIANT_BOOL;
typedef LONG SCODE;

// True is -1, all 16 bits set, so a VARIANT_BOOL compared with TRUE (1) does not match; test
// against VARIANT_FALSE instead.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

// The cast turns the constant into a negative HRESULT, which is what FAILED tests for.
#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001L)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003L)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006L)
#define DISP_E_BADINDEX ((HRESULT)0x8002000BL)

typedef interface IDispatch IDispatch;
typedef interface ITypeInfo ITypeInfo;  // opaque: no type information is offered natively

// vt tells which union member is valid. It and the three reserved words fill 8 bytes, so the union
// starts at offset 8, aligned for its 8-byte members.
typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    PVOID byref;
  };
} VARIANT, *LPVARIANT, VARIANTARG, *LPVARIANTARG;

// Arguments are stored last first: for f(a, b), rgvarg[0] is b and rgvarg[1] is a.
typedef struct tagDISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  // When set, the receiver calls this to fill in the strings before reading them.
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(struct tagEXCEPINFO*);
  SCODE scode;
} EXCEPINFO, *LPEXCEPINFO;

DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

#define ORV_METHODS_IDispatch(M, V, T)                                                           \
  M(HRESULT, GetTypeInfoCount, T, (UINT * pctinfo))                                              \
  M(HRESULT, GetTypeInfo, T, (UINT iTInfo, LCID lcid, ITypeInfo * *ppTInfo))                     \
  M(HRESULT, GetIDsOfNames, T, (REFIID riid, LPOLESTR * rgszNames, UINT cNames, LCID lcid, DISPID * rgDispId)) \
  M(HRESULT, Invoke, T,                                                                          \
    (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS * pDispParams,         \
     VARIANT * pVarResult, EXCEPINFO * pExcepInfo, UINT * puArgErr))
#define ORV_ALL_IDispatch(M, V, T) ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IDispatch(M, V, T)
ORV_INTERFACE(IDispatch, IUnknown);
typedef IDispatch* LPDISPATCH;
