#include "platform/win32/win32_api.h"
//
#include <random>
#include <vector>

#include "platform/temp_file.h"

namespace platform {

namespace {

// A path the system takes past MAX_PATH characters: a drive path or a UNC
// path gets the \\?\ form (which wants backslashes and no "." or ".."
// parts, as the temporary folder and the names made here are).
std::wstring LongForm(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) return path;
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return path;
}

}  // namespace

std::string TempFolder() {
  // The size GetTempPathW asks for includes the terminating zero.
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return ".";
    if (n < buffer.size()) return win32::Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(n + 1);
  }
  return ".";
}

// As GetTempFileNameW makes them (prefix, four hexadecimal digits, ".tmp"),
// but with no bound on the folder's length: GetTempFileNameW takes no
// folder of more than MAX_PATH - 14 characters.
std::optional<std::string> CreateTempFile(const std::string& folder, const std::string& prefix) {
  std::wstring dir = win32::Wide(folder.empty() ? TempFolder() : folder);
  if (dir.empty()) return std::nullopt;
  if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  // GetTempFileNameW uses the first three characters of the prefix.
  const std::wstring stem = dir + win32::Wide(prefix).substr(0, 3);
  std::random_device seed;
  std::mt19937 random(seed() ^ ::GetCurrentProcessId() ^ ::GetTickCount());
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    wchar_t unique[8];
    std::swprintf(unique, 8, L"%04X", static_cast<unsigned>(random() & 0xFFFF));
    const std::wstring name = stem + unique + L".tmp";
    HANDLE file =
        ::CreateFileW(LongForm(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      return win32::Narrow(name);
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace platform
