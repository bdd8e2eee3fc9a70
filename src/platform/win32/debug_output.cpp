#include "platform/win32/win32_api.h"
//
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/debug_output.h"

namespace platform {

namespace {

bool ToStandardError() {
  static const bool enabled = [] {
    const char* value = std::getenv("TSY_DEBUG_OUTPUT");
    return value && std::strcmp(value, "stderr") == 0;
  }();
  return enabled;
}

std::mutex& CaptureLock() {
  static std::mutex lock;
  return lock;
}

std::function<void(const char*)>& Capture() {
  static std::function<void(const char*)> capture;
  return capture;
}

}  // namespace

// The system's debugger output: silent unless a debugger listens.
void OutputDebugStringA(const char* text) {
  if (!text) return;
  {
    std::lock_guard<std::mutex> lock(CaptureLock());
    if (Capture()) {
      Capture()(text);
      return;
    }
  }
  ::OutputDebugStringW(win32::Wide(text).c_str());
  if (ToStandardError()) std::fputs(text, stderr);
}

void SetDebugOutputCaptureForTesting(std::function<void(const char*)> capture) {
  std::lock_guard<std::mutex> lock(CaptureLock());
  Capture() = std::move(capture);
}

}  // namespace platform
