// The component's module object. Symbols marked TSY_EXPORT are the only ones
// the shared library exports.
//
// The module serves one class, CVideoConverter, through a cached class
// factory, carries the type library's identifier (which is also its AppID)
// and registers and unregisters the component in the registry store.
#pragma once

#include <atomic>
#include <string>

#include "converter/interfaces.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "platform/types.h"

#ifdef _WIN32
#define TSY_EXPORT extern "C" __declspec(dllexport)
#else
#define TSY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace com {

class CTravenorModule {
 public:
  static CTravenorModule& Instance();

  LONG Lock() { return ++m_nLockCount; }
  LONG Unlock() { return --m_nLockCount; }
  LONG GetLockCount() const { return m_nLockCount.load(); }

  // The type library's identifier, also the AppID.
  static constexpr GUID kLibId = LIBID_Travenor;
  static constexpr GUID kAppId = LIBID_Travenor;

  // The class-object lookup of DllGetClassObject.
  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
  // DllRegisterServer and DllUnregisterServer: the module's script (the
  // AppID rows), the class's rows and the type library, with the calling
  // thread switched to the system default locale for the duration.
  // `classes` is where the scripts' HKCR goes: the machine's classes
  // (administrators only) or the calling user's (DllInstall with "user").
  HRESULT RegisterServer(platform::RegistryRoot classes = platform::RegistryRoot::ClassesRoot);
  HRESULT UnregisterServer(platform::RegistryRoot classes = platform::RegistryRoot::ClassesRoot);

  // Full path of the module that holds the component.
  static std::string ModulePath();

 private:
  std::atomic<LONG> m_nLockCount{0};
};

}  // namespace com
