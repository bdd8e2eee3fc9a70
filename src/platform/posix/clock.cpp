/*
 * Both clocks read CLOCK_MONOTONIC, so setting the system time does not make them jump;
 * TimeGetTime keeps the low bits of the milliseconds and wraps.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {
namespace {
std::int64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}
}  // namespace

DWORD TimeGetTime() { return static_cast<DWORD>(static_cast<std::uint64_t>(MonotonicNanoseconds() / 1000000)); }

std::int64_t QueryPerformanceCounter() { return MonotonicNanoseconds(); }

std::int64_t QueryPerformanceFrequency() { return 1000000000; }

}  // namespace platform
