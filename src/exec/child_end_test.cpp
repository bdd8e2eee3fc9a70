// How a child ended is learned whatever the host does with SIGCHLD: a host
// that ignores it (so that the system discards the status of children that
// signal their end) or reaps every child with waitpid(-1) still gets the
// true exit status of its conversions.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "exec/execute.h"
#include "exec/monitor.h"
#include "exec/scripted_child_testing.h"

namespace {

bool WaitUntil(const std::function<bool()>& condition, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What the host does with its children while the runner waits.
class HostHabit {
 public:
  virtual ~HostHabit() = default;
};

class IgnoresChildSignals : public HostHabit {
 public:
  IgnoresChildSignals() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &m_previous);
  }
  ~IgnoresChildSignals() override { sigaction(SIGCHLD, &m_previous, nullptr); }

 private:
  struct sigaction m_previous = {};
};

class NoChildWait : public HostHabit {
 public:
  NoChildWait() {
    struct sigaction flags = {};
    flags.sa_handler = SIG_DFL;
    flags.sa_flags = SA_NOCLDWAIT;
    sigaction(SIGCHLD, &flags, &m_previous);
  }
  ~NoChildWait() override { sigaction(SIGCHLD, &m_previous, nullptr); }

 private:
  struct sigaction m_previous = {};
};

// An event loop that reaps whatever child has ended.
class ReapsEveryChild : public HostHabit {
 public:
  ReapsEveryChild()
      : m_thread([this]() {
          while (!m_stop.load()) {
            int status = 0;
            if (waitpid(-1, &status, WNOHANG) <= 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~ReapsEveryChild() override {
    m_stop.store(true);
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST(ChildEndTest, TheExitStatusIsKnownWhateverTheHostDoesWithChildren) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<HostHabit>()> habit;
  };
  const Case cases[] = {
      {"SIGCHLD ignored", [] { return std::make_unique<IgnoresChildSignals>(); }},
      {"SA_NOCLDWAIT", [] { return std::make_unique<NoChildWait>(); }},
      {"a loop reaping waitpid(-1)", [] { return std::make_unique<ReapsEveryChild>(); }},
  };
  const std::wstring program = exectest::ScriptedChildPath().wstring();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<HostHabit> habit = c.habit();
    for (const int code : {0, 3, 0, 1, 0}) {
      SCOPED_TRACE(code);
      CExecute runner(program.c_str(), true, false, INFINITE, nullptr);
      // As FFmpeg ends: its closing summary after a completed job, its
      // failure line otherwise.
      const std::wstring last =
          code == 0 ? L"\"echo=video:12kB audio:3kB muxing overhead: 1.2%\"" : L"\"echo=Conversion failed!\"";
      ASSERT_TRUE(runner.Execute((L" " + last + L" sleep=20 exit=" + std::to_wstring(code)).c_str()));
      CExecuteChild child(runner);
      char chunk[kOutputChunkSize];
      ASSERT_TRUE(WaitUntil([&] {
        while (child.ReadOutput(chunk, sizeof chunk) > 0) {
        }
        return child.State() != 1;
      }));
      while (child.ReadOutput(chunk, sizeof chunk) > 0) {
      }
      EXPECT_TRUE(runner.HasExited());
      // Where the kernel keeps the status with the process descriptor, it is
      // the true one; elsewhere the output tells.
      if (runner.IsExitStatusKnown()) {
        EXPECT_EQ(runner.GetExitCode(), code);
      }
      EXPECT_EQ(child.End(), code == 0 ? EChildEnd::kFinished : EChildEnd::kFailed);
    }
  }
}

// The child does not keep an ignored SIGCHLD: a program that waits for its
// own children (the FFmpeg launcher, a shell) learns how they ended.
TEST(ChildEndTest, TheChildWaitsForItsOwnChildrenAlsoWhenTheHostIgnoresThem) {
  IgnoresChildSignals habit;
  CExecute runner(L"/bin/sh", true, false, INFINITE, nullptr);
  // The shell's status tells what it learned of its own child.
  ASSERT_TRUE(runner.Execute(L" -c \"/bin/sh -c 'exit 7'; echo status=$?\""));
  std::string output;
  char chunk[1024];
  ASSERT_TRUE(WaitUntil([&] {
    while (const DWORD n = runner.ReadOutput(chunk, sizeof chunk)) output.append(chunk, n);
    return runner.m_lState.load() != 1;
  }));
  while (const DWORD n = runner.ReadOutput(chunk, sizeof chunk)) output.append(chunk, n);
  EXPECT_EQ(output, "status=7\n");
}

}  // namespace

#endif  // _WIN32
