// The component's module object. Symbols marked TSY_EXPORT are the only ones
// the shared library exports.
#pragma once

#include <atomic>

#include "platform/types.h"

#define TSY_EXPORT extern "C" __attribute__((visibility("default")))

namespace com {

class CTravenorModule {
 public:
  static CTravenorModule& Instance();

  LONG Lock() { return ++m_nLockCount; }
  LONG Unlock() { return --m_nLockCount; }
  LONG GetLockCount() const { return m_nLockCount.load(); }

 private:
  std::atomic<LONG> m_nLockCount{0};
};

}  // namespace com
