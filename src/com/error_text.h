// What the component tells a host about itself and its results: its
// version, and a name and a sentence for every converter error code and
// every HRESULT it returns. The texts are static, English, and live as long
// as the component is loaded.
#pragma once

#include <cstdint>

#include "com/module.h"
#include "platform/types.h"

// "1.7.39"; fills each non-null pointer with its part of the version.
TSY_EXPORT const char* TravenorGetVersion(int* major, int* minor, int* patch);
// The enumerator's name of a TTSYConverterErrorCode ("TSY_CONVERTER_ERROR_OPEN_FAILED"),
// or null for a value that is none.
TSY_EXPORT const char* TravenorErrorName(std::int32_t code);
// A sentence for a converter error code; never null.
TSY_EXPORT const char* TravenorErrorText(std::int32_t code);
// The symbolic name of an HRESULT the component returns ("E_ACCESSDENIED"),
// or null for one it never returns.
TSY_EXPORT const char* TravenorResultName(HRESULT hr);
// A sentence for an HRESULT; never null.
TSY_EXPORT const char* TravenorResultText(HRESULT hr);
