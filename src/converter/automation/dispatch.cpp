#include "converter/automation/dispatch.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "converter/automation/dispatch_args.h"
#include "converter/automation/type_info.h"

namespace com {

namespace dispatch {

namespace {

// A text as a number, as automation's conversion reads one: spaces around
// it, a sign, digits with an optional fraction and exponent. False for
// anything else (an empty text, letters, a second number).
bool ParseNumberText(BSTR text, double* out) {
  std::string ascii;
  for (const OLECHAR* c = text; c && *c; ++c) {
    if (*c > 0x7F) return false;
    ascii += static_cast<char>(*c);
  }
  const auto first = ascii.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  ascii = ascii.substr(first, ascii.find_last_not_of(" \t") - first + 1);
  std::size_t at = 0;
  bool negative = false;
  if (ascii[0] == '+' || ascii[0] == '-') {
    negative = ascii[0] == '-';
    at = 1;
  }
  if (at >= ascii.size() || !(std::isdigit(static_cast<unsigned char>(ascii[at])) || ascii[at] == '.')) return false;
  double value = 0;
  const char* end = ascii.data() + ascii.size();
  const auto [ptr, ec] = std::from_chars(ascii.data() + at, end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    value = HUGE_VAL;  // reported as an overflow by the caller
  } else if (ec != std::errc() || ptr != end) {
    return false;
  }
  *out = negative ? -value : value;
  return true;
}

}  // namespace

bool ReadInteger(const VARIANT& v, std::int64_t* out, bool* overflow) {
  const bool byref = v.vt & VT_BYREF;
  if (byref && !v.byref) return false;
  auto rounded = [&](double d) {
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) {
      *overflow = true;
      return true;
    }
    *out = static_cast<std::int64_t>(std::nearbyint(d));
    return true;
  };
  switch (v.vt & ~VT_BYREF) {
    case VT_EMPTY:
      if (byref) return false;
      *out = 0;
      return true;
    case VT_I1:
      *out = byref ? *v.pcVal : v.cVal;
      return true;
    case VT_UI1:
      *out = byref ? *v.pbVal : v.bVal;
      return true;
    case VT_I2:
      *out = byref ? *v.piVal : v.iVal;
      return true;
    case VT_UI2:
      *out = byref ? *v.puiVal : v.uiVal;
      return true;
    case VT_I4:
      *out = byref ? *v.plVal : v.lVal;
      return true;
    case VT_INT:
      *out = byref ? *v.pintVal : v.intVal;
      return true;
    case VT_UI4:
      *out = byref ? *v.pulVal : v.ulVal;
      return true;
    case VT_UINT:
      *out = byref ? *v.puintVal : v.uintVal;
      return true;
    case VT_I8:
      *out = byref ? *v.pllVal : v.llVal;
      return true;
    case VT_UI8: {
      const ULONGLONG n = byref ? *v.pullVal : v.ullVal;
      if (n > static_cast<ULONGLONG>(INT64_MAX)) *overflow = true;
      *out = static_cast<std::int64_t>(n);
      return true;
    }
    case VT_BOOL:
      *out = (byref ? *v.pboolVal : v.boolVal) ? -1 : 0;
      return true;
    case VT_R4:
      return rounded(byref ? *v.pfltVal : v.fltVal);
    case VT_R8:
      return rounded(byref ? *v.pdblVal : v.dblVal);
    case VT_BSTR: {
      double d = 0;
      return ParseNumberText(byref ? *v.pbstrVal : v.bstrVal, &d) && rounded(d);
    }
    default:
      return false;
  }
}

bool ReadDouble(const VARIANT& v, double* out) {
  const bool byref = v.vt & VT_BYREF;
  if (byref && !v.byref) return false;
  switch (v.vt & ~VT_BYREF) {
    case VT_R4:
      *out = byref ? *v.pfltVal : v.fltVal;
      return true;
    case VT_R8:
      *out = byref ? *v.pdblVal : v.dblVal;
      return true;
    case VT_BSTR:
      return ParseNumberText(byref ? *v.pbstrVal : v.bstrVal, out);
    default: {
      std::int64_t n = 0;
      bool overflow = false;
      if (!ReadInteger(v, &n, &overflow)) return false;
      *out = static_cast<double>(n);
      return true;
    }
  }
}

}  // namespace dispatch

HRESULT FaceTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

HRESULT FaceTypeInfo(const Interface& type, UINT iTInfo, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  if (iTInfo != 0) return DISP_E_BADINDEX;
  return GetInterfaceTypeInfo(type, ppTInfo);
}

namespace {

// The position of the parameter `name` among the arguments of the
// operations called `member`, or DISPID_UNKNOWN.
DISPID ParamPosition(const Interface& type, std::u16string_view member, std::u16string_view name) {
  for (std::size_t i = 0; i < type.TotalOps(); ++i) {
    const Operation& op = type.OpAt(i);
    if (!NamesEqual(op.name, member)) continue;
    for (DISPID p = 0; p < static_cast<DISPID>(op.ArgCount()); ++p)
      if (NamesEqual(op.params[p].name, name)) return p;
  }
  return DISPID_UNKNOWN;
}

std::u16string_view View(const OLECHAR* text) {
  if (!text) return {};
  std::size_t n = 0;
  while (text[n]) ++n;
  return {text, n};
}

}  // namespace

HRESULT FaceIDsOfNames(const Interface& type, REFIID riid, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) {
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (cNames == 0) return E_INVALIDARG;
  if (!rgszNames || !rgDispId) return E_POINTER;
  const Operation* op = type.FindByName(View(rgszNames[0]));
  HRESULT hr = S_OK;
  rgDispId[0] = op ? op->dispid : DISPID_UNKNOWN;
  if (!op) hr = DISP_E_UNKNOWNNAME;
  for (UINT i = 1; i < cNames; ++i) {
    rgDispId[i] = op ? ParamPosition(type, View(rgszNames[0]), View(rgszNames[i])) : DISPID_UNKNOWN;
    if (rgDispId[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT FaceInvoke(const Interface& type, IDispatch* face, DISPID dispIdMember, REFIID riid, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (!pDispParams) return E_INVALIDARG;
  const Operation* op = type.Find(dispIdMember, wFlags);
  if (!op) return DISP_E_MEMBERNOTFOUND;
  // Named arguments, by the parameter ids GetIDsOfNames gives (a
  // parameter's position), go where their position puts them; the value
  // of a property put is named DISPID_PROPERTYPUT.
  DISPPARAMS positional = *pDispParams;
  std::vector<VARIANTARG> ordered;
  std::vector<UINT> originalIndex;  // of each ordered argument, for puArgErr
  if (pDispParams->cNamedArgs > 0) {
    const bool putValue = op->kind == OpKind::PROPPUT && pDispParams->cNamedArgs == 1 &&
                          pDispParams->rgdispidNamedArgs && pDispParams->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
    if (!putValue) {
      if (op->kind != OpKind::METHOD || op->ArgCount() == 0) return DISP_E_NONAMEDARGS;
      if (!pDispParams->rgdispidNamedArgs || pDispParams->cNamedArgs > pDispParams->cArgs) return E_INVALIDARG;
      if (pDispParams->cArgs != op->ArgCount()) return DISP_E_BADPARAMCOUNT;
      if (!pDispParams->rgvarg) return E_INVALIDARG;
      const UINT count = pDispParams->cArgs;
      const UINT positionals = count - pDispParams->cNamedArgs;
      ordered.assign(count, VARIANTARG{});
      originalIndex.assign(count, 0);
      std::vector<bool> given(count, false);
      // rgvarg holds the named arguments first, then the positional ones
      // last first, as ordered does (position p at count - 1 - p).
      for (UINT i = pDispParams->cNamedArgs; i < count; ++i) {
        const UINT p = count - 1 - i;  // position of this positional argument
        ordered[count - 1 - p] = pDispParams->rgvarg[i];
        originalIndex[count - 1 - p] = i;
        given[p] = true;
      }
      for (UINT i = 0; i < pDispParams->cNamedArgs; ++i) {
        const DISPID p = pDispParams->rgdispidNamedArgs[i];
        if (p < static_cast<DISPID>(positionals) || p >= static_cast<DISPID>(count) || given[p]) {
          if (puArgErr) *puArgErr = i;
          return DISP_E_PARAMNOTFOUND;
        }
        ordered[count - 1 - p] = pDispParams->rgvarg[i];
        originalIndex[count - 1 - p] = i;
        given[p] = true;
      }
      positional.rgvarg = ordered.data();
      positional.rgdispidNamedArgs = nullptr;
      positional.cNamedArgs = 0;
    }
  }
  if (positional.cArgs != op->ArgCount()) return DISP_E_BADPARAMCOUNT;
  if (positional.cArgs > 0 && !positional.rgvarg) return E_INVALIDARG;
  HRESULT opResult = S_OK;
  HRESULT hr = S_OK;
  try {
    hr = op->thunk(face, *op, &positional, pVarResult, puArgErr, &opResult);
  } catch (const std::bad_alloc&) {
    hr = S_OK, opResult = E_OUTOFMEMORY;
  } catch (...) {
    hr = S_OK, opResult = E_UNEXPECTED;
  }
  if (FAILED(hr)) {
    // A refused argument is named by its index in the caller's rgvarg.
    if (puArgErr && !originalIndex.empty() && *puArgErr < originalIndex.size()) *puArgErr = originalIndex[*puArgErr];
    return hr;
  }
  if (FAILED(opResult)) {
    // The operation's own failure travels as an exception, its code in scode.
    if (pExcepInfo) {
      std::memset(pExcepInfo, 0, sizeof *pExcepInfo);
      pExcepInfo->scode = opResult;
    }
    return DISP_E_EXCEPTION;
  }
  return opResult;
}

}  // namespace com
