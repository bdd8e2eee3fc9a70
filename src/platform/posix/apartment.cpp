#include "platform/apartment.h"

namespace platform {

namespace {
thread_local unsigned t_nApartmentEntries = 0;
thread_local ApartmentKind t_Kind = ApartmentKind::kNone;
}  // namespace

HRESULT CoInitializeEx(void* reserved, ApartmentKind kind) {
  if (reserved || kind == ApartmentKind::kNone) return E_INVALIDARG;
  if (t_nApartmentEntries > 0 && t_Kind != kind) return kChangedMode;
  t_Kind = kind;
  return t_nApartmentEntries++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_nApartmentEntries == 0) return;
  if (--t_nApartmentEntries == 0) t_Kind = ApartmentKind::kNone;
}

bool IsInApartment() { return t_nApartmentEntries > 0; }

ApartmentKind CurrentApartment() { return t_Kind; }

}  // namespace platform
