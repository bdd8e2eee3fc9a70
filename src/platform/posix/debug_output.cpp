#include "platform/debug_output.h"

#include <unistd.h>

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
    std::lock_guard<std::mutex> lock(CaptureLock());
    if (Capture()) {
      Capture()(text);
      return;
    }
  }
  if (!ToStandardError()) return;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void SetDebugOutputCaptureForTesting(std::function<void(const char*)> capture) {
  std::lock_guard<std::mutex> lock(CaptureLock());
  Capture() = std::move(capture);
}

}  // namespace platform
