#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "system.h"

namespace host::sys {
namespace {

// Set by the handlers, read by any thread (a batch's workers too); lock-free,
// so safe in a handler.
std::atomic<int> g_interrupted{0};
std::atomic<int> g_resized{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt(int) { g_interrupted.store(1); }
void OnResize(int) { g_resized.store(1); }

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool IsTerminal(int fd) { return isatty(fd) == 1; }

int TerminalColumns(int fd) {
  if (!IsTerminal(fd)) return 0;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = OnResize;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

bool Interrupted() { return g_interrupted.load() != 0; }

bool TakeResized() { return g_resized.exchange(0) != 0; }

unsigned ProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

void SetEnvironment(const char* name, const char* value) { setenv(name, value, 1); }

std::string GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

long ProcessId() { return static_cast<long>(getpid()); }
long ThreadId() { return static_cast<long>(gettid()); }

std::string MakeTemporaryFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (!mkdtemp(path.data())) return {};
  return path;
}

namespace {

constexpr const char* kOwnerLock = "/.owner";
// A folder of the prefix without its lock may be one that another process
// is making just now; only an older one is taken for stale.
constexpr time_t kUnlockedStaleSeconds = 600;

// True for `prefix` followed by the six characters mkdtemp puts there.
bool IsTemporaryNameOf(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

std::string MakeProcessTemporaryFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  // Folders of processes that were killed: ours, and no process holds
  // their lock any more.
  if (DIR* dir = opendir(base.c_str())) {
    std::vector<std::string> stale;
    const time_t now = time(nullptr);
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (!IsTemporaryNameOf(name, prefix)) continue;
      const std::string folder = base + "/" + name;
      struct stat st {};
      if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
      const int lock = open((folder + kOwnerLock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (lock < 0) {
        if (errno == ENOENT && now - st.st_mtime > kUnlockedStaleSeconds) stale.push_back(folder);
        continue;
      }
      if (flock(lock, LOCK_EX | LOCK_NB) == 0) stale.push_back(folder);
      close(lock);
    }
    closedir(dir);
    for (const std::string& folder : stale) RemoveTree(folder);
  }
  std::string folder = MakeTemporaryFolder(prefix);
  if (folder.empty()) return folder;
  // Held until the process ends: the descriptor is never closed.
  const int lock = open((folder + kOwnerLock).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    RemoveTree(folder);
    return {};
  }
  return folder;
}

void RemoveTree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      struct stat st {};
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        RemoveTree(child);
      else
        unlink(child.c_str());
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool FileIdentity(const std::filesystem::path& path, std::uint64_t& volume, std::uint64_t& file) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  volume = static_cast<std::uint64_t>(st.st_dev);
  file = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

std::string LastErrorText() { return std::strerror(errno); }

std::string SystemErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }

std::string ProgramFile(const std::string& name) { return name; }

bool ReadableFile(const std::string& path, std::string& reason) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    reason = LastErrorText();
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = "it is a folder";
    return false;
  }
  // Only a regular file is an input, as for the component's Open: reading a
  // named pipe waits for its writer, and a device may never end.
  if (!S_ISREG(st.st_mode)) {
    reason = S_ISFIFO(st.st_mode)                         ? "it is a named pipe, not a regular file"
             : S_ISSOCK(st.st_mode)                       ? "it is a socket, not a regular file"
             : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "it is a device, not a regular file"
                                                          : "it is not a regular file";
    return false;
  }
  // Without waiting, should the name have been replaced by a pipe meanwhile.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = LastErrorText();
    return false;
  }
  close(fd);
  return true;
}

}  // namespace host::sys
