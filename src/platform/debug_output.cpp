#include "platform/debug_output.h"

#include <atomic>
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

// Mirrors whether Capture() is set, for the lock-free liveness question.
std::atomic<bool> g_bCaptured{false};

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

bool DebugOutputIsLive() {
  return g_bCaptured.load(std::memory_order_relaxed) || ToStandardError() || detail::DebuggerListens();
}

void SetDebugOutputCaptureForTesting(std::function<void(const char*)> capture) {
  std::lock_guard<std::mutex> lock(CaptureLock());
  Capture() = std::move(capture);
  g_bCaptured.store(static_cast<bool>(Capture()), std::memory_order_relaxed);
}

}  // namespace platform
