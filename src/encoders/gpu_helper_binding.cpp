/*
 * Resolves named functions in libraries of the search folder, loading each path at most once and
 * sharing the handles between threads through a locked map.
 */
#include "encoders/gpu_helper_binding.h"

#include <map>
#include <mutex>

#include "platform/module.h"
#include "probe/av_library.h"

namespace encoders {

namespace {

std::mutex g_ModulesLock;

// Loaded modules by full path; they are never released.
std::map<std::string, platform::ModuleHandle>& Modules() {
  static auto* modules = new std::map<std::string, platform::ModuleHandle>();
  return *modules;
}

}  // namespace

void* BindOutsideFunction(const std::string& file, const char* name) {
  const std::string folder = GetAVLibrarySearchFolder();
  if (folder.empty() || file.empty()) return nullptr;
  // No separator is added, so the folder must already end with one.
  const std::string path = folder + file;
  platform::ModuleHandle module = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_ModulesLock);
    auto& modules = Modules();
    auto found = modules.find(path);
    // A failed load is stored as null too, so it is not tried again in this process.
    if (found == modules.end()) found = modules.emplace(path, platform::LoadModule(path)).first;
    module = found->second;
  }
  return module ? platform::GetModuleSymbol(module, name) : nullptr;
}

}  // namespace encoders
