// COM apartments of a thread, as CoInitialize and CoUninitialize keep them.
//
// Each thread that creates or calls COM objects enters an apartment first
// and leaves it when done; calls pair up per thread. This platform's
// in-process activation needs no apartment of its own, so entering one only
// keeps the count that tells whether the thread has one.
#pragma once

#include "platform/types.h"

namespace platform {

// Enters the calling thread's apartment: S_OK for the first entry of the
// thread, S_FALSE when it already has one. `reserved` must be null
// (E_INVALIDARG otherwise).
HRESULT CoInitialize(void* reserved);
// Leaves it once; the last leave ends the thread's apartment. Without an
// entry it does nothing.
void CoUninitialize();
// Whether the calling thread is in an apartment.
bool IsInApartment();

// Enters an apartment for the lifetime of the guard.
class ApartmentScope {
 public:
  ApartmentScope() : m_hr(CoInitialize(nullptr)) {}
  ~ApartmentScope() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;
  HRESULT Result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

}  // namespace platform
