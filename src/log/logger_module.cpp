/*
 * Loads a logging module by its path and resolves its entry points by name into one struct.
 * BindLoggerModule takes the path from the lookup and hands it to Bind; a bound struct holds one
 * reference to the module, which Unbind gives back. hModule is set last, so it marks a complete
 * binding.
 */
#include "log/logger_module.h"

#include <string>

#include "log/logger_module_lookup.h"
#include "platform/module.h"
#include "platform/text.h"

namespace logger {
namespace {

template <typename Fn>
bool TakeEntryPoint(platform::ModuleHandle module, const char* name, Fn* entry) {
  *entry = reinterpret_cast<Fn>(platform::GetModuleSymbol(module, name));
  return *entry != nullptr;
}

}  // namespace

DWORD CLoggerModule::Bind(const wchar_t* path) {
  if (!path) return ERROR_INVALID_PARAMETER;
  if (hModule) return ERROR_SUCCESS;

  DWORD error = ERROR_MOD_NOT_FOUND;
  // A path that is empty or does not convert is not loaded and keeps ERROR_MOD_NOT_FOUND.
  const std::optional<std::string> file = platform::WideToUtf8(path);
  platform::ModuleHandle module = (file && !file->empty()) ? platform::LoadModule(*file, &error) : nullptr;
  if (module) {
    // In this order; the first one missing ends the binding.
    if (TakeEntryPoint(module, "GetLoggerLevel", &GetLoggerLevel) &&
        TakeEntryPoint(module, "IsLoggerLevelEnabled", &IsLoggerLevelEnabled) &&
        TakeEntryPoint(module, "IsLoggerStarted", &IsLoggerStarted) &&
        TakeEntryPoint(module, "InitLogger", &InitLogger) && TakeEntryPoint(module, "FreeLogger", &FreeLogger) &&
        TakeEntryPoint(module, "WriteLoggerLine", &WriteLoggerLine)) {
      // A module with just one of the two is bound with neither, so no burst begins without an
      // end.
      if (!TakeEntryPoint(module, "BeginLoggerBurst", &BeginLoggerBurst) ||
          !TakeEntryPoint(module, "EndLoggerBurst", &EndLoggerBurst)) {
        BeginLoggerBurst = nullptr;
        EndLoggerBurst = nullptr;
      }
      hModule = module;
      return ERROR_SUCCESS;
    }
    error = ERROR_PROC_NOT_FOUND;
    // The pointers already taken would dangle after this; the reset below clears them.
    platform::FreeModule(module);
  }
  *this = CLoggerModule{};
  return error;
}

void CLoggerModule::Unbind() {
  if (!hModule) return;
  platform::FreeModule(hModule);
  *this = CLoggerModule{};
}

bool BindLoggerModule(CLoggerModule& module) {
  const std::wstring path = FindLoggerModulePath();
  return module.Bind(path.c_str()) == ERROR_SUCCESS && module.hModule;
}

void ReleaseLoggerModule(CLoggerModule& module) { module.Unbind(); }

}  // namespace logger
