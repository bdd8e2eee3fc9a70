// A host written only against the public header: loads the component,
// converts a generated clip and follows the conversion's events. Also 200
// rounds of Save followed by Close, Open, Stop or FreeMediaTranscoder from a
// second thread at a random moment, and a chain of five jobs started from
// OnFinished. Runs under ThreadSanitizer too.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <travenor/media_transcoder.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records callbacks as strings in arrival order, e.g. "started", "error 5", "finished", so a test
// can compare a whole run with a list. The callbacks may come from a thread of the component while
// the test's thread reads, so m_seen is touched only under m_mutex. An instance must outlive the
// job it was passed to. onFinished is read without the lock and so has to be set before Save.
class Events final : public IMediaTranscoderEvents {
 public:
  void OnError(int code) override { Add("error " + std::to_string(code)); }
  void OnStarted() override { Add("started"); }
  void OnFinished() override {
    // Runs without m_mutex held, and before the event is recorded: whoever sees "finished" in the
    // list knows that the hook has returned.
    if (onFinished) onFinished();
    Add("finished");
  }
  std::function<void()> onFinished;
  // Looks at the last entry alone, so a "started" that follows hides an earlier "finished". The
  // condition is tested before waiting, which makes a limit of 0 ms a plain poll; on timeout the
  // result is false.
  bool WaitFinished(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return !m_seen.empty() && m_seen.back() == "finished"; });
  }
  bool Finished() { return WaitFinished(0ms); }
  // Returns a copy, so the caller can walk it while further events arrive.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }

 private:
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(std::move(e));
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_seen;
};

class HostTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "host-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so s_dir can be taken from pattern only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    s_dir = pattern;
    // Set before the component is loaded, as setenv can race with a getenv in another thread.
    setenv("TSY_REGISTRY", (s_dir / "registry.reg").c_str(), 1);
    s_clip = s_dir / "clip.mp4";
    // Twenty seconds give the progress and free tests a job that runs long enough to be observed;
    // the duration check below relies on the same number.
    const std::string command = std::string("'") + TRAVENOR_FFMPEG +
                                "' -v quiet -y -f lavfi -i testsrc=duration=20:size=320x240:rate=25 -f lavfi -i "
                                "sine=frequency=440:duration=20 -c:v mpeg4 -c:a aac -shortest '" +
                                s_clip.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    s_short = s_dir / "short.mp4";
    const std::string shortClip = std::string("'") + TRAVENOR_FFMPEG +
                                  "' -v quiet -y -f lavfi -i testsrc=duration=1:size=160x120:rate=25 -f lavfi -i "
                                  "sine=frequency=440:duration=1 -c:v mpeg4 -c:a aac -shortest '" +
                                  s_short.string() + "'";
    ASSERT_EQ(std::system(shortClip.c_str()), 0);
    // RTLD_NOW makes an unresolved function fail here, with a message, and not in the middle of a
    // test. RTLD_LOCAL keeps the component's symbols out of the global scope, so the host reaches
    // it through dlsym.
    s_library = dlopen(TRAVENOR_COMPONENT, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(s_library, nullptr) << dlerror();
    s_create = reinterpret_cast<PFN_CreateMediaTranscoder>(dlsym(s_library, "CreateMediaTranscoder"));
    s_free = reinterpret_cast<PFN_FreeMediaTranscoder>(dlsym(s_library, "FreeMediaTranscoder"));
    ASSERT_TRUE(s_create && s_free);
  }
  // The component stays loaded for the life of the host, as the objects it
  // makes may.
  static void TearDownTestSuite() {
    unsetenv("TSY_REGISTRY");
    std::error_code ignored;
    fs::remove_all(s_dir, ignored);
  }
  void SetUp() override {
    ASSERT_TRUE(s_create(&m_transcoder));
    ASSERT_NE(m_transcoder, nullptr);
  }
  // Frees whatever m_transcoder holds by then, so a test that frees it early has to create another
  // before it ends.
  void TearDown() override { s_free(m_transcoder); }

  static inline fs::path s_dir, s_clip, s_short;
  static inline void* s_library = nullptr;
  static inline PFN_CreateMediaTranscoder s_create = nullptr;
  static inline PFN_FreeMediaTranscoder s_free = nullptr;
  IMediaTranscoder* m_transcoder = nullptr;
};

TEST_F(HostTest, ConvertsAClipAndReportsItsProgress) {
  ASSERT_EQ(m_transcoder->Open(s_clip.c_str()), 0);
  double duration = 0;
  EXPECT_EQ(m_transcoder->GetDuration(&duration), 0);
  EXPECT_NEAR(duration, 20.0, 0.5);
  EXPECT_EQ(m_transcoder->GetInputVideoStreamCount(), 1u);
  EXPECT_EQ(m_transcoder->GetInputAudioStreamCount(), 1u);
  char name[100];
  EXPECT_EQ(m_transcoder->GetAudioFormatName(TSY_AUDIO_FORMAT_MP3, name), 0);
  EXPECT_STREQ(name, "MP3");

  const fs::path out = s_dir / "out.avi";
  Events events;
  m_transcoder->SetOutputAudioFormat(TSY_AUDIO_FORMAT_MP3, 128000, 44100, 2);
  ASSERT_EQ(m_transcoder->Save(out.c_str(), &events), 0) << "last error " << m_transcoder->GetLastErrorCode();

  // Progress is a fraction of the input, -1.0 for one pause at the end, and
  // 0.0 once the monitor has finished.
  std::vector<double> seen;
  const auto limit = std::chrono::steady_clock::now() + 120s;
  while (!events.Finished() && std::chrono::steady_clock::now() < limit) {
    double progress = 0;
    EXPECT_EQ(m_transcoder->GetProgress(&progress), 0);
    // Repeated values collapse: polls of 0, 0, 0.1, 0.1 are kept as 0, 0.1.
    if (seen.empty() || seen.back() != progress) seen.push_back(progress);
    // The poll has to be shorter than the pause at the end, or the -1.0 looked for below could be
    // missed.
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(events.Finished());
  EXPECT_EQ(events.Seen(), (std::vector<std::string>{"started", "finished"}));
  EXPECT_EQ(m_transcoder->GetLastErrorCode(), 0);
  // Starts at 1 so that the 0.0 expected below must have been written by the call.
  double progress = 1;
  m_transcoder->GetProgress(&progress);
  EXPECT_EQ(progress, 0.0);

  ASSERT_FALSE(seen.empty());
  EXPECT_NE(std::find(seen.begin(), seen.end(), -1.0), seen.end());
  double last = 0;
  for (double p : seen) {
    // What follows the marker is not compared, since a return to 0.0 would break the rising order:
    // of 0, 0.4, 0.98, -1.0, 0.0 the first three are checked.
    if (p == -1.0) break;
    EXPECT_GE(p, last);  // only forward
    EXPECT_LE(p, 1.05);
    last = p;
  }
  EXPECT_EQ(m_transcoder->Close(), 0);
  struct stat info {};
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  EXPECT_GT(info.st_size, 10000);
}

TEST_F(HostTest, FreeWhileConverting) {
  ASSERT_EQ(m_transcoder->Open(s_clip.c_str()), 0);
  Events events;
  ASSERT_EQ(m_transcoder->Save((s_dir / "abandoned.mp4").c_str(), &events), 0);
  std::this_thread::sleep_for(100ms);
  s_free(m_transcoder);  // ends the monitor and the conversion first
  ASSERT_TRUE(s_create(&m_transcoder));
  // Read without waiting: both events must have been delivered by the time the free returned,
  // which also lets the local events object go out of scope.
  EXPECT_EQ(events.Seen(), (std::vector<std::string>{"started", "finished"}));
}

TEST_F(HostTest, FailedSaveStartsNoMonitor) {
  Events events;
  EXPECT_EQ(m_transcoder->Save((s_dir / "nothing-opened.mp4").c_str(), &events), -1);
  // Gives a monitor started by mistake time to report before the list is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events.Seen().empty());
}

// The children of this process that still exist, zombies included.
std::vector<pid_t> Children() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold spaces or ')', so parsing starts
    // after the last one: "42 (a) b) S 7" gives state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid())
      found.push_back(std::stoi(name));
  }
  return found;
}

// Save, then Close, Open, Stop or Free from a second thread at a random
// moment of the job: the host's thread and the monitor never meet halfway,
// and every round ends with its monitor finished and no child left.
TEST_F(HostTest, OperationsFromAnotherThreadAtAnyMoment) {
  constexpr int kRounds = 200;
  const char* const names[] = {"Close", "Open", "Stop", "Free"};
  // The fixed seed repeats the same pauses from run to run; thread scheduling still varies.
  std::mt19937 random(12345);
  // In milliseconds, both ends included; 0 strikes right after Save.
  std::uniform_int_distribution<int> pause(0, 150);
  const fs::path out = s_dir / "stress.mp4";
  for (int round = 0; round < kRounds; ++round) {
    const int op = round % 4;
    // Traces belong to the thread that sets them, so a failure inside the second thread is
    // reported without this text.
    SCOPED_TRACE(std::string(names[op]) + " in round " + std::to_string(round));
    Events events;
    ASSERT_EQ(m_transcoder->Open(s_short.c_str()), 0);
    ASSERT_EQ(m_transcoder->Save(out.c_str(), &events), 0);
    const auto wait = std::chrono::milliseconds(pause(random));
    std::thread other([&] {
      std::this_thread::sleep_for(wait);
      switch (op) {
        case 0:
          EXPECT_EQ(m_transcoder->Close(), 0);
          break;
        case 1:
          EXPECT_EQ(m_transcoder->Open(s_short.c_str()), 0);
          break;
        case 2:
          EXPECT_EQ(m_transcoder->Stop(), 0);
          break;
        case 3:
          // Leaves null behind, so the check after the join does not free the object twice.
          s_free(std::exchange(m_transcoder, nullptr));
          break;
      }
    });
    // From the thread's start to this join the host's thread leaves m_transcoder alone, so the
    // exchange needs no lock.
    other.join();
    // After Close, Open or Stop the object still exists; freeing it here ends the round before its
    // events are read.
    if (m_transcoder) {
      s_free(m_transcoder);
      m_transcoder = nullptr;
    }
    const std::vector<std::string> seen = events.Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "started");
    EXPECT_EQ(seen.back(), "finished");
    // Errors may stand between the first and last entry, but a second "finished" may not.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "finished"), 1);
    ASSERT_TRUE(s_create(&m_transcoder));
  }
  EXPECT_TRUE(Children().empty());
}

// Five jobs, each started from the finished event of the one before.
TEST_F(HostTest, ChainOfJobsFromOnFinished) {
  constexpr int kJobs = 5;
  ASSERT_EQ(m_transcoder->Open(s_short.c_str()), 0);
  Events events;
  std::vector<int> answers;
  const auto output = [](int n) { return s_dir / ("chain" + std::to_string(n) + ".mkv"); };
  events.onFinished = [&] {
    // Job 1 is started below, the other four here: with 0 to 3 answers stored the outputs are
    // numbered 2 to 5, and with 4 stored, 4 + 1 < 5 fails and the chain ends.
    if (answers.size() + 1 < kJobs)
      answers.push_back(m_transcoder->Save(output(static_cast<int>(answers.size()) + 2).c_str(), &events));
  };
  ASSERT_EQ(m_transcoder->Save(output(1).c_str(), &events), 0);
  const auto limit = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < limit) {
    const std::vector<std::string> seen = events.Seen();
    // Counts because "finished" is the last entry after each job, not just after the fifth.
    if (std::count(seen.begin(), seen.end(), "finished") == kJobs) break;
    std::this_thread::sleep_for(20ms);
  }
  // Freed before answers is read, so that no hook is still adding to it.
  s_free(std::exchange(m_transcoder, nullptr));
  ASSERT_TRUE(s_create(&m_transcoder));
  EXPECT_EQ(answers, std::vector<int>(kJobs - 1, 0));
  std::vector<std::string> expected;
  for (int i = 0; i < kJobs; ++i) expected.insert(expected.end(), {"started", "finished"});
  EXPECT_EQ(events.Seen(), expected);
  for (int n = 1; n <= kJobs; ++n) {
    SCOPED_TRACE(n);
    std::error_code error;
    EXPECT_GT(fs::file_size(output(n), error), 1000u);
  }
  EXPECT_TRUE(Children().empty());
}

}  // namespace
