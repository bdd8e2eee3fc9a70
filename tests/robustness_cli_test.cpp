// The installed host under conditions an unlucky user meets: no settings in
// the environment, several registrations at once, inputs that are no files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/programs_testing.h"

namespace fs = std::filesystem;

namespace {

using testprog::Result;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RobustnessCliTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = fs::temp_directory_path() / ("travenor-robust-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    const Result install =
        testprog::Run({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
    s_clip = s_root / "clip.mp4";
    const Result gen =
        testprog::Run({testprog::FFmpegProgram(), "-hide_banner", "-y", "-f", "lavfi", "-i",
                       "testsrc=duration=1:size=160x120:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                       "-c:v", "mpeg4", "-c:a", "aac", "-shortest", s_clip.string()});
    ASSERT_EQ(gen.status, 0) << gen.err;
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  static std::string HostProgram() { return (s_root / "prefix/bin/travenor").string(); }
  static Result Host(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), HostProgram());
    return testprog::Run(args, env);
  }

  static inline fs::path s_root, s_clip;
};

// Registration and activation find one store, with nothing set in the
// environment: the tree's own, below its prefix.
TEST_F(RobustnessCliTest, RegisterThenActivateWithoutTheVariable) {
  const char* saved = std::getenv("TSY_REGISTRY");
  const std::string kept = saved ? saved : "";
  unsetenv("TSY_REGISTRY");
  const fs::path store = s_root / "prefix/etc/tessaly/registry.reg";

  Result r = Host({"register"});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_TRUE(fs::exists(store));
  r = Host({"--registered", "probe", s_clip.string(), "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "\"openResult\":\"0x00000000\"")) << r.out;
  r = Host({"unregister"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Host({"--registered", "probe", s_clip.string()});
  EXPECT_EQ(r.status, 3) << "nothing registered any more: " << r.err;

  fs::remove(store);
  if (saved) setenv("TSY_REGISTRY", kept.c_str(), 1);
}

// Registrations of several processes into one store at once all succeed
// (each replaces its keys whole, one at a time).
TEST_F(RobustnessCliTest, ConcurrentRegistrationsAllSucceed) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 5;
  const std::string store = "TSY_REGISTRY=" + (s_root / "shared.reg").string();
  std::vector<std::vector<Result>> results(kProcesses);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProcesses; ++p)
    threads.emplace_back([&, p]() {
      for (int i = 0; i < kRounds; ++i) results[p].push_back(Host({"register"}, {store}));
    });
  for (std::thread& t : threads) t.join();
  for (int p = 0; p < kProcesses; ++p) {
    for (const Result& r : results[p]) {
      SCOPED_TRACE("process " + std::to_string(p));
      EXPECT_EQ(r.status, 0) << r.err << r.out;
      EXPECT_TRUE(Contains(r.out, "DllRegisterServer: 0x00000000")) << r.out;
    }
  }
  const Result probe = Host({"--registered", "probe", s_clip.string()}, {store});
  EXPECT_EQ(probe.status, 0) << probe.err;
  std::vector<std::string> stray;
  for (const auto& entry : fs::directory_iterator(s_root))
    if (entry.path().filename().string().rfind("shared.reg.", 0) == 0) stray.push_back(entry.path().filename());
  EXPECT_TRUE(stray.empty()) << stray.front();
}

// A named pipe as the input is refused at once with a line that says what
// it is, by every command that reads an input; nothing waits for a writer.
TEST_F(RobustnessCliTest, ANamedPipeInputIsRefusedAtOnce) {
  const fs::path fifo = s_root / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path outDir = s_root / "fifo-out";
  fs::create_directories(outDir);
  const std::string store = "TSY_REGISTRY=" + (s_root / "fifo.reg").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"convert", {"convert", fifo.string(), (outDir / "o.mkv").string()}},
      {"probe", {"probe", fifo.string()}},
      {"probe --json", {"probe", fifo.string(), "--json"}},
      {"snapshot", {"snapshot", fifo.string(), "0.5", (outDir / "o.jpg").string()}},
      {"batch", {"convert", "--format", "mkv", "--output-dir", outDir.string(), s_clip.string(), fifo.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Host(c.args, {store});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Contains(r.err, "named pipe")) << r.err;
  }
  EXPECT_FALSE(fs::exists(outDir / "o.mkv"));
  EXPECT_FALSE(fs::exists(outDir / "o.jpg"));
  EXPECT_FALSE(fs::exists(outDir / "pipe.mkv"));
  fs::remove(fifo);
}

// The private log folder of a host that was killed (no process holds its
// lock any more) is removed by the next host; those of living hosts, and a
// folder just being made, are kept.
TEST_F(RobustnessCliTest, TheNextHostRemovesTheLogFolderOfAKilledOne) {
  const fs::path tmp = s_root / "tmp";
  fs::create_directories(tmp / "travenor-log-Stale1");
  std::ofstream(tmp / "travenor-log-Stale1" / ".owner");
  std::ofstream(tmp / "travenor-log-Stale1" / "travenor.log") << "left behind\n";
  fs::create_directories(tmp / "travenor-log-Alive1");
  const int held = ::open((tmp / "travenor-log-Alive1" / ".owner").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  fs::create_directories(tmp / "travenor-log-Fresh1");  // its lock not made yet
  fs::create_directories(tmp / "travenor-log-other");   // no name of ours

  const std::string store = "TSY_REGISTRY=" + (s_root / "logs.reg").string();
  const Result r = Host({"convert", s_clip.string(), (s_root / "logs-out.mkv").string()},
                        {store, "TMPDIR=" + tmp.string(), "TSY_LOG_FILE="});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(tmp / "travenor-log-Stale1"));
  EXPECT_TRUE(fs::exists(tmp / "travenor-log-Alive1"));
  EXPECT_TRUE(fs::exists(tmp / "travenor-log-Fresh1"));
  EXPECT_TRUE(fs::exists(tmp / "travenor-log-other"));
  // Its own went with it.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp)) left.push_back(entry.path().filename());
  EXPECT_EQ(left.size(), 3u);
  ::close(held);
  fs::remove_all(tmp);
}

}  // namespace
