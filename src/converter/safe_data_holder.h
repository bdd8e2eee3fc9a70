// A value guarded by its own critical section. Every reader and writer holds
// the section while it looks into the value.
#pragma once

#include <utility>

#include "platform/critical_section.h"

namespace coreutil {

template <typename T>
class CSafeDataHolder {
 public:
  CSafeDataHolder() = default;
  explicit CSafeDataHolder(T value) : m_Data(std::move(value)) {}
  virtual ~CSafeDataHolder() = default;
  CSafeDataHolder(const CSafeDataHolder&) = delete;
  CSafeDataHolder& operator=(const CSafeDataHolder&) = delete;

  // Runs f(value) under the critical section and returns its result.
  template <typename F>
  decltype(auto) With(F&& f) {
    platform::CriticalSectionLock lock(m_cs);
    return std::forward<F>(f)(m_Data);
  }

 private:
  platform::CriticalSection m_cs;
  T m_Data;
};

}  // namespace coreutil
