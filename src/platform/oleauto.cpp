/*
 * Manages what a VARIANT owns outside Windows, with vt deciding the treatment: strings are freed
 * or duplicated, interface references released or added, records handled through their
 * IRecordInfo. VariantClear ends in VariantInit, and VariantCopy starts by clearing its
 * destination, which must therefore already hold an initialised variant.
 */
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

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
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
          // The type object is released last, because both of these calls go through it.
          v->brecVal.pRecInfo->RecordClear(v->brecVal.pvRecord);
          v->brecVal.pRecInfo->RecordDestroy(v->brecVal.pvRecord);
        }
        v->brecVal.pRecInfo->Release();
      }
      break;
    // A by-reference string has vt 0x4008, not 8, so it lands here and the string it points to
    // survives.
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
