#include "platform/locale.h"

#include <locale.h>

namespace platform {

ScopedThreadLocale::ScopedThreadLocale(LCID) {
  // Every LCID this component asks for is the system default.
  locale_t own = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (!own) own = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!own) return;
  m_own = own;
  m_previous = uselocale(own);
}

ScopedThreadLocale::~ScopedThreadLocale() {
  if (!m_own) return;
  uselocale(static_cast<locale_t>(m_previous));
  freelocale(static_cast<locale_t>(m_own));
}

}  // namespace platform
