// Processes that share one log file rotate it at its real size: none of the
// files kept is cut short by two of them rotating at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log/log_testing.h"
#include "log/logger_module.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using logtest::ScopedEnv;

TEST(ServiceBridgeSharedTest, TwelveProcessesRotateOnlyFullFiles) {
  ASSERT_TRUE(fs::exists(logtest::kBuiltModule)) << logtest::kBuiltModule;
  logtest::TempFolder folder;
  const fs::path log = folder.Path() / "travenor.log";
  ScopedEnv file("TSY_LOG_FILE", log.string());
  ScopedEnv level("TSY_LOG_LEVEL", "4");
  constexpr int kProcesses = 12;
  constexpr int kRecordsEach = 60;
  const std::wstring text(64 * 1024, L'x');  // 12 x 60 x 64 KiB: about four rotations
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      logger::CLoggerModule module;
      const std::wstring path = platform::Utf8ToWide(logtest::kBuiltModule.string()).value();
      if (module.Bind(path.c_str()) != ERROR_SUCCESS || module.InitLogger() != 0) _exit(1);
      for (int i = 0; i < kRecordsEach; ++i) module.WriteLoggerLine(4, L"CVT", text.c_str(), 0);
      module.FreeLogger();
      module.Unbind();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const char* suffix : {".1", ".2", ".3"}) {
    SCOPED_TRACE(suffix);
    const fs::path kept = log.string() + suffix;
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_GE(fs::file_size(kept), 10u * 1024 * 1024);
  }
}

}  // namespace
