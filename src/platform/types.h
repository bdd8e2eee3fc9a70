// Basic types and result codes shared by the component and its hosts.
//
// The numbers and sizes are those COM gives them on every platform: an IDL
// `long` is 32 bits (LONG), `unsigned long` is ULONG, and a wide character at
// an interface is one UTF-16 unit.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(TRAVENOR_WINDOWS_API)
// The Windows implementations of the platform services speak to the system
// through its own headers, which define the same names.
#include <windows.h>
#undef FreeModule  // a macro of the system's headers; platform::FreeModule is meant
#else

#ifdef _WIN32
// The same widths under the system's own spellings, so that declarations
// agree with the system's headers.
using HRESULT = long;
using LONG = long;
using ULONG = unsigned long;
using DWORD = unsigned long;
using UINT = unsigned int;
using INT = int;
using BOOL = int;
using LCID = unsigned long;
#else
using HRESULT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using LCID = std::uint32_t;
#endif
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DISPID = std::int32_t;

using OLECHAR = char16_t;
using WCHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// The calling convention of COM methods and entry points and of the
// system's functions: on 32-bit Windows the callee pops its arguments
// (__stdcall); elsewhere there is one convention.
#if defined(_WIN32) && !defined(_WIN64)
#define TSY_STDCALL __stdcall
#else
#define TSY_STDCALL
#endif

// Functions that are the system's own on Windows (oleaut32's BSTR and
// VARIANT functions) and this layer's elsewhere.
#ifdef _WIN32
#define TRAVENOR_SYSTEM_FUNCTION extern "C" __declspec(dllimport) TSY_STDCALL
#else
#define TRAVENOR_SYSTEM_FUNCTION
#endif

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Windows system error numbers used by the platform services.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_MORE_DATA = 234;

#endif
