#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/process_testing.h"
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

// Instrumented code must not run in a child that shares the host's memory:
// the sanitizers keep state per thread (shadow memory, allocator caches,
// the thread's history), and the child runs on the state of the thread that
// starts it, which it would change behind that thread's back. These builds
// start every child as a copy of the host.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRAVENOR_CHILD_SHARES_MEMORY 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TRAVENOR_CHILD_SHARES_MEMORY 0
#endif
#endif
#ifndef TRAVENOR_CHILD_SHARES_MEMORY
#define TRAVENOR_CHILD_SHARES_MEMORY 1
#endif

// Why the system refused to start a child in the host's memory (an errno
// value), or 0 while it has not; once it has, every child is a copy.
std::atomic<int> g_sharingRefused{0};
std::atomic<bool> g_copyForced{false};
// What stays in the process descriptor's place where the kernel ignores
// CLONE_PIDFD (before 5.2).
constexpr int kNoProcessDescriptor = -1;

// Everything the child needs, made before it starts: it may not allocate.
struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* workDir = nullptr;  // null: the host's
  int in = -1, out = -1, err = -1;
  pid_t parent = 0;
  int maxFd = 0;
  // A copy of the host tells the parent why the program could not be run
  // through reportFd, and waits for the end of the go pipe before it runs
  // it. A child in the host's memory has neither (-1): it leaves the error
  // in *error, which is in the parent's memory, and the parent holds its
  // process descriptor before it runs at all.
  int reportFd = -1, goRead = -1, goWrite = -1;
  volatile int* error = nullptr;
};

// Tells the parent why the program could not be run, and leaves.
[[noreturn]] void ReportAndExit(const ChildPlan& plan) {
  const int code = errno;
  if (plan.error) {
    *plan.error = code;
  } else {
    while (::write(plan.reportFd, &code, sizeof code) < 0 && errno == EINTR) {
    }
  }
  ::_exit(127);
}

// Closes the descriptors from `first` to `last` (~0u: all from `first`).
void CloseRange(unsigned first, unsigned last, int maxFd) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0u) == 0) return;
  const unsigned stop = std::min(last, static_cast<unsigned>(maxFd));
  // The system call itself, not close(3), which is a cancellation point:
  // the child runs on the starting thread's state, a cancel pending on
  // that thread must not unwind it.
  for (unsigned fd = first; fd <= stop; ++fd) ::syscall(SYS_close, fd);
}

// Only async-signal-safe calls from here to execve: the host may run other
// threads, whose locks the child's copy of memory holds forever. A child in
// the host's memory, moreover, writes nothing but its own stack and
// *plan.error (and errno, the starting thread's, which waits meanwhile): no
// allocation, no lock, no static of ours or of the C library.
[[noreturn]] void RunChild(ChildPlan plan) {
  if (plan.goWrite >= 0) ::close(plan.goWrite);
  // The report and go descriptors must not be among those the standard
  // handles are about to take.
  if (plan.reportFd >= 0 && plan.reportFd < 3) plan.reportFd = ::fcntl(plan.reportFd, F_DUPFD_CLOEXEC, 3);
  if (plan.goRead >= 0 && plan.goRead < 3) plan.goRead = ::fcntl(plan.goRead, F_DUPFD_CLOEXEC, 3);
  if (!plan.error && (plan.reportFd < 0 || plan.goRead < 0)) ::_exit(127);

  ::setpgid(0, 0);
  // End with the thread that started us; if that has already happened, the
  // signal came too early to be set, so leave now.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ReportAndExit(plan);
  if (::getppid() != plan.parent) ::_exit(127);

  // Copy the standard handles above 2 first, so that none is overwritten by
  // another before it is placed.
  const int sources[3] = {plan.in, plan.out, plan.err};
  int high[3];
  for (int i = 0; i < 3; ++i) {
    high[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
    if (high[i] < 0) ReportAndExit(plan);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(high[i], i) < 0) ReportAndExit(plan);
  }

  // Nothing else of the host goes with us; the report descriptor closes
  // itself at execve.
  int keep[2] = {plan.reportFd, plan.goRead};
  if (keep[0] > keep[1]) std::swap(keep[0], keep[1]);
  unsigned next = 3;
  for (const int fd : keep) {
    if (fd < 3) continue;
    CloseRange(next, static_cast<unsigned>(fd) - 1, plan.maxFd);
    next = static_cast<unsigned>(fd) + 1;
  }
  CloseRange(next, ~0u, plan.maxFd);
  if (plan.goRead >= 0) {
    // Wait until the parent holds a process descriptor of us (see
    // StartCopying). Only now: a child started at the same time by another
    // thread got a copy of our pipe's other end, and lets go of it only
    // where it has closed the descriptors of the host, as we have just done
    // with its.
    char go;
    while (::read(plan.goRead, &go, 1) < 0 && errno == EINTR) {
    }
    ::close(plan.goRead);
  }

  // Default signal handling and an empty signal mask, whatever the host set.
  // Signals the host ignores stay ignored, except SIGPIPE, SIGINT, which
  // asks the child to stop (Interrupt), and SIGCHLD, whose disposition
  // decides whether the child can learn how its own children ended. The
  // table changed is the child's own also where it shares the host's memory
  // (it is cloned without CLONE_SIGHAND).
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

  if (plan.workDir && ::chdir(plan.workDir) != 0) ReportAndExit(plan);
  ::execve(plan.path, plan.argv, plan.envp);
  ReportAndExit(plan);
}

// Every signal blocked on this thread for its life: no signal handler of the
// host may run in the child before execve.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &m_previous);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t m_previous;
};

// A started child: its pid (-1 when none could be started, `error` then
// says why), its process descriptor (-1 when the system gives none), and
// why it could not run the program (0 when it runs it).
struct StartedChild {
  pid_t pid = -1;
  int endFd = -1;
  int error = 0;
  int childError = 0;
};

// Starts the child as a copy of the host (fork).
StartedChild StartCopying(ChildPlan plan) {
  StartedChild started;
  PipeHandle reportRead, reportWrite;
  DWORD pipeError = 0;
  if (!CreatePipe(reportRead, reportWrite, &pipeError)) {
    started.error = static_cast<int>(pipeError);
    return started;
  }
  // The child waits for the end of this pipe until the parent has a process
  // descriptor of it: a child that ends at once is then never gone before it.
  PipeHandle goRead, goWrite;
  if (!CreatePipe(goRead, goWrite, &pipeError)) {
    started.error = static_cast<int>(pipeError);
    return started;
  }
  plan.reportFd = reportWrite.Get();
  plan.goRead = goRead.Get();
  plan.goWrite = goWrite.Get();
  plan.error = nullptr;

  pid_t pid;
  int forkError;
  {
    SignalsBlocked blocked;
    pid = ::fork();
    if (pid == 0) RunChild(plan);
    forkError = errno;
  }
  if (pid < 0) {
    started.error = forkError;
    return started;
  }
  started.pid = pid;
  reportWrite.Close();
  goRead.Close();
  started.endFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  goWrite.Close();
  if (ReadFully(reportRead.Get(), &started.childError, sizeof started.childError) != sizeof started.childError)
    started.childError = 0;
  return started;
}

#if TRAVENOR_CHILD_SHARES_MEMORY
// The stack of a child that shares the host's memory, with a guard page
// below it. RunChild needs a few KiB of it.
class ChildStack {
 public:
  ChildStack() {
    m_guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* base =
        ::mmap(nullptr, m_guard + kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return;
    if (::mprotect(base, m_guard, PROT_NONE) != 0) {
      ::munmap(base, m_guard + kSize);
      return;
    }
    m_base = static_cast<char*>(base);
  }
  ~ChildStack() {
    if (m_base) ::munmap(m_base, m_guard + kSize);
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;

  // Its top (stacks grow down); null when it could not be made.
  void* Top() const { return m_base ? m_base + m_guard + kSize : nullptr; }

 private:
  static constexpr std::size_t kSize = 64 * 1024;
  std::size_t m_guard = 0;
  char* m_base = nullptr;
};

int RunSharingChild(void* plan) { RunChild(*static_cast<const ChildPlan*>(plan)); }

// Starts the child in the host's memory, as posix_spawn does: clone with
// CLONE_VM copies no page table, and with CLONE_VFORK this thread goes on
// only once the child has called execve or ended. CLONE_PIDFD gives the
// process descriptor with the start, so the child needs no go pipe.
// nullopt where the system refuses this way (older kernels, filters).
std::optional<StartedChild> StartSharingMemory(ChildPlan plan) {
  StartedChild started;
  ChildStack stack;
  if (!stack.Top()) {
    started.error = errno;
    return started;
  }
  volatile int childError = 0;
  int pidfd = kNoProcessDescriptor;
  plan.error = &childError;
  pid_t pid;
  int cloneError;
  {
    SignalsBlocked blocked;
    pid = ::clone(&RunSharingChild, stack.Top(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &plan, &pidfd);
    cloneError = errno;
  }
  if (pid < 0) {
    if (cloneError == EINVAL || cloneError == ENOSYS || cloneError == EPERM) {
      g_sharingRefused.store(cloneError);
      return std::nullopt;
    }
    started.error = cloneError;
    return started;
  }
  // A kernel that ignores CLONE_PIDFD started the child all the same, and
  // has none to give; the next ones are copies, which look for one.
  if (pidfd == kNoProcessDescriptor) g_sharingRefused.store(ENOSYS);
  started.pid = pid;
  started.endFd = pidfd;
  started.childError = childError;
  return started;
}
#endif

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

bool ChildrenShareMemory() {
  return TRAVENOR_CHILD_SHARES_MEMORY && !g_copyForced.load() && g_sharingRefused.load() == 0;
}

int ChildSharingRefusal() { return g_sharingRefused.load(); }

void CopyHostForChildrenForTesting(bool copy) { g_copyForced.store(copy); }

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
  // Also the host's own list is copied: a child in the host's memory reads
  // it until execve, while another thread's setenv may move it.
  std::vector<char*> envp;
  for (char** entry = environ; entry && *entry; ++entry) {
    const bool replaced = std::any_of(added.begin(), added.end(), [entry](const std::string& variable) {
      const std::size_t length = variable.find('=') + 1;
      return std::strncmp(*entry, variable.c_str(), length) == 0;
    });
    if (!replaced) envp.push_back(*entry);
  }
  for (std::string& variable : added) envp.push_back(variable.data());
  envp.push_back(nullptr);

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

  struct rlimit limit = {};
  ChildPlan plan;
  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.workDir = workDir ? workDir->c_str() : nullptr;
  plan.in = in;
  plan.out = out;
  plan.err = err;
  plan.parent = ::getpid();
  plan.maxFd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<int>(limit.rlim_cur)
                   : 65536;

  std::optional<StartedChild> started;
#if TRAVENOR_CHILD_SHARES_MEMORY
  if (!g_copyForced.load() && g_sharingRefused.load() == 0) started = StartSharingMemory(plan);
#endif
  if (!started) started = StartCopying(plan);
  if (started->pid < 0) return failWith(started->error);
  outputWrite.Close();
  errorWrite.Close();
  const pid_t pid = started->pid;
  const int endFd = started->endFd;
  if (started->childError != 0) {
    // The child could not run the program; it has ended already.
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (endFd >= 0) ::close(endFd);
    return failWith(started->childError);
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
