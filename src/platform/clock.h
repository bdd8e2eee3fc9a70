// Timers: the 32-bit millisecond tick of the multimedia timer and the
// high-resolution performance counter. Both are monotonic.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 (about 49.7 days),
// like timeGetTime. Differences are taken in unsigned 32-bit arithmetic.
DWORD TimeGetTime();

// Ticks of the performance counter and its ticks per second.
std::int64_t QueryPerformanceCounter();
std::int64_t QueryPerformanceFrequency();

}  // namespace platform
