#include "platform/win32/win32_api.h"
//
#include <cstdio>

#include "platform/debug_output.h"

namespace platform::detail {

// The system's debugger output: silent unless a debugger listens.
void WriteDebugOutput(const char* text, bool toStandardError) {
  ::OutputDebugStringW(win32::Wide(text).c_str());
  if (toStandardError) std::fputs(text, stderr);
}

}  // namespace platform::detail
