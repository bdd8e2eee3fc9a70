/*
 * Supplies the folder for temporary files and creates uniquely named files in it, with UTF-8
 * strings outside and UTF-16 at the system calls.
 */
#include "platform/win32/win32_api.h"
//
#include <vector>

#include "platform/temp_file.h"

namespace platform {

std::string TempFolder() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // Zero means failure, and a too-small buffer returns the size needed, so neither is a usable
  // length.
  if (n == 0 || n >= buffer.size()) return ".";
  return win32::Narrow(std::wstring_view(buffer.data(), n));
}

std::optional<std::string> CreateTempFile(const std::string& folder, const std::string& prefix) {
  const std::wstring dir = win32::Wide(folder.empty() ? TempFolder() : folder);
  std::vector<wchar_t> name(MAX_PATH + 1);
  // Number 0: a unique name, and the file is created empty.
  if (::GetTempFileNameW(dir.c_str(), win32::Wide(prefix).c_str(), 0, name.data()) == 0) return std::nullopt;
  return win32::Narrow(std::wstring_view(name.data()));
}

}  // namespace platform
