// Passing Invoke's arguments to an operation and its results back: the
// thunk of every operation is Thunk<Face, &Face::Operation>, which takes the
// parameter types from the member function itself.
//
// [in] arguments are coerced from any numeric variant type (with range
// checks) or taken as BSTR, records as VT_RECORD of their own type; [out]
// and [in, out] arguments must be passed by reference, either to a value of
// the parameter's type or to a VARIANT; [out, retval] goes into the result
// (a record as a VT_RECORD copy that the caller's VariantClear frees).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "converter/automation/record_info.h"
#include "converter/automation/type_library.h"

namespace com::dispatch {

// A VT_BYREF | VT_VARIANT argument stands for the variant it points to.
inline const VARIANT& Deref(const VARIANT& v) {
  return (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) ? *v.pvarVal : v;
}

// Any numeric variant, by value or by reference, as an integer (doubles are
// rounded half to even). False for anything else.
bool ReadInteger(const VARIANT& v, std::int64_t* out, bool* overflow);
// Any numeric variant as a double.
bool ReadDouble(const VARIANT& v, double* out);

template <class T>
using Underlying = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;

template <class T>
constexpr bool kIsNumber = std::is_integral_v<Underlying<T>> && !std::is_same_v<T, bool>;

template <class T>
constexpr bool kIsRecord = std::is_same_v<T, TTSYVideoStreamOptions> || std::is_same_v<T, TTSYAudioStreamOptions>;

// The value of an [in] argument; a BSTR stays owned by the caller.
template <class T>
HRESULT ReadIn(const VARIANT& arg, T& out) {
  const VARIANT& v = Deref(arg);
  if constexpr (std::is_same_v<T, BSTR>) {
    if (v.vt == VT_BSTR) {
      out = v.bstrVal;
      return S_OK;
    }
    if (v.vt == (VT_BYREF | VT_BSTR) && v.pbstrVal) {
      out = *v.pbstrVal;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  } else if constexpr (std::is_same_v<T, double>) {
    return ReadDouble(v, &out) ? S_OK : DISP_E_TYPEMISMATCH;
  } else if constexpr (kIsNumber<T>) {
    using U = Underlying<T>;
    std::int64_t n = 0;
    bool overflow = false;
    if (!ReadInteger(v, &n, &overflow)) return DISP_E_TYPEMISMATCH;
    if (overflow || n < static_cast<std::int64_t>(std::numeric_limits<U>::min()) ||
        n > static_cast<std::int64_t>(std::numeric_limits<U>::max()))
      return DISP_E_OVERFLOW;
    out = static_cast<T>(static_cast<U>(n));
    return S_OK;
  } else if constexpr (kIsRecord<T>) {
    return ReadRecord(v, RecordOf<T>(), &out);
  } else {
    return DISP_E_TYPEMISMATCH;
  }
}

// Whether a by-reference argument of type `vt` can receive a value of T.
template <class T>
bool RefMatches(VARTYPE vt) {
  if (vt == (VT_BYREF | VT_VARIANT)) return true;
  if constexpr (std::is_same_v<T, BSTR>)
    return vt == (VT_BYREF | VT_BSTR);
  else if constexpr (std::is_same_v<T, double>)
    return vt == (VT_BYREF | VT_R8);
  else if constexpr (kIsNumber<T> && std::is_signed_v<Underlying<T>>)
    return vt == (VT_BYREF | VT_I4) || vt == (VT_BYREF | VT_INT);
  else if constexpr (kIsNumber<T>)
    return vt == (VT_BYREF | VT_UI4) || vt == (VT_BYREF | VT_UINT);
  else if constexpr (kIsRecord<T>)
    return vt == (VT_BYREF | VT_RECORD);
  else
    return false;
}

// Puts `value` into an empty variant as type `vt`; a BSTR passes into it.
template <class T>
void SetVariant(VARIANT* v, VARTYPE vt, T& value) {
  if constexpr (kIsRecord<T>) {
    SetRecord(v, RecordOf<T>(), &value);
    return;
  }
  VariantInit(v);
  v->vt = vt;
  if constexpr (std::is_same_v<T, BSTR>)
    v->bstrVal = std::exchange(value, nullptr);
  else if constexpr (std::is_same_v<T, double>)
    v->dblVal = value;
  else if constexpr (kIsNumber<T> && std::is_signed_v<Underlying<T>>)
    v->lVal = static_cast<LONG>(value);
  else if constexpr (kIsNumber<T>)
    v->ulVal = static_cast<ULONG>(value);
}

// Where a by-reference argument points, written back after the call.
template <class T>
void WriteRef(const VARIANT& arg, const Param& param, T& value) {
  if (arg.vt == (VT_BYREF | VT_VARIANT)) {
    VARIANT* inner = arg.pvarVal;
    if constexpr (std::is_same_v<T, BSTR>) {
      // An [in, out] string was only borrowed from the variant; the
      // operation has freed it if it replaced it.
      if (param.dir == ParamDir::INOUT && inner->vt == VT_BSTR) {
        inner->bstrVal = std::exchange(value, nullptr);
        return;
      }
    }
    VariantClear(inner);
    SetVariant(inner, param.type.vt, value);
    return;
  }
  if constexpr (std::is_same_v<T, BSTR>)
    *arg.pbstrVal = std::exchange(value, nullptr);
  else if constexpr (kIsRecord<T>)
    std::memcpy(arg.brecVal.pvRecord, &value, sizeof value);  // a record of the caller, of this type
  else if constexpr (std::is_same_v<T, double>)
    *arg.pdblVal = value;
  else if constexpr (kIsNumber<T> && std::is_signed_v<Underlying<T>>)
    *arg.plVal = static_cast<LONG>(value);
  else if constexpr (kIsNumber<T>)
    *arg.pulVal = static_cast<ULONG>(value);
}

// Storage for one parameter: the value itself, or what a pointer points to.
template <class P>
struct SlotOf {
  using type = P;
};
template <class T>
struct SlotOf<T*> {
  using type = T;
};
// A BSTR is a pointer, but passed by value.
template <>
struct SlotOf<BSTR> {
  using type = BSTR;
};
template <class P>
using Slot = typename SlotOf<P>::type;

template <class P>
decltype(auto) Pass(Slot<P>& slot) {
  if constexpr (std::is_pointer_v<P> && !std::is_same_v<P, BSTR>)
    return &slot;
  else
    return (slot);
}

// Fills the slot of parameter `index` from its argument.
template <class P>
HRESULT Prepare(const Operation& op, std::size_t index, DISPPARAMS* dp, Slot<P>& slot, UINT* argErr) {
  const Param& param = op.params[index];
  if (param.dir == ParamDir::RETVAL) {
    slot = Slot<P>{};
    return S_OK;
  }
  // Arguments come last first; the [out, retval] parameter is always last.
  const UINT at = dp->cArgs - 1 - static_cast<UINT>(index);
  const VARIANT& arg = dp->rgvarg[at];
  HRESULT hr = S_OK;
  if (param.dir == ParamDir::IN) {
    hr = ReadIn(arg, slot);
  } else if (!RefMatches<Slot<P>>(arg.vt)) {
    hr = DISP_E_TYPEMISMATCH;
  } else if (!arg.byref) {
    hr = E_POINTER;
  } else if (param.dir == ParamDir::INOUT) {
    hr = ReadIn(arg.vt == (VT_BYREF | VT_VARIANT) ? *arg.pvarVal : arg, slot);
  } else {
    slot = Slot<P>{};
  }
  if (FAILED(hr) && argErr) *argErr = at;
  return hr;
}

// Hands the slot's value back: into the argument or into the result.
template <class P>
void Finish(const Operation& op, std::size_t index, DISPPARAMS* dp, Slot<P>& slot, VARIANT* result, bool succeeded) {
  const Param& param = op.params[index];
  if (param.dir == ParamDir::RETVAL) {
    if (succeeded && result) SetVariant(result, param.type.vt, slot);
  } else if (param.dir != ParamDir::IN) {
    WriteRef(dp->rgvarg[dp->cArgs - 1 - index], param, slot);
  }
  if constexpr (std::is_same_v<Slot<P>, BSTR>) {
    if (param.dir == ParamDir::RETVAL) SysFreeString(slot);  // not taken by a result
  }
}

template <class C, class... P, std::size_t... I>
HRESULT CallIndexed(C* self, HRESULT (TSY_STDCALL C::*method)(P...), const Operation& op, DISPPARAMS* dp,
                    VARIANT* result, UINT* argErr, HRESULT* opResult, std::index_sequence<I...>) {
  (void)dp, (void)result, (void)argErr;  // an operation without parameters uses none of them
  std::tuple<Slot<P>...> slots{};
  HRESULT hr = S_OK;
  ((hr = SUCCEEDED(hr) ? Prepare<P>(op, I, dp, std::get<I>(slots), argErr) : hr), ...);
  if (FAILED(hr)) return hr;
  *opResult = (self->*method)(Pass<P>(std::get<I>(slots))...);
  (Finish<P>(op, I, dp, std::get<I>(slots), result, SUCCEEDED(*opResult)), ...);
  return S_OK;
}

template <class S, class C, class... P>
HRESULT Call(S* face, HRESULT (TSY_STDCALL C::*method)(P...), const Operation& op, DISPPARAMS* dp, VARIANT* result,
             UINT* argErr, HRESULT* opResult) {
  static_assert(sizeof...(P) <= kMaxParams);
  C* self = face;
  return CallIndexed(self, method, op, dp, result, argErr, opResult, std::index_sequence_for<P...>{});
}

template <class Face, auto Method>
HRESULT Thunk(IDispatch* face, const Operation& op, DISPPARAMS* dp, VARIANT* result, UINT* argErr, HRESULT* opResult) {
  return Call(static_cast<Face*>(face), Method, op, dp, result, argErr, opResult);
}

}  // namespace com::dispatch
