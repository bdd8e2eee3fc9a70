#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

extern char** environ;

namespace platform {
namespace {

constexpr DWORD kNoTimeLimit = 0xFFFFFFFFu;

bool IsRunnableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it names a folder, else the first
// runnable file of that name in a folder of the PATH. Empty when none.
std::string ResolveProgram(const std::string& program, int& error) {
  error = ENOENT;
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) {
    error = 0;
    return program;
  }
  const char* pathVariable = std::getenv("PATH");
  const std::string path = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = path.find(':', begin);
    const std::string folder = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // An empty entry is the current folder, as for execvp.
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    if (IsRunnableFile(candidate)) {
      error = 0;
      return candidate;
    }
    if (end == std::string::npos) return {};
    begin = end + 1;
  }
}

int ReadFully(int fd, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<int>(done);
}

// Tells the parent why the program could not be run, and leaves.
[[noreturn]] void ReportAndExit(int reportFd) {
  const int code = errno;
  while (::write(reportFd, &code, sizeof code) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Only async-signal-safe calls from here to execve: the host may run other
// threads, whose locks the child's copy of memory holds forever.
[[noreturn]] void RunChild(const char* path, char* const* argv, const char* workDir, int in, int out, int err,
                           int reportFd, pid_t parent, int maxFd, char* const* envp, int goRead, int goWrite) {
  ::close(goWrite);
  // The report and go descriptors must not be among those the standard
  // handles are about to take.
  if (reportFd < 3) reportFd = ::fcntl(reportFd, F_DUPFD_CLOEXEC, 3);
  if (goRead < 3) goRead = ::fcntl(goRead, F_DUPFD_CLOEXEC, 3);
  if (reportFd < 0 || goRead < 0) ::_exit(127);
  auto fail = [reportFd]() { ReportAndExit(reportFd); };

  ::setpgid(0, 0);
  // End with the thread that started us; if that has already happened, the
  // signal came too early to be set, so leave now.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  if (::getppid() != parent) ::_exit(127);

  // Copy the standard handles above 2 first, so that none is overwritten by
  // another before it is placed.
  const int sources[3] = {in, out, err};
  int high[3];
  for (int i = 0; i < 3; ++i) {
    high[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
    if (high[i] < 0) fail();
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(high[i], i) < 0) fail();
  }

  // Nothing else of the host goes with us; the report descriptor closes
  // itself at execve.
  const int low = reportFd < goRead ? reportFd : goRead;
  const int high2 = reportFd < goRead ? goRead : reportFd;
  for (const auto& range :
       {std::pair<int, int>{3, low - 1}, std::pair<int, int>{low + 1, high2 - 1}, std::pair<int, int>{high2 + 1, -1}}) {
    if (range.second != -1 && range.first > range.second) continue;
    const unsigned last = range.second == -1 ? ~0u : static_cast<unsigned>(range.second);
    if (::syscall(SYS_close_range, static_cast<unsigned>(range.first), last, 0u) != 0) {
      const int stop = range.second == -1 ? maxFd : range.second;
      for (int fd = range.first; fd <= stop; ++fd) ::close(fd);
    }
  }
  // Wait until the parent holds a process descriptor of us (see Start).
  // Only now: a child started at the same time by another thread got a copy
  // of our pipe's other end, and lets go of it only where it has closed the
  // descriptors of the host, as we have just done with its.
  char go;
  while (::read(goRead, &go, 1) < 0 && errno == EINTR) {
  }
  ::close(goRead);

  // Default signal handling and an empty signal mask, whatever the host set.
  // Signals the host ignores stay ignored, except SIGPIPE, SIGINT, which
  // asks the child to stop (Interrupt), and SIGCHLD, whose disposition
  // decides whether the child can learn how its own children ended.
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current;
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
        (current.sa_handler != SIG_IGN || sig == SIGPIPE || sig == SIGINT || sig == SIGCHLD))
      ::sigaction(sig, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (workDir && ::chdir(workDir) != 0) fail();
  ::execve(path, argv, envp);
  ReportAndExit(reportFd);
}

// The exit status (as waitpid gives it) that the process descriptor `fd`
// keeps of its ended process; false where the kernel keeps none.
bool ExitStatusOf(int fd, int* status) {
  struct Info {  // struct pidfd_info, its first version
    std::uint64_t mask;
    std::uint64_t cgroupid;
    std::uint32_t ids[11];  // pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid
    std::int32_t exitCode;
  };
  static_assert(sizeof(Info) == 64);
  constexpr std::uint64_t kInfoExit = 1u << 3;               // PIDFD_INFO_EXIT
  constexpr unsigned long kGetInfo = _IOWR(0xFF, 11, Info);  // PIDFD_GET_INFO
  Info info = {};
  info.mask = kInfoExit;
  if (::ioctl(fd, kGetInfo, &info) != 0 || !(info.mask & kInfoExit)) return false;
  *status = info.exitCode;
  return true;
}

}  // namespace

struct Process::State {
  std::mutex lock;  // keeps Kill away from a child being released
  pid_t pid = 0;
  int endFd = -1;  // readable once the child has ended
  bool killed = false;
  // The reading ends of the captured output and error; used only on the
  // thread that starts and reads, so outside the lock.
  PipeHandle output, error;
};

Process::Process() : m_state(std::make_unique<State>()) {}

Process::~Process() {
  if (IsHeld()) {
    Kill();
    Release();
  }
}

bool Process::IsHeld() const {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return m_state->pid != 0;
}

DWORD Process::Id() const {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return static_cast<DWORD>(m_state->pid);
}

bool Process::Start(const ProcessStartInfo& info, DWORD* error) {
  auto failWith = [error](int code) {
    if (error) *error = static_cast<DWORD>(code);
    return false;
  };
  if (IsHeld()) return failWith(EBUSY);

  const std::optional<std::string> program = WideToUtf8(info.program);
  std::optional<std::string> workDir;
  if (!info.workDir.empty()) workDir = WideToUtf8(info.workDir);
  if (!program || (!info.workDir.empty() && !workDir)) return failWith(EINVAL);
  std::vector<std::string> arguments;
  for (const std::wstring& argument : info.arguments) {
    std::optional<std::string> narrow = WideToUtf8(argument);
    if (!narrow) return failWith(EINVAL);
    arguments.push_back(std::move(*narrow));
  }
  if (arguments.empty()) arguments.push_back(*program);

  int resolveError = 0;
  const std::string path = ResolveProgram(*program, resolveError);
  if (path.empty()) return failWith(resolveError);

  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The child's environment is made here: the child may not allocate.
  std::vector<std::string> added;
  for (const auto& [name, value] : info.environment) {
    const std::optional<std::string> narrowName = WideToUtf8(name), narrowValue = WideToUtf8(value);
    if (!narrowName || !narrowValue || narrowName->empty() || narrowName->find('=') != std::string::npos)
      return failWith(EINVAL);
    added.push_back(*narrowName + "=" + *narrowValue);
  }
  std::vector<char*> envp;
  if (!added.empty()) {
    for (char** entry = environ; entry && *entry; ++entry) {
      const bool replaced = std::any_of(added.begin(), added.end(), [entry](const std::string& variable) {
        const std::size_t length = variable.find('=') + 1;
        return std::strncmp(*entry, variable.c_str(), length) == 0;
      });
      if (!replaced) envp.push_back(*entry);
    }
    for (std::string& variable : added) envp.push_back(variable.data());
    envp.push_back(nullptr);
  }

  PipeHandle nullDevice;
  if (!info.stdIn || !info.stdOut || !info.stdErr || !info.stdIn->IsValid() || !info.stdOut->IsValid() ||
      !info.stdErr->IsValid()) {
    nullDevice = PipeHandle(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullDevice) return failWith(errno);
  }
  PipeHandle outputRead, outputWrite, errorRead, errorWrite;
  DWORD captureError = 0;
  if (info.captureOutput && !CreatePipe(outputRead, outputWrite, &captureError))
    return failWith(static_cast<int>(captureError));
  if (info.captureError && !CreatePipe(errorRead, errorWrite, &captureError))
    return failWith(static_cast<int>(captureError));
  auto pick = [&nullDevice](const PipeHandle* handle) {
    return handle && handle->IsValid() ? handle->Get() : nullDevice.Get();
  };
  const int in = pick(info.stdIn);
  const int out = info.captureOutput ? outputWrite.Get() : pick(info.stdOut);
  const int err = info.captureError ? errorWrite.Get() : pick(info.stdErr);

  PipeHandle reportRead, reportWrite;
  DWORD pipeError = 0;
  if (!CreatePipe(reportRead, reportWrite, &pipeError)) return failWith(static_cast<int>(pipeError));
  // The child waits for the end of this pipe until the parent has a process
  // descriptor of it: a child that ends at once is then never gone before it.
  PipeHandle goRead, goWrite;
  if (!CreatePipe(goRead, goWrite, &pipeError)) return failWith(static_cast<int>(pipeError));

  struct rlimit limit = {};
  const int maxFd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                        ? static_cast<int>(limit.rlim_cur)
                        : 65536;
  const pid_t parent = ::getpid();

  // No signal handler of the host may run in the child before execve.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0)
    RunChild(path.c_str(), argv.data(), workDir ? workDir->c_str() : nullptr, in, out, err, reportWrite.Get(), parent,
             maxFd, added.empty() ? environ : envp.data(), goRead.Get(), goWrite.Get());
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return failWith(forkError);

  reportWrite.Close();
  outputWrite.Close();
  errorWrite.Close();
  goRead.Close();
  const int endFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  goWrite.Close();
  int childError = 0;
  if (ReadFully(reportRead.Get(), &childError, sizeof childError) == sizeof childError) {
    // The child could not run the program; it has ended already.
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (endFd >= 0) ::close(endFd);
    return failWith(childError);
  }

  std::lock_guard<std::mutex> guard(m_state->lock);
  m_state->pid = pid;
  m_state->killed = false;
  m_state->endFd = endFd;
  m_state->output = std::move(outputRead);
  m_state->error = std::move(errorRead);
  return true;
}

bool Process::ReadOutput(std::string* output, std::string* error, DWORD timeoutMs) {
  PipeHandle* pipes[2] = {&m_state->output, &m_state->error};
  std::string* texts[2] = {output, error};
  pollfd fds[2];
  int owners[2];
  nfds_t count = 0;
  for (int i = 0; i < 2; ++i) {
    if (!pipes[i]->IsValid()) continue;
    fds[count] = {pipes[i]->Get(), POLLIN, 0};
    owners[count++] = i;
  }
  if (count == 0) return true;
  int ready;
  do {
    ready = ::poll(fds, count, timeoutMs == kNoTimeLimit ? -1 : static_cast<int>(std::min<DWORD>(timeoutMs, 1u << 30)));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char buffer[65536];
  bool open = false;
  for (nfds_t i = 0; i < count; ++i) {
    PipeHandle& pipe = *pipes[owners[i]];
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      ssize_t got;
      do {
        got = ::read(pipe.Get(), buffer, sizeof buffer);
      } while (got < 0 && errno == EINTR);
      if (got > 0) {
        if (texts[owners[i]]) texts[owners[i]]->append(buffer, static_cast<std::size_t>(got));
      } else {
        pipe.Close();
      }
    }
    open = open || pipe.IsValid();
  }
  return !open;
}

bool Process::WaitForEnd(DWORD timeoutMs) {
  pid_t pid;
  int endFd;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    pid = m_state->pid;
    endFd = m_state->endFd;
  }
  if (pid == 0) return true;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto remaining = [&]() -> int {
    if (timeoutMs == kNoTimeLimit) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
  };

  for (;;) {
    const int wait = remaining();
    if (endFd >= 0) {
      pollfd fd = {endFd, POLLIN, 0};
      const int ready = ::poll(&fd, 1, wait);
      if (ready > 0) return true;
      if (ready == 0) return false;
      if (errno != EINTR) return true;
    } else {
      // Without a process descriptor: look without waiting, a few times a
      // second.
      siginfo_t info = {};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return true;
      } else if (info.si_pid == pid) {
        return true;
      }
      if (wait == 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(wait < 0 ? 5 : std::min(wait, 5)));
    }
  }
}

bool Process::Kill() {
  std::lock_guard<std::mutex> guard(m_state->lock);
  if (m_state->pid == 0) return false;
  m_state->killed = true;
  // The child leads its group, so the group's id is its own, and it cannot
  // be reused while the child is not released.
  ::killpg(m_state->pid, SIGKILL);
  ::kill(m_state->pid, SIGKILL);
  return true;
}

bool Process::Interrupt() {
  std::lock_guard<std::mutex> guard(m_state->lock);
  if (m_state->pid == 0) return false;
  ::killpg(m_state->pid, SIGINT);
  return true;
}

ProcessExitStatus Process::Release() {
  ProcessExitStatus result;
  if (!IsHeld()) return result;
  DrainUntilEnd();

  std::lock_guard<std::mutex> guard(m_state->lock);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(m_state->pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  // The status is gone where the host ignores SIGCHLD (the system then
  // discards it) or reaped the child itself; a process descriptor still
  // holds it on kernels that keep it there (6.15 and later).
  if (reaped != m_state->pid && m_state->endFd >= 0 && ExitStatusOf(m_state->endFd, &status)) reaped = m_state->pid;
  if (reaped == m_state->pid) {
    result.known = true;
    if (WIFEXITED(status)) {
      result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signaled = true;
      result.code = 128 + WTERMSIG(status);
      result.killed = m_state->killed && WTERMSIG(status) == SIGKILL;
    }
  }
  if (m_state->endFd >= 0) ::close(m_state->endFd);
  m_state->endFd = -1;
  m_state->pid = 0;
  m_state->killed = false;
  m_state->output.Close();
  m_state->error.Close();
  return result;
}

}  // namespace platform
