// register and unregister: the component's (and the AMD service's) own
// registration entry points.
#include <cstdio>

#include "commands.h"

namespace host {

// Makes the registration or unregistration call through CallRegistration and keeps two failures
// apart. A call that could not be made exits with kExitCreate; one that was made but returned
// anything except S_OK, other success codes included, exits with kExitJob.
int Register(const Args& a, bool registering) {
  HRESULT hr = E_FAIL;
  std::string reason;
  if (!CallRegistration(ActivationFrom(a), registering, hr, reason)) {
    std::fprintf(stderr, "travenor: %s\n", reason.c_str());
    return kExitCreate;
  }
  // Only for the printed line; with --user the same name stands for both directions.
  const char* entry = a.Has("user") ? "DllInstall" : registering ? "DllRegisterServer" : "DllUnregisterServer";
  std::printf("%s: %s\n", entry, host::ResultText(hr).c_str());
  if (hr != S_OK) {
    std::string why = host::ResultSentence(hr);
    if (why.empty()) why = "the component gave no reason";
#ifndef _WIN32
    if (hr == static_cast<HRESULT>(0x80070005u))
      why = "permission denied: run as root or set TSY_REGISTRY to a store you can write";
#endif
    std::fprintf(stderr, "travenor: %s failed: %s\n", registering ? "registration" : "unregistration", why.c_str());
  }
  return hr == S_OK ? kExitOk : kExitJob;
}

}  // namespace host
