// The system's own headers for the Windows implementations of the platform
// services, and the text conversions they share. Include it first.
#pragma once

#define TRAVENOR_WINDOWS_API 1
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/text.h"

namespace platform::win32 {

// UTF-8 paths and names to the system's UTF-16 and back; invalid text gives
// an empty one.
inline std::wstring Wide(std::string_view text) { return Utf8ToWide(text).value_or(std::wstring()); }
inline std::string Narrow(std::wstring_view text) { return WideToUtf8(text).value_or(std::string()); }

// Closes a handle that is not null (and not INVALID_HANDLE_VALUE).
inline void CloseIfHeld(HANDLE& handle) {
  if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  handle = nullptr;
}

}  // namespace platform::win32
