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

HRESULT CoInitializeEx(void* reserved, ApartmentKind kind) {
  if (reserved || kind == ApartmentKind::kNone) return E_INVALIDARG;
  const HRESULT hr = ::CoInitializeEx(
      nullptr, kind == ApartmentKind::kMultithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) ++t_nApartmentEntries;
  return hr;
}

void CoUninitialize() {
  if (t_nApartmentEntries == 0) return;
  --t_nApartmentEntries;
  ::CoUninitialize();
}

bool IsInApartment() { return t_nApartmentEntries > 0; }

ApartmentKind CurrentApartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (::CoGetApartmentType(&type, &qualifier) != S_OK) return ApartmentKind::kNone;
  if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) return ApartmentKind::kSingleThreaded;
  if (type == APTTYPE_MTA && qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA) return ApartmentKind::kMultithreaded;
  return ApartmentKind::kNone;
}

}  // namespace platform
