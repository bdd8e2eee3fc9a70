// Late-bound calls through IDispatch.
// Answered with E_NOTIMPL until that subsystem is built.
#include "converter/video_converter.h"

HRESULT CVideoConverter::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT CVideoConverter::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}
