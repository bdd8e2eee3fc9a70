#include "exec/execute.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The scripted child. When this variable is set, the test program does not
// run tests: it performs the commands given as its arguments, in order, and
// leaves. Commands:
//   write=N        N bytes of a known pattern to standard output
//   echo=TEXT      TEXT and a line break to standard output
//   err=TEXT       TEXT and a line break to standard error
//   args           every argument after this one, one per line in brackets
//   report         "fds=<list of open descriptors> stdin=<fifo|other>
//                  group=<own|other>" to standard output
//   pidfile=PATH   its process id into PATH
//   spawn=PATH     a grandchild in the same process group that writes its
//                  process id into PATH and hangs
//   host=PATH      act as a host: start a runner whose child writes PATH and
//                  hangs, wait for PATH, then die of SIGKILL
//   env=NAME       NAME=<its value> (or NAME unset) to standard output
//   sleep=MS       sleep
//   hang           sleep for good
//   exit=CODE      leave with CODE (default 0)
constexpr const char* kChildVariable = "TRAVENOR_EXEC_TEST_CHILD";

std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::size_t begin = 0;
  while (begin < all.size()) {
    const std::size_t end = all.find('\0', begin);
    words.push_back(all.substr(begin, end - begin));
    begin = end == std::string::npos ? all.size() : end + 1;
  }
  return words;
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(90);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void WriteText(int fd, const std::string& text) { WriteAll(fd, text.data(), text.size()); }

char PatternByte(std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 4096) % 26); }

void WritePidFile(const std::string& path) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary);
    out << ::getpid();
  }
  std::rename(temporary.c_str(), path.c_str());
}

[[noreturn]] void Hang() {
  for (;;) ::pause();
}

std::string ReportIsolation() {
  std::ostringstream text;
  text << "fds=";
  DIR* dir = ::opendir("/proc/self/fd");
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  for (std::size_t i = 0; i < fds.size(); ++i) text << (i ? "," : "") << fds[i];
  struct stat st;
  text << " stdin=" << (::fstat(0, &st) == 0 && S_ISFIFO(st.st_mode) ? "fifo" : "other");
  text << " group=" << (::getpgrp() == ::getpid() ? "own" : "other") << "\n";
  return text.str();
}

int RunScriptedChild() {
  const std::vector<std::string> words = OwnArguments();
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    const std::size_t eq = word.find('=');
    const std::string command = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    if (command == "write") {
      const std::size_t total = std::stoul(value);
      std::string block(65536, ' ');
      for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(block.size(), total - done);
        for (std::size_t k = 0; k < n; ++k) block[k] = PatternByte(done + k);
        WriteAll(1, block.data(), n);
        done += n;
      }
    } else if (command == "echo") {
      WriteText(1, value + "\n");
    } else if (command == "err") {
      WriteText(2, value + "\n");
    } else if (command == "args") {
      for (std::size_t k = i + 1; k < words.size(); ++k) WriteText(1, "[" + words[k] + "]\n");
      return 0;
    } else if (command == "report") {
      WriteText(1, ReportIsolation());
    } else if (command == "pidfile") {
      WritePidFile(value);
    } else if (command == "spawn") {
      if (::fork() == 0) {
        WritePidFile(value);
        Hang();
      }
    } else if (command == "host") {
      const std::string self = fs::read_symlink("/proc/self/exe").string();
      auto* runner = new CExecute(platform::Utf8ToWide(self)->c_str(), true, false, INFINITE, nullptr);
      runner->Execute(platform::Utf8ToWide(" pidfile=" + value + " hang")->c_str());
      while (!fs::exists(value)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::kill(::getpid(), SIGKILL);
    } else if (command == "env") {
      const char* got = std::getenv(value.c_str());
      WriteText(1, got ? value + "=" + got + "\n" : value + " unset\n");
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
    } else if (command == "hang") {
      Hang();
    } else if (command == "exit") {
      return value.empty() ? 0 : std::stoi(value);
    } else {
      return 99;
    }
  }
  return 0;
}

const bool kScriptedChild = [] {
  if (std::getenv(kChildVariable)) ::_exit(RunScriptedChild());
  // Every child the tests start is a scripted one.
  ::setenv(kChildVariable, "1", 1);
  return false;
}();

// ---------------------------------------------------------------------------
// The test side.

std::wstring Wide(const std::string& text) { return *platform::Utf8ToWide(text); }

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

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

// A process that is gone or only a zombie no longer runs.
bool IsRunning(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

bool WaitUntil(const std::function<bool()>& condition, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

pid_t ReadPidFile(const fs::path& path) {
  if (!WaitUntil([&] { return fs::exists(path); })) return 0;
  std::ifstream in(path);
  pid_t pid = 0;
  in >> pid;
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

std::size_t CountEntries(const char* folder) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    (void)entry;
    ++n;
  }
  return n;
}

class ExecuteTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/travenor-exec-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::unique_ptr<CExecute> MakeRunner(bool redirect, bool inline_, DWORD timeout = INFINITE) {
    return std::make_unique<CExecute>(Wide(SelfPath()).c_str(), redirect, inline_, timeout,
                                      new RecordingLogger(m_lines));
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
  EXPECT_TRUE(Logged(L"4 Exec \"" + Wide(SelfPath()) + L"\"  echo=out err=problem echo=more exit=3"));
  runner.reset();
  EXPECT_EQ(m_lines->back(), L"4 Exec ~CExecute");
}

TEST_F(ExecuteTest, TheChildGetsTheParentsEnvironmentWithTheRunnersVariablesOnTop) {
  ::setenv("TRAVENOR_EXEC_TEST_REPLACED", "host value", 1);
  ::setenv("TRAVENOR_EXEC_TEST_KEPT", "kept", 1);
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
  ::unsetenv("TRAVENOR_EXEC_TEST_REPLACED");
  ::unsetenv("TRAVENOR_EXEC_TEST_KEPT");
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

TEST_F(ExecuteTest, TheChildGetsOnlyItsStandardHandlesAndAGroupOfItsOwn) {
  // A descriptor of the host without close-on-exec must not leak.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto runner = MakeRunner(true, false);
  ASSERT_TRUE(runner->Execute(L" report"));
  EXPECT_EQ(ReadUntilEnd(*runner), "fds=0,1,2 stdin=fifo group=own\n");
  ::close(leaky);
}

TEST_F(ExecuteTest, AProgramThatCannotStartGivesFalseAndLeavesTheStateAlone) {
  const fs::path notExecutable = m_dir / "plain.txt";
  std::ofstream(notExecutable) << "text";
  struct Case {
    const char* what;
    std::wstring program;
    unsigned error;
  };
  const Case cases[] = {
      {"missing", (m_dir / "missing").wstring(), ENOENT},
      {"not executable", notExecutable.wstring(), EACCES},
      {"a folder", m_dir.wstring(), EACCES},
      {"bare name not on the PATH", L"travenor-no-such-program", ENOENT},
  };
  for (const Case& c : cases) {
    for (const bool inline_ : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (inline_ ? ", inline" : ", waiter thread"));
      m_lines->clear();
      CExecute runner(c.program.c_str(), true, inline_, INFINITE, new RecordingLogger(m_lines));
      EXPECT_FALSE(runner.Execute(L" -y"));
      EXPECT_EQ(runner.m_lState.load(), 0);
      EXPECT_EQ(runner.GetStartError(), c.error);
      EXPECT_FALSE(runner.HasExited());
      wchar_t expected[80];
      std::swprintf(expected, 80, L"4 Exec CreateProcess Failed. Res: 0. Error: 0x%x\r\n", c.error);
      EXPECT_TRUE(Logged(expected)) << testing::PrintToString(*m_lines);
      char chunk[16];
      EXPECT_EQ(runner.ReadOutput(chunk, sizeof chunk), 0u);
      runner.Terminate();
      EXPECT_EQ(runner.m_lState.load(), 0);
    }
  }
}

// A failed start after an earlier child keeps nothing of that child, so the
// monitor sees a program that could not be started, not a finished job.
TEST_F(ExecuteTest, AFailedStartAfterAnEarlierChildKeepsNothingOfIt) {
  const fs::path program = m_dir / "child";
  for (const bool inline_ : {false, true}) {
    SCOPED_TRACE(inline_ ? "inline" : "waiter thread");
    fs::create_symlink(SelfPath(), program);
    CExecute runner(program.wstring().c_str(), true, inline_, INFINITE, nullptr);
    ASSERT_TRUE(runner.Execute(L" exit=0"));
    ReadUntilEnd(runner);
    ASSERT_TRUE(WaitUntil([&] { return runner.HasExited(); }));
    EXPECT_NE(runner.m_dwProcessId, 0u);
    fs::remove(program);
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
  fs::create_symlink(SelfPath(), folder / "child");
  std::ofstream(m_dir / "my") << "#!/bin/sh\necho prefix\n";
  fs::permissions(m_dir / "my", fs::perms::owner_all);

  const std::wstring program = (folder / "child").wstring();
  for (const bool quoted : {false, true}) {
    SCOPED_TRACE(quoted ? "quoted path" : "plain path");
    const std::wstring given = quoted ? L"\"" + program + L"\"" : program;
    CExecute runner(given.c_str(), true, false, INFINITE, nullptr);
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
  EXPECT_EQ(runner->GetExitCode(), 128 + SIGKILL);
  EXPECT_FALSE(IsRunning(ReadPidFile(pidFile)));
  // Terminate has nothing left to do on an inline runner.
  runner->Terminate();
  EXPECT_EQ(runner->m_lState.load(), -1);

  // The same runner runs the next child (the frame snapshot's second try).
  ASSERT_TRUE(runner->Execute(L" exit=0"));
  EXPECT_EQ(runner->m_lState.load(), 0);
  EXPECT_FALSE(runner->WasEndedByForce());
}

TEST_F(ExecuteTest, TheTimeoutEndsTheWholeProcessGroup) {
  const fs::path grandchild = m_dir / "grandchild.pid";
  // Long enough for the child to start its own child on a loaded machine.
  auto runner = MakeRunner(true, false, 2000);
  ASSERT_TRUE(runner->Execute((L" spawn=" + grandchild.wstring() + L" hang").c_str()));
  const pid_t other = ReadPidFile(grandchild);
  ASSERT_GT(other, 0);
  ASSERT_TRUE(WaitUntil([&] { return runner->m_lState.load() == -1; }));
  EXPECT_TRUE(runner->WasEndedByForce());
  EXPECT_TRUE(WaitUntil([&] { return !IsRunning(other); }));
}

TEST_F(ExecuteTest, TerminateEndsARunningChild) {
  const fs::path grandchild = m_dir / "grandchild.pid";
  auto runner = MakeRunner(true, false);
  ASSERT_TRUE(runner->Execute((L" spawn=" + grandchild.wstring() + L" echo=ready hang").c_str()));
  const pid_t other = ReadPidFile(grandchild);
  const pid_t child = static_cast<pid_t>(runner->m_dwProcessId);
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
    EXPECT_FALSE(IsRunning(static_cast<pid_t>(runner.m_dwProcessId)));
    seen += DrainOutput(runner);
    EXPECT_EQ(seen, std::string("ready\n") + k.output);
  }
}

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
    const pid_t child = ReadPidFile(pidFile);
    const pid_t other = ReadPidFile(grandchild);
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
  EXPECT_TRUE(IsRunning(static_cast<pid_t>(runner->m_dwProcessId)));
}

TEST_F(ExecuteTest, TheChildDoesNotOutliveACrashedHost) {
  const fs::path grandchild = m_dir / "orphan.pid";
  auto host = MakeRunner(true, false, 60000);
  ASSERT_TRUE(host->Execute((L" host=" + grandchild.wstring()).c_str()));
  const pid_t orphan = ReadPidFile(grandchild);
  ASSERT_GT(orphan, 0);
  ASSERT_TRUE(WaitUntil([&] { return host->m_lState.load() != 1; }));
  EXPECT_EQ(host->GetExitCode(), 128 + SIGKILL);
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
  constexpr int kRoundsEach = 750;
  const std::size_t fdsBefore = CountEntries("/proc/self/fd");
  auto stream = [] {
    CVideoConverter converter;
    for (int i = 0; i < kRoundsEach; ++i) {
      const bool child = i % 10 == 0;
      CExecute runner(child ? L"/bin/true" : L"travenor-no-such-program", true, false, INFINITE, nullptr);
      runner.SetRedirect(true);
      if (runner.Execute(L"") != child) return i;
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
  EXPECT_EQ(CountEntries("/proc/self/fd"), fdsBefore);
}

TEST_F(ExecuteTest, ManyRunsLeaveNoDescriptorThreadOrChildBehind) {
  // One run first, so that whatever the run-time libraries start once (a
  // sanitizer's own thread, for one) is there before counting.
  {
    auto warmUp = MakeRunner(true, false);
    ASSERT_TRUE(warmUp->Execute(L" exit=0"));
  }
  const std::size_t fdsBefore = CountEntries("/proc/self/fd");
  const std::size_t threadsBefore = CountEntries("/proc/self/task");
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const int kind = i % 4;  // ends by itself, is terminated, is destroyed running, times out inline
    auto runner = MakeRunner(kind != 3, kind == 3, kind == 3 ? 50 : INFINITE);
    ASSERT_TRUE(runner->Execute(kind == 0 ? L" echo=x" : L" hang"));
    if (kind == 0) {
      ASSERT_TRUE(WaitUntil([&] { return runner->m_lState.load() == 0; }));
    }
    if (kind == 1) runner->Terminate();
  }
  EXPECT_EQ(CountEntries("/proc/self/fd"), fdsBefore);
  EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/task") == threadsBefore; }));
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
