// The calling thread's locale, as SetThreadLocale changes it. On this
// platform it is the thread's own POSIX locale (uselocale); the process's
// global locale is never touched.
#pragma once

#include "platform/types.h"

namespace platform {

// Switches the calling thread to a locale for the lifetime of the object
// and gives it back the locale it had, whatever happens in between.
// LOCALE_SYSTEM_DEFAULT (0x0800) is the locale the environment names
// (LC_ALL, LC_*, LANG), falling back to "C" when that cannot be made.
class ScopedThreadLocale {
 public:
  explicit ScopedThreadLocale(LCID lcid);
  ~ScopedThreadLocale();
  ScopedThreadLocale(const ScopedThreadLocale&) = delete;
  ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;

 private:
  void* m_previous = nullptr;  // locale_t
  void* m_own = nullptr;       // locale_t made here, freed at the end
};

}  // namespace platform
