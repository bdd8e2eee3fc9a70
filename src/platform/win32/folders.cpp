/*
 * Classifies paths, identifies files by volume and file index, and locates and creates folders.
 * IsDirectory and IsFile share one attribute query, which reports an empty or unreachable path as
 * invalid, so both then answer false. IsSameFile compares two stamps from StampOf, and
 * CreateFolders climbs with DirectoryOf until it meets a folder that exists.
 */
#include "platform/win32/win32_api.h"
//
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include "platform/folders.h"
#include "platform/module.h"

namespace platform {

namespace {

DWORD Attributes(const std::string& path) {
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(win32::Wide(path).c_str());
}

}  // namespace

bool IsAbsolutePath(const std::string& path) {
  // "C:\x" passes, but "C:x" does not: it depends on the drive's current folder.
  const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool share = path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
  return drive || share;
}

int OpenForReading(const std::string& path) {
  return ::_wopen(win32::Wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

std::optional<FileStamp> StampOf(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // Asking only for attributes and sharing everything lets a file in use be opened; the backup
  // flag is what lets a folder be opened.
  HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = ::GetFileInformationByHandle(file, &info);
  ::CloseHandle(file);
  if (!ok) return std::nullopt;
  auto ns = [](const FILETIME& t) {
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 100;
  };
  FileStamp stamp;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.modifiedNs = ns(info.ftLastWriteTime);
  stamp.changedNs = ns(info.ftLastWriteTime);
  stamp.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return stamp;
}

bool IsSameFile(const std::string& first, const std::string& second) {
  const std::optional<FileStamp> a = StampOf(first);
  const std::optional<FileStamp> b = StampOf(second);
  // A path that cannot be opened matches nothing, not even itself.
  return a && b && a->device == b->device && a->inode == b->inode;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// On Windows the component's tree is the folder that holds it.
std::string InstallPrefixOf(const std::string& modulePath) {
  // Only a path that starts with a drive has a prefix; a share path gives an empty string, which
  // ConfigFolderOf passes on.
  if (modulePath.size() < 3 || modulePath[1] != ':') return {};
  return DirectoryOf(modulePath);
}

// The function's own address leads to the module this code is linked into, which need not be the
// executable.
std::string InstallPrefix() { return InstallPrefixOf(ModulePathOf(reinterpret_cast<const void*>(&InstallPrefix))); }

std::string ConfigFolderOf(const std::string& prefix) {
  if (prefix.empty()) return {};
  return prefix + "\\etc";
}

// The common program files folder.
std::string CommonFilesFolder() {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return win32::Narrow(buffer);
}

bool CreateFolders(const std::string& path, unsigned) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  const std::string parent = DirectoryOf(path);
  // For "C:\a\b" this first makes "C:\a". DirectoryOf returns "C:\" for "C:\" itself, so without
  // the parent != path test a missing drive would recurse forever.
  if (!parent.empty() && parent != path && !CreateFolders(parent)) return false;
  if (::CreateDirectoryW(win32::Wide(path).c_str(), nullptr)) return true;
  // Someone else may have made the folder since the check above; a file of that name gives the
  // same error, hence the second test.
  return ::GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(path);
}

}  // namespace platform
