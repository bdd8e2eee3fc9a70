#include "platform/win32/win32_api.h"
//
#include <objbase.h>

#include "platform/apartment.h"

namespace platform {

namespace {
// The system keeps the apartment; the count only answers IsInApartment
// for the entries made through here.
thread_local unsigned t_nApartmentEntries = 0;
}  // namespace

HRESULT CoInitialize(void* reserved) {
  if (reserved) return E_INVALIDARG;
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) ++t_nApartmentEntries;
  return hr;
}

void CoUninitialize() {
  if (t_nApartmentEntries == 0) return;
  --t_nApartmentEntries;
  ::CoUninitialize();
}

bool IsInApartment() { return t_nApartmentEntries > 0; }

}  // namespace platform
