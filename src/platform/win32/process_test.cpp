#include "platform/win32/win32_api.h"
//
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace {

// A helper program beside the test program.
std::wstring Beside(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  folder.resize(folder.find_last_of(L'\\') + 1);
  return folder + name;
}

// The helper program that prints its arguments.
std::wstring PrintArguments() { return Beside(L"print_arguments.exe"); }

// Runs the helper with `arguments` and gives what it printed.
std::string RunAndRead(const std::vector<std::wstring>& arguments, platform::ProcessExitStatus* status,
                       const std::vector<std::pair<std::wstring, std::wstring>>& environment = {}) {
  platform::PipeHandle readEnd, writeEnd;
  EXPECT_TRUE(platform::CreatePipe(readEnd, writeEnd));
  platform::ProcessStartInfo info;
  info.program = PrintArguments();
  info.arguments = {L"print_arguments"};
  info.arguments.insert(info.arguments.end(), arguments.begin(), arguments.end());
  info.stdOut = &writeEnd;
  info.environment = environment;
  platform::Process process;
  DWORD error = 0;
  EXPECT_TRUE(process.Start(info, &error)) << error;
  writeEnd.Close();
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(readEnd.Get(), buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  *status = process.Release();
  return out;
}

// Every argument reaches the child's C run time exactly as given: the
// command line is quoted by the parser's own rules.
TEST(Win32ProcessTest, ArgumentsArriveUnchanged) {
  const std::vector<std::wstring> cases[] = {
      {L"plain"},
      {L"with space", L"two  spaces"},
      {L"quote\"inside", L"\"quoted\""},
      {L"trailing\\", L"C:\\folder with space\\"},
      {L"back\\\\slashes\\\" and quote"},
      {L"", L"after empty"},
      {L"tab\there", L"'single' & more"},
      {L"caf\u00e9 \u20ac \U0001F600"},
  };
  for (const auto& arguments : cases) {
    std::string expected;
    for (const auto& a : arguments) expected += platform::WideToUtf8(a).value() + "\n";
    SCOPED_TRACE(expected);
    platform::ProcessExitStatus status;
    EXPECT_EQ(RunAndRead(arguments, &status), expected);
    EXPECT_TRUE(status.known);
    EXPECT_EQ(status.code, 7);
    EXPECT_FALSE(status.killed);
  }
}

// The child gets the host's variables with the given ones on top: a name
// the host has (in any case, as the system compares names) takes the given
// value, the others arrive as they are.
TEST(Win32ProcessTest, ExtraVariablesReachTheChild) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TRAVENOR_TEST_KEPT", L"host's"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TRAVENOR_TEST_REPLACED", L"host's"));
  platform::ProcessExitStatus status;
  const std::string out = RunAndRead(
      {L"/env", L"TRAVENOR_TEST_KEPT", L"TRAVENOR_TEST_REPLACED", L"TSY_FFMPEG_INPUT_FACTS", L"TRAVENOR_TEST_UNSET"},
      &status,
      {{L"travenor_test_replaced", L"given"}, {L"TSY_FFMPEG_INPUT_FACTS", L"channels=6;file=C:\\a b;c=d.wav"}});
  EXPECT_EQ(out, "host's\ngiven\nchannels=6;file=C:\\a b;c=d.wav\n<unset>\n");
  EXPECT_EQ(status.code, 7);
  // Without extra variables the child has the host's.
  EXPECT_EQ(RunAndRead({L"/env", L"TRAVENOR_TEST_REPLACED"}, &status), "host's\n");
  ::SetEnvironmentVariableW(L"TRAVENOR_TEST_KEPT", nullptr);
  ::SetEnvironmentVariableW(L"TRAVENOR_TEST_REPLACED", nullptr);
}

TEST(Win32ProcessTest, VariableNameWithEqualsIsRefused) {
  platform::ProcessStartInfo info;
  info.program = PrintArguments();
  info.arguments = {L"print_arguments"};
  info.environment = {{L"A=B", L"c"}};
  platform::Process process;
  DWORD error = 0;
  EXPECT_FALSE(process.Start(info, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(process.IsHeld());
}

TEST(Win32ProcessTest, MissingProgramIsRefused) {
  platform::ProcessStartInfo info;
  info.program = PrintArguments() + L".missing";
  info.arguments = {L"x"};
  platform::Process process;
  DWORD error = 0;
  EXPECT_FALSE(process.Start(info, &error));
  EXPECT_NE(error, 0u);
  EXPECT_FALSE(process.IsHeld());
}

// The child inherits its own standard handles and no other inheritable
// handle of the host: the write end of a pipe the host holds for something
// else does not reach it, so that pipe ends when the host closes its end,
// while the child still runs.
TEST(Win32ProcessTest, OnlyTheStandardHandlesAreInherited) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  std::wstring helper = PrintArguments();
  helper.replace(helper.find_last_of(L'\\') + 1, std::wstring::npos, L"test_helper.exe");
  platform::ProcessStartInfo info;
  info.program = helper;
  info.arguments = {L"test_helper", L"sleep", L"30000"};
  platform::Process process;
  DWORD error = 0;
  ASSERT_TRUE(process.Start(info, &error)) << error;
  ::CloseHandle(writeEnd);
  DWORD available = 0;
  const BOOL open = ::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr);
  const DWORD peekError = open ? 0 : ::GetLastError();
  EXPECT_FALSE(open) << "the child holds the host's pipe";
  EXPECT_EQ(peekError, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(process.WaitForEnd(0)) << "the child ended before the check";
  process.Kill();
  EXPECT_TRUE(process.Release().killed);
  ::CloseHandle(readEnd);
}

// No child shows a console window of its own: one without a console has
// none at all, one with a hidden console of its own has a console but no
// window, one on the host's console has what the host has. The probe's
// output and error arrive apart, through the captured pipes.
TEST(Win32ProcessTest, ChildrenShowNoConsoleWindow) {
  DWORD process = 0;
  const std::string ownWindow = ::GetConsoleWindow() ? "present" : "none";
  const std::string ownConsole = ::GetConsoleProcessList(&process, 1) > 0 ? "attached" : "none";
  const struct {
    const char* name;
    platform::ProcessConsole console;
    std::string window, attached;
  } cases[] = {
      {"none", platform::ProcessConsole::kNone, "none", "none"},
      {"hidden", platform::ProcessConsole::kHidden, "none", "attached"},
      {"shared", platform::ProcessConsole::kShared, ownWindow, ownConsole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ProcessStartInfo info;
    info.program = Beside(L"console_probe.exe");
    info.arguments = {L"console_probe"};
    info.console = c.console;
    info.captureOutput = info.captureError = true;
    platform::Process process;
    DWORD error = 0;
    ASSERT_TRUE(process.Start(info, &error)) << error;
    std::string out, err;
    while (!process.ReadOutput(&out, &err, 30000)) {
    }
    EXPECT_EQ(out, "console-window=" + c.window + "\nconsole=" + c.attached + "\n");
    EXPECT_EQ(err, "console-probe: standard error\n");
    const platform::ProcessExitStatus status = process.Release();
    EXPECT_TRUE(status.known);
    EXPECT_EQ(status.code, 0);
  }
}

}  // namespace
