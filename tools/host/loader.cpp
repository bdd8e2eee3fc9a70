#include "loader.h"

#include "platform/activation/activation.h"
#include "platform/apartment.h"
#include "platform/guid.h"
#include "platform/module.h"

namespace host::sys {

ThreadApartment::ThreadApartment() : m_entered(platform::CoInitialize(nullptr) == S_OK) {}
ThreadApartment::~ThreadApartment() {
  if (m_entered) platform::CoUninitialize();
}

Module OpenLibrary(const std::string& path) { return platform::LoadModule(path); }
void* LibrarySymbol(Module module, const char* name) { return platform::GetModuleSymbol(module, name); }
void CloseLibrary(Module module) { platform::FreeModule(module); }
std::string LastLibraryError() { return platform::LastModuleError(); }
std::string ExecutablePath() { return platform::ExecutablePath(); }
std::string DirectoryOf(const std::string& path) { return platform::DirectoryOf(path); }

std::int32_t CreateRegistered(const char16_t* progId, void** unknown, bool& named) {
  // A thread in no apartment enters one and stays in it: the main thread for
  // the life of the host; a batch's worker has entered its own already
  // (ThreadApartment), which it leaves when its jobs are done.
  if (platform::CurrentApartment() == platform::ApartmentKind::kNone) platform::CoInitialize(nullptr);
  const std::u16string name(progId);
  CLSID clsid{};
  HRESULT hr = com::ClassIdFromName(std::wstring(name.begin(), name.end()), &clsid);
  named = hr == S_OK;
  if (!named) return hr;
  return com::CreateInstance(clsid, nullptr, IID_IUnknown, unknown);
}

}  // namespace host::sys
