#include "platform/win32/win32_api.h"
//
#include <vector>

#include "platform/module.h"

namespace platform {

namespace {

using win32::Wide;

// Written only when a load fails; a later successful load leaves the old number in place.
thread_local DWORD t_lastModuleError = 0;

std::string ModuleFileName(HMODULE module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A result that fills the buffer was cut short. The size doubles from 260 up to 33280, after
    // which the function gives up with an empty string.
    if (n < buffer.size()) return win32::Narrow(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// A path the loader takes as it is: a drive letter and a separator, or a
// UNC or device path.
bool IsFullPath(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return true;
  return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

}  // namespace

ModuleHandle LoadModule(const std::string& path, DWORD* error) {
  // The loader wants backslashes when it searches the module's own folder.
  std::wstring wide = Wide(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  // A module named by its full path finds the modules it imports in its own
  // folder first, then in the host's and the system's; never through PATH,
  // the current folder or a folder the host set for its own loads (nor
  // fails because the host narrowed the default search). A bare name keeps
  // the host's search.
  const DWORD flags = IsFullPath(wide) ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS : 0;
  // No message box for a module that cannot be loaded; only this thread's
  // mode changes, the host's other threads keep theirs.
  DWORD previousMode = 0;
  const bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != 0;
  HMODULE module = wide.empty() ? nullptr : ::LoadLibraryExW(wide.c_str(), nullptr, flags);
  const DWORD loadError = ::GetLastError();
  if (modeSet) ::SetThreadErrorMode(previousMode, nullptr);
  if (!module) {
    t_lastModuleError = loadError;
    if (error) *error = ERROR_MOD_NOT_FOUND;
  }
  return module;
}

void* GetModuleSymbol(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void FreeModule(ModuleHandle module) {
  if (module) ::FreeLibrary(static_cast<HMODULE>(module));
}

std::string LastModuleError() {
  if (t_lastModuleError == 0) return {};
  wchar_t* text = nullptr;
  // The system allocates the text, so it is released with LocalFree below; inserts such as %1 stay
  // as they are, since no arguments are passed.
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, t_lastModuleError, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result = "error " + std::to_string(t_lastModuleError);
  if (n && text) {
    std::wstring message(text, n);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
    result += ": " + win32::Narrow(message);
  }
  if (text) ::LocalFree(text);
  return result;
}

std::string LoadedModulePath(ModuleHandle module) {
  return module ? ModuleFileName(static_cast<HMODULE>(module)) : std::string();
}

bool IsModuleLoaded(const std::string& path) {
  HMODULE module = nullptr;
  // The reference count is left alone, so the caller owes no FreeModule and the module may be
  // unloaded at any time after the answer.
  return !path.empty() &&
         ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, Wide(path).c_str(), &module) && module;
}

std::string ModulePathOf(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
    return {};
  return ModuleFileName(module);
}

std::string ExecutablePath() { return ModuleFileName(nullptr); }

std::string DirectoryOf(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return {};
  // The root of a drive keeps its separator ("C:\").
  if (cut == 2 && path[1] == ':') return path.substr(0, 3);
  // "\x" gives "\", while a name without a separator gave an empty string above.
  if (cut == 0) return path.substr(0, 1);
  return path.substr(0, cut);
}

}  // namespace platform
