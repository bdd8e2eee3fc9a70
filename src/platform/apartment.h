// COM apartments of a thread, as CoInitializeEx and CoUninitialize keep them.
//
// Each thread that creates or calls COM objects enters an apartment first
// and leaves it when done; calls pair up per thread. A thread is in one
// kind of apartment at a time: entering the other kind while it has one is
// refused with kChangedMode (RPC_E_CHANGED_MODE), as the system refuses it.
// This platform's in-process activation needs no apartment of its own, so
// entering one only keeps the count and the kind that the queries answer.
#pragma once

#include "platform/types.h"

namespace platform {

enum class ApartmentKind { kNone, kSingleThreaded, kMultithreaded };

// RPC_E_CHANGED_MODE: the thread is already in the other kind.
inline constexpr HRESULT kChangedMode = static_cast<HRESULT>(0x80010106u);

// Enters an apartment of `kind` (single-threaded or multithreaded): S_OK for
// the first entry of the thread, S_FALSE when it already has one of that
// kind, kChangedMode when it has one of the other kind (then nothing is to
// be left). `reserved` must be null (E_INVALIDARG otherwise).
HRESULT CoInitializeEx(void* reserved, ApartmentKind kind);
// A single-threaded apartment, as CoInitialize enters.
inline HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, ApartmentKind::kSingleThreaded); }
// Leaves it once; the last leave ends the thread's apartment. Without an
// entry it does nothing.
void CoUninitialize();
// Whether the calling thread is in an apartment it entered through here.
bool IsInApartment();
// The kind of apartment the calling thread is in, whoever entered it (on
// Windows, also a host's own CoInitializeEx). A thread in none is kNone,
// also when it belongs to the process's multithreaded apartment only
// implicitly, because another thread entered it.
ApartmentKind CurrentApartment();

// Enters a single-threaded apartment for the lifetime of the guard.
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
