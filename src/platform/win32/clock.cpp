/*
 * Reads the system's millisecond timer and its performance counter; a counter difference divided
 * by the frequency gives seconds.
 */
#include "platform/win32/win32_api.h"
//
#include <mmsystem.h>

#include "platform/clock.h"

namespace platform {

DWORD TimeGetTime() { return ::timeGetTime(); }

std::int64_t QueryPerformanceCounter() {
  LARGE_INTEGER value;
  ::QueryPerformanceCounter(&value);
  return value.QuadPart;
}

std::int64_t QueryPerformanceFrequency() {
  LARGE_INTEGER value;
  ::QueryPerformanceFrequency(&value);
  return value.QuadPart;
}

}  // namespace platform
