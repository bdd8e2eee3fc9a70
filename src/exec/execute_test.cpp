#include "exec/execute.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exec/command_line.h"
#include "exec/monitor.h"
#include "exec/scripted_child_testing.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using exectest::IsRunning;
using exectest::kKilledExitCode;
using exectest::PatternByte;

// The children are the helper program exec_scripted_child, scripted by their
// arguments (see scripted_child_testing.h).

std::wstring ChildPath() { return exectest::ScriptedChildPath().wstring(); }

// Writes the runner's lines into a list the test keeps.
class RecordingLogger : public logs::CLoggerBase {
 public:
  explicit RecordingLogger(std::shared_ptr<std::vector<std::wstring>> lines) : m_lines(std::move(lines)) {}
  std::int32_t GetLevel() override { return 6; }
  void Write(const wchar_t* tag, std::int32_t level, const wchar_t* text) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines->push_back(std::to_wstring(level) + L" " + tag + L" " + text);
  }

 private:
  std::mutex m_lock;
  std::shared_ptr<std::vector<std::wstring>> m_lines;
};

bool WaitUntil(const std::function<bool()>& condition, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The pid a child writes to `path`, once the file holds one: the file can
// exist a moment before its number is written.
DWORD ReadPidFile(const fs::path& path) {
  DWORD pid = 0;
  WaitUntil([&] {
    std::ifstream in(path);
    return static_cast<bool>(in >> pid) && pid > 0;
  });
  return pid;
}

std::string DrainOutput(CExecute& runner) {
  std::string all;
  char chunk[1024];
  while (DWORD n = runner.ReadOutput(chunk, sizeof chunk)) all.append(chunk, n);
  return all;
}

// Reads the output until the child has ended and everything is read.
std::string ReadUntilEnd(CExecute& runner) {
  std::string all;
  EXPECT_TRUE(WaitUntil([&] {
    all += DrainOutput(runner);
    return runner.m_lState.load() != 1;
  }));
  all += DrainOutput(runner);
  return all;
}

class ExecuteTest : public testing::Test {
 protected:
  void SetUp() override { m_dir = exectest::MakeTempFolder(); }
  void TearDown() override { fs::remove_all(m_dir); }

  std::unique_ptr<CExecute> MakeRunner(bool redirect, bool inline_, DWORD timeout = INFINITE) {
    auto runner =
        std::make_unique<CExecute>(ChildPath().c_str(), redirect, inline_, timeout, new RecordingLogger(m_lines));
#ifdef _WIN32
    // Nothing can ask a Windows child to stop, so each end of a running
    // child would wait out the grace period; it has its own test.
    runner->m_dwStopGraceMs = 0;
#endif
    return runner;
  }

  bool Logged(const std::wstring& line) const {
    return std::find(m_lines->begin(), m_lines->end(), line) != m_lines->end();
  }

  fs::path m_dir;
  std::shared_ptr<std::vector<std::wstring>> m_lines = std::make_shared<std::vector<std::wstring>>();
};

TEST_F(ExecuteTest, ChildOutputAndErrorArriveInOnePipeAndTheEndIsRecorded) {
  auto runner = MakeRunner(true, false);
  ASSERT_TRUE(runner->Execute(L" echo=out err=problem echo=more exit=3"));
  const std::string output = ReadUntilEnd(*runner);
  EXPECT_EQ(output, "out\nproblem\nmore\n");
  EXPECT_EQ(runner->m_lState.load(), 0);
  EXPECT_TRUE(runner->HasExited());
  EXPECT_EQ(runner->GetExitCode(), 3);
  EXPECT_FALSE(runner->WasEndedByForce());
  EXPECT_TRUE(Logged(L"4 Exec Created"));
  EXPECT_TRUE(Logged(L"4 Exec \"" + ChildPath() + L"\"  echo=out err=problem echo=more exit=3"));
  runner.reset();
  EXPECT_EQ(m_lines->back(), L"4 Exec ~CExecute");
}

TEST_F(ExecuteTest, TheChildGetsTheParentsEnvironmentWithTheRunnersVariablesOnTop) {
  exectest::SetVariable("TRAVENOR_EXEC_TEST_REPLACED", "host value");
  exectest::SetVariable("TRAVENOR_EXEC_TEST_KEPT", "kept");
  auto runner = MakeRunner(true, false);
  runner->m_Environment = {{L"TRAVENOR_EXEC_TEST_REPLACED", L"child value; a=b"},
                           {L"TRAVENOR_EXEC_TEST_ADDED", L"\u00e9t\u00e9"}};
  ASSERT_TRUE(runner->Execute(
      L" env=TRAVENOR_EXEC_TEST_REPLACED env=TRAVENOR_EXEC_TEST_ADDED env=TRAVENOR_EXEC_TEST_KEPT env=NOT_SET_HERE"));
  EXPECT_EQ(ReadUntilEnd(*runner),
            "TRAVENOR_EXEC_TEST_REPLACED=child value; a=b\nTRAVENOR_EXEC_TEST_ADDED=\u00e9t\u00e9\n"
            "TRAVENOR_EXEC_TEST_KEPT=kept\nNOT_SET_HERE unset\n");
  // The parent's own environment is untouched.
  EXPECT_STREQ(std::getenv("TRAVENOR_EXEC_TEST_REPLACED"), "host value");
  EXPECT_EQ(std::getenv("TRAVENOR_EXEC_TEST_ADDED"), nullptr);

  SCOPED_TRACE("a name that cannot be a variable's is refused");
  auto refused = MakeRunner(true, false);
  refused->m_Environment = {{L"A=B", L"x"}};
  EXPECT_FALSE(refused->Execute(L" exit=0"));
  exectest::SetVariable("TRAVENOR_EXEC_TEST_REPLACED", nullptr);
  exectest::SetVariable("TRAVENOR_EXEC_TEST_KEPT", nullptr);
}

TEST_F(ExecuteTest, ArgumentsAreSplitWithoutAShell) {
  auto runner = MakeRunner(true, false);
  const std::wstring name = L"\u00e9t\u00e9 $HOME `x` ; *.avi";
  ASSERT_TRUE(runner->Execute((L" args -i " + exec::QuoteArgument(name) + LR"( a\"b "" 'q' > out)").c_str()));
  EXPECT_EQ(ReadUntilEnd(*runner), "[-i]\n[\u00e9t\u00e9 $HOME `x` ; *.avi]\n[a\"b]\n[]\n['q']\n[>]\n[out]\n");
  EXPECT_FALSE(fs::exists("out"));
}

TEST_F(ExecuteTest, ALargeOutputDoesNotBlockTheChild) {
  // More than the system lets a pipe hold for an ordinary user (1 MiB): the
  // child only ends if it could write everything without a reader.
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 123;
  auto runner = MakeRunner(true, false);
  ASSERT_TRUE(runner->Execute((L" write=" + std::to_wstring(kSize) + L" echo=END").c_str()));
  ASSERT_TRUE(WaitUntil([&] { return runner->m_lState.load() == 0; })) << "the child was blocked";
  std::string all;
  char chunk[1024];
  while (DWORD n = runner->ReadOutput(chunk, sizeof chunk)) {
    ASSERT_LE(n, sizeof chunk);
    all.append(chunk, n);
  }
  std::string expected(kSize, ' ');
  for (std::size_t i = 0; i < kSize; ++i) expected[i] = PatternByte(i);
  expected += "END\n";
  ASSERT_EQ(all.size(), expected.size());
  EXPECT_TRUE(all == expected) << "the output differs from byte "
                               << std::mismatch(all.begin(), all.end(), expected.begin()).first - all.begin();
  EXPECT_EQ(runner->ReadOutput(chunk, sizeof chunk), 0u);
}

// Beyond what the pipe holds (4 MiB, and on POSIX the system's own pipe
// buffer) the child waits for its reader: nothing is lost, and it ends once
// everything is read.
TEST_F(ExecuteTest, AnOutputBeyondWhatThePipeHoldsWaitsForTheReaderAndLosesNothing) {
  constexpr std::size_t kSize = 5 * 1024 * 1024;
  auto runner = MakeRunner(true, false);
  ASSERT_TRUE(runner->Execute((L" write=" + std::to_wstring(kSize) + L" echo=END").c_str()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(runner->m_lState.load(), 1) << "the child ended before its output was read";
  const std::string all = ReadUntilEnd(*runner);
  EXPECT_EQ(runner->m_lState.load(), 0);
  std::string expected(kSize, ' ');
  for (std::size_t i = 0; i < kSize; ++i) expected[i] = PatternByte(i);
  expected += "END\n";
  ASSERT_EQ(all.size(), expected.size());
  EXPECT_TRUE(all == expected) << "the output differs from byte "
                               << std::mismatch(all.begin(), all.end(), expected.begin()).first - all.begin();
}

TEST_F(ExecuteTest, ReadsNeverWait) {
  auto runner = MakeRunner(true, false);
  ASSERT_TRUE(runner->Execute(L" echo=first hang"));
  std::string seen;
  ASSERT_TRUE(WaitUntil([&] {
    seen += DrainOutput(*runner);
    return seen == "first\n";
  }));
  // The child runs and writes nothing more: the reads give 0 at once.
  char chunk[1024];
  for (int i = 0; i < 100; ++i) ASSERT_EQ(runner->ReadOutput(chunk, sizeof chunk), 0u);
  EXPECT_EQ(runner->m_lState.load(), 1);
}

TEST_F(ExecuteTest, WithoutPipesReadsGiveNothingAndTheChildCannotReachOurOutput) {
  auto runner = MakeRunner(false, true, 30000);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(runner->Execute(L" echo=noise err=noise"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  char chunk[16];
  EXPECT_EQ(runner->ReadOutput(chunk, sizeof chunk), 0u);
  EXPECT_EQ(runner->m_lState.load(), 0);

  // Also once the pipes of a redirecting runner are closed.
  auto redirected = MakeRunner(true, false);
  ASSERT_TRUE(redirected->Execute(L" echo=text"));
  ASSERT_TRUE(WaitUntil([&] { return redirected->m_lState.load() == 0; }));
  redirected->ClosePipes();
  EXPECT_EQ(redirected->ReadOutput(chunk, sizeof chunk), 0u);
}

// Which handles a Windows child inherits is the platform's own test
// (platform/win32/process_test.cpp); descriptors and groups are POSIX's.
#ifndef _WIN32
TEST_F(ExecuteTest, TheChildGetsOnlyItsStandardHandlesAndAGroupOfItsOwn) {
  // A descriptor of the host without close-on-exec must not leak.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto runner = MakeRunner(true, false);
  ASSERT_TRUE(runner->Execute(L" report"));
  EXPECT_EQ(ReadUntilEnd(*runner), "fds=0,1,2 stdin=fifo group=own\n");
  ::close(leaky);
}
#endif

TEST_F(ExecuteTest, AProgramThatCannotStartGivesFalseAndLeavesTheStateAlone) {
  const fs::path notExecutable = m_dir / "plain.txt";
  std::ofstream(notExecutable) << "text";
  struct Case {
    const char* what;
    std::wstring program;
    unsigned error;
    unsigned alsoError = 0;  // a system's other answer, when not 0
  };
#ifdef _WIN32
  // ERROR_FILE_NOT_FOUND, ERROR_BAD_EXE_FORMAT, ERROR_ACCESS_DENIED (Wine
  // says ERROR_INVALID_HANDLE for a folder)
  constexpr unsigned kMissing = 2, kNotAProgram = 193, kFolder = 5, kFolderToo = 6;
#else
  constexpr unsigned kMissing = ENOENT, kNotAProgram = EACCES, kFolder = EACCES, kFolderToo = 0;
#endif
  const Case cases[] = {
      {"missing", (m_dir / "missing").wstring(), kMissing},
      {"not executable", notExecutable.wstring(), kNotAProgram},
      {"a folder", m_dir.wstring(), kFolder, kFolderToo},
      {"bare name not on the PATH", L"travenor-no-such-program", kMissing},
  };
  for (const Case& c : cases) {
    for (const bool inline_ : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (inline_ ? ", inline" : ", waiter thread"));
      m_lines->clear();
      CExecute runner(c.program.c_str(), true, inline_, INFINITE, new RecordingLogger(m_lines));
      EXPECT_FALSE(runner.Execute(L" -y"));
      EXPECT_EQ(runner.m_lState.load(), 0);
      const unsigned error = runner.GetStartError();
      if (c.alsoError == 0 || error != c.alsoError) {
        EXPECT_EQ(error, c.error);
      }
      EXPECT_FALSE(runner.HasExited());
      wchar_t expected[80];
      std::swprintf(expected, 80, L"4 Exec CreateProcess Failed. Res: 0. Error: 0x%x\r\n", error);
      EXPECT_TRUE(Logged(expected)) << testing::PrintToString(*m_lines);
      char chunk[16];
      EXPECT_EQ(runner.ReadOutput(chunk, sizeof chunk), 0u);
      runner.Terminate();
      EXPECT_EQ(runner.m_lState.load(), 0);
    }
  }
}

// Once a child is reported ended, the runner takes the next one: its waiter
// thread, which may still be on its last steps, is not a running child.
TEST_F(ExecuteTest, TheNextChildStartsAsSoonAsTheLastIsReportedEnded) {
  const fs::path program = m_dir / "child.exe";
  exectest::LinkScriptedChild(program);
  CExecute runner(program.wstring().c_str(), true, false, INFINITE, nullptr);
  runner.m_Environment = exectest::LinkedChildEnvironment();
  // The waiter thread is slow on its last steps, as it can be under load.
  runner.m_afterEndReportedForTesting = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(runner.Execute(L" exit=3"));
    // Polled as a host would, and the next child asked for at once.
    ASSERT_TRUE(WaitUntil([&] {
      DrainOutput(runner);
      return runner.HasExited();
    }));
    EXPECT_EQ(runner.GetExitCode(), 3);
  }
  ASSERT_TRUE(runner.Execute(L" exit=0"));
  ReadUntilEnd(runner);
  ASSERT_TRUE(WaitUntil([&] { return runner.HasExited(); }));
}

// A failed start after an earlier child keeps nothing of that child, so the
// monitor sees a program that could not be started, not a finished job.
TEST_F(ExecuteTest, AFailedStartAfterAnEarlierChildKeepsNothingOfIt) {
  const fs::path program = m_dir / "child.exe";
  for (const bool inline_ : {false, true}) {
    SCOPED_TRACE(inline_ ? "inline" : "waiter thread");
    exectest::LinkScriptedChild(program);
    CExecute runner(program.wstring().c_str(), true, inline_, INFINITE, nullptr);
    runner.m_Environment = exectest::LinkedChildEnvironment();
    ASSERT_TRUE(runner.Execute(L" exit=7"));
    ReadUntilEnd(runner);
    ASSERT_TRUE(WaitUntil([&] { return runner.HasExited(); }));
    EXPECT_NE(runner.m_dwProcessId, 0u);
    EXPECT_EQ(runner.GetExitCode(), 7);
    // (A Windows system may hold the program's file a while after its end.)
    ASSERT_TRUE(WaitUntil([&] {
      std::error_code ignored;
      fs::remove(program, ignored);
      return !fs::exists(program);
    }));
    EXPECT_FALSE(runner.Execute(L" exit=0"));
    EXPECT_EQ(runner.m_dwProcessId, 0u);
    EXPECT_EQ(runner.m_dwThreadId, 0u);
    EXPECT_FALSE(runner.HasExited());
    EXPECT_EQ(CExecuteChild(runner).End(), EChildEnd::kNotStarted);
  }
}

TEST_F(ExecuteTest, AProgramPathWithSpacesRunsThatProgramNotAPrefix) {
  // "<dir>/my" would be what a split at the first blank names.
  const fs::path folder = m_dir / "my programs";
  fs::create_directories(folder);
  exectest::LinkScriptedChild(folder / "child.exe");
#ifdef _WIN32
  // A program that prints its arguments, not "right".
  fs::copy_file(exectest::SelfPath().parent_path() / "print_arguments.exe", m_dir / "my.exe");
#else
  std::ofstream(m_dir / "my") << "#!/bin/sh\necho prefix\n";
  fs::permissions(m_dir / "my", fs::perms::owner_all);
#endif

  const std::wstring program = (folder / "child.exe").wstring();
  for (const bool quoted : {false, true}) {
    SCOPED_TRACE(quoted ? "quoted path" : "plain path");
    const std::wstring given = quoted ? L"\"" + program + L"\"" : program;
    CExecute runner(given.c_str(), true, false, INFINITE, nullptr);
    runner.m_Environment = exectest::LinkedChildEnvironment();
    ASSERT_TRUE(runner.Execute(L" echo=right"));
    EXPECT_EQ(ReadUntilEnd(runner), "right\n");
  }
}

TEST_F(ExecuteTest, AnInlineRunnerEndsAChildThatOutlivesTheTimeout) {
  const fs::path pidFile = m_dir / "child.pid";
  auto runner = MakeRunner(false, true, 3000);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(runner->Execute((L" pidfile=" + pidFile.wstring() + L" hang").c_str()));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
  EXPECT_LT(elapsed, std::chrono::seconds(60));
  EXPECT_EQ(runner->m_lState.load(), -1);
  EXPECT_TRUE(runner->WasEndedByForce());
  EXPECT_EQ(runner->GetExitCode(), kKilledExitCode);
  EXPECT_FALSE(IsRunning(ReadPidFile(pidFile)));
  // Terminate has nothing left to do on an inline runner.
  runner->Terminate();
  EXPECT_EQ(runner->m_lState.load(), -1);

  // The same runner runs the next child (the frame snapshot's second try).
  ASSERT_TRUE(runner->Execute(L" exit=0"));
  EXPECT_EQ(runner->m_lState.load(), 0);
  EXPECT_FALSE(runner->WasEndedByForce());
}

// (On Windows the group is the child's job.)
TEST_F(ExecuteTest, TheTimeoutEndsTheWholeProcessGroup) {
  const fs::path grandchild = m_dir / "grandchild.pid";
  // Long enough for the child to start its own child on a loaded machine.
  auto runner = MakeRunner(true, false, 2000);
  ASSERT_TRUE(runner->Execute((L" spawn=" + grandchild.wstring() + L" hang").c_str()));
  const DWORD other = ReadPidFile(grandchild);
  ASSERT_GT(other, 0u);
  ASSERT_TRUE(WaitUntil([&] { return runner->m_lState.load() == -1; }));
  EXPECT_TRUE(runner->WasEndedByForce());
  EXPECT_TRUE(WaitUntil([&] { return !IsRunning(other); }));
}

TEST_F(ExecuteTest, TerminateEndsARunningChild) {
  const fs::path grandchild = m_dir / "grandchild.pid";
  auto runner = MakeRunner(true, false);
  // The output comes before the grandchild's pid file, so it is written
  // by the time the test ends the child.
  ASSERT_TRUE(runner->Execute((L" echo=ready spawn=" + grandchild.wstring() + L" hang").c_str()));
  const DWORD other = ReadPidFile(grandchild);
  const DWORD child = static_cast<DWORD>(runner->m_dwProcessId);
  ASSERT_TRUE(IsRunning(child));
  EXPECT_EQ(runner->m_lState.load(), 1);

  runner->Terminate();
  EXPECT_EQ(runner->m_lState.load(), -1);
  EXPECT_TRUE(runner->HasExited());
  EXPECT_TRUE(runner->WasEndedByForce());
  EXPECT_FALSE(IsRunning(child));
  EXPECT_TRUE(WaitUntil([&] { return !IsRunning(other); }));
  // Output written before the end can still be read.
  EXPECT_EQ(DrainOutput(*runner), "ready\n");
}

#ifndef _WIN32
// Terminate first asks the child to stop (SIGINT to its group), so that a
// program such as FFmpeg can finish its file, and ends it by force once the
// grace period has passed; the time-out of an inline runner ends it by force
// at once.
TEST_F(ExecuteTest, TerminateInterruptsFirstAndEndsByForceAfterTheGracePeriod) {
  // Finishes when interrupted; "ignoring" does not react at all.
  const std::wstring finishes = L"-c \"trap 'echo finishing; exit 3' INT; echo ready; while :; do sleep 0.02; done\"";
  const std::wstring ignores = L"-c \"trap '' INT; echo ready; while :; do sleep 0.02; done\"";
  struct Case {
    const char* name;
    const std::wstring* script;
    DWORD grace;
    bool inline_;
    const char* output;  // after "ready\n"
    std::int32_t exitCode;
    bool byMonitor = false;  // the monitor ends a failed job
  } cases[] = {
      {"interrupted, finishes", &finishes, kDefaultStopGraceMs, false, "finishing\n", 3},
      {"interrupted, ignores it", &ignores, 200, false, "", 128 + SIGKILL},
      {"no grace period", &finishes, 0, false, "", 128 + SIGKILL},
      {"time-out of an inline runner", &finishes, kDefaultStopGraceMs, true, "", 128 + SIGKILL},
      {"a failed job ended by the monitor", &finishes, kDefaultStopGraceMs, false, "", 128 + SIGKILL, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CExecute runner(L"/bin/sh", true, k.inline_, k.inline_ ? 300 : INFINITE, nullptr);
    runner.m_dwStopGraceMs = k.grace;
    ASSERT_TRUE(runner.Execute(k.script->c_str()));
    std::string seen;
    if (!k.inline_) {
      ASSERT_TRUE(WaitUntil([&] {
        seen += DrainOutput(runner);
        return seen == "ready\n";
      }));
      if (k.byMonitor) {
        CExecuteChild(runner).Terminate();
      } else {
        runner.Terminate();
      }
    }
    // Terminate returns only once the child has ended.
    EXPECT_TRUE(runner.HasExited());
    EXPECT_EQ(runner.m_lState.load(), -1);
    EXPECT_TRUE(runner.WasEndedByForce());
    EXPECT_EQ(runner.GetExitCode(), k.exitCode);
    EXPECT_FALSE(IsRunning(static_cast<DWORD>(runner.m_dwProcessId)));
    seen += DrainOutput(runner);
    EXPECT_EQ(seen, std::string("ready\n") + k.output);
  }
}
#else
// A child without a console cannot be asked to stop: Terminate gives it the
// grace period all the same (a program may end by itself in it) and then
// ends its job by force; the time-out of an inline runner and the monitor
// end it by force at once.
TEST_F(ExecuteTest, TerminateEndsTheChildByForceAfterTheGracePeriod) {
  struct Case {
    const char* name;
    DWORD grace;
    bool inline_;
    bool byMonitor;
    std::chrono::milliseconds atLeast;
  } cases[] = {
      {"a grace period", 300, false, false, std::chrono::milliseconds(300)},
      {"no grace period", 0, false, false, std::chrono::milliseconds(0)},
      {"time-out of an inline runner", 300, true, false, std::chrono::milliseconds(1000)},
      {"a failed job ended by the monitor", 5000, false, true, std::chrono::milliseconds(0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path grandchild = m_dir / (std::to_string(&k - cases) + ".pid");
    auto runner = MakeRunner(true, k.inline_, k.inline_ ? 1000 : INFINITE);
    runner->m_dwStopGraceMs = k.grace;  // (set again by the monitor's end)
    const auto start = std::chrono::steady_clock::now();
    // (The inline runner's child may not even have started its own by the
    // time-out.)
    ASSERT_TRUE(runner->Execute(((k.inline_ ? L"" : L" spawn=" + grandchild.wstring()) + L" echo=ready hang").c_str()));
    const DWORD other = k.inline_ ? 0 : ReadPidFile(grandchild);
    ASSERT_TRUE(k.inline_ || other > 0);
    std::string seen;
    if (!k.inline_) {
      ASSERT_TRUE(WaitUntil([&] {
        seen += DrainOutput(*runner);
        return seen == "ready\n";
      }));
      const auto asked = std::chrono::steady_clock::now();
      if (k.byMonitor) {
        CExecuteChild(*runner).Terminate();
      } else {
        runner->Terminate();
      }
      EXPECT_GE(std::chrono::steady_clock::now() - asked, k.atLeast);
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(4000));
    } else {
      EXPECT_GE(std::chrono::steady_clock::now() - start, k.atLeast);
    }
    EXPECT_TRUE(runner->HasExited());
    EXPECT_EQ(runner->m_lState.load(), -1);
    EXPECT_TRUE(runner->WasEndedByForce());
    EXPECT_EQ(runner->GetExitCode(), kKilledExitCode);
    EXPECT_FALSE(IsRunning(runner->m_dwProcessId));
    EXPECT_TRUE(WaitUntil([&] { return other == 0 || !IsRunning(other); }));
    seen += DrainOutput(*runner);
    if (!k.inline_) {
      EXPECT_EQ(seen, "ready\n");
    }
  }
}
#endif

TEST_F(ExecuteTest, TerminateAfterTheChildEndedDoesNothing) {
  auto runner = MakeRunner(true, false);
  ASSERT_TRUE(runner->Execute(L" exit=0"));
  ASSERT_TRUE(WaitUntil([&] { return runner->m_lState.load() == 0; }));
  runner->Terminate();
  EXPECT_EQ(runner->m_lState.load(), 0);
  EXPECT_FALSE(runner->WasEndedByForce());
  EXPECT_EQ(runner->GetExitCode(), 0);

  // Nor on a runner that never started a child.
  auto idle = MakeRunner(true, false);
  idle->Terminate();
  EXPECT_EQ(idle->m_lState.load(), 0);
}

TEST_F(ExecuteTest, DestroyingARunnerEndsItsRunningChild) {
  for (const bool redirect : {true, false}) {
    SCOPED_TRACE(redirect ? "with pipes" : "without pipes");
    const fs::path pidFile = m_dir / (redirect ? "a.pid" : "b.pid");
    const fs::path grandchild = m_dir / (redirect ? "a2.pid" : "b2.pid");
    auto runner = MakeRunner(redirect, false);
    ASSERT_TRUE(
        runner->Execute((L" pidfile=" + pidFile.wstring() + L" spawn=" + grandchild.wstring() + L" hang").c_str()));
    const DWORD child = ReadPidFile(pidFile);
    const DWORD other = ReadPidFile(grandchild);
    ASSERT_TRUE(IsRunning(child));
    runner.reset();
    EXPECT_FALSE(IsRunning(child));
    EXPECT_TRUE(WaitUntil([&] { return !IsRunning(other); }));
  }
}

TEST_F(ExecuteTest, TheChildOutlivesTheThreadThatStartedIt) {
  // The system ends a child with the thread that started it; a runner
  // started from a short-lived thread must still keep its child.
  auto runner = MakeRunner(true, false);
  std::thread([&] { ASSERT_TRUE(runner->Execute(L" echo=started hang")); }).join();
  std::string seen;
  ASSERT_TRUE(WaitUntil([&] {
    seen += DrainOutput(*runner);
    return seen == "started\n";
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(runner->m_lState.load(), 1);
  EXPECT_TRUE(IsRunning(static_cast<DWORD>(runner->m_dwProcessId)));
}

TEST_F(ExecuteTest, TheChildDoesNotOutliveACrashedHost) {
  const fs::path grandchild = m_dir / "orphan.pid";
  auto host = MakeRunner(true, false, 60000);
  ASSERT_TRUE(host->Execute((L" host=" + grandchild.wstring()).c_str()));
  const DWORD orphan = ReadPidFile(grandchild);
  ASSERT_GT(orphan, 0u);
  ASSERT_TRUE(WaitUntil([&] { return host->m_lState.load() != 1; }));
  EXPECT_EQ(host->GetExitCode(), exectest::kCrashExitCode);
  EXPECT_FALSE(host->WasEndedByForce());
  EXPECT_TRUE(WaitUntil([&] { return !IsRunning(orphan); }));
}

TEST_F(ExecuteTest, ASecondExecuteWhileTheChildRunsIsRefused) {
  auto runner = MakeRunner(true, false);
  ASSERT_TRUE(runner->Execute(L" hang"));
  const DWORD first = runner->m_dwProcessId;
  EXPECT_FALSE(runner->Execute(L" exit=0"));
  EXPECT_EQ(runner->m_lState.load(), 1);
  EXPECT_EQ(runner->m_dwProcessId, first);
}

// A job started and closed at once: the monitor's end pass (on the plain
// face's monitor thread) and Close (on the host's thread) read and close the
// runner's pipes at the same time. Every close is idempotent and safe from
// two threads: no round hangs, crashes or leaves anything behind.
TEST_F(ExecuteTest, SaveThenCloseAtOnceNeverHangs) {
  // In a few streams at once, to keep the test short. One round in ten runs
  // a child; the others a program that cannot be found, whose job has its
  // pipes all the same (and costs no process).
  constexpr int kStreams = 4;
#ifdef _WIN32
  // A child costs far more under Wine; fewer rounds still meet often.
  constexpr int kRoundsEach = 150;
  // Under load Wine has been seen to refuse a start now and then.
  constexpr int kMayNotStart = kStreams * kRoundsEach / 10 / 10;
  const std::wstring program = ChildPath();
  const wchar_t* const arguments = L" exit=0";
#else
  constexpr int kRoundsEach = 750;
  constexpr int kMayNotStart = 0;
  const std::wstring program = L"/bin/true";
  const wchar_t* const arguments = L"";
#endif
  const std::size_t fdsBefore = exectest::OpenHandleCount();
  std::atomic<int> notStarted{0};
  auto stream = [&] {
    exec::TJobProgress job;
    exec::CLastError lastError;
    const monitor::TPass converter{job, 0.0, lastError, nullptr, nullptr};
    for (int i = 0; i < kRoundsEach; ++i) {
      const bool child = i % 10 == 0;
      CExecute runner(child ? program.c_str() : L"travenor-no-such-program", true, false, INFINITE, nullptr);
      runner.SetRedirect(true);
      const bool started = runner.Execute(arguments);
      if (started && !child) return i;  // a missing program cannot start
      if (child && !started) {
        // What is tested is the close, which runs all the same; such starts
        // are counted.
        std::fprintf(stderr, "round %d: the child did not start (error %lu)\n", i,
                     static_cast<unsigned long>(runner.GetStartError()));
        notStarted.fetch_add(1);
      }
      std::atomic<int> arrived{0};
      auto meet = [&arrived] {
        arrived.fetch_add(1);
        while (arrived.load() < 2) std::this_thread::yield();
      };
      std::thread monitor([&] {
        meet();
        CExecuteChild child(runner);
        TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
        monitor::RunningPass(converter, child, &code);
        monitor::EndPass(converter, child, &code);
      });
      meet();
      runner.Terminate();
      runner.ClosePipes();
      monitor.join();
    }
    return kRoundsEach;
  };
  std::vector<std::future<int>> streams;
  for (int s = 0; s < kStreams; ++s) streams.push_back(std::async(std::launch::async, stream));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (std::future<int>& s : streams) {
    if (s.wait_until(deadline) != std::future_status::ready) {
      std::fprintf(stderr, "Save then Close at once hangs\n");
      std::_Exit(1);
    }
    EXPECT_EQ(s.get(), kRoundsEach);
  }
  EXPECT_LE(notStarted.load(), kMayNotStart) << "rounds whose child did not start";
  EXPECT_EQ(exectest::OpenHandleCount(), fdsBefore);
}

TEST_F(ExecuteTest, ManyRunsLeaveNoDescriptorThreadOrChildBehind) {
  // One run first, so that whatever the run-time libraries start once (a
  // sanitizer's own thread, for one) is there before counting.
  {
    auto warmUp = MakeRunner(true, false);
    ASSERT_TRUE(warmUp->Execute(L" exit=0"));
  }
  const std::size_t fdsBefore = exectest::OpenHandleCount();
  const std::size_t threadsBefore = exectest::ThreadCount();
#ifdef _WIN32
  constexpr int kRuns = 40;
#else
  constexpr int kRuns = 200;
#endif
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    const int kind = i % 4;  // ends by itself, is terminated, is destroyed running, times out inline
    auto runner = MakeRunner(kind != 3, kind == 3, kind == 3 ? 50 : INFINITE);
    ASSERT_TRUE(runner->Execute(kind == 0 ? L" echo=x" : L" hang"));
    if (kind == 0) {
      ASSERT_TRUE(WaitUntil([&] { return runner->m_lState.load() == 0; }));
    }
    if (kind == 1) runner->Terminate();
  }
  EXPECT_EQ(exectest::OpenHandleCount(), fdsBefore);
  EXPECT_TRUE(WaitUntil([&] { return exectest::ThreadCount() == threadsBefore; }));
#ifndef _WIN32
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
#endif
}

}  // namespace
