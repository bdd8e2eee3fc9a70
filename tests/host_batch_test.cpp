// Batches of the installed host: jobs run side by side in one process, and
// each ends on its own, whatever another job's FFmpeg does.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/programs_testing.h"

namespace fs = std::filesystem;

namespace {

using testprog::Result;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

double MediaLength(const fs::path& file) {
  const Result r =
      testprog::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
  return r.status == 0 && !r.out.empty() ? std::stod(r.out) : 0.0;
}

// The lines under "failed: INPUT" in a batch's summary: that job's reason.
std::string FailureOf(const std::string& err, const std::string& input) {
  const auto at = err.find("failed: " + input + " ");
  if (at == std::string::npos) return {};
  const auto next = err.find("\nfailed: ", at + 1);
  return err.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

class HostBatchTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = fs::temp_directory_path() / ("travenor-batch-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    const Result install =
        testprog::Run({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
    s_clip = s_root / "clip.mp4";
    ASSERT_TRUE(Generate(s_clip, 2));
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  static bool Generate(const fs::path& file, int seconds) {
    const std::string d = std::to_string(seconds);
    return testprog::Run({"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i",
                          "testsrc=duration=" + d + ":size=160x120:rate=25", "-f", "lavfi", "-i",
                          "sine=frequency=440:duration=" + d, "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                          file.string()})
               .status == 0;
  }

  void SetUp() override { NewWork(); }
  // A fresh folder for the next case.
  void NewWork() {
    m_work = s_root / ("case-" + std::to_string(++s_case));
    fs::create_directories(m_work);
  }

  // The FFmpeg the launcher runs: `then` for a job whose arguments name
  // "victim"; for the others the real FFmpeg, followed by a line of their
  // own, which must not turn up in the victim's reason.
  fs::path StandIn(const std::string& then) const {
    const fs::path path = m_work / "ffmpeg";
    std::ofstream script(path);
    script << "#!/bin/sh\n"
           << "case \"$*\" in *victim*) " << then << " ;; esac\n"
           << "ffmpeg \"$@\"; status=$?\n"
           << "echo 'a line of another job' >&2\n"
           << "exit $status\n";
    script.close();
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  std::vector<std::string> Env(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = {"TSY_REGISTRY=" + (m_work / "registry.reg").string()};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  static std::string HostProgram() { return (s_root / "prefix/bin/travenor").string(); }

  static inline fs::path s_root, s_clip;
  static inline int s_case = 0;
  fs::path m_work;
};

TEST_F(HostBatchTest, AFailingOrCrashingFFmpegEndsOnlyItsJob) {
  struct Case {
    const char* name;
    std::string then;    // what the victim's FFmpeg does
    std::string reason;  // in the victim's failure, when it says something
  };
  const Case cases[] = {
      // The victim first waits a little, so that the other jobs' FFmpeg
      // runs start and end while it runs.
      {"FFmpeg crashes", "sleep 1; kill -SEGV $$", ""},
      {"FFmpeg fails, saying why", "sleep 1; echo 'stand-in: this input is refused' >&2; exit 1",
       "stand-in: this input is refused"},
  };
  const std::vector<std::string> names = {"a", "b", "victim", "c", "d"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWork();
    const fs::path in = m_work / "in", out = m_work / "out";
    fs::create_directories(in);
    // Three workers for five jobs: each worker goes on to another job, also
    // the one whose job failed.
    std::vector<std::string> args = {HostProgram(),  "convert",    "-j",       "3",
                                     "--output-dir", out.string(), "--format", "avi"};
    for (const std::string& name : names) {
      fs::copy_file(s_clip, in / (name + ".mp4"));
      args.push_back((in / (name + ".mp4")).string());
    }
    const Result r = testprog::Run(args, Env({"TSY_FFMPEG=" + StandIn(c.then).string()}));
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_TRUE(Contains(r.err, "4 of 5 converted, 1 failed")) << r.err;
    const std::string failure = FailureOf(r.err, (in / "victim.mp4").string());
    ASSERT_FALSE(failure.empty()) << r.err;
    if (!c.reason.empty()) {
      EXPECT_TRUE(Contains(failure, c.reason)) << failure;
    }
    // Its reason is its own: no other job's lines are in it.
    for (const std::string& name : names) {
      if (name != "victim") {
        EXPECT_FALSE(Contains(failure, "/" + name + ".")) << failure;
      }
    }
    EXPECT_FALSE(Contains(failure, "a line of another job")) << failure;
    EXPECT_EQ(FilesIn(out), std::set<std::string>({"a.avi", "b.avi", "c.avi", "d.avi"})) << r.err;
    for (const std::string& name : names) {
      if (name != "victim") {
        EXPECT_GT(MediaLength(out / (name + ".avi")), 1.5) << name;
      }
    }
  }
}

// SIGINT to the host: the running jobs close and keep what they wrote, the
// job not started is not run, and the host ends with 130.
TEST_F(HostBatchTest, AnInterruptedBatchKeepsWhatItsRunningJobsWrote) {
  const fs::path in = m_work / "in", out = m_work / "out";
  fs::create_directories(in);
  ASSERT_TRUE(Generate(in / "long0.mp4", 30));
  fs::copy_file(in / "long0.mp4", in / "long1.mp4");
  fs::copy_file(in / "long0.mp4", in / "long2.mp4");
  std::atomic<pid_t> pid{-1};
  std::atomic<bool> over{false};
  // Interrupted once both running jobs have written something.
  std::thread interrupter([&] {
    const fs::path first = out / ".long0.partial.mkv", second = out / ".long1.partial.mkv";
    for (int i = 0; i < 3000 && !over; ++i) {
      std::error_code ec;
      if (pid > 0 && fs::file_size(first, ec) > 0 && fs::file_size(second, ec) > 0 && !ec) {
        kill(pid, SIGINT);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const Result r =
      testprog::Run({HostProgram(), "convert", "-j", "2", "--output-dir", out.string(), "--format", "mkv", "--size",
                     "1280x720", (in / "long0.mp4").string(), (in / "long1.mp4").string(), (in / "long2.mp4").string()},
                    Env(), &pid);
  over = true;
  interrupter.join();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_TRUE(Contains(r.err, "travenor: interrupted; every job was closed")) << r.err;
  for (const char* name : {"long0.mkv", "long1.mkv"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Contains(r.err, (out / name).string() + " is partial: the first ")) << r.err;
    const double length = MediaLength(out / name);
    EXPECT_GT(length, 0.0);
    EXPECT_LT(length, 29.0);
  }
  // No working file, and nothing of the job that never started.
  EXPECT_EQ(FilesIn(out), std::set<std::string>({"long0.mkv", "long1.mkv"})) << r.err;
  // No FFmpeg still writes there.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = testprog::ReadFile(entry.path() / "cmdline");
    EXPECT_EQ(cmdline.find(out.string()), std::string::npos) << "still running: " << entry.path();
  }
}

}  // namespace
