// What registration writes: the module's script (resource REGISTRY 101: the
// AppID rows), the class's own table and the type library's rows, with the
// replacements they use.
#pragma once

#include <string>

#include "com/registrar.h"

namespace com {

// Resource REGISTRY 101 of the module.
extern const wchar_t* const kModuleRegistrationScript;
// The class's registration table.
extern const wchar_t* const kClassRegistrationScript;
// The embedded type library, registered with the class.
extern const wchar_t* const kTypeLibraryRegistrationScript;

// %FriendlyName%, %MODULE%, %MODULETYPE%, %APPID%, %MODULEGUID%, %CLSID%,
// %MODULEDIR% for a component at `modulePath`.
Replacements RegistrationReplacements(const std::string& modulePath);

}  // namespace com
