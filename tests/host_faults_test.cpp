// The installed host in the situations where a job must not look like a
// success: a full disk, a batch whose outputs are its inputs or each other,
// an interrupted job with progress in JSON, an output whose name reads like
// a failure message.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/programs_testing.h"
#include "support/small_disk_testing.h"

namespace fs = std::filesystem;

namespace {

using testprog::ReadFile;
using testprog::Result;

// Drives the installed program as a child process and judges it by exit status, messages, JSON
// records and the files it leaves. The suite's set-up installs the build into a temporary prefix
// and generates one clip with picture and sound that the tests share. Before a test starts it gets
// a folder of its own, which Host makes the working directory, so relative names in an argument
// list land there. Tests build their inputs, run Host and search its result for fragments of text,
// so the wording around a fragment may change but the fragment itself may not.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HostFaultsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps two runs on one machine out of each other's folders.
    s_root = fs::temp_directory_path() / ("travenor-host-faults-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    const Result install =
        testprog::Run({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
    s_clip = s_root / "clip.mp4";
    // The length of two seconds is part of the expectations: the --start row of
    // FailuresNameTheirCause looks for "2 s long".
    const Result gen =
        testprog::Run({"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=25",
                       "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-q:v", "2", "-c:a",
                       "aac", "-shortest", s_clip.string()});
    ASSERT_EQ(gen.status, 0) << gen.err;
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  void SetUp() override {
    // Naming the folder after the test keeps outputs apart, so a check that a file is absent
    // cannot trip over another test's file.
    m_work = s_root / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(m_work);
  }

  // Prepends the installed program to the arguments and blocks until it ends. A caller that wants
  // to signal the running program passes `pid` and reads it from another thread.
  Result Host(std::vector<std::string> args, std::atomic<pid_t>* pid = nullptr, std::vector<std::string> env = {}) {
    args.insert(args.begin(), (s_root / "prefix/bin/travenor").string());
    // The private registry is added only when `env` is empty. A caller with variables of its own
    // has to name TSY_REGISTRY too, as the TSY_FFMPEG row of FailuresNameTheirCause does.
    if (env.empty()) env.push_back("TSY_REGISTRY=" + (s_root / "registry.reg").string());
    return testprog::Run(args, env, pid, m_work.string());
  }

  static inline fs::path s_root, s_clip;
  fs::path m_work;
};

TEST_F(HostFaultsTest, AFullDiskIsAFailedJobThatSaysWhy) {
  testdisk::CSmallDisk disk(m_work / "disk", 512 * 1024, 64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "a small tmpfs needs root";
  // Containers whose muxers FFmpeg leaves with status 0 on a full disk.
  for (const char* name : {"o.mkv", "o.mp4"}) {
    SCOPED_TRACE(name);
    const fs::path out = disk.Folder() / name;
    // At 4,000,000 bit/s, two seconds of video ask for about 1,000,000 bytes, more than the
    // 524,288 in the disk's set-up, so the job meets the full disk while writing.
    const Result r =
        Host({"convert", s_clip.string(), out.string(), "--video-bitrate", "4000000", "--progress", "none"});
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_TRUE(Contains(r.err, "no space left on the output's disk")) << r.err;
    // Gives the space back, so the second container starts with the same room as the first.
    // Removing a file that was not created is no error here.
    fs::remove(out);
  }
}

TEST_F(HostFaultsTest, TheOutputsFolderIsTheReason) {
  // MP3 goes through the component's own encoder, the rest through FFmpeg.
  for (const char* name : {"o.mp3", "o.mkv"}) {
    SCOPED_TRACE(name);
    const fs::path out = m_work / "missing" / name;
    const Result r = Host({"convert", s_clip.string(), out.string(), "--progress", "none"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Contains(r.err, "the output's folder " + (m_work / "missing").string() + " does not exist")) << r.err;
  }
}

TEST_F(HostFaultsTest, ABatchThatWouldOverwriteItsInputsRunsNothing) {
  // A batch output takes its input's name with the new extension: x.mp4 becomes x.mkv, which
  // exists already and is also what link.avi points to. Converting x.mp4 would therefore destroy
  // the batch's other input.
  fs::copy_file(s_clip, m_work / "x.mp4");
  fs::copy_file(s_clip, m_work / "x.mkv");
  fs::copy_file(s_clip, m_work / "y.avi");
  fs::create_symlink(m_work / "x.mkv", m_work / "link.avi");
  fs::copy_file(s_clip, m_work / "h.avi");
  // h.avi would be written to h.mkv, which shares its data with the input x.mp4. Comparing path
  // names alone would not show that.
  fs::create_hard_link(m_work / "x.mp4", m_work / "h.mkv");
  const std::string before = ReadFile(m_work / "x.mkv");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> named;  // in the refusal
  } cases[] = {
      {"an output is an input through a link",
       {"convert", "--format", "mkv", "x.mp4", "link.avi"},
       {"x.mkv", "link.avi"}},
      {"an output is an input through a hard link",
       {"convert", "--format", "mkv", "x.mp4", "h.avi"},
       {"h.mkv", "x.mp4"}},
      {"two inputs, one output under two spellings",
       {"convert", "--format", "mkv", "y.avi", (m_work / "y.mp4").string()},
       {"y.avi", "y.mp4", "y.mkv"}},
  };
  // Has to exist before the loop: y.avi, given relative, and y.mp4, given absolute, both lead to
  // y.mkv.
  fs::copy_file(s_clip, m_work / "y.mp4");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Result r = Host(k.args);
    EXPECT_EQ(r.status, 2) << r.err;
    for (const std::string& n : k.named) EXPECT_TRUE(Contains(r.err, n)) << r.err;
    // x.mkv is the output of x.mp4 in the first two cases, so unchanged bytes show that not even
    // the first job of the batch ran.
    EXPECT_EQ(ReadFile(m_work / "x.mkv"), before);
    EXPECT_FALSE(fs::exists(m_work / "y.mkv"));
  }
}

TEST_F(HostFaultsTest, AnInterruptedJobSaysSoInItsLastRecord) {
  const fs::path longClip = m_work / "long.mp4";
  ASSERT_EQ(testprog::Run({"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i",
                           "testsrc=duration=30:size=160x120:rate=25", "-c:v", "mpeg4", longClip.string()})
                .status,
            0);
  std::atomic<pid_t> pid{-1};
  std::thread interrupter([&] {
    // Host blocks this test's main thread, so a second one waits for the process id, for at most
    // 100 × 20 ms = 2 s. The further 800 ms let the conversion get under way before the signal.
    for (int i = 0; i < 100 && pid <= 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // The check matters because kill treats 0 as the caller's own process group and -1 as every
    // process it may signal.
    if (const pid_t p = pid.load(); p > 0) kill(p, SIGINT);
  });
  // Thirty seconds at 25 fps are 750 frames to scale up to 1920x1080, which leaves work to
  // interrupt when the signal comes.
  const Result r = Host({"convert", longClip.string(), "out.mkv", "--size", "1920x1080", "--progress", "json"}, &pid);
  interrupter.join();
  // 130 is the shell convention of 128 plus the signal number, here 2 for SIGINT.
  EXPECT_EQ(r.status, 130) << r.err;
  std::string last = r.out;
  while (!last.empty() && last.back() == '\n') last.pop_back();
  // With a single line rfind gives npos, and npos + 1 wraps to 0, so the whole text is kept.
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_TRUE(Contains(last, "\"done\":true")) << last;
  EXPECT_TRUE(Contains(last, "\"interrupted\":true")) << last;
  EXPECT_TRUE(Contains(last, "\"codeName\":\"INTERRUPTED\"")) << last;
  EXPECT_FALSE(Contains(last, "\"code\":0")) << last;
}

TEST_F(HostFaultsTest, AnOutputNamedLikeAFailureMessageSucceeds) {
  // The names are relative, and their extensions are valid output formats, so only the text before
  // the dot could mislead the host.
  for (const char* name : {"Unknown encoder.mp4", "No space left on device.mkv", "Broken pipe.avi"}) {
    SCOPED_TRACE(name);
    const Result r = Host({"convert", s_clip.string(), name, "--progress", "none"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(m_work / name));
  }
}

// Each failure names its real cause, not the general text of its code.
TEST_F(HostFaultsTest, FailuresNameTheirCause) {
  const std::string clip = s_clip.string();
  // Stream copies of the shared clip, one without its sound and one without its picture, for the
  // rows about a missing stream.
  const fs::path silent = m_work / "silent.mp4", sound = m_work / "sound.m4a";
  ASSERT_EQ(testprog::Run({"ffmpeg", "-v", "error", "-y", "-i", clip, "-an", "-c:v", "copy", silent.string()}).status,
            0);
  ASSERT_EQ(testprog::Run({"ffmpeg", "-v", "error", "-y", "-i", clip, "-vn", "-c:a", "copy", sound.string()}).status,
            0);
  // The byte 0xff occurs nowhere in valid UTF-8, nor does the 0xfe of the output row below.
  const std::string badName = (m_work / "bad\xff.mp4").string();
  fs::copy_file(s_clip, badName);
  // Adds folders of 200 characters, which stay under the usual limit of 255 for one name, until
  // the path has at least 1100. From 100 characters that takes five rounds of 201 with the slash:
  // 1105.
  fs::path deep = m_work;
  while (deep.string().size() < 1100) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  fs::copy_file(s_clip, deep / "in.mp4");
  const fs::path notAProgram = m_work / "not-a-program";
  // The temporary stream closes at the end of the statement, so the text is on disk before a job
  // starts. The file gets no execute permission, which is what the TSY_FFMPEG row relies on.
  std::ofstream(notAProgram) << "text";
  const std::string registry = "TSY_REGISTRY=" + (s_root / "registry.reg").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string says;
  } cases[] = {
      {"an audio output from an input without sound",
       {"convert", silent.string(), "o.mp3"},
       {},
       "the input has no audio stream"},
      {"--start past the end",
       {"convert", clip, "late.mkv", "--start", "30"},
       {},
       "--start 30 is past the input's end (2 s long)"},
      {"an input name that is not UTF-8", {"convert", badName, "o.mkv"}, {}, "cannot be represented as text"},
      {"an output name that is not UTF-8",
       {"convert", clip, (m_work / "out\xfe.mkv").string()},
       {},
       "cannot be represented as text"},
      {"a very long input path", {"convert", (deep / "in.mp4").string(), "o.mkv"}, {}, "path is too long"},
      {"a snapshot of an input without video",
       {"snapshot", sound.string(), "1", "s.jpg"},
       {},
       "the input has no video stream"},
      {"a snapshot past the end", {"snapshot", clip, "30", "late.jpg"}, {}, "past the input's end"},
      {"a snapshot into a missing folder",
       {"snapshot", clip, "1", (m_work / "missing" / "s.jpg").string()},
       {},
       "does not exist"},
      {"TSY_FFMPEG that cannot run",
       {"convert", clip, "o.mkv"},
       {registry, "TSY_FFMPEG=" + notAProgram.string()},
       "TSY_FFMPEG names " + notAProgram.string() + ", which is not an executable file"},
      {"registration into a store that cannot be written",
       {"register"},
       {"TSY_REGISTRY=" + m_work.string()},
       "registration failed: the registry store cannot be written"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Result r = Host(k.args, nullptr, k.env);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Contains(r.err, k.says)) << r.err;
  }
}

TEST_F(HostFaultsTest, AReadOnlyOrFullDiskIsTheReasonOnEveryPath) {
  testdisk::CSmallDisk full(m_work / "full", 256 * 1024, 8 * 1024);
  testdisk::CSmallDisk readOnly(m_work / "ro", 256 * 1024, 200 * 1024);
  // MakeReadOnly is tried only once the first disk is mounted; without either disk the test is
  // skipped, not failed.
  if (!full.Mounted() || !readOnly.MakeReadOnly()) GTEST_SKIP() << "a small tmpfs needs root";
  struct Case {
    fs::path output;
    std::string says;
  } cases[] = {
      {full.Folder() / "o.mp3", "no space left on the output's disk"},
      {readOnly.Folder() / "o.mp3", "is not writable"},
      {readOnly.Folder() / "o.mkv", "is not writable"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.output.string());
    const Result r = Host({"convert", s_clip.string(), k.output.string(), "--progress", "none"});
    // Unlike the full-disk test above, which fixes the status at 6, this one accepts any failure
    // and pins down the reason given.
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Contains(r.err, k.says)) << r.err;
  }
}

}  // namespace
