// End-to-end tests of the NVIDIA path through the installed tree and the
// travenor host. With TSY_GPU_SIMULATE=nvidia the card is the software
// double (libx264 through the same code); without it, on a machine without
// a card, the job goes to the FFmpeg program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/programs_testing.h"

namespace fs = std::filesystem;

namespace {

using testprog::Result;

// Installs the build, generates four clips with FFmpeg and runs the installed host on them with
// the simulated card on or off. A converted job has two phases: the card encodes the picture, then
// FFmpeg copies that picture into the output and adds the sound. The tests follow the phases
// through the log, which each case writes to a file of its own, and check the result with ffprobe.
// After each job they look for leftover temporary files in the output folder, and the tests with
// the simulated card also look for processes still using it.
class NvidiaCliTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps runs at the same time out of each other's files.
    s_root = fs::temp_directory_path() / ("travenor-nvidia-" + std::to_string(getpid()));
    fs::create_directories(s_root / "out");
    const Result install =
        testprog::Run({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
    s_clip = s_root / "clip.mp4";
    s_silent = s_root / "silent.mp4";
    s_long = s_root / "long.mp4";
    s_longSound = s_root / "long-sound.mkv";
    const std::string ffmpeg = testprog::FFmpegProgram();
    // The long clip gives the first phase 150 frames to encode, time enough for a signal to
    // arrive. The long-sound clip leaves out -shortest, so its sound runs on for 59 s after the
    // picture and it is the second phase that lasts.
    for (const auto& [file, args] : std::vector<std::pair<fs::path, std::vector<std::string>>>{
             {s_clip,
              {"-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=25", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"}},
             {s_silent, {"-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=25", "-c:v", "mpeg4"}},
             {s_long,
              {"-f", "lavfi", "-i", "testsrc=duration=6:size=640x360:rate=25", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=6", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"}},
             {s_longSound,
              {"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=25", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=60", "-c:v", "mpeg4", "-c:a", "pcm_s16le"}},
         }) {
      std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y"};
      argv.insert(argv.end(), args.begin(), args.end());
      argv.push_back(file.string());
      const Result gen = testprog::Run(argv);
      ASSERT_EQ(gen.status, 0) << gen.err;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  void SetUp() override {
    // Tests with several cases call SetUp again for each one. The counter then names a new log
    // file, so a line found there cannot come from an earlier case.
    ++s_case;
    m_log = s_root / ("log-" + std::to_string(s_case) + ".txt");
  }

  Result Host(std::vector<std::string> args, bool simulate, std::atomic<pid_t>* started = nullptr) {
    args.insert(args.begin(), (s_root / "prefix/bin/travenor").string());
    std::vector<std::string> env = {"TSY_REGISTRY=" + (s_root / "registry.reg").string(), "TSY_LOG_LEVEL=5",
                                    "TSY_LOG_FILE=" + m_log.string()};
    // Without simulation the variable is passed empty rather than left out, so the child gets a
    // definite value whatever the test's own environment holds.
    env.push_back(simulate ? "TSY_GPU_SIMULATE=nvidia" : "TSY_GPU_SIMULATE=");
    // The call returns when the host has ended, so a caller that wants to signal the host needs
    // another thread and the process id passed out through started.
    return testprog::Run(args, env, started);
  }

  std::string Log() const { return testprog::ReadFile(m_log); }

  // The key=value lines ffprobe gives for the file's streams.
  static std::string Streams(const fs::path& file) {
    const Result r =
        testprog::Run({testprog::FFprobeProgram(), "-v", "error", "-show_entries",
                       "stream=codec_type,codec_name,profile,width,height", "-of", "compact", file.string()});
    return r.status == 0 ? r.out : "ffprobe failed: " + r.err;
  }

  static std::vector<fs::path> TempFiles() {
    std::vector<fs::path> found;
    // rfind with position 0 can match only at the start, which makes it a test for the prefix
    // "tsy".
    for (const auto& e : fs::directory_iterator(s_root / "out"))
      if (e.path().filename().string().rfind("tsy", 0) == 0) found.push_back(e.path());
    return found;
  }

  // Processes whose command line names a file of this test's folder.
  static int ProcessesUsingOurFiles() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      // Only the numeric entries of /proc are processes. The test's own process is left out of the
      // count.
      if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(getpid())) continue;
      const std::string cmdline = testprog::ReadFile(e.path() / "cmdline");
      // Arguments in cmdline are separated by zero bytes, but a path lies within one argument, so
      // a plain search finds it. Only the out folder counts; a process that merely reads a clip
      // from the root does not.
      if (cmdline.find((s_root / "out").string()) != std::string::npos) ++n;
    }
    return n;
  }

  static inline fs::path s_root, s_clip, s_silent, s_long, s_longSound;
  static inline int s_case = 0;
  fs::path m_log;
};

TEST_F(NvidiaCliTest, SimulatedCardConvertsThroughBothPhases) {
  struct Case {
    const char* format;
    const char* extension;
    const char* profile;
  } cases[] = {
      {"21", "mp4", "Main"},
      {"31", "mp4", "High"},
      {"6", "flv", "Main"},
      {"55", "mkv", "Main"},
  };
  // Each format runs with and without sound, eight jobs in all. The picture goes from 320x240 to
  // 320x180, so the size ffprobe reports also shows that scaling took place.
  for (const Case& c : cases) {
    for (const bool audio : {true, false}) {
      SCOPED_TRACE(std::string(c.format) + (audio ? " with audio" : " without audio"));
      SetUp();
      const fs::path output = s_root / "out" / (std::string("out.") + c.extension);
      const Result r = Host(
          {"convert", (audio ? s_clip : s_silent).string(), output.string(), "--video-format", c.format,
           "--audio-format", "0", "--size", "320x180", "--accelerators", "on", "--progress", "json", "--poll-ms", "20"},
          true);
      ASSERT_EQ(r.status, 0) << r.err << r.out;
      // The poll that sees the card finish reports 85 % of the 2 s.
      EXPECT_NE(r.out.find("{\"position\":1.7,"), std::string::npos) << r.out;
      // The end (-1.0 from the component) is the host's "done".
      EXPECT_NE(r.out.find("{\"done\":true,\"code\":0,"), std::string::npos) << r.out;
      const std::string log = Log();
      EXPECT_NE(log.find(" 5 NVT <== SaveWithCUDA"), std::string::npos);
      EXPECT_NE(log.find(" 4 NVT *** nVidia CUDA GPU H.264 encoding is possible (Simulated NVIDIA)"),
                std::string::npos);
      const std::size_t exec = log.find(" 4 Exec \"");
      ASSERT_NE(exec, std::string::npos);
      // Cuts out the single logged command, up to its line end, so that the options below are
      // looked for in that command and not elsewhere in the log.
      const std::string line = log.substr(exec, log.find('\n', exec) - exec);
      // The picture must be copied here: it was already encoded in the first phase, and a second
      // encoding would cost time and quality.
      EXPECT_NE(line.find(" -map 0:0 -vcodec copy"), std::string::npos) << line;
      EXPECT_NE(line.find(audio ? " -acodec libvo_aacenc" : " -an"), std::string::npos) << line;

      const std::string streams = Streams(output);
      EXPECT_NE(streams.find("stream|codec_name=h264|profile=" + std::string(c.profile) +
                             "|codec_type=video|width=320|height=180"),
                std::string::npos)
          << streams;
      EXPECT_EQ(streams.find("stream|codec_name=aac|profile=LC|codec_type=audio") != std::string::npos, audio)
          << streams;
      // The check above only rules out AAC for the silent clip; this one rules out sound of any
      // codec.
      EXPECT_EQ(streams.find("codec_type=audio") != std::string::npos, audio) << streams;
      EXPECT_TRUE(TempFiles().empty());
      EXPECT_EQ(ProcessesUsingOurFiles(), 0);
      // Several cases write out.mp4. Removing it keeps a job that writes nothing from passing on
      // the file of the case before.
      fs::remove(output);
    }
  }
}

// The host closes the job on SIGINT. The signal is sent once the log shows
// the phase: the card's (a 6 s picture) or FFmpeg's (a 1 s picture with a
// minute of sound to encode).
TEST_F(NvidiaCliTest, CloseInEitherPhaseLeavesNoTemporaryFileAndNoFFmpeg) {
  struct Case {
    const char* name;
    fs::path input;
    const char* waitFor;
    // Tells whether the log may show the FFmpeg command: a job closed in the card's phase must not
    // go on to start the second one.
    bool ffmpegRan;
  } cases[] = {
      {"first phase", s_long, " 5 NVT ==> SaveWithCUDA", false},
      {"second phase", s_longSound, " -vcodec copy", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const fs::path output = s_root / "out" / "cut.mp4";
    // Set while Host runs on this thread and read by the interrupting thread, hence atomic. Zero
    // means that the host has not started yet.
    std::atomic<pid_t> pid{0};
    std::thread interrupt([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // Both conditions are needed: the process id to have a target, and the log line to know that
      // the wanted phase has begun.
      while (pid.load() == 0 || Log().find(c.waitFor) == std::string::npos) {
        // After 60 s the thread gives up without a signal, and the status check below then reports
        // the failure.
        if (std::chrono::steady_clock::now() > until) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      kill(pid.load(), SIGINT);
    });
    const Result r = Host({"convert", c.input.string(), output.string(), "--video-format", "21", "--audio-format", "0",
                           "--progress", "none"},
                          true, &pid);
    // The thread uses pid and c by reference, and destroying a std::thread that was not joined
    // would end the program.
    interrupt.join();
    // 130 is 128 plus 2, the number of SIGINT, the usual status for a program ended by an
    // interrupt.
    EXPECT_EQ(r.status, 130) << r.err;
    const std::string log = Log();
    EXPECT_EQ(log.find(" -vcodec copy") != std::string::npos, c.ffmpegRan);
    if (c.ffmpegRan) {
      EXPECT_NE(log.find(" 4 NVT Cancel"), std::string::npos);
    }
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(ProcessesUsingOurFiles(), 0);
    fs::remove(output);
  }
}

TEST_F(NvidiaCliTest, WithoutACardTheJobGoesToFFmpeg) {
  const fs::path output = s_root / "out" / "ffmpeg.mp4";
  // Accelerators are switched on although there is no card, so the job has to fall back by itself
  // and still succeed.
  const Result r = Host({"convert", s_clip.string(), output.string(), "--video-format", "21", "--accelerators", "on",
                         "--progress", "none"},
                        false);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const std::string log = Log();
  EXPECT_NE(log.find(" 2 NVT NVIDIA GPU not ready."), std::string::npos);
  // The bare name covers both the entry and the exit line of the card's phase, so neither may
  // appear.
  EXPECT_EQ(log.find("SaveWithCUDA"), std::string::npos);
  EXPECT_NE(log.find("-vcodec libx264"), std::string::npos);
  EXPECT_NE(Streams(output).find("codec_name=h264"), std::string::npos);
  EXPECT_TRUE(TempFiles().empty());
  fs::remove(output);
}

}  // namespace
