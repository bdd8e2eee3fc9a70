/*
 * Sends each non-null text to a single destination: the capture function while one is set,
 * otherwise the platform's writer, which is also told whether standard error was asked for. One
 * mutex guards the capture.
 */
#include "platform/debug_output.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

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

void OutputDebugStringA(const char* text) {
  if (!text) return;
  {
    // Held while the capture runs; this mutex is not recursive, so a capture must not call either
    // function here.
    std::lock_guard<std::mutex> lock(CaptureLock());
    if (Capture()) {
      Capture()(text);
      return;
    }
  }
  detail::WriteDebugOutput(text, ToStandardError());
}

void SetDebugOutputCaptureForTesting(std::function<void(const char*)> capture) {
  std::lock_guard<std::mutex> lock(CaptureLock());
  Capture() = std::move(capture);
}

}  // namespace platform
