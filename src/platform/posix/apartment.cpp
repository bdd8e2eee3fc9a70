/*
 * Counts CoInitialize calls per thread: the outermost gives S_OK, nested ones S_FALSE, and
 * CoUninitialize never takes the count below zero.
 */
#include "platform/apartment.h"

namespace platform {

namespace {
thread_local unsigned t_nApartmentEntries = 0;
}  // namespace

HRESULT CoInitialize(void* reserved) {
  if (reserved) return E_INVALIDARG;
  return t_nApartmentEntries++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_nApartmentEntries > 0) --t_nApartmentEntries;
}

bool IsInApartment() { return t_nApartmentEntries > 0; }

}  // namespace platform
