// First base of the converter: a critical section and one slot, kept for
// layout; the converter's logger lives in its own member.
#pragma once

#include <cstdint>

#include "platform/critical_section.h"

namespace logutil {

class CLoggerProvider {
 public:
  CLoggerProvider() {
    platform::CriticalSectionLock lock(m_cs);
    m_slot = 0;
  }
  virtual ~CLoggerProvider() = default;

 private:
  platform::CriticalSection m_cs;
  std::int32_t m_slot;
};

}  // namespace logutil
