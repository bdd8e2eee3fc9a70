// What the card tests of the helper library share: the export mark, the
// filling of the caller's name buffer and the software double's switch.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifdef _WIN32
#define TSY_GPU_EXPORT extern "C" __declspec(dllexport)
#else
#define TSY_GPU_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace gpuhelper {

// The caller's name buffer holds this many bytes, terminator included.
inline constexpr std::size_t kNameBufferSize = 256;

// Copies `text` into the caller's buffer, cut to fit, always terminated.
inline void FillName(char* buffer, std::string_view text) {
  if (!buffer) return;
  const std::size_t n = text.size() < kNameBufferSize - 1 ? text.size() : kNameBufferSize - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// True when TSY_GPU_SIMULATE names `card` ("nvidia", "amd"): the helper then
// reports a simulated card of that kind, for tests and demos. Programs with
// raised privileges never see the variable (on Linux; Windows has no such
// programs).
inline bool Simulated(std::string_view card) {
#ifdef _WIN32
  const char* value = std::getenv("TSY_GPU_SIMULATE");
#else
  const char* value = secure_getenv("TSY_GPU_SIMULATE");
#endif
  return value && card == value;
}

}  // namespace gpuhelper
