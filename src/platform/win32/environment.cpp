/*
 * Looks up a variable of the process environment; an unset variable and an empty one both give
 * nullopt.
 */
#include "platform/win32/win32_api.h"
//
#include <vector>

#include "platform/environment.h"

namespace platform {

std::optional<std::string> GetEnvironmentText(const char* name) {
  if (!name) return std::nullopt;
  const std::wstring wideName = win32::Wide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      std::string value = win32::Narrow(std::wstring_view(buffer.data(), n));
      if (value.empty()) return std::nullopt;
      return value;
    }
    // Here n is the size needed, terminator included; the loop asks again because the value may
    // have grown meanwhile.
    buffer.resize(n);
  }
}

}  // namespace platform
