#include "platform/win32/win32_api.h"
//
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace {

// The helper program that prints its arguments, beside the test program.
std::wstring PrintArguments() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  folder.resize(folder.find_last_of(L'\\') + 1);
  return folder + L"print_arguments.exe";
}

// Runs the helper with `arguments` and gives what it printed.
std::string RunAndRead(const std::vector<std::wstring>& arguments, platform::ProcessExitStatus* status) {
  platform::PipeHandle readEnd, writeEnd;
  EXPECT_TRUE(platform::CreatePipe(readEnd, writeEnd));
  platform::ProcessStartInfo info;
  info.program = PrintArguments();
  info.arguments = {L"print_arguments"};
  info.arguments.insert(info.arguments.end(), arguments.begin(), arguments.end());
  info.stdOut = &writeEnd;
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

}  // namespace
