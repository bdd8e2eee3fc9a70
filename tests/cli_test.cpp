// End-to-end tests of the travenor host against an installed tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_programs.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

using testprog::ReadFile;
using testprog::Result;

Result RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                  std::atomic<pid_t>* started = nullptr) {
  return testprog::Run(argv, env, started);
}

class CliTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = fs::temp_directory_path() / ("travenor-cli-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    const Result install =
        RunProgram({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
    s_clip = s_root / "clip.mp4";
    const Result gen = RunProgram(
        {"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=25", "-f", "lavfi",
         "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", s_clip.string()});
    ASSERT_EQ(gen.status, 0) << gen.err;
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  void SetUp() override { m_registry = s_root / ("registry-" + std::to_string(++s_case) + ".reg"); }

  Result Host(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), (s_root / "prefix/bin/travenor").string());
    env.push_back("TSY_REGISTRY=" + m_registry.string());
    return RunProgram(args, env);
  }

  static inline fs::path s_root, s_clip;
  static inline int s_case = 0;
  fs::path m_registry;
};

TEST_F(CliTest, ProbeJsonCarriesEveryField) {
  const Result r = Host({"probe", s_clip.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  for (const char* field : {"\"file\":",
                            "\"openResult\":\"0x00000000\"",
                            "\"lastError\":0",
                            "\"lastErrorName\":\"TSY_CONVERTER_ERROR_SUCCESS\"",
                            "\"format\":\"mov,mp4,m4a,3gp,3g2,mj2\"",
                            "\"duration\":",
                            "\"video\":{\"codec\":\"mpeg4\",\"width\":160,\"height\":120,\"frameRate\":25",
                            "\"darX\":",
                            "\"darY\":",
                            "\"audio\":{\"codec\":\"aac\",\"sampleRate\":44100,\"channels\":1,",
                            "\"videoStreams\":[{\"id\":",
                            "\"bitRate\":",
                            "\"pixelFormat\":0",
                            "\"nativeFormatType\":13",
                            "\"formatType\":",
                            "\"containerType\":",
                            "\"videoCodecType\":",
                            "\"audioStreams\":[{\"id\":",
                            "\"sampleFormat\":",
                            "\"tags\":{\"title\":\"clip\"",
                            "\"artist\":",
                            "\"album\":",
                            "\"year\":",
                            "\"comment\":",
                            "\"track\":"}) {
    SCOPED_TRACE(field);
    EXPECT_NE(r.out.find(field), std::string::npos) << r.out;
  }
}

TEST_F(CliTest, ProbeOfAMissingFileExitsWithFour) {
  const Result r = Host({"probe", (s_root / "missing.mp4").string(), "--json"});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.out.find("\"lastErrorName\":\"TSY_CONVERTER_ERROR_"), std::string::npos) << r.out;
}

TEST_F(CliTest, FormatsListsTheSupportedLists) {
  const Result r = Host({"formats", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto count = [&](const std::string& array) {
    const auto begin = r.out.find("\"" + array + "\":[");
    const auto end = r.out.find(']', begin);
    const std::string part = r.out.substr(begin, end - begin);
    std::size_t n = 0;
    for (std::size_t p = part.find("\"value\":"); p != std::string::npos; p = part.find("\"value\":", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("videoFormats"), 26u);
  EXPECT_EQ(count("audioFormats"), 18u);
  EXPECT_EQ(count("containers"), 10u);
  EXPECT_EQ(count("videoCodecs"), 13u);
  EXPECT_NE(
      r.out.find("{\"value\":0,\"name\":\"MPEG-4\",\"codec\":\"MPEG-4\",\"exposeContainer\":1,\"exposeCodec\":13}"),
      std::string::npos)
      << r.out;
}

TEST_F(CliTest, ConvertExitStatuses) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* stderrText;
    bool outputExists;
  };
  const std::string out = (s_root / "converted").string();
  const Case cases[] = {
      {"good job", {"convert", s_clip.string(), out + ".avi", "--progress", "json"}, 0, "", true},
      {"unsupported format",
       {"convert", s_clip.string(), out + "-bad.avi", "--video-format=9"},
       5,
       "TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC",
       false},
      {"missing encoder",
       {"convert", s_clip.string(), out + ".amr", "--video-format", "-1", "--audio-format", "3"},
       6,
       "TSY_CONVERTER_ERROR_CODEC_MISSING",
       false},
      {"usage", {"convert", s_clip.string()}, 2, "usage", false},
      {"size with trailing text",
       {"convert", s_clip.string(), out + "-size.avi", "--size", "640x480junk"},
       2,
       "bad --size",
       false},
      {"format beyond 32 bits",
       {"convert", s_clip.string(), out + "-big.avi", "--video-format", "4294967296"},
       2,
       "bad --video-format",
       false},
      {"missing input", {"convert", (s_root / "none.mp4").string(), out + "-none.avi"}, 4, "cannot open", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Host(c.args);
    EXPECT_EQ(r.status, c.status) << r.err << r.out;
    EXPECT_NE(r.err.find(c.stderrText), std::string::npos) << r.err;
    if (c.outputExists) {
      EXPECT_TRUE(fs::exists(c.args[2]));
      EXPECT_NE(r.out.find("\"done\":true,\"code\":0,\"codeName\":\"TSY_CONVERTER_ERROR_SUCCESS\""), std::string::npos)
          << r.out;
    }
  }
}

TEST_F(CliTest, InterruptedConversionLeavesNoFFmpeg) {
  // A long job: a 30-second clip scaled up into a large output.
  const fs::path longClip = s_root / "long.mp4";
  ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc=duration=30:size=160x120:rate=25",
                        "-c:v", "mpeg4", longClip.string()})
                .status,
            0);
  const fs::path out = s_root / "interrupted.mkv";
  const std::string host = (s_root / "prefix/bin/travenor").string();
  std::atomic<pid_t> pid{-1};
  std::thread killer([&] {
    for (int i = 0; i < 100 && pid <= 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (const pid_t p = pid.load(); p > 0) kill(p, SIGINT);
  });
  const Result r =
      RunProgram({host, "convert", longClip.string(), out.string(), "--size", "1920x1080", "--progress", "none"},
                 {"TSY_REGISTRY=" + m_registry.string()}, &pid);
  killer.join();
  EXPECT_EQ(r.status, 130) << r.err;
  // No FFmpeg still writes the output.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = ReadFile(entry.path() / "cmdline");
    EXPECT_EQ(cmdline.find(out.string()), std::string::npos) << "still running: " << entry.path();
  }
}

TEST_F(CliTest, Snapshot) {
  const fs::path jpg = s_root / "frame.jpg";
  const Result r = Host({"snapshot", s_clip.string(), "0.5", jpg.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(fs::file_size(jpg), 0u);
  const Result bad = Host({"snapshot", (s_root / "none.mp4").string(), "0.5", (s_root / "none.jpg").string()});
  EXPECT_NE(bad.status, 0);
  EXPECT_FALSE(fs::exists(s_root / "none.jpg"));
}

TEST_F(CliTest, RegisterActivateUnregister) {
  Result r = Host({"register"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("DllRegisterServer: 0x00000000"), std::string::npos);
  const std::string reg = ReadFile(m_registry);
  EXPECT_NE(reg.find("Travenor.VideoConverter"), std::string::npos) << reg;
  r = Host({"--registered", "probe", s_clip.string(), "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Host({"unregister"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(m_registry).find("Travenor.VideoConverter"), std::string::npos);
  r = Host({"--registered", "probe", s_clip.string()});
  EXPECT_EQ(r.status, 3) << "nothing registered any more";
}

TEST_F(CliTest, CreationFailureAndUsage) {
  Result r = Host({"--component", (s_root / "nowhere/libtravenor.so").string(), "formats"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("cannot create the converter"), std::string::npos) << r.err;
  r = Host({"frobnicate"});
  EXPECT_EQ(r.status, 2);
}

TEST_F(CliTest, DemoRunsToItsEnd) {
  const fs::path folder = s_root / "demo";
  const Result r = Host({"demo", folder.string()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  for (const char* name : {"sample.mp4", "sample.webm", "sample.mp3", "sample.jpg"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(folder / name));
    EXPECT_GT(fs::file_size(folder / name), 0u);
  }
}

}  // namespace
