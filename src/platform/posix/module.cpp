#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <vector>

namespace platform {

ModuleHandle LoadModule(const std::string& path, DWORD* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && error) *error = ERROR_MOD_NOT_FOUND;
  return handle;
}

void* GetModuleSymbol(ModuleHandle module, const char* name) { return module ? dlsym(module, name) : nullptr; }

void FreeModule(ModuleHandle module) {
  if (module) dlclose(module);
}

// dlerror clears its message as it returns it, so a second call in a row gives an empty text.
std::string LastModuleError() {
  const char* text = dlerror();
  return text ? text : "";
}

std::string LoadedModulePath(ModuleHandle module) {
  struct link_map* map = nullptr;
  if (!module || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

bool IsModuleLoaded(const std::string& path) {
  if (path.empty()) return false;
  // RTLD_NOLOAD loads nothing, but a hit adds a reference, which the dlclose below must give back.
  void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!again) return false;
  dlclose(again);
  return true;
}

// The dynamic loader has no such setting.

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  std::string name = info.dli_fname;
  // The main program may be reported by its bare name.
  if (name.find('/') == std::string::npos) return ExecutablePath();
  // Resolves links and relative parts; if that fails, the loader's own spelling is returned, which
  // may be relative.
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved)) return resolved;
  return name;
}

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length comes from its result.
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// "/a/b" gives "/a", "/a" gives "/", and "a" gives an empty text.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace platform
