// Loading shared modules and finding entry points, as LoadLibrary,
// GetProcAddress and FreeLibrary do. Each successful LoadModule holds one
// reference on the module, released by FreeModule.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

using ModuleHandle = void*;

// Loads a module by path (or by file name through the search path). Null on
// failure; *error (optional) then receives ERROR_MOD_NOT_FOUND. On Windows a
// module named by its full path takes the modules it imports from its own
// folder first (then the host's folder and the system's), whatever search
// the host set for itself.
ModuleHandle LoadModule(const std::string& path, DWORD* error = nullptr);
// Null when the module has no such entry point.
void* GetModuleSymbol(ModuleHandle module, const char* name);
void FreeModule(ModuleHandle module);
// Text of the last loader failure on this thread, for log lines.
std::string LastModuleError();

// Full path of a module loaded by LoadModule, as the loader found it; empty
// when it cannot be told.
std::string LoadedModulePath(ModuleHandle module);
// Whether the module at `path` is loaded (by any reference), without taking
// a reference itself.
bool IsModuleLoaded(const std::string& path);

// Full path of the module (shared library or program) that holds `address`;
// empty when it cannot be told.
std::string ModulePathOf(const void* address);
// Full path of the running program.
std::string ExecutablePath();
// The folder part of a path ("/a/b/c.so" gives "/a/b"); "" for a bare name.
std::string DirectoryOf(const std::string& path);

}  // namespace platform
