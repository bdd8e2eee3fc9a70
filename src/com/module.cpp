// The component module: its lock count, changed only atomically.
#include "com/module.h"

#include "com/class_factory.h"
#include "platform/module.h"

namespace com {

// Gives out one process-wide module object, built at first use, and answers requests for the
// converter's class object from one cached factory.
CTravenorModule& CTravenorModule::Instance() {
  static CTravenorModule module;
  return module;
}

HRESULT CTravenorModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The output is already null here, so a refused class leaves no pointer.
  if (rclsid != CLSID_VideoConverter) return CLASS_E_CLASSNOTAVAILABLE;
  return CClassFactory::Cached().QueryInterface(riid, ppv);
}

std::string CTravenorModule::ModulePath() {
  return platform::ModulePathOf(reinterpret_cast<const void*>(&CTravenorModule::Instance));
}

}  // namespace com
