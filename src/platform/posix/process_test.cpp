// Process's captured pipes and RunToEnd, with /bin/sh as the child; how a
// child starts, both ways this build has.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/process_testing.h"
#include "support/temp_folder_testing.h"

namespace {

platform::ProcessStartInfo Shell(const std::wstring& script) {
  platform::ProcessStartInfo info;
  info.program = L"/bin/sh";
  info.arguments = {L"sh", L"-c", script};
  return info;
}

// Reads both pipes to their end, as a caller that polls does.
void ReadToEnd(platform::Process& process, std::string* out, std::string* err) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!process.ReadOutput(out, err, 100)) ASSERT_LT(std::chrono::steady_clock::now(), deadline);
}

// Output and error arrive in their own texts, whole and in order, also when
// one is far larger than a pipe's buffer and the child writes both at once.
TEST(ProcessTest, CapturedOutputAndErrorArriveApartAndWhole) {
  struct Case {
    const char* name;
    const wchar_t* script;
    bool captureOutput, captureError;
    std::size_t outSize;
    std::string errText;
    int code;
  } cases[] = {
      {"both", L"head -c 3000000 /dev/zero | tr '\\0' a; echo one >&2; echo two >&2; exit 3", true, true, 3000000,
       "one\ntwo\n", 3},
      {"error only", L"echo lost; echo kept >&2", false, true, 0, "kept\n", 0},
      {"output only", L"printf abc; echo dropped >&2", true, false, 3, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ProcessStartInfo info = Shell(c.script);
    info.captureOutput = c.captureOutput;
    info.captureError = c.captureError;
    platform::Process process;
    DWORD error = 0;
    ASSERT_TRUE(process.Start(info, &error)) << error;
    std::string out, err;
    ReadToEnd(process, &out, &err);
    EXPECT_EQ(out.size(), c.outSize);
    EXPECT_EQ(out.find_first_not_of(c.outSize == 3 ? "abc" : "a"), std::string::npos);
    EXPECT_EQ(err, c.errText);
    const platform::ProcessExitStatus status = process.Release();
    EXPECT_TRUE(status.known);
    EXPECT_EQ(status.code, c.code);
  }
}

// ReadOutput waits no longer than it is told for a child that stays silent,
// and says the pipes are still open.
TEST(ProcessTest, ReadOutputOfASilentChildReturnsInTime) {
  platform::ProcessStartInfo info = Shell(L"sleep 30");
  info.captureOutput = info.captureError = true;
  platform::Process process;
  ASSERT_TRUE(process.Start(info));
  std::string out;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(process.ReadOutput(&out, nullptr, 200));
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_TRUE(out.empty());
  process.Kill();
  EXPECT_TRUE(process.Release().killed);
}

// A child that fills a captured pipe nobody reads still ends: Release drains
// the pipe while it waits.
TEST(ProcessTest, ReleaseDoesNotHangOnAnUnreadFullPipe) {
  platform::ProcessStartInfo info = Shell(L"head -c 4000000 /dev/zero; head -c 4000000 /dev/zero >&2; exit 5");
  info.captureOutput = info.captureError = true;
  platform::Process process;
  ASSERT_TRUE(process.Start(info));
  const platform::ProcessExitStatus status = process.Release();
  EXPECT_TRUE(status.known);
  EXPECT_EQ(status.code, 5);
  // Released: nothing is left to read.
  EXPECT_TRUE(process.ReadOutput(nullptr, nullptr, 1000));
}

TEST(ProcessTest, RunToEnd) {
  std::string out;
  platform::ProcessExitStatus status = platform::RunToEnd(Shell(L"echo out; echo err >&2; exit 4"), &out);
  EXPECT_EQ(out, "out\n");
  EXPECT_TRUE(status.known);
  EXPECT_EQ(status.code, 4);

  // A program name is searched on the PATH.
  platform::ProcessStartInfo byName;
  byName.program = L"true";
  status = platform::RunToEnd(byName);
  EXPECT_TRUE(status.known);
  EXPECT_EQ(status.code, 0);

  platform::ProcessStartInfo missing;
  missing.program = L"/nonexistent/travenor-no-such-program";
  DWORD error = 0;
  out = "kept";
  status = platform::RunToEnd(missing, &out, &error);
  EXPECT_FALSE(status.known);
  EXPECT_EQ(error, static_cast<DWORD>(ENOENT));
  EXPECT_EQ(out, "kept");
}

// The ways children start in this build, copying the host first; Start
// takes the way given while a StartWay lives.
std::vector<bool> CopyChoices() {
  std::vector<bool> choices = {true};
  if (platform::ChildrenShareMemory()) choices.push_back(false);
  return choices;
}

class StartWay {
 public:
  explicit StartWay(bool copy) { platform::CopyHostForChildrenForTesting(copy); }
  ~StartWay() { platform::CopyHostForChildrenForTesting(false); }
  StartWay(const StartWay&) = delete;
  StartWay& operator=(const StartWay&) = delete;
};

const char* WayName(bool copy) { return copy ? "copy of the host" : "in the host's memory"; }

namespace fs = std::filesystem;

using testfs::TempFolder;

int OpenDescriptors() {
  int count = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++count;
  return count;
}

// A child that cannot run its program gives the system's error number back
// through Start, and leaves no process, zombie or descriptor behind; the
// Process then starts the next child as usual.
TEST(ProcessTest, AChildThatCannotRunItsProgramGivesTheSystemsError) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const fs::path plain = folder.Path() / "plain.txt";
  std::ofstream(plain) << "text";
  const fs::path script = folder.Path() / "script";
  std::ofstream(script) << "#!/nonexistent/interpreter\n";
  fs::permissions(script, fs::perms::owner_all);
  struct Case {
    const char* what;
    std::wstring program;
    std::wstring workDir;
    int error;
  } cases[] = {
      {"missing program", (folder.Path() / "missing").wstring(), L"", ENOENT},
      {"not executable", plain.wstring(), L"", EACCES},
      {"a folder", folder.Path().wstring(), L"", EACCES},
      {"missing interpreter", script.wstring(), L"", ENOENT},
      {"missing work folder", L"/bin/true", (folder.Path() / "gone").wstring(), ENOENT},
      {"work folder is a file", L"/bin/true", plain.wstring(), ENOTDIR},
  };
  for (const bool copy : CopyChoices()) {
    StartWay way(copy);
    const int descriptors = OpenDescriptors();
    platform::Process process;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << WayName(copy));
      platform::ProcessStartInfo info;
      info.program = c.program;
      info.workDir = c.workDir;
      info.captureOutput = true;
      DWORD error = 0;
      EXPECT_FALSE(process.Start(info, &error));
      EXPECT_EQ(error, static_cast<DWORD>(c.error));
      EXPECT_FALSE(process.IsHeld());
      EXPECT_EQ(process.Id(), 0u);
    }
    SCOPED_TRACE(WayName(copy));
    EXPECT_EQ(OpenDescriptors(), descriptors);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    platform::ProcessStartInfo info = Shell(L"pwd");
    info.workDir = folder.Path().wstring();
    info.captureOutput = true;
    DWORD error = 0;
    ASSERT_TRUE(process.Start(info, &error)) << error;
    std::string out;
    ReadToEnd(process, &out, nullptr);
    EXPECT_EQ(out, fs::canonical(folder.Path()).string() + "\n");
    EXPECT_EQ(process.Release().code, 0);
  }
}

std::atomic<int> g_usr1Count{0};
void CountUsr1(int) { g_usr1Count.fetch_add(1); }

// The signal dispositions of the process and this thread's mask, put back
// when it ends.
class HostSignals {
 public:
  static constexpr int kSignals[] = {SIGUSR1, SIGPIPE, SIGINT, SIGHUP};
  HostSignals() {
    for (int i = 0; i < 4; ++i) ::sigaction(kSignals[i], nullptr, &m_actions[i]);
    pthread_sigmask(SIG_SETMASK, nullptr, &m_mask);
  }
  ~HostSignals() {
    for (int i = 0; i < 4; ++i) ::sigaction(kSignals[i], &m_actions[i], nullptr);
    pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
  }
  HostSignals(const HostSignals&) = delete;
  HostSignals& operator=(const HostSignals&) = delete;

 private:
  struct sigaction m_actions[4];
  sigset_t m_mask;
};

// The value of a "SigXxx:" line of /proc/<pid>/status.
unsigned long long StatusMask(const std::string& status, const std::string& name) {
  const std::size_t at = status.find(name + ":");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + name.size() + 1), nullptr, 16);
}

bool Has(unsigned long long mask, int sig) { return (mask >> (sig - 1)) & 1; }

// The child starts with default handling and an empty mask while the
// host's handler, ignored signals and this thread's mask stay as they were,
// also after a child that could not run its program.
TEST(ProcessTest, TheHostsSignalHandlingStaysAndTheChildGetsTheDefaults) {
  HostSignals restore;
  struct sigaction handler = {};
  handler.sa_handler = CountUsr1;
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, nullptr), 0);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  for (const int sig : {SIGPIPE, SIGINT, SIGHUP}) ASSERT_EQ(::sigaction(sig, &ignore, nullptr), 0);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);

  for (const bool copy : CopyChoices()) {
    SCOPED_TRACE(WayName(copy));
    StartWay way(copy);
    platform::ProcessStartInfo info;
    info.program = L"cat";  // which catches no signal of its own
    info.arguments = {L"cat", L"/proc/self/status"};
    info.captureOutput = true;
    platform::Process process;
    DWORD error = 0;
    ASSERT_TRUE(process.Start(info, &error)) << error;
    std::string status;
    ReadToEnd(process, &status, nullptr);
    EXPECT_EQ(process.Release().code, 0);
    EXPECT_EQ(StatusMask(status, "SigBlk"), 0u) << status;
    EXPECT_EQ(StatusMask(status, "SigCgt"), 0u) << status;
    const unsigned long long ignored = StatusMask(status, "SigIgn");
    EXPECT_TRUE(Has(ignored, SIGHUP)) << status;
    EXPECT_FALSE(Has(ignored, SIGPIPE)) << status;
    EXPECT_FALSE(Has(ignored, SIGINT)) << status;

    platform::ProcessStartInfo failing;
    failing.program = L"/bin/true";
    failing.workDir = L"/nonexistent/travenor-no-such-folder";
    EXPECT_FALSE(process.Start(failing));

    struct sigaction now;
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, &CountUsr1);
    for (const int sig : {SIGPIPE, SIGINT, SIGHUP}) {
      ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
      EXPECT_EQ(now.sa_handler, SIG_IGN) << sig;
    }
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int sig = 1; sig < NSIG; ++sig) EXPECT_EQ(sigismember(&mask, sig), sigismember(&before, sig)) << sig;
    const int count = g_usr1Count.load();
    ::raise(SIGUSR1);
    EXPECT_EQ(g_usr1Count.load(), count + 1);
  }
}

// Children started at the same time from several threads, while others
// allocate all along, each start, get their own environment and end; no
// start waits on a lock another thread held at that moment.
TEST(ProcessTest, ChildrenStartFromThreadsWhileOthersAllocate) {
  for (const bool copy : CopyChoices()) {
    SCOPED_TRACE(WayName(copy));
    StartWay way(copy);
    std::atomic<bool> stop{false};
    std::vector<std::thread> allocators;
    for (int i = 0; i < 2; ++i) {
      allocators.emplace_back([&stop] {
        while (!stop.load()) {
          std::vector<std::string> texts;
          for (int n = 0; n < 64; ++n) texts.emplace_back(100 + n, 'x');
        }
      });
    }
    std::vector<std::thread> starters;
    for (int t = 0; t < 3; ++t) {
      starters.emplace_back([t] {
        for (int run = 0; run < 10; ++run) {
          const std::wstring value = L"thread " + std::to_wstring(t) + L" run " + std::to_wstring(run);
          platform::ProcessStartInfo info = Shell(L"printf %s \"$TRAVENOR_TEST_VALUE\"");
          info.environment = {{L"TRAVENOR_TEST_VALUE", value}};
          std::string out;
          DWORD error = 0;
          const platform::ProcessExitStatus status = platform::RunToEnd(info, &out, &error);
          EXPECT_TRUE(status.known) << error;
          EXPECT_EQ(status.code, 0);
          EXPECT_EQ(out, std::string(value.begin(), value.end()));
        }
      });
    }
    for (std::thread& starter : starters) starter.join();
    stop.store(true);
    for (std::thread& allocator : allocators) allocator.join();
  }
}

// The system accepts the call that starts a child in the host's memory: a
// refusal for a bad argument would silently make every child a copy.
TEST(ProcessTest, TheSystemAcceptsTheCallThatSharesTheHostsMemory) {
  ASSERT_EQ(platform::RunToEnd(Shell(L"exit 0")).code, 0);
  EXPECT_NE(platform::ChildSharingRefusal(), EINVAL);
}

}  // namespace
