#include "platform/posix/registry_store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace platform {
namespace {

using registry_store::Edit;
using registry_text::Hive;
using registry_text::Key;
using registry_text::Parse;

// ---------------------------------------------------------------------------
// The file

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  void Reset(int fd = -1) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }
  // Closes the descriptor, reporting whether that succeeded.
  bool Close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || close(fd) == 0;
  }

 private:
  int m_fd;
};

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    default:
      return ERROR_WRITE_FAULT;
  }
}

std::string StorePath() {
  if (auto path = GetEnvironmentText("TSY_REGISTRY")) return *path;
  const std::string folder = ConfigFolderOf(InstallPrefix());
  return folder.empty() ? std::string() : folder + "/tessaly/registry.reg";
}

// The file a store path names: symbolic links are followed to their final
// target, which is where the registry is read and replaced (a link of the
// store stays a link). A link that leads nowhere names the file it would
// lead to. Empty when the links go round in circles.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return path;
    if (static_cast<std::size_t>(n) >= target.size()) continue;  // grew meanwhile: read it again
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) return path;
    if (target.front() != '/') {
      const std::string folder = DirectoryOf(path);
      target = (folder.empty() ? std::string(".") : folder) + "/" + target;
    }
    path = std::move(target);
  }
  return {};
}

bool ReadAll(int fd, std::string* out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buffer, static_cast<std::size_t>(n));
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The update that runs (UpdateRegistry): its thread and its registry. Only
// one runs at a time in a process, since each holds the store's lock; the
// component's module may be unloaded, so this is no thread-local variable.
std::atomic<std::thread::id> g_updateThread{};
std::atomic<Edit*> g_updateEdit{nullptr};

// The change of the update that runs on this thread; null when none.
Edit* CurrentUpdate() { return g_updateThread.load() == std::this_thread::get_id() ? g_updateEdit.load() : nullptr; }

// The registry in the file; nullopt when the file cannot be read or parsed.
// A missing file, or no file at all, is an empty registry.
std::optional<Hive> LoadFile() {
  const std::string stored = StorePath();
  if (stored.empty()) return Hive{{L"", Key{}}};
  const std::string path = FollowLinks(stored);
  if (path.empty()) return std::nullopt;
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return Hive{{L"", Key{}}};
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  if (!ReadAll(fd.Get(), &bytes)) return std::nullopt;
  return Parse(bytes);
}

// True for a name that mkstemp made from the pattern `base` + ".XXXXXX".
bool IsTempNameOf(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + 7 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '.')
    return false;
  for (std::size_t i = base.size() + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes the new files that writers which died before their rename left
// beside the registry at `path`. Called under the registry's lock: only its
// holder makes such a file, so every one found then is stale.
void RemoveStaleTemps(const std::string& path) {
  const std::string folder = DirectoryOf(path);
  const std::string base = path.substr(folder.empty() ? 0 : folder.size() + 1);
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir))
    if (IsTempNameOf(entry->d_name, base)) stale.emplace_back(entry->d_name);
  const int dirFd = dirfd(dir);
  for (const std::string& name : stale) {
    struct stat st {};
    // Only regular files of our own: never a link, never another user's.
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
      unlinkat(dirFd, name.c_str(), 0);
  }
  closedir(dir);
}

// Writes `hive` to a new file beside `path` and moves it in place.
DWORD Replace(const std::string& path, mode_t mode, const Hive& hive) {
  std::string temp = path + ".XXXXXX";
  FileDescriptor out(mkostemp(temp.data(), O_CLOEXEC));
  if (!out) return ErrorFromErrno(errno);
  DWORD error = ERROR_SUCCESS;
  int writeError = 0;
  const bool written = registry_text::SerializeTo(hive, [&](std::string_view bytes) {
    if (WriteAll(out.Get(), bytes)) return true;
    writeError = errno;
    return false;
  });
  if (!written) {
    error = writeError ? ErrorFromErrno(writeError) : ERROR_INVALID_PARAMETER;
  } else if (fchmod(out.Get(), mode & 07777) != 0 || fsync(out.Get()) != 0 || !out.Close()) {
    error = ErrorFromErrno(errno);
  }
  if (error == ERROR_SUCCESS && rename(temp.c_str(), path.c_str()) != 0) error = ErrorFromErrno(errno);
  if (error != ERROR_SUCCESS) unlink(temp.c_str());
  return error;
}

// Applies `change` to the registry under the exclusive lock and stores the
// result when it answers ERROR_SUCCESS and changed something.
DWORD ModifyLocked(const std::function<DWORD(Edit&)>& change) {
  const std::string stored = StorePath();
  if (stored.empty()) return ERROR_PATH_NOT_FOUND;
  // The registry's file itself, also where the store path is a link to it:
  // the new file is made in its folder and takes its place.
  const std::string path = FollowLinks(stored);
  if (path.empty()) return ERROR_PATH_NOT_FOUND;  // links in a circle
  const std::string folder = DirectoryOf(path);
  if (!folder.empty() && !CreateFolders(folder)) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);

  FileDescriptor fd;
  struct stat held {};
  bool created = false;  // the empty file locked was made here
  for (;;) {
    int opened = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    created = false;
    if (opened < 0 && errno == ENOENT) {
      opened = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (opened < 0 && errno == EEXIST) continue;
      created = opened >= 0;
    }
    fd.Reset(opened);
    if (!fd) return ErrorFromErrno(errno);
    if (fstat(fd.Get(), &held) != 0) return ErrorFromErrno(errno);
    if (!S_ISREG(held.st_mode)) return ERROR_BADDB;
    while (flock(fd.Get(), LOCK_EX) != 0)
      if (errno != EINTR) return ErrorFromErrno(errno);
    struct stat named {};
    if (fstat(fd.Get(), &held) != 0) return ErrorFromErrno(errno);
    if (lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) break;
  }
  RemoveStaleTemps(path);

  bool empty = false;
  std::optional<Hive> hive;
  {
    std::string bytes;
    if (!ReadAll(fd.Get(), &bytes)) return ErrorFromErrno(errno);
    empty = bytes.empty();
    hive = Parse(bytes);
  }
  if (!hive) return ERROR_BADDB;
  Edit edit{*hive};
  DWORD result = change(edit);
  // Nothing changed: nothing is written (and no file is left behind).
  if (result == ERROR_SUCCESS && !edit.changed) {
    if (created && empty) unlink(path.c_str());
    return ERROR_SUCCESS;
  }
  if (result == ERROR_SUCCESS) result = Replace(path, held.st_mode, *hive);
  // A change that failed on a missing registry leaves it missing.
  if (result != ERROR_SUCCESS && created && empty) unlink(path.c_str());
  return result;
}

}  // namespace

namespace registry_store {

DWORD ReadRegistry(DWORD unreadable, const std::function<DWORD(const Hive&)>& read) {
  if (Edit* update = CurrentUpdate()) return read(static_cast<const Hive&>(update->hive));
  const std::optional<Hive> hive = LoadFile();
  if (!hive) return unreadable;
  return read(*hive);
}

DWORD Modify(const std::function<DWORD(Edit&)>& change) {
  if (Edit* update = CurrentUpdate()) return change(*update);
  return ModifyLocked(change);
}

}  // namespace registry_store

DWORD UpdateRegistry(const std::function<DWORD()>& update) {
  if (CurrentUpdate()) return update();
  return ModifyLocked([&update](Edit& edit) -> DWORD {
    struct Scope {
      explicit Scope(Edit& edit) {
        g_updateEdit.store(&edit);
        g_updateThread.store(std::this_thread::get_id());
      }
      ~Scope() {
        g_updateThread.store(std::thread::id());
        g_updateEdit.store(nullptr);
      }
    } scope(edit);
    return update();
  });
}

}  // namespace platform
