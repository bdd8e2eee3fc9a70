// register and unregister: the component's (and the AMD service's) own
// registration entry points.
#include <cstdio>

#include "commands.h"

namespace host {

int Register(const Args& a, bool registering) {
  HRESULT hr = E_FAIL;
  std::string reason;
  if (!CallRegistration(ActivationFrom(a), registering, hr, reason)) {
    std::fprintf(stderr, "travenor: %s\n", reason.c_str());
    return kExitCreate;
  }
  const char* entry = a.Has("user") ? "DllInstall" : registering ? "DllRegisterServer" : "DllUnregisterServer";
  std::printf("%s: %s\n", entry, host::ResultText(hr).c_str());
  return hr == S_OK ? kExitOk : kExitJob;
}

}  // namespace host
