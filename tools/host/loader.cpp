#include "loader.h"

#include "platform/activation/activation.h"
#include "platform/apartment.h"
#include "platform/guid.h"
#include "platform/module.h"

namespace host::sys {

Module OpenLibrary(const std::string& path) { return platform::LoadModule(path); }
void* LibrarySymbol(Module module, const char* name) { return platform::GetModuleSymbol(module, name); }
void CloseLibrary(Module module) { platform::FreeModule(module); }
std::string LastLibraryError() { return platform::LastModuleError(); }
std::string ExecutablePath() { return platform::ExecutablePath(); }
std::string DirectoryOf(const std::string& path) { return platform::DirectoryOf(path); }

std::int32_t CreateRegistered(const char16_t* progId, void** unknown, bool& named) {
  static const HRESULT apartment = platform::CoInitialize(nullptr);
  (void)apartment;
  const std::u16string name(progId);
  CLSID clsid{};
  HRESULT hr = com::ClassIdFromName(std::wstring(name.begin(), name.end()), &clsid);
  named = hr == S_OK;
  if (!named) return hr;
  return com::CreateInstance(clsid, nullptr, IID_IUnknown, unknown);
}

}  // namespace host::sys
