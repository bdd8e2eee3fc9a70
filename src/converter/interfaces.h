// C++ declarations of the converter's dual interfaces, generated from the
// interface description in converter/interface_list.h.
#pragma once

#include "contract/types.h"
#include "converter/interface_list.h"
#include "platform/unknown.h"

// Parameter-list helpers: apply M to each (DIR, Type, name) tuple, with
// commas between the results. Up to eight parameters.
#define TSY_PP_CAT(a, b) TSY_PP_CAT_(a, b)
#define TSY_PP_CAT_(a, b) a##b
#define TSY_PP_COUNT(...) TSY_PP_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define TSY_PP_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, N, ...) N
#define TSY_PP_MAP_0(M)
#define TSY_PP_MAP_1(M, a) M a
#define TSY_PP_MAP_2(M, a, ...) M a, TSY_PP_MAP_1(M, __VA_ARGS__)
#define TSY_PP_MAP_3(M, a, ...) M a, TSY_PP_MAP_2(M, __VA_ARGS__)
#define TSY_PP_MAP_4(M, a, ...) M a, TSY_PP_MAP_3(M, __VA_ARGS__)
#define TSY_PP_MAP_5(M, a, ...) M a, TSY_PP_MAP_4(M, __VA_ARGS__)
#define TSY_PP_MAP_6(M, a, ...) M a, TSY_PP_MAP_5(M, __VA_ARGS__)
#define TSY_PP_MAP_7(M, a, ...) M a, TSY_PP_MAP_6(M, __VA_ARGS__)
#define TSY_PP_MAP_8(M, a, ...) M a, TSY_PP_MAP_7(M, __VA_ARGS__)
#define TSY_PP_MAP(M, ...) TSY_PP_CAT(TSY_PP_MAP_, TSY_PP_COUNT(__VA_ARGS__))(M __VA_OPT__(, ) __VA_ARGS__)

#define TSY_PARAM_DECL(dir, type, name) type name
#define TSY_OP_NAME_METHOD(name) name
#define TSY_OP_NAME_PROPGET(name) get_##name
#define TSY_OP_NAME_PROPPUT(name) put_##name
#define TSY_OP_NAME(kind, name) TSY_OP_NAME_##kind(name)

// `virtual HRESULT name(params) = 0;` for one operation.
#define TSY_DECLARE_PURE_OP(kind, dispid, name, ...) \
  virtual HRESULT TSY_STDCALL TSY_OP_NAME(kind, name)(TSY_PP_MAP(TSY_PARAM_DECL, __VA_ARGS__)) = 0;
// `HRESULT name(params) override;` for one operation, for implementations.
#define TSY_DECLARE_OVERRIDE_OP(kind, dispid, name, ...) \
  HRESULT TSY_STDCALL TSY_OP_NAME(kind, name)(TSY_PP_MAP(TSY_PARAM_DECL, __VA_ARGS__)) override;

#define TSY_DECLARE_INTERFACE(name, base, ops, ...) \
  inline constexpr IID IID_##name = {__VA_ARGS__};  \
  struct name : base {                              \
    ops(TSY_DECLARE_PURE_OP)                        \
                                                    \
        protected : ~name() = default;              \
  };
TSY_INTERFACE_LIST(TSY_DECLARE_INTERFACE)
#undef TSY_DECLARE_INTERFACE

inline constexpr CLSID CLSID_VideoConverter = {TSY_CLSID_VideoConverter};
inline constexpr GUID LIBID_Travenor = {TSY_LIBID_Travenor};
inline constexpr GUID GUID_TTSYVideoStreamOptions = {TSY_GUID_TTSYVideoStreamOptions};
inline constexpr GUID GUID_TTSYAudioStreamOptions = {TSY_GUID_TTSYAudioStreamOptions};
