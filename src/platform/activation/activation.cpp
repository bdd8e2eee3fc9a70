#include "platform/activation/activation.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace com {

namespace {

using DllGetClassObjectFn = HRESULT(TSY_STDCALL*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT(TSY_STDCALL*)();

struct LoadedModule {
  std::string path;
  platform::ModuleHandle handle;
};

std::mutex g_ModulesLock;
std::vector<LoadedModule> g_Modules;

// The default value of HKEY_CLASSES_ROOT\<path>, or empty.
std::wstring ClassesDefault(const std::wstring& path) {
  platform::RegistryKey key;
  if (platform::RegistryKey::Open(platform::RegistryRoot::ClassesRoot, path, platform::RegistryAccess::Read, &key) !=
      ERROR_SUCCESS)
    return {};
  std::wstring text;
  return key.ReadText(L"", &text) == ERROR_SUCCESS ? text : std::wstring();
}

std::wstring ClsidText(REFCLSID clsid) {
  return platform::Utf8ToWide(platform::GuidToString(clsid)).value_or(std::wstring());
}

}  // namespace

HRESULT ClassIdFromName(std::wstring_view name, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = GUID_NULL;
  if (name.empty()) return CO_E_CLASSSTRING;
  try {
    if (name.front() == L'{') {
      const auto text = platform::WideToUtf8(name);
      const auto guid = text ? platform::GuidFromString(*text) : std::nullopt;
      if (!guid) return CO_E_CLASSSTRING;
      *clsid = *guid;
      return S_OK;
    }
    std::wstring progId(name);
    std::wstring text = ClassesDefault(progId + L"\\CLSID");
    if (text.empty()) {
      const std::wstring current = ClassesDefault(progId + L"\\CurVer");
      if (!current.empty()) text = ClassesDefault(current + L"\\CLSID");
    }
    const auto narrow = platform::WideToUtf8(text);
    const auto guid = narrow ? platform::GuidFromString(*narrow) : std::nullopt;
    if (!guid) return CO_E_CLASSSTRING;
    *clsid = *guid;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  try {
    const std::wstring server = ClassesDefault(L"CLSID\\" + ClsidText(clsid) + L"\\InprocServer32");
    if (server.empty()) return REGDB_E_CLASSNOTREG;
    const auto path = platform::WideToUtf8(server);
    if (!path) return REGDB_E_CLASSNOTREG;
    // Only a full path is loaded: a relative one would make the module depend
    // on the host's current folder.
    if (path->front() != '/') return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);

    std::lock_guard<std::mutex> lock(g_ModulesLock);
    platform::ModuleHandle module = nullptr;
    for (const LoadedModule& m : g_Modules)
      if (m.path == *path) module = m.handle;
    if (!module) {
      module = platform::LoadModule(*path);
      if (!module) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
      g_Modules.push_back({*path, module});
    }
    auto get = reinterpret_cast<DllGetClassObjectFn>(platform::GetModuleSymbol(module, "DllGetClassObject"));
    if (!get) return CO_E_ERRORINDLL;
    return get(clsid, riid, ppv);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  return hr;
}

void FreeUnusedModules() {
  std::lock_guard<std::mutex> lock(g_ModulesLock);
  for (auto it = g_Modules.begin(); it != g_Modules.end();) {
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(platform::GetModuleSymbol(it->handle, "DllCanUnloadNow"));
    if (canUnload && canUnload() == S_OK) {
      platform::FreeModule(it->handle);
      it = g_Modules.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace com
