#include "platform/win32/win32_api.h"
//
#include "platform/file.h"

namespace platform {

// "N": not inherited by a child.
std::FILE* CreateForWriting(const std::string& path) {
  const std::wstring name = win32::Wide(path);
  return name.empty() ? nullptr : ::_wfopen(name.c_str(), L"wbN");
}

// A file of the disk that is not a folder; devices (NUL, CON, COM1) and
// pipes are of another type.
bool IsRegularFile(const std::string& path) {
  const std::wstring name = win32::Wide(path);
  if (name.empty()) return false;
  HANDLE file =
      ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
                       !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ::CloseHandle(file);
  return regular;
}

bool RemoveFile(const std::string& path) {
  const std::wstring name = win32::Wide(path);
  return !name.empty() && ::DeleteFileW(name.c_str());
}

}  // namespace platform
