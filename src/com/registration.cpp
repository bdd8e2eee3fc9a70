// Registration of the component in the registry store.
#include "com/registration.h"

#include <filesystem>
#include <system_error>

#include "com/module.h"
#include "converter/automation/type_library.h"
#include "platform/locale.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace com {

const wchar_t* const kModuleRegistrationScript =
    LR"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'Travenor'
    'Travenor.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

const wchar_t* const kClassRegistrationScript =
    LR"(HKCR
{
  'Travenor.VideoConverter.1' = s '%FriendlyName%'
  {
    CLSID = s '%CLSID%'
  }
  'Travenor.VideoConverter' = s '%FriendlyName%'
  {
    CLSID = s '%CLSID%'
    CurVer = s 'Travenor.VideoConverter.1'
  }
  NoRemove CLSID
  {
    ForceRemove '%CLSID%' = s '%FriendlyName%'
    {
      val AppID = s '%APPID%'
      ProgID = s 'Travenor.VideoConverter.1'
      VersionIndependentProgID = s 'Travenor.VideoConverter'
      ForceRemove Programmable
      '%MODULETYPE%' = s '%MODULE%'
      {
        val ThreadingModel = s 'apartment'
      }
      TypeLib = s '%MODULEGUID%'
    }
  }
}
)";

// The type library lies in the module itself, as resource TYPELIB 1.
#if defined(_WIN64)
#define TSY_TYPELIB_PLATFORM L"win64"
#elif defined(_WIN32)
#define TSY_TYPELIB_PLATFORM L"win32"
#else
#define TSY_TYPELIB_PLATFORM L"linux64"
#endif
const wchar_t* const kTypeLibraryRegistrationScript =
    LR"(HKCR
{
  NoRemove TypeLib
  {
    ForceRemove '%MODULEGUID%'
    {
      '1.0' = s 'Travenor 1.0 Type Library'
      {
        '0'
        {
          )" TSY_TYPELIB_PLATFORM LR"( = s '%MODULE%'
        }
        FLAGS = s '0'
        HELPDIR = s '%MODULEDIR%'
      }
    }
  }
}
)";

namespace {

std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text).value_or(std::wstring()); }

#ifdef _WIN32
// The dual interfaces under HKCR\Interface, as registering the type library
// enters them: the system's type-library marshaller
// ({00020424-0000-0000-C000-000000000046}) carries their calls between
// apartments, from the registered type library. A host in another apartment
// than the converter's (a multithreaded one, for one) reaches the converter
// through them.
std::wstring InterfaceRegistrationScript() {
  const std::wstring marshaller = L"{00020424-0000-0000-C000-000000000046}";
  std::wstring script = L"HKCR\n{\n  NoRemove Interface\n  {\n";
  for (const Interface* face : DualInterfaces()) {
    std::wstring name;
    for (const char16_t* c = face->name; *c; ++c) name += static_cast<wchar_t>(*c);
    script += L"    ForceRemove '" + Wide(platform::GuidToString(face->iid)) + L"' = s '" + name + L"'\n";
    script += L"    {\n      ProxyStubClsid = s '" + marshaller + L"'\n      ProxyStubClsid32 = s '" + marshaller +
              L"'\n      TypeLib = s '%MODULEGUID%'\n      {\n        val Version = s '1.0'\n      }\n    }\n";
  }
  return script + L"  }\n}\n";
}
#endif

// The path registered for the component: the link named by its soname
// beside it (libtravenor.so.1) when that leads to this very file, so that
// an update of the library within its major version keeps the registration
// valid; the file itself otherwise.
std::string RegisteredModulePath(const std::string& modulePath) {
#ifdef TRAVENOR_SONAME
  const std::string link = platform::DirectoryOf(modulePath) + "/" TRAVENOR_SONAME;
  std::error_code error;
  if (link != modulePath && std::filesystem::equivalent(link, modulePath, error)) return link;
#endif
  return modulePath;
}

}  // namespace

Replacements RegistrationReplacements(const std::string& modulePath) {
  const std::wstring libId = Wide(platform::GuidToString(CTravenorModule::kLibId));
  return {
      {L"FriendlyName", L"CVideoConverter Object"},
      {L"MODULE", Wide(modulePath)},
      {L"MODULEDIR", Wide(platform::DirectoryOf(modulePath))},
      {L"MODULETYPE", L"InprocServer32"},
      {L"APPID", Wide(platform::GuidToString(CTravenorModule::kAppId))},
      {L"MODULEGUID", libId},
      {L"CLSID", Wide(platform::GuidToString(CLSID_VideoConverter))},
  };
}

HRESULT CTravenorModule::RegisterServer(platform::RegistryRoot classes) {
  try {
    platform::ScopedThreadLocale locale(LOCALE_SYSTEM_DEFAULT);
    const Replacements replacements = RegistrationReplacements(RegisteredModulePath(ModulePath()));
    // The three scripts are one update of the store.
    HRESULT hr = S_OK;
    const DWORD stored = platform::UpdateRegistry([&]() -> DWORD {
      hr = RunRegistrationScript(kModuleRegistrationScript, replacements, true, classes);
      if (SUCCEEDED(hr)) hr = RunRegistrationScript(kClassRegistrationScript, replacements, true, classes);
      if (SUCCEEDED(hr)) hr = RunRegistrationScript(kTypeLibraryRegistrationScript, replacements, true, classes);
#ifdef _WIN32
      if (SUCCEEDED(hr)) hr = RunRegistrationScript(InterfaceRegistrationScript(), replacements, true, classes);
#endif
      return SUCCEEDED(hr) ? ERROR_SUCCESS : platform::ERROR_CANCELLED;
    });
    if (FAILED(hr)) return hr;
    return stored == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(stored);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CTravenorModule::UnregisterServer(platform::RegistryRoot classes) {
  try {
    platform::ScopedThreadLocale locale(LOCALE_SYSTEM_DEFAULT);
    const Replacements replacements = RegistrationReplacements(RegisteredModulePath(ModulePath()));
    HRESULT hr = S_OK;
    const DWORD stored = platform::UpdateRegistry([&]() -> DWORD {
      hr = RunRegistrationScript(kClassRegistrationScript, replacements, false, classes);
#ifdef _WIN32
      if (SUCCEEDED(hr)) hr = RunRegistrationScript(InterfaceRegistrationScript(), replacements, false, classes);
#endif
      if (SUCCEEDED(hr)) hr = RunRegistrationScript(kTypeLibraryRegistrationScript, replacements, false, classes);
      if (SUCCEEDED(hr)) hr = RunRegistrationScript(kModuleRegistrationScript, replacements, false, classes);
      return SUCCEEDED(hr) ? ERROR_SUCCESS : platform::ERROR_CANCELLED;
    });
    if (FAILED(hr)) return hr;
    return stored == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(stored);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace com
