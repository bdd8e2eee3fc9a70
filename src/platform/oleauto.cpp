#include "platform/oleauto.h"

// On Windows the VARIANT functions are oleaut32's own.
#ifndef _WIN32

void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
  v->brecVal.pRecInfo = nullptr;
}

namespace {

// The types a VARIANT may hold here, by value (VT_ARRAY is not: there are
// no safe arrays).
bool IsVariantType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case 6 /* VT_CY */:
    case 7 /* VT_DATE */:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case 14 /* VT_DECIMAL */:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_RECORD:
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // A type automation does not know is refused and the variant left as it
  // is; by reference, VT_VARIANT is known too.
  const VARTYPE base = v->vt & ~VT_BYREF;
  if (!(IsVariantType(base) || ((v->vt & VT_BYREF) && base == VT_VARIANT)) ||
      ((v->vt & VT_BYREF) && (base == VT_EMPTY || base == VT_NULL)))
    return DISP_E_BADVARTYPE;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (v->punkVal) v->punkVal->Release();
      break;
    case VT_RECORD:
      // The variant owns its record: cleared and freed by its type.
      if (v->brecVal.pRecInfo) {
        if (v->brecVal.pvRecord) {
          v->brecVal.pRecInfo->RecordClear(v->brecVal.pvRecord);
          v->brecVal.pRecInfo->RecordDestroy(v->brecVal.pvRecord);
        }
        v->brecVal.pRecInfo->Release();
      }
      break;
    default:
      break;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  VariantClear(dest);
  VARIANT copy = *src;
  switch (src->vt) {
    case VT_BSTR:
      if (src->bstrVal) {
        // Copied by length, so zeros inside the string are kept; on failure `dest` stays VT_EMPTY.
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (src->punkVal) src->punkVal->AddRef();
      break;
    case VT_RECORD:
      if (src->brecVal.pRecInfo) {
        if (src->brecVal.pvRecord &&
            FAILED(src->brecVal.pRecInfo->RecordCreateCopy(src->brecVal.pvRecord, &copy.brecVal.pvRecord)))
          return E_OUTOFMEMORY;
        src->brecVal.pRecInfo->AddRef();
      }
      break;
    default:
      break;
  }
  *dest = copy;
  return S_OK;
}

#endif
