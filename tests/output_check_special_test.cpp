// The end-of-job check of the output reads back only regular files: a FIFO
// (whose reader took the stream) or a device would block it or never end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "exec/output_check.h"

namespace {

namespace fs = std::filesystem;

TEST(OutputCheckSpecialTest, FifosAndDevicesAreNotReadBack) {
  char pattern[] = "/tmp/travenor-output-special-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  ASSERT_EQ(::mkfifo((dir / "out.ts").c_str(), 0600), 0);
  fs::create_symlink("/dev/full", dir / "out.ac3");
  fs::create_symlink("/dev/zero", dir / "out.mkv");
  const struct {
    const char* name;
    fs::path path;
  } cases[] = {
      {"FIFO without a writer", dir / "out.ts"},
      {"link to /dev/full", dir / "out.ac3"},
      {"link to /dev/zero", dir / "out.mkv"},
      {"/dev/null", "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto check = std::async(std::launch::async, [&]() { return exec::OutputHoldsMedia(c.path.string()); });
    const bool returned = check.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the check hangs";
    if (!returned && c.path == dir / "out.ts") {
      // Let a check that waits for the FIFO's writer go.
      const int writer = ::open(c.path.c_str(), O_WRONLY);
      if (writer >= 0) ::close(writer);
    }
    if (returned) {
      // Nothing can be told of such an output: the job is not failed for it.
      EXPECT_TRUE(check.get());
    } else {
      // A device never ends: this test cannot go on.
      ADD_FAILURE() << "stopping";
      _exit(1);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
