#include "platform/folders.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/module.h"

namespace platform {
namespace {

// The component's folder below the prefix (the install layout's libdir).
constexpr const char* kComponentFolder = "/lib/travenor";
// The programs' folder below the prefix (the install layout's bindir).
constexpr const char* kProgramFolder = "/bin";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

// O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Accepts whatever exists and is no directory, devices and FIFOs included.
bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
  FileStamp stamp;
  stamp.device = static_cast<unsigned long long>(st.st_dev);
  stamp.inode = static_cast<unsigned long long>(st.st_ino);
  stamp.modifiedNs = ns(st.st_mtim);
  stamp.changedNs = ns(st.st_ctim);
  stamp.size = static_cast<unsigned long long>(st.st_size);
  return stamp;
}

// Compares device and inode, so hard links and symbolic links to one file match; false when either
// cannot be examined.
bool IsSameFile(const std::string& first, const std::string& second) {
  const std::optional<FileStamp> a = StampOf(first);
  const std::optional<FileStamp> b = StampOf(second);
  return a && b && a->device == b->device && a->inode == b->inode;
}

std::string InstallPrefixOf(const std::string& modulePath) {
  if (modulePath.empty() || modulePath.front() != '/') return {};
  const std::string folder = DirectoryOf(modulePath);
  // The component and the programs beside it.
  if (folder == kComponentFolder) return "/";
  if (EndsWith(folder, kComponentFolder))
    return folder.substr(0, folder.size() - std::char_traits<char>::length(kComponentFolder));
  // A program in the tree's bin folder, when the tree holds the component's
  // folder: the host finds the registry where the component stores it.
  if (folder == kProgramFolder || EndsWith(folder, kProgramFolder)) {
    const std::string prefix = folder.substr(0, folder.size() - std::char_traits<char>::length(kProgramFolder));
    if (IsDirectory((prefix.empty() ? std::string() : prefix) + kComponentFolder)) return prefix.empty() ? "/" : prefix;
  }
  return {};
}

std::string InstallPrefix() {
  // Any function of ours tells the module our code was linked into.
  return InstallPrefixOf(ModulePathOf(reinterpret_cast<const void*>(&InstallPrefix)));
}

std::string ConfigFolderOf(const std::string& prefix) {
  if (prefix.empty()) return {};
  if (prefix == "/usr" || prefix == "/") return "/etc";
  return prefix + "/etc";
}

std::string CommonFilesFolder() {
  const std::string prefix = InstallPrefix();
  if (prefix.empty()) return {};
  return (prefix == "/" ? std::string() : prefix) + "/lib/tessaly";
}

bool CreateFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  const std::string parent = DirectoryOf(path);
  // The recursion ends at "/", which is its own parent, or at a relative name without a slash,
  // whose parent is empty.
  if (!parent.empty() && parent != path && !CreateFolders(parent, mode)) return false;
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  // Another process may have made the folder since the check above, and for "a/b/" the parent step
  // has already made it.
  return errno == EEXIST && IsDirectory(path);
}

}  // namespace platform
