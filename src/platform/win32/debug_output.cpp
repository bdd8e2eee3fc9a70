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

// A debugger attached to the process. Viewers that read the system's buffer
// without attaching are not seen: for them TSY_DEBUG_OUTPUT=stderr, or a
// debugger, makes the texts complete.
bool DebuggerListens() { return ::IsDebuggerPresent() != 0; }

}  // namespace platform::detail
