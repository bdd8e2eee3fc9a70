// The two base interfaces of every COM interface, in the Windows vtable
// order. The automation types that IDispatch passes (VARIANT, DISPPARAMS,
// EXCEPINFO, ITypeInfo) are completed by platform/oleauto.h.
#pragma once

#include "platform/guid.h"
#include "platform/types.h"

// Marks a function that calls into objects a host made, which may be
// written in C (a pointer to a table of functions, without the type
// information of C++ objects): UndefinedBehaviorSanitizer's vptr check does
// not apply to those calls.
#if defined(__GNUC__) || defined(__clang__)
#define TSY_CALLS_HOST_OBJECTS __attribute__((no_sanitize("vptr")))
#else
#define TSY_CALLS_HOST_OBJECTS
#endif

struct ITypeInfo;
struct tagVARIANT;
struct tagDISPPARAMS;
struct tagEXCEPINFO;
using VARIANT = tagVARIANT;
using DISPPARAMS = tagDISPPARAMS;
using EXCEPINFO = tagEXCEPINFO;

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT TSY_STDCALL QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG TSY_STDCALL AddRef() = 0;
  virtual ULONG TSY_STDCALL Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IDispatch : IUnknown {
  virtual HRESULT TSY_STDCALL GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT TSY_STDCALL GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT TSY_STDCALL GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                            DISPID* rgDispId) = 0;
  virtual HRESULT TSY_STDCALL Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};
