// SaveFrame with the FFmpeg program, through stand-ins in the component
// folder that record how they were run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "converter/video_converter.h"
#include "exec/startup.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "support/programs_testing.h"
#include "support/small_disk_testing.h"

// Checks CVideoConverter::SaveFrame by its result, the file it leaves and the arguments it passed
// on. Each test has a work folder with its own component folder, where a shell script called
// ffmpeg logs its run and then forwards to the real program or misbehaves in a chosen way. SetUp
// has to point the component at that folder and set the input name before SaveFrame is called;
// Runs then turns the log back into argument lists. One six-second clip, generated once, serves
// the suite as input.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using testprog::FFmpegProgram;
using testprog::FFprobeProgram;

std::optional<std::string> RunProgram(const std::vector<std::string>& args) { return testprog::Output(args); }

std::u16string U16(const std::string& utf8) { return platform::Utf8ToUtf16(utf8).value(); }

class SnapshotFrameTest : public testing::Test {
 protected:
  // A failure here is only recorded, as a null s_folder or a false s_generated; SetUp reports it
  // for each test.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/travenor-snapshot-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    s_folder = new std::string(pattern);
    // 6 s, so that 5 s is still inside the clip.
    s_generated = RunProgram({FFmpegProgram(), "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc=size=96x64:rate=10:duration=6", "-c:v", "mpeg4", *s_folder + "/clip.mp4"})
                      .has_value();
  }
  static void TearDownTestSuite() {
    if (s_folder) fs::remove_all(*s_folder);
    delete s_folder;
    s_folder = nullptr;
  }

  void SetUp() override {
    // This comes before the checks on the clip, so a machine without the program skips the tests
    // instead of failing them.
    if (FFmpegProgram().empty()) GTEST_SKIP() << "no FFmpeg program";
    ASSERT_NE(s_folder, nullptr);
    ASSERT_TRUE(s_generated);
    // A folder named after the test keeps its log, pid file and pictures apart from those of the
    // other tests.
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    m_work = *s_folder + "/" + name;
    fs::create_directories(m_work + "/component");
    startup::SetFoldersForTesting(L"", platform::Utf8ToWide(m_work + "/component/").value());
    platform::AssignBstr(&c.m_bstrInFileName, U16(Clip()).c_str());
  }
  // The folder setting is not held by the fixture object, so it has to be reset before other tests
  // run.
  void TearDown() override { startup::SetFoldersForTesting(L"", L""); }

  static std::string Clip() { return *s_folder + "/clip.mp4"; }

  // The program beside the component: records its arguments, one run a
  // block, then does `then`.
  void InstallStandIn(const std::string& then) {
    const std::string path = m_work + "/component/ffmpeg";
    std::ofstream script(path);
    // Arguments are logged in brackets, so an empty one still shows as [] and one reading run
    // cannot be taken for the start of a block. The log is appended to, while the pid file is
    // overwritten and holds the latest run only.
    script << "#!/bin/sh\n"
           << "{ echo run; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> '" << m_work << "/runs'\n"
           << "echo $$ > '" << m_work << "/pid'\n"
           << then << "\n";
    // Closing writes out the buffered text, and Linux refuses to execute a file that is still open
    // for writing.
    script.close();
    fs::permissions(path, fs::perms::owner_all);
  }
  // The quoted "$@" hands each argument on unchanged, spaces included, and exec keeps the pid that
  // the script wrote down.
  void InstallForwarder() { InstallStandIn("exec '" + FFmpegProgram() + "' \"$@\""); }

  // Every run's arguments.
  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(m_work + "/runs");
    for (std::string line; std::getline(in, line);) {
      // A run line opens a new list; other lines lose their brackets, so the five characters [-ss]
      // give substr(1, 3), which is -ss.
      if (line == "run")
        runs.emplace_back();
      else if (!runs.empty() && line.size() >= 2)
        runs.back().push_back(line.substr(1, line.size() - 2));
    }
    return runs;
  }

  HRESULT SaveFrame(const std::string& out, double time) {
    const platform::Bstr name(U16(out));
    return c.SaveFrame(name.get(), time);
  }

  static std::string* s_folder;
  static bool s_generated;
  std::string m_work;
  CVideoConverter c;
};

std::string* SnapshotFrameTest::s_folder = nullptr;
bool SnapshotFrameTest::s_generated = false;

// With -ss ahead of -i, FFmpeg seeks in the input before decoding.
std::vector<std::string> FirstAttempt(const std::string& time, const std::string& in, const std::string& out) {
  return {"-ss", time, "-i", in, "-an", "-r", "1", "-vframes", "1", "-y", "-f", "mjpeg", out};
}
// With -ss after -i, FFmpeg decodes from the start and drops frames until the time is reached.
std::vector<std::string> SecondAttempt(const std::string& time, const std::string& in, const std::string& out) {
  return {"-i", in, "-ss", time, "-an", "-r", "1", "-vframes", "1", "-y", "-f", "mjpeg", out};
}

TEST_F(SnapshotFrameTest, PictureInsideTheClip) {
  InstallForwarder();
  const std::string out = m_work + "/frame 1.jpg";
  // Half a second is passed with two decimals, as 00:00:00.50, and a picture from the first run
  // means that no second one is made.
  ASSERT_EQ(SaveFrame(out, 0.5), S_OK);
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], FirstAttempt("00:00:00.50", Clip(), out));
  // A JPEG of the input's size.
  const auto probe = RunProgram({FFprobeProgram(), "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                 "-of", "default=noprint_wrappers=1", out});
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(*probe, "codec_name=mjpeg\nwidth=96\nheight=64\n");
}

// The launcher is told what Open found, as for a conversion, so that it
// does not load the libraries and probe the input again.
TEST_F(SnapshotFrameTest, LauncherIsGivenTheInputFacts) {
  InstallStandIn("printf '%s\\n' \"$TSY_FFMPEG_INPUT_FACTS\" >> '" + m_work + "/facts'\nexec '" + FFmpegProgram() +
                 "' \"$@\"");
  const platform::Bstr in(U16(Clip()));
  ASSERT_EQ(c.Open(in.get()), S_OK);
  ASSERT_EQ(SaveFrame(m_work + "/facts.jpg", 0.5), S_OK);
  std::ifstream facts(m_work + "/facts");
  std::string line;
  ASSERT_TRUE(std::getline(facts, line));
  EXPECT_EQ(line, "pix_fmt=yuv420p;width=96;height=64;frame_rate=10;file=" + Clip());
}

TEST_F(SnapshotFrameTest, TimePastTheEndRetriesAtFiveSeconds) {
  InstallForwarder();
  const std::string out = m_work + "/late.jpg";
  // The clip ends at 6 s, so seeking to 30 s gives no frame and the retry falls back to 5 s.
  ASSERT_EQ(SaveFrame(out, 30.0), S_OK);
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], FirstAttempt("00:00:30.00", Clip(), out));
  EXPECT_EQ(runs[1], SecondAttempt("00:00:05.00", Clip(), out));
  EXPECT_GT(fs::file_size(out), 0u);
}

TEST_F(SnapshotFrameTest, EmptyPictureAfterBothRunsIsRemoved) {
  // Creates the output and writes nothing into it.
  InstallStandIn("for a in \"$@\"; do last=$a; done; : > \"$last\"");
  const std::string out = m_work + "/empty.jpg";
  EXPECT_EQ(SaveFrame(out, 2.0), E_FAIL);
  EXPECT_EQ(Runs().size(), 2u);
  // The file is new but has zero bytes, which does not count as a picture; it was created during
  // this call, so it is cleaned up.
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(SnapshotFrameTest, UnreadableInputFailsWithoutFile) {
  InstallForwarder();
  platform::AssignBstr(&c.m_bstrInFileName, U16(m_work + "/missing.mp4").c_str());
  const std::string out = m_work + "/none.jpg";
  EXPECT_EQ(SaveFrame(out, 1.0), E_FAIL);
  // No file after the first run is no picture: the second run is made too.
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  // A time below five seconds is kept for the retry: 1.0 stays 00:00:01.00, where 30.0 in the test
  // above became 00:00:05.00.
  EXPECT_EQ(runs[1], SecondAttempt("00:00:01.00", m_work + "/missing.mp4", out));
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(SnapshotFrameTest, HangingProgramIsEndedEachRun) {
  // Because of exec, the logged pid is that of sleep itself, not of a shell waiting for it.
  InstallStandIn("exec sleep 120");
  const std::string out = m_work + "/hang.jpg";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SaveFrame(out, 1.0), E_FAIL);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(Runs().size(), 2u);
  // Each run was given its 3000 ms before it was ended.
  EXPECT_GE(seconds, 5.9);
  // Far below the 120 s of a single sleep, so the programs cannot have ended by themselves.
  EXPECT_LT(seconds, 60.0);
  // The last stand-in is gone.
  std::ifstream pidFile(m_work + "/pid");
  pid_t pid = 0;
  ASSERT_TRUE(pidFile >> pid);
  // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
  // was not waited for still exists, so this also needs SaveFrame to have collected it.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(SnapshotFrameTest, RefusedWithoutRunning) {
  InstallForwarder();
  // A missing optional becomes a null name and an empty string a name without characters; the two
  // are separate cases.
  const struct {
    const char* what;
    std::optional<std::string> input;
    std::optional<std::string> output;
  } cases[] = {
      {"no input opened", std::nullopt, m_work + "/a.jpg"},
      {"empty input name", std::string(), m_work + "/a.jpg"},
      {"no output name", Clip(), std::nullopt},
      {"empty output name", Clip(), std::string()},
      {"argument text too long", Clip(), m_work + "/" + std::string(4000, 'x') + ".jpg"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.input)
      platform::AssignBstr(&c.m_bstrInFileName, U16(*k.input).c_str());
    else
      platform::AssignBstr(&c.m_bstrInFileName, nullptr);
    if (k.output) {
      EXPECT_EQ(SaveFrame(*k.output, 1.0), E_FAIL);
    } else {
      EXPECT_EQ(c.SaveFrame(nullptr, 1.0), E_FAIL);
    }
  }
  EXPECT_TRUE(Runs().empty());
}

// An output that is the input under another spelling, or a link to it, is
// refused before anything runs, and the input stays as it was.
TEST_F(SnapshotFrameTest, OutputThatIsTheInputIsRefused) {
  InstallForwarder();
  const std::string input = m_work + "/in.mp4";
  fs::copy_file(Clip(), input);
  fs::create_symlink(input, m_work + "/link.mp4");
  // A hard link has a path of its own that resolves to nothing else, so comparing resolved paths
  // would not reveal it as the input.
  fs::create_hard_link(input, m_work + "/hard.mp4");
  const std::uintmax_t size = fs::file_size(input);
  // The working folder belongs to the whole process. The relative names below depend on it, and it
  // is set back before the suite's folder is deleted.
  fs::current_path(m_work);
  platform::AssignBstr(&c.m_bstrInFileName, u"in.mp4");
  const std::string folderName = fs::path(m_work).filename().string();
  for (const std::string& out :
       {std::string("in.mp4"), std::string("./in.mp4"), input, m_work + "/../" + folderName + "/in.mp4",
        std::string("link.mp4"), std::string("hard.mp4")}) {
    SCOPED_TRACE(out);
    // Resetting the error makes each spelling set it anew; otherwise the value from the previous
    // round would pass the check.
    c.SetLastError(TSY_CONVERTER_ERROR_SUCCESS);
    EXPECT_EQ(SaveFrame(out, 0.5), E_FAIL);
    EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME);
  }
  fs::current_path("/");
  EXPECT_TRUE(Runs().empty());
  EXPECT_EQ(fs::file_size(input), size);
  EXPECT_TRUE(RunProgram({FFprobeProgram(), "-v", "error", input}).has_value());
}

// Success means a picture written by this call: a file that was already at
// the output path and that the program left alone is no picture, and it is
// not removed either.
TEST_F(SnapshotFrameTest, AnOldFileAtTheOutputIsNoPicture) {
  // The empty old file matters because it looks just like the zero-byte output that SaveFrame
  // removes when the program created it.
  for (const std::string old : {"an old picture", ""}) {
    SCOPED_TRACE(old.empty() ? "old empty file" : "old picture");
    // A program that writes nothing.
    InstallStandIn("exit 0");
    const std::string out = m_work + "/old.jpg";
    std::ofstream(out, std::ios::binary) << old;
    EXPECT_EQ(SaveFrame(out, 0.5), E_FAIL);
    EXPECT_EQ(Runs().size(), 2u);
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(testprog::ReadFile(out), old);
    // The real program rewrites it: a picture.
    InstallForwarder();
    EXPECT_EQ(SaveFrame(out, 0.5), S_OK);
    EXPECT_NE(testprog::ReadFile(out), old);
    fs::remove(out);
    // The log grows across runs, so without this the second round would count the three runs of
    // the first as well.
    fs::remove(m_work + "/runs");
  }
}

// Names that the program would read as an option or a protocol still name
// local files.
TEST_F(SnapshotFrameTest, OutputNameThatLooksLikeAnOption) {
  InstallForwarder();
  // The names must be bare: with a folder in front, neither would begin like an option or a
  // protocol.
  fs::current_path(m_work);
  EXPECT_EQ(SaveFrame("-frame.jpg", 0.5), S_OK);
  // file_size throws when the file is missing, so this also shows that the name was used
  // literally.
  EXPECT_GT(fs::file_size(m_work + "/-frame.jpg"), 0u);
  EXPECT_EQ(SaveFrame("pipe:1", 0.5), S_OK);
  EXPECT_GT(fs::file_size(m_work + "/pipe:1"), 0u);
  fs::current_path("/");
}

// A picture cut short (the disk filled while FFmpeg wrote it, and FFmpeg
// still exited with 0) is no picture: it is removed and the call fails.
TEST_F(SnapshotFrameTest, APictureCutShortIsNoPicture) {
  // The start of a JPEG without its end marker.
  InstallStandIn("for a in \"$@\"; do last=$a; done; printf '\\377\\330\\377\\340 cut here' > \"$last\"");
  const std::string out = m_work + "/cut.jpg";
  EXPECT_EQ(SaveFrame(out, 0.5), E_FAIL);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_ENCODE_FAILED);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(SnapshotFrameTest, AFullDiskGivesNoPicture) {
  testdisk::CSmallDisk disk(m_work + "/disk", 256 * 1024, 4096);
  if (!disk.Mounted()) GTEST_SKIP() << "a small tmpfs needs root";
  // A picture larger than what is left.
  const std::string big = m_work + "/big.mp4";
  ASSERT_TRUE(RunProgram({FFmpegProgram(), "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=640x480:rate=10:duration=1", "-c:v", "mpeg4", "-q:v", "1", big})
                  .has_value());
  platform::AssignBstr(&c.m_bstrInFileName, U16(big).c_str());
  InstallForwarder();
  const std::string out = (disk.Folder() / "frame.jpg").string();
  EXPECT_EQ(SaveFrame(out, 0.5), E_FAIL);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_ENCODE_FAILED);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
