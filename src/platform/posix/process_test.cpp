// Process's captured pipes and RunToEnd, with /bin/sh as the child.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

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

}  // namespace
