// The registrar: runs a registration script against the registry store.
//
// A script names a root (HKCR or HKEY_CLASSES_ROOT, HKLM or
// HKEY_LOCAL_MACHINE) and nests keys in braces:
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {...} = s 'text'
//       {
//         val AppID = s '%APPID%'
//         InprocServer32 = s '%MODULE%'
//       }
//     }
//   }
//
// A key is a name, bare or in single quotes, with an optional default value
// (= s 'text') and optional braces holding named values (val name = s
// 'text') and subkeys. Registering creates every key and sets its values;
// a ForceRemove key is deleted with everything below it first. Unregistering
// walks the same tree: a NoRemove key stays (its subkeys are still
// visited), a ForceRemove key is deleted with everything below it, and any
// other key is deleted once its subkeys are gone. %NAME% is replaced by the
// replacement of that name; %% stands for %.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/types.h"

namespace com {

using Replacements = std::map<std::wstring, std::wstring>;

// S_OK, a registry error as HRESULT_FROM_WIN32, or E_INVALIDARG for a
// script that cannot be read (then nothing is changed). The script's HKCR
// stands for `classes`: HKEY_CLASSES_ROOT (the machine's classes), or the
// user's own for a per-user registration.
HRESULT RunRegistrationScript(std::wstring_view script, const Replacements& replacements, bool registering,
                              platform::RegistryRoot classes = platform::RegistryRoot::ClassesRoot);

}  // namespace com
