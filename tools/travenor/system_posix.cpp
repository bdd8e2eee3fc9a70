/*
 * Wraps POSIX calls for terminals, signals, child programs and temporary folders behind plain
 * functions and one class. Signal handlers only set flags, which the rest of the program polls.
 * Programs are spawned with their output discarded, captured to the end, or read in pieces: there
 * a caller starts a child, calls ReadSome until Finished is true, then takes the status. Folders
 * made for the life of a process carry a lock file, and the next call with the same prefix uses
 * those locks to tell abandoned folders from live ones.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "system.h"

extern char** environ;

namespace host::sys {
namespace {

volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_resized = 0;

void OnInterrupt(int) { g_interrupted = 1; }
void OnResize(int) { g_resized = 1; }

// The pointers borrow the strings of `argv`, which must stay unchanged until the spawn call has
// returned. The closing null marks the end of the list for the spawned program.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  return args;
}

// Blocks until the child ends, retrying when a signal cuts the wait short. An exit with 3 gives 3;
// death by SIGINT, signal 2, gives 130.
int WaitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool IsTerminal(int fd) { return isatty(fd) == 1; }

int TerminalColumns(int fd) {
  if (!IsTerminal(fd)) return 0;
  winsize size{};
  // A terminal that reports no width counts as 80 columns, because 0 is kept for "not a terminal".
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // Without SA_RESTART, a blocking read or wait returns with EINTR on these signals, so the loops
  // here retry by themselves.
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = OnResize;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

bool Interrupted() { return g_interrupted != 0; }

// Several resizes between two calls are reported as one, so read the width after this returns
// true.
bool TakeResized() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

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

std::string Capture(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args = ArgumentPointers(argv);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before reading: while it is open, the read below
  // would never see the end of output.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    // Waited for only after the output is drained, since a child facing a full pipe would not
    // exit. The status is ignored, so text printed before a failing exit is still returned.
    WaitStatus(pid);
  }
  close(fds[0]);
  return out;
}

int Run(const std::vector<std::string>& argv) {
  std::vector<char*> args = ArgumentPointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  return WaitStatus(pid);
}

Child::Child() = default;

Child::~Child() {
  // A positive m_pid means started and not yet waited for; after Finished has returned true there
  // is nothing left to interrupt.
  if (m_pid > 0) {
    Interrupt();
    m_status = WaitStatus(static_cast<pid_t>(m_pid));
  }
  Close(m_out);
  Close(m_err);
}

void Child::Close(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool Child::Start(const std::vector<std::string>& argv, std::string& reason) {
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps other spawned programs from inheriting these ends, which would hold the pipe
  // open after this child ends. The copies made by dup2 do not carry the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    reason = LastErrorText();
    return false;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    reason = LastErrorText();
    close(outPipe[0]);
    close(outPipe[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> args = ArgumentPointers(argv);
  pid_t pid = -1;
  // Unlike Capture and Run, this does not search PATH, so argv[0] must be a path to the program.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  m_out = outPipe[0];
  m_err = errPipe[0];
  if (rc != 0) {
    // posix_spawn returns its error number, so the text comes from `rc` and not from errno.
    reason = std::strerror(rc);
    Close(m_out);
    Close(m_err);
    return false;
  }
  m_pid = pid;
  return true;
}

void Child::ReadSome(const std::vector<Child*>& children, int ms) {
  // Entry i of `owners` tells whose pipe entry i of `fds` is. Closed pipes are left out, and with
  // none open the call returns at once.
  std::vector<pollfd> fds;
  std::vector<std::pair<Child*, bool>> owners;  // child, is standard output
  for (Child* c : children) {
    if (c->m_out >= 0) {
      fds.push_back({c->m_out, POLLIN, 0});
      owners.emplace_back(c, true);
    }
    if (c->m_err >= 0) {
      fds.push_back({c->m_err, POLLIN, 0});
      owners.emplace_back(c, false);
    }
  }
  if (fds.empty()) return;
  if (poll(fds.data(), fds.size(), ms) <= 0) return;
  char buf[4096];
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // A pipe whose writer has gone may report POLLHUP alone; it must still be read, as the
    // resulting 0 is what closes it.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    auto [child, isOut] = owners[i];
    // One read per ready pipe keeps a talkative child from starving the others. With 10000 bytes
    // waiting, successive calls can take 4096, 4096 and 1808.
    const ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n > 0)
      (isOut ? child->out : child->err).append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      child->Close(isOut ? child->m_out : child->m_err);
  }
}

bool Child::Finished() {
  if (m_out >= 0 || m_err >= 0) return false;
  if (m_pid > 0) {
    m_status = WaitStatus(static_cast<pid_t>(m_pid));
    // Forgetting the number stops a later Interrupt from signalling an unrelated process that has
    // been given it.
    m_pid = -1;
  }
  return true;
}

void Child::Interrupt() {
  if (m_pid > 0) kill(static_cast<pid_t>(m_pid), SIGINT);
}

std::string MakeTemporaryFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR falls back to /tmp. mkdtemp overwrites the six X's in
  // place, so `path` then holds the real name.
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
  // The exact length keeps out longer prefixes: for "ab-" only names of 9 characters pass, so
  // "ab-x-123456" with 11 does not.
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
    // Collected first and removed after closedir, so the listing does not change while it is being
    // read.
    std::vector<std::string> stale;
    const time_t now = time(nullptr);
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (!IsTemporaryNameOf(name, prefix)) continue;
      const std::string folder = base + "/" + name;
      struct stat st {};
      // lstat does not follow a symbolic link, so a link with a matching name is passed over, as
      // are other users' folders.
      if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
      const int lock = open((folder + kOwnerLock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (lock < 0) {
        // A folder without a lock file is kept at an age of 600 seconds and removed at 601. Any
        // other error in opening the lock leaves it alone.
        if (errno == ENOENT && now - st.st_mtime > kUnlockedStaleSeconds) stale.push_back(folder);
        continue;
      }
      // A living owner makes this fail at once instead of waiting, and its folder stays.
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
  // The lock belongs to the open file, which O_CLOEXEC keeps from spawned programs; one that
  // inherited it could hold the lock after this process ends.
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
      // Symbolic links are unlinked themselves, so nothing outside the tree is entered. Failures
      // are passed over, and a folder that still has entries survives the rmdir.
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

// Call it straight after the failure, before another call can change errno.
std::string LastErrorText() { return std::strerror(errno); }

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
  // Opening the file tests the permission, which stat does not tell.
  if (fd < 0) {
    reason = LastErrorText();
    return false;
  }
  close(fd);
  return true;
}

}  // namespace host::sys
