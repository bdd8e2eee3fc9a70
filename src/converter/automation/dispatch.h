// The IDispatch of each dual face. CDualFace<I, IID_I> implements the four
// dispatch operations of interface I over I's table in the type library, so
// that a call through a face uses that face's DISPIDs and names.
#pragma once

#include "converter/automation/type_library.h"
#include "platform/oleauto.h"

namespace com {

// The dispatch operations over one interface's table. `face` is the
// IDispatch of the face called.
HRESULT FaceTypeInfoCount(UINT* pctinfo);
HRESULT FaceTypeInfo(const Interface& type, UINT iTInfo, ITypeInfo** ppTInfo);
HRESULT FaceIDsOfNames(const Interface& type, REFIID riid, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId);
HRESULT FaceInvoke(const Interface& type, IDispatch* face, DISPID dispIdMember, REFIID riid, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);

template <class I, const IID& kIid>
class CDualFace : public I {
 public:
  HRESULT TSY_STDCALL GetTypeInfoCount(UINT* pctinfo) override { return FaceTypeInfoCount(pctinfo); }
  HRESULT TSY_STDCALL GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
    return FaceTypeInfo(Type(), iTInfo, ppTInfo);
  }
  HRESULT TSY_STDCALL GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    return FaceIDsOfNames(Type(), riid, rgszNames, cNames, rgDispId);
  }
  HRESULT TSY_STDCALL Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                             VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    return FaceInvoke(Type(), static_cast<IDispatch*>(this), dispIdMember, riid, wFlags, pDispParams, pVarResult,
                      pExcepInfo, puArgErr);
  }

 protected:
  ~CDualFace() = default;

 private:
  static const Interface& Type() {
    static const Interface& type = *FindInterface(kIid);
    return type;
  }
};

}  // namespace com
