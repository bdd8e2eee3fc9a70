// The AMD path end to end: the installed host converts through the XCode
// service with the card's software double (TSY_GPU_SIMULATE=amd), and
// without it the same job goes to FFmpeg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/programs_testing.h"

namespace fs = std::filesystem;

namespace {

using testprog::ReadFile;
using testprog::Result;

// The suite installs the built tree once into a temporary prefix and makes one clip, then each
// test gets a registry and a log file of its own. A test therefore starts with nothing registered,
// and what it finds in the log comes from its own host runs. The process id in the folder's name
// keeps two runs of this program at the same time apart.
class AtiCliTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = fs::temp_directory_path() / ("travenor-ati-cli-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    const Result install =
        testprog::Run({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
    s_clip = s_root / "clip.mp4";
    // One second at 25 frames per second gives 25 frames of 176x144 with a tone beside them. The
    // conversion cases below expect this width and height back, so a change here has to be made
    // there too.
    const Result gen =
        testprog::Run({testprog::FFmpegProgram(), "-hide_banner", "-y", "-f", "lavfi", "-i",
                       "testsrc=duration=1:size=176x144:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                       "-c:v", "mpeg4", "-c:a", "aac", "-shortest", s_clip.string()});
    ASSERT_EQ(gen.status, 0) << gen.err;
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  void SetUp() override {
    // The counter is static because googletest builds a new fixture object for each test; a plain
    // member would start again and two tests would share their files. The first test gets
    // registry-1.reg and log-1.txt.
    ++s_case;
    m_registry = s_root / ("registry-" + std::to_string(s_case) + ".reg");
    m_log = s_root / ("log-" + std::to_string(s_case) + ".txt");
  }

  // Both vectors are taken by value, so the program's path can go in front and the three variables
  // behind without touching the caller's lists. Level 5 is needed because several checks look for
  // lines logged at that level, such as " 5 ATI <== SaveWithAti".
  Result Host(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), (s_root / "prefix/bin/travenor").string());
    env.push_back("TSY_REGISTRY=" + m_registry.string());
    env.push_back("TSY_LOG_FILE=" + m_log.string());
    env.push_back("TSY_LOG_LEVEL=5");
    return testprog::Run(args, env);
  }

  // Gives one key=value line per entry. A probe that fails gives an empty text, so a search for an
  // expected stream then fails instead of passing unnoticed.
  static std::string Probe(const fs::path& file) {
    return testprog::Output({testprog::FFprobeProgram(), "-v", "error", "-show_entries",
                             "stream=codec_name,codec_tag_string,profile,width,height", "-of",
                             "default=noprint_wrappers=1", file.string()})
        .value_or("");
  }

  static inline fs::path s_root, s_clip;
  static inline int s_case = 0;
  fs::path m_registry, m_log;
};

// The service has to be registered before the first conversion, since the host finds it through
// the registry file. Each case then has to show two things: the log proves which path did the
// work, and the probe proves what was written.
TEST_F(AtiCliTest, FormatsConvertThroughTheService) {
  ASSERT_EQ(Host({"register"}).status, 0);
  struct Case {
    const char* format;
    const char* output;
    std::vector<std::string> streams;  // ffprobe lines that must be there
  };
  const std::vector<Case> cases = {
      {"21", "main.mp4", {"codec_name=h264", "profile=Main", "width=176", "height=144", "codec_name=aac"}},
      {"22", "baseline.mp4", {"codec_name=h264", "profile=Constrained Baseline", "width=176"}},
      {"1", "xvid.avi", {"codec_name=mpeg4", "codec_tag_string=XVID", "width=176"}},
      {"14", "mpeg1.mpg", {"codec_name=mpeg1video", "codec_name=mp2"}},
      {"13", "dvd.mpg", {"codec_name=mpeg2video", "codec_name=mp2"}},
      {"54", "clip.wmv", {"codec_name=wmv2", "codec_name=wmav2"}},
      {"31", "high.mp4", {"codec_name=h264", "profile=High"}},
      {"2", "clip.vob", {"codec_name=mpeg2video", "codec_name=mp2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // The cases share one log path. Without the removal, the lines of an earlier case could
    // satisfy the checks of a later one.
    fs::remove(m_log);
    const fs::path out = s_root / c.output;
    const Result r = Host({"convert", s_clip.string(), out.string(), "--video-format", c.format, "--size", "176x144",
                           "--accelerators", "on", "--progress", "none"},
                          {"TSY_GPU_SIMULATE=amd"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    const std::string log = ReadFile(m_log);
    EXPECT_NE(log.find(" 4 ATI AMD card: Simulated AMD"), std::string::npos) << log;
    EXPECT_NE(log.find(" 4 ATI HW acceleration enabled"), std::string::npos) << log;
    EXPECT_NE(log.find(" 5 ATI <== SaveWithAti"), std::string::npos) << log;
    EXPECT_NE(log.find(" 5 ATI XCode progress: 100%"), std::string::npos) << log;
    EXPECT_EQ(log.find(" Exec \""), std::string::npos) << "no FFmpeg ran\n" << log;
    const std::string streams = Probe(out);
    // The line break added to each expected line makes the value match to its end: "profile=High"
    // does not accept "profile=High 10", nor "width=176" a width of 1760.
    for (const std::string& line : c.streams)
      EXPECT_NE(streams.find(line + "\n"), std::string::npos) << line << "\n" << streams;
  }
}

// Accelerators are asked for, yet the job must still succeed when no GPU is ready. Three log
// checks tell the fallback apart: the warning at level 2, no trace of SaveWithAti, and an Exec
// line for FFmpeg.
TEST_F(AtiCliTest, WithoutTheDoubleTheJobGoesToFFmpeg) {
  ASSERT_EQ(Host({"register"}).status, 0);
  const fs::path out = s_root / "ffmpeg.mp4";
  const Result r = Host(
      {"convert", s_clip.string(), out.string(), "--video-format", "21", "--accelerators", "on", "--progress", "none"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadFile(m_log);
  EXPECT_NE(log.find(" 2 ATI AMD/ATI GPU not ready."), std::string::npos) << log;
  EXPECT_EQ(log.find("SaveWithAti"), std::string::npos) << log;
  EXPECT_NE(log.find(" Exec "), std::string::npos) << log;
  EXPECT_NE(Probe(out).find("codec_name=h264"), std::string::npos);
}

// Nothing is registered here, and the test's registry path is new, so the lookup of the service
// has to fail even though the double offers a card. That costs a log line at level 3 but not the
// job, which still exits with 0.
TEST_F(AtiCliTest, UnregisteredServiceLeavesThePathUnavailable) {
  const fs::path out = s_root / "unregistered.mp4";
  const Result r = Host({"convert", s_clip.string(), out.string(), "--video-format", "21", "--progress", "none"},
                        {"TSY_GPU_SIMULATE=amd"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadFile(m_log);
  EXPECT_NE(log.find(" 3 ATI Cannot find encoder service"), std::string::npos) << log;
  EXPECT_EQ(log.find("SaveWithAti"), std::string::npos) << log;
}

TEST_F(AtiCliTest, BrokenInputEndsTheJobWithItsCode) {
  ASSERT_EQ(Host({"register"}).status, 0);
  // Headers first, then media data that is all zeros: the file opens and
  // describes itself, but not one frame decodes.
  const fs::path good = s_root / "faststart.mp4";
  ASSERT_EQ(testprog::Run({testprog::FFmpegProgram(), "-hide_banner", "-y", "-i", s_clip.string(), "-c", "copy",
                           "-movflags", "+faststart", good.string()})
                .status,
            0);
  // The faststart copy has its index in front of the media data. In a file with the index at the
  // end, clearing everything after "mdat" would wipe the index as well, and the file would no
  // longer open.
  std::string bytes = ReadFile(good);
  const std::size_t data = bytes.find("mdat");
  ASSERT_NE(data, std::string::npos);
  // The four letters of the box type are skipped, so the box keeps its size and name and only its
  // content becomes zeros.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(data + 4), bytes.end(), '\0');
  const fs::path broken = s_root / "broken.mp4";
  std::ofstream(broken, std::ios::binary) << bytes;

  const Result r = Host(
      {"convert", broken.string(), (s_root / "broken-out.mp4").string(), "--video-format", "21", "--progress", "none"},
      {"TSY_GPU_SIMULATE=amd"});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_TRUE(r.err.find("TSY_CONVERTER_ERROR_DAMAGED_INPUT_FILE") != std::string::npos ||
              r.err.find("TSY_CONVERTER_ERROR_INVALID_PRESET") != std::string::npos)
      << r.err;
  // The closing line of SaveWithAti shows that the failure came back through the service path and
  // was not produced by a refusal before it.
  EXPECT_NE(ReadFile(m_log).find(" 5 ATI <== SaveWithAti"), std::string::npos);
}

// The same identifier must appear after registering and be gone after unregistering. The first
// search includes the closing bracket, so it needs the complete key; the last uses just the first
// group of digits, so a leftover subkey would be noticed too.
TEST_F(AtiCliTest, RegistrationCarriesTheServiceBothWays) {
  ASSERT_EQ(Host({"register"}).status, 0);
  const std::string service = "CLSID\\{74A15067-5449-487C-BC37-3DFDDB2EB0CF}\\InprocServer32]";
  std::string reg = ReadFile(m_registry);
  EXPECT_NE(reg.find(service), std::string::npos) << reg;
  EXPECT_NE(reg.find("libTsyXCodeService.so\""), std::string::npos) << reg;
  ASSERT_EQ(Host({"unregister"}).status, 0);
  reg = ReadFile(m_registry);
  EXPECT_EQ(reg.find("74A15067"), std::string::npos) << reg;
}

}  // namespace
