/*
 * Switches the calling thread's locale and puts the previous one back on destruction, so the
 * object must be destroyed on the thread that made it.
 */
#include "platform/win32/win32_api.h"
//
#include <cstdint>

#include "platform/locale.h"

namespace platform {

ScopedThreadLocale::ScopedThreadLocale(LCID lcid) {
  const LCID previous = ::GetThreadLocale();
  if (!::SetThreadLocale(lcid)) return;
  m_previous = reinterpret_cast<void*>(static_cast<std::uintptr_t>(previous));
  m_own = this;  // marks the locale as switched
}

ScopedThreadLocale::~ScopedThreadLocale() {
  if (!m_own) return;
  ::SetThreadLocale(static_cast<LCID>(reinterpret_cast<std::uintptr_t>(m_previous)));
}

}  // namespace platform
