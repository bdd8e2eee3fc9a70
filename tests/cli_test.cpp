// End-to-end tests of the travenor host against an installed tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/programs_testing.h"

namespace fs = std::filesystem;
// POSIX leaves this declaration to the program. UnderTerminal reads it to hand the test's
// environment on to the host.
extern char** environ;

namespace {

using testprog::ReadFile;
using testprog::Result;

// A started pointer receives the child's process id while the call still waits for its end, which
// is how the interruption test finds its target. An empty workDir stands for no particular folder.
Result RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                  std::atomic<pid_t>* started = nullptr, const std::string& workDir = {}) {
  return testprog::Run(argv, env, started, workDir);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The host is installed once for the suite and run as a separate program, so the tests judge it by
// exit status, output texts and files. Each test has its own registry path; the folder s_root is
// shared, so output names must differ between tests unless one means to meet another's file.
class CliTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = fs::temp_directory_path() / ("travenor-cli-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    const Result install =
        RunProgram({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
    s_clip = s_root / "clip.mp4";
    // Many expectations rest on this clip: 160x120 gives the 4:3 aspect for the size cases, 25 fps
    // enters the bit rate of 72000, the single audio channel leads to 64000, and the name clip.mp4
    // becomes the title "clip".
    const Result gen = RunProgram(
        {"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=25", "-f", "lavfi",
         "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", s_clip.string()});
    ASSERT_EQ(gen.status, 0) << gen.err;
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  void SetUp() override { m_registry = s_root / ("registry-" + std::to_string(++s_case) + ".reg"); }

  // The caller's variables come first and the test's registry is added to them, so a test states
  // just what it changes, such as the log file or TMPDIR.
  Result Host(std::vector<std::string> args, std::vector<std::string> env = {}, const std::string& workDir = {}) {
    args.insert(args.begin(), HostProgram());
    env.push_back("TSY_REGISTRY=" + m_registry.string());
    return RunProgram(args, env, nullptr, workDir);
  }
  static std::string HostProgram() { return (s_root / "prefix/bin/travenor").string(); }

  static inline fs::path s_root, s_clip;
  // Static so that it counts on across the fixture objects, one per test.
  // FailedJobsExplainThemselves also takes numbers from it for its temporary folders.
  static inline int s_case = 0;
  fs::path m_registry;
};

TEST_F(CliTest, ProbeJsonCarriesEveryField) {
  const Result r = Host({"probe", s_clip.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // Where the value is fixed by the clip it is part of the expected text; where it may vary with
  // the FFmpeg build or the encoder, such as the bit rate, the key alone is looked for.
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

// Commands that read no FFmpeg output keep the user's log level (or the
// default, 4); a conversion raises it to the level FFmpeg's output is
// logged at, for that output only: the libraries' own verbose and trace
// lines ("FF" at 5) stay out unless the user asked for level 5.
TEST_F(CliTest, OnlyAConversionRaisesTheLogLevel) {
  struct Case {
    std::vector<std::string> args;
    std::string level;    // TSY_LOG_LEVEL, "" for none
    bool verbose;         // level-5 lines expected
    bool libraryVerbose;  // level-5 lines of the libraries expected
  };
  const std::string out = (s_root / "levels.avi").string();
  // The probe rows show that the command itself leaves the level alone: no level-5 lines by
  // default, and both kinds at 5. The two convert rows differ only in libraryVerbose, which
  // separates the raised level from one the user asked for.
  const std::vector<Case> cases = {
      {{"probe", s_clip.string()}, "", false, false},
      {{"probe", s_clip.string()}, "3", false, false},
      {{"formats"}, "", false, false},
      {{"probe", s_clip.string()}, "5", true, true},
      {{"convert", "--progress", "none", s_clip.string(), out}, "", true, false},
      {{"convert", "--progress", "none", s_clip.string(), out}, "5", true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " at level '" + c.level + "'");
    // Every case writes a log of its own, so lines from a more talkative case cannot show up in
    // the next.
    const fs::path log = s_root / ("levels-" + std::to_string(++n) + ".log");
    std::vector<std::string> env = {"TSY_LOG_FILE=" + log.string()};
    // For an empty level the variable is left out altogether, which is what makes the default
    // apply.
    if (!c.level.empty()) env.push_back("TSY_LOG_LEVEL=" + c.level);
    const Result r = Host(c.args, env);
    ASSERT_EQ(r.status, 0) << r.err;
    // "YYYY-MM-DD HH:MM:SS.mmm <pid>:<tid> <level> <tag> <text>"
    const std::string text = ReadFile(log);
    // Skips three fields without spaces, the date, the time and the process with its thread, and
    // then wants a level of 5 or 6. The multiline flag lets ^ match at the start of every line,
    // not just at the start of the file.
    static const std::regex kVerbose(R"(^\S+ \S+ \S+ [56] )", std::regex::multiline);
    EXPECT_EQ(std::regex_search(text, kVerbose), c.verbose) << text.substr(0, 2000);
    static const std::regex kLibraryVerbose(R"(^\S+ \S+ \S+ [56] FF )", std::regex::multiline);
    EXPECT_EQ(std::regex_search(text, kLibraryVerbose), c.libraryVerbose) << text.substr(0, 2000);
    // At level 3 the lines of level 4 have to be missing as well, which shows that the user's
    // choice can also lower the default.
    if (c.level == "3") {
      static const std::regex kInformation(R"(^\S+ \S+ \S+ 4 )", std::regex::multiline);
      EXPECT_FALSE(std::regex_search(text, kInformation));
    }
  }
}

// With --json the answer is still printed on standard output when the file cannot be opened. The
// test accepts any error name of the family, since the exit status already tells the kind of
// failure.
TEST_F(CliTest, ProbeOfAMissingFileExitsWithFour) {
  const Result r = Host({"probe", (s_root / "missing.mp4").string(), "--json"});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.out.find("\"lastErrorName\":\"TSY_CONVERTER_ERROR_"), std::string::npos) << r.out;
}

// The whole of standard error is compared, so a second line or a stray library message would fail
// the test.
TEST_F(CliTest, ProbeOfAMissingFileSaysSoInOneLine) {
  const std::string missing = (s_root / "missing.mp4").string();
  const Result r = Host({"probe", missing});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "travenor: cannot read " + missing + ": No such file or directory\n");
}

// The formats appear by name and, in the list of streams, with FFmpeg's number before the name: 0
// for yuv420p and 8 for fltp.
TEST_F(CliTest, ProbeNamesFormatsAndTheSampleAspect) {
  const Result r = Host({"probe", s_clip.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* part : {"mpeg4 yuv420p 160x120", "sample aspect 1:1", "aac fltp 44100 Hz", "0 yuv420p", "8 fltp",
                           "Set by Open title \"clip\" (from the file name)"}) {
    SCOPED_TRACE(part);
    EXPECT_TRUE(Contains(r.out, part)) << r.out;
  }
}

TEST_F(CliTest, FormatsListsTheSupportedLists) {
  const Result r = Host({"formats", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The entries of one list: up to the key of the next one.
  const auto count = [&](const std::string& array, const std::string& next) {
    const auto begin = r.out.find("\"" + array + "\":[");
    const auto end = next.empty() ? r.out.size() : r.out.find("\"" + next + "\":[");
    const std::string part = r.out.substr(begin, end - begin);
    std::size_t n = 0;
    for (std::size_t p = part.find("\"value\":"); p != std::string::npos; p = part.find("\"value\":", p + 1)) ++n;
    return n;
  };
  // The type library's formats, then those of the encoding policy.
  EXPECT_EQ(count("videoFormats", "audioFormats"), 31u);
  EXPECT_EQ(count("audioFormats", "containers"), 19u);
  EXPECT_EQ(count("containers", "videoCodecs"), 10u);
  EXPECT_EQ(count("videoCodecs", ""), 13u);
  EXPECT_NE(
      r.out.find("{\"value\":0,\"name\":\"MPEG-4\",\"codec\":\"MPEG-4\",\"exposeContainer\":1,\"exposeCodec\":13,"),
      std::string::npos)
      << r.out;
  // Each entry: a distinct label, the extensions mapped to it, and whether
  // the installed FFmpeg can write it.
  EXPECT_TRUE(Contains(r.out, "\"value\":31,") &&
              Contains(r.out.substr(r.out.find("\"value\":31,")), "\"extensions\":[\"mp4\",\"m4v\"],\"usable\":true"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "{\"value\":60,\"name\":\"VP9 (WebM)\","));
  EXPECT_TRUE(Contains(r.out, "{\"value\":25,\"name\":\"Opus\",\"label\":\"Opus\",\"extensions\":[\"opus\"]"));
  // An entry that this FFmpeg cannot write stays in the list, marked as not usable and with the
  // encoder it lacks. The expectation needs an FFmpeg built without libopencore_amrnb.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\"value\":3,\"name\":\"AMR NB\",\"label\":\"AMR NB\",\"extensions\":"
                        "\\[\"amr\"\\],\"usable\":false,\"missing\":\\[\"encoder libopencore_amrnb\"\\]")))
      << r.out;
  // Cut off before the audio list, because labels have to be distinct within the video formats and
  // an audio format may well carry the same one.
  const std::string videoPart = r.out.substr(0, r.out.find("\"audioFormats\""));
  std::set<std::string> labels;
  std::size_t n = 0;
  const std::regex label("\"label\":\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(videoPart.begin(), videoPart.end(), label); it != std::sregex_iterator();
       ++it, ++n)
    labels.insert((*it)[1]);
  EXPECT_EQ(n, 31u);
  // A set drops duplicates, so equal sizes mean that no label occurs twice.
  EXPECT_EQ(labels.size(), n) << videoPart;
}

// The statuses keep the kinds of failure apart: 2 for a mistake in the arguments, 4 for an input
// that cannot be read, 5 for an output or format that is refused, and 6 for a job that failed.
TEST_F(CliTest, ConvertExitStatuses) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string stderrText;
    bool outputExists;
  };
  const std::string out = (s_root / "converted").string();
  // The order matters: the first row writes converted.avi, and the last needs that file to exist
  // for --no-overwrite. The value 4294967296 is 2 to the power of 32, which would turn into the
  // valid format 0 if it were cut to 32 bits.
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
      {"usage", {"convert", s_clip.string()}, 2, "convert takes INPUT OUTPUT", false},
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
      {"missing input",
       {"convert", (s_root / "none.mp4").string(), out + "-none.avi"},
       4,
       "cannot read " + (s_root / "none.mp4").string() + ": No such file or directory",
       false},
      {"existing output with --no-overwrite",
       {"convert", s_clip.string(), out + ".avi", "--no-overwrite"},
       5,
       "not overwritten",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Host(c.args);
    EXPECT_EQ(r.status, c.status) << r.err << r.out;
    // An empty expected text is found in any output, so the successful row makes no demand on
    // standard error.
    EXPECT_NE(r.err.find(c.stderrText), std::string::npos) << r.err;
    // The third argument is the output. The usage row has no such argument, and the guard keeps it
    // from being read past the end.
    if (c.args.size() > 2) {
      EXPECT_EQ(fs::exists(c.args[2]), c.outputExists);
    }
    if (c.status == 0) {
      EXPECT_NE(r.out.find("\"done\":true,\"code\":0,\"codeName\":\"TSY_CONVERTER_ERROR_SUCCESS\""), std::string::npos)
          << r.out;
      // Progress lines carry the elapsed time in fractions of a second.
      EXPECT_TRUE(std::regex_search(r.out, std::regex("\"elapsed\":[0-9]+\\.[0-9]+"))) << r.out;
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
  // The outputs of a batch are named after its inputs, so two jobs at once need two input names:
  // long.mp4 gives long.mkv and long-copy.mp4 gives long-copy.mkv.
  const fs::path longCopy = s_root / "long-copy.mp4";
  fs::copy_file(longClip, longCopy, fs::copy_options::overwrite_existing);
  const std::string host = HostProgram();
  const fs::path batchOut = s_root / "interrupted-batch";
  fs::create_directories(batchOut);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
  };
  const Case cases[] = {
      {"one job",
       {host, "convert", longClip.string(), (s_root / "interrupted.mkv").string(), "--size", "1920x1080", "--progress",
        "none"},
       {(s_root / "interrupted.mkv").string()}},
      // SIGINT to the host alone: it closes every job of the batch.
      {"a batch",
       {host, "convert", "-j", "2", "--output-dir", batchOut.string(), "--format", "mkv", "--size", "1920x1080",
        longClip.string(), longCopy.string()},
       {(batchOut / "long.mkv").string(), (batchOut / "long-copy.mkv").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared between the two threads: RunProgram stores the child's id in it while the killer
    // waits for it. The value -1 means that nothing has started yet.
    std::atomic<pid_t> pid{-1};
    // Waits up to 100 times 20 ms, about two seconds, for the process id and then 700 ms more so
    // that FFmpeg is at work when the signal comes. The check for a positive id matters, because
    // kill with -1 would signal every process it may reach.
    std::thread killer([&] {
      for (int i = 0; i < 100 && pid <= 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      if (const pid_t p = pid.load(); p > 0) kill(p, SIGINT);
    });
    const Result r = RunProgram(c.args, {"TSY_REGISTRY=" + m_registry.string()}, &pid);
    killer.join();
    // 130 is the shell's convention for an end by signal: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(r.status, 130) << r.err;
    // No FFmpeg still writes an output.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // FFmpeg carries its output path on its command line, so a process that still writes can be
    // found by that path, whoever its parent is by now. The path is one argument, so the zero
    // bytes between arguments do not break the search.
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string cmdline = ReadFile(entry.path() / "cmdline");
      for (const auto& out : c.outputs)
        EXPECT_EQ(cmdline.find(out), std::string::npos) << "still running: " << entry.path();
    }
  }
}

// A snapshot that fails must leave no file behind, so its caller can go by the existence of the
// picture.
TEST_F(CliTest, Snapshot) {
  const fs::path jpg = s_root / "frame.jpg";
  const Result r = Host({"snapshot", s_clip.string(), "0.5", jpg.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(fs::file_size(jpg), 0u);
  const Result bad = Host({"snapshot", (s_root / "none.mp4").string(), "0.5", (s_root / "none.jpg").string()});
  EXPECT_NE(bad.status, 0);
  EXPECT_FALSE(fs::exists(s_root / "none.jpg"));
}

// The option --registered creates the converter through the registry, so it works between the two
// commands and fails with status 3 after the second. All four host runs need the same registry
// file, which the fixture keeps for the whole test.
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

// Status 3 stands for a converter that could not be created, here from a component path that does
// not exist, and 2 for a command the host does not know.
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
  // Each step says what it wrote, the snapshot too.
  EXPECT_TRUE(Contains(r.out, "wrote " + (folder / "sample.jpg").string() + ": ")) << r.out;
  // The demo has to leave three conversions and a picture in the folder, and none of them may be
  // empty.
  for (const char* name : {"sample.mp4", "sample.webm", "sample.mp3", "sample.jpg"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(folder / name));
    EXPECT_GT(fs::file_size(folder / name), 0u);
  }
}

TEST_F(CliTest, Conventions) {
  // A file whose name begins with "--", reached after "--".
  fs::copy_file(s_clip, s_root / "--x.mov", fs::copy_options::overwrite_existing);
  // The texts in out and err are fragments that must occur; an empty list leaves that stream
  // unchecked.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out, err;
  };
  const std::string clip = s_clip.string();
  // The last two rows belong together: the same name is taken for an unknown option without "--"
  // and for a file after it. The suggestions cover both an option and a command with two letters
  // swapped.
  const Case cases[] = {
      {"--help", {"--help"}, 0, {"usage: travenor", "convert", "snapshot"}, {}},
      {"-h", {"-h"}, 0, {"Commands:"}, {}},
      {"help convert",
       {"help", "convert"},
       0,
       {"--rotate TURN", "90, 180, 270", "--rotation CODE", "SAME_VIDEO_QUALITY", "FFMPEG_JOIN_JPEG", "webm",
        "overwritten unless --no-overwrite", "--video-bitrate RATE", "0.08"},
       {}},
      {"convert --help", {"convert", "--help"}, 0, {"usage: travenor convert", "--jobs N"}, {}},
      {"--version", {"--version"}, 0, {"travenor ", "\ncomponent ", "\nFFmpeg 5."}, {}},
      {"near name", {"convert", clip, "x.avi", "--vidoe-bitrate", "2M"}, 2, {}, {"did you mean --video-bitrate?"}},
      {"option of another command", {"convert", clip, "x.avi", "--json"}, 2, {}, {"not an option of convert"}},
      {"unknown command", {"covnert"}, 2, {}, {"did you mean 'convert'?"}},
      {"dash as input", {"probe", "-"}, 2, {}, {"'-' (standard input or output) is not supported"}},
      {"dash as output", {"convert", clip, "-"}, 2, {}, {"is not supported"}},
      {"dashed name without --", {"convert", "--x.mov", "dashed.avi"}, 2, {}, {"unknown option --x.mov"}},
      {"dashed name after --", {"convert", "--progress", "none", "--", "--x.mov", "--x.avi"}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs in the suite's folder, because names such as --x.mov are given without a path; with a
    // folder in front they would no longer begin with dashes.
    const Result r = Host(c.args, {}, s_root.string());
    EXPECT_EQ(r.status, c.status) << r.err << r.out;
    for (const auto& part : c.out) EXPECT_TRUE(Contains(r.out, part)) << part << "\n" << r.out;
    for (const auto& part : c.err) EXPECT_TRUE(Contains(r.err, part)) << part << "\n" << r.err;
  }
  // The rows that name x.avi are refused for their options, so nothing may have been written. The
  // file --x.avi, in contrast, comes from the row that succeeds.
  EXPECT_FALSE(fs::exists(s_root / "x.avi"));
  EXPECT_TRUE(fs::exists(s_root / "--x.avi"));
}

// The value forms, seen in the argument text that --verbose shows.
TEST_F(CliTest, ValueForms) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> inArguments;
  };
  // The spaces around a fragment make the number match as a whole. With a 4:3 picture, a width of
  // 320 gives a height of 240 and a height of 60 a width of 80; a width of 100 gives 75, which is
  // odd and becomes 76.
  const Case cases[] = {
      {{"--video-bitrate", "2M"}, {" -b:v 2000000 "}},
      {{"--video-bitrate", "800k", "--audio-bitrate", "96k"}, {" -b:v 800000 ", " -b:a 96000 "}},
      {{"--start", "0:01"}, {" -ss 1.00 "}},
      {{"--start", "00:00:01.5"}, {" -ss 1.50 "}},
      {{"--start", "1.25"}, {" -ss 1.25 "}},
      // 160x120 at 4:3: the other side keeps the aspect, made even.
      {{"--size", "320x-1"}, {" -s 320x240 "}},
      {{"--width", "100"}, {" -s 100x76 "}},
      {{"--height", "60"}, {" -s 80x60 "}},
      {{"--rotate", "90"}, {"transpose=1"}},
      {{"--rotate", "270"}, {"transpose=2"}},
      {{"--rotate", "vflip"}, {"-vf vflip"}},
      {{"--rotation", "4"}, {"-vf hflip"}},
      // By default MPEG-4's constant quality, the encoder's own audio rate.
      {{}, {" -g 150 -q:v 4 ", " -acodec libmp3lame -f avi "}},
      {{"--quality", "75", "--speed", "fast"}, {" -q:v 3 "}},
      // No policy and no bit rates given: 160 x 120 x 25 fps x 0.15 for
      // MPEG-4; 64k for one channel.
      {{"--quality", "off"}, {" -b:v 72000 ", " -b:a 64000 "}},
  };
  const std::string out = (s_root / "values.avi").string();
  for (const Case& c : cases) {
    // The limit of 0.4 seconds keeps each conversion short. The options of a case are added after
    // the file names, so the host has to accept them there as well.
    std::vector<std::string> args = {"convert",    "--verbose", "--progress",    "none",
                                     "--duration", "0.4",       s_clip.string(), out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string trace;
    for (const auto& o : c.options) trace += o + " ";
    SCOPED_TRACE(trace);
    const Result r = Host(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Takes the one line that shows FFmpeg's arguments, so a fragment that happens to occur
    // elsewhere in the output cannot satisfy a case.
    const auto at = r.err.find("travenor: FFmpeg: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string arguments = r.err.substr(at, r.err.find('\n', at) - at);
    for (const auto& part : c.inArguments) EXPECT_TRUE(Contains(arguments, part)) << part << "\n" << arguments;
    if (c.options == std::vector<std::string>{"--quality", "off"}) {  // --verbose says how the rates were chosen
      EXPECT_TRUE(Contains(r.err, "video bit rate 72000 bit/s (160x120 at 25.000 fps x 0.15 bits per pixel)")) << r.err;
      EXPECT_TRUE(Contains(r.err, "audio bit rate 64000 bit/s (1 channel)")) << r.err;
    }
  }
  // Each value is wrong in its own way: an unknown suffix, a suffix without a number, 75 seconds
  // beside a minute, an empty part between colons, a size with both sides left open, a quality
  // above 100. None may be read in part and accepted.
  const std::vector<std::string> bad[] = {
      {"--video-bitrate", "2X"}, {"--video-bitrate", "k"},         {"--start", "1:75"},  {"--start", "1::2"},
      {"--duration", "-1"},      {"--size", "640x480junk"},        {"--size", "-1x-1"},  {"--rotate", "45"},
      {"--width", "0"},          {"--video-format", "4294967296"}, {"--quality", "101"}, {"--quality", "high"},
      {"--speed", "turbo"},
  };
  for (const auto& options : bad) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    std::vector<std::string> args = {"convert", s_clip.string(), (s_root / "bad-value.avi").string()};
    args.insert(args.end(), options.begin(), options.end());
    const Result r = Host(args);
    EXPECT_EQ(r.status, 2) << r.err;
    // Numbers and names have different messages: "bad" with the option, or the option with what it
    // takes. Either is accepted, but the option has to be named.
    EXPECT_TRUE(Contains(r.err, "bad " + options[0]) || Contains(r.err, options[0] + " takes")) << r.err;
  }
  // The refused commands share this output, so one check at the end covers them all.
  EXPECT_FALSE(fs::exists(s_root / "bad-value.avi"));
  // A snapshot's time in minutes and seconds.
  const Result snap = Host({"snapshot", s_clip.string(), "00:00:01.5", (s_root / "at.jpg").string()});
  EXPECT_EQ(snap.status, 0) << snap.err;
  EXPECT_TRUE(fs::exists(s_root / "at.jpg"));
}

// What each extension gives by default, and the encoding policy's refusals:
// an explicit quality that the output cannot honour starts nothing.
TEST_F(CliTest, DefaultOutputsByExtension) {
  // Prints just the values, one per line, and turns the line breaks into spaces. A file with video
  // and audio thus gives "h264 aac ", with a space at the end, and the order of the streams
  // counts.
  const auto probe = [](const fs::path& file, const char* entries) {
    const Result p = RunProgram({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", file.string()});
    std::string s = p.out;
    for (char& ch : s)
      if (ch == '\n') ch = ' ';
    return s;
  };
  struct Case {
    const char* output;
    std::vector<std::string> options;
    const char* streams;
    const char* profile;  // of H.264
  } cases[] = {
      {"d.mp4", {}, "h264 aac ", "High"},
      {"d.mkv", {}, "h264 aac ", "High"},
      {"d.webm", {}, "vp9 opus ", nullptr},
      {"d.gif", {}, "gif ", nullptr},
      {"d.opus", {}, "opus ", nullptr},
      {"hevc.mkv", {"--video-format", "59", "--audio-format", "25"}, "hevc opus ", nullptr},
      {"off.webm", {"--quality", "off"}, "vp8 vorbis ", nullptr},
  };
  // The stream list must match exactly, so an extra stream fails as much as a wrong codec. The row
  // off.webm shows that without the quality policy the defaults of WebM change from VP9 and Opus
  // to VP8 and Vorbis.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {
        "convert", "--progress", "none", "--duration", "0.4", s_clip.string(), (s_root / c.output).string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Host(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(s_root / c.output, "stream=codec_name"), c.streams);
    // Searched as a part, because the probe lists the profile of every stream and the audio adds
    // its own after that of H.264.
    if (c.profile) {
      EXPECT_TRUE(Contains(probe(s_root / c.output, "stream=profile"), c.profile));
    }
  }
  struct Refusal {
    const char* output;
    std::vector<std::string> options;
    const char* reason;
  } refusals[] = {
      {"r.gif", {"--quality", "40"}, "--quality cannot be set for a GIF"},
      {"r.flac", {"--quality", "40"}, "--quality applies to video, and the output has none"},
      {"r.mp4", {"--quality", "40", "--no-video"}, "--quality applies to video, and the output has none"},
      {"r.mkv", {"--quality", "40", "--video-format", "-2"}, "--quality cannot be set for a copied video"},
      {"r.mp4", {"--quality", "40", "--video-bitrate", "1M"}, "--quality and --video-bitrate exclude each other"},
  };
  // The five reasons must be found before any work starts: the exit status is that of a usage
  // mistake, and no output may appear.
  for (const Refusal& f : refusals) {
    SCOPED_TRACE(f.reason);
    std::vector<std::string> args = {"convert", s_clip.string(), (s_root / f.output).string()};
    args.insert(args.end(), f.options.begin(), f.options.end());
    const Result r = Host(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, f.reason)) << r.err;
    EXPECT_FALSE(fs::exists(s_root / f.output));
  }
}

// The keys of --add-video-stream and --add-audio-stream: each kind of value
// is read as its key says, and each mistake is named the same way for both
// kinds of stream.
TEST_F(CliTest, StreamArgumentsNameTheirMistakes) {
  // The rows for colour show the order of the checks: colour=1 is called an unknown key, but
  // colour=red a bad colour, so the value of an unknown key must read as a number before the key
  // itself is judged. In the same way fps and pixfmt are unknown only for an audio stream.
  const struct {
    const char* option;
    const char* value;
    const char* message;
  } cases[] = {
      {"--add-video-stream", "0:fps=abc", "bad fps in --add-video-stream"},
      {"--add-video-stream", "0:bitrate=2X", "bad bitrate in --add-video-stream"},
      {"--add-video-stream", "0:width=1.5", "bad width in --add-video-stream"},
      {"--add-video-stream", "0:colour=1", "unknown key colour in --add-video-stream"},
      {"--add-video-stream", "0:colour=red", "bad colour in --add-video-stream"},
      {"--add-video-stream", "0:rate=44.1k", "bad rate in --add-video-stream"},
      {"--add-video-stream", "x:format=1", "bad --add-video-stream x:format=1"},
      {"--add-video-stream", "0:format", "bad --add-video-stream 0:format"},
      {"--add-audio-stream", "0:rate=44.1q", "bad rate in --add-audio-stream"},
      {"--add-audio-stream", "0:bitrate=k", "bad bitrate in --add-audio-stream"},
      {"--add-audio-stream", "0:channels=two", "bad channels in --add-audio-stream"},
      {"--add-audio-stream", "0:fps=25", "unknown key fps in --add-audio-stream"},
      {"--add-audio-stream", "1:format=0,pixfmt=0", "unknown key pixfmt in --add-audio-stream"},
  };
  const fs::path out = s_root / "stream-argument.mkv";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    const Result r = Host({"convert", s_clip.string(), out.string(), c.option, c.value});
    EXPECT_EQ(r.status, 2) << r.err;
    // Compared with the program's name in front and the line break behind, so the message has to
    // be a full line with nothing added.
    EXPECT_TRUE(Contains(r.err, std::string("travenor: ") + c.message + "\n")) << r.err;
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(CliTest, OutputsWithoutAFormatAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string file, message;
  };
  const std::string clip = s_clip.string();
  // The row for voice.amr gives no format, so the extension decides and the missing encoder is a
  // usage mistake with status 2. In ConvertExitStatuses the same format is asked for by number,
  // and the failure comes from the job with status 6.
  const Case cases[] = {
      {{"convert", clip, (s_root / "out.xyz").string()}, "out.xyz", "no output format for the extension .xyz"},
      {{"convert", clip, (s_root / "noext").string()}, "noext", "has no extension"},
      {{"convert", clip, (s_root / "voice.amr").string()}, "voice.amr", "has no encoder libopencore_amrnb"},
      {{"snapshot", clip, "1", (s_root / "frame.png").string()}, "frame.png", "must end in .jpg or .jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Result r = Host(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    // The list of known extensions helps with a conversion; a snapshot takes just the two that its
    // message already names.
    if (c.args[0] == "convert") {
      EXPECT_TRUE(Contains(r.err, "known extensions: mp4 m4v avi")) << r.err;
    }
    EXPECT_FALSE(fs::exists(s_root / c.file));
  }
}

// A failed job names its failure in words and shows FFmpeg's last lines,
// read from a private log that is gone afterwards.
TEST_F(CliTest, FailedJobsExplainThemselves) {
  struct Case {
    const char* output;
    std::string ffmpegSays;
  };
  // Two failures at different moments: a folder that does not exist fails when the output is
  // opened, while /dev/full can be opened but fails on each write for lack of space.
  const Case cases[] = {
      {"/nonexistent-folder/out.mp4", "No such file or directory"},
      {"/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // A temporary folder for this one run makes the last check possible: whatever is left in it
    // was left by this job.
    const fs::path tmp = s_root / ("tmp-" + std::to_string(++s_case));
    fs::create_directories(tmp);
    // The formats are given by number because /dev/full has no extension from which they could be
    // chosen.
    const Result r = Host({"convert", s_clip.string(), c.output, "--video-format", "0", "--audio-format", "0"},
                          {"TMPDIR=" + tmp.string()});
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_TRUE(Contains(r.err, "failed: ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "(TSY_CONVERTER_ERROR_")) << r.err;
    const auto lines = r.err.find("FFmpeg's last lines:\n");
    ASSERT_NE(lines, std::string::npos) << r.err;
    // Searched from the heading on, so the reason must stand among FFmpeg's own lines and not just
    // in the host's summary.
    EXPECT_TRUE(Contains(r.err.substr(lines), c.ffmpegSays)) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp)) << "the private log stays behind";
  }
}

TEST_F(CliTest, BatchContinuesPastABrokenFile) {
  const fs::path in = s_root / "batch-in", out = s_root / "batch-out";
  fs::create_directories(in);
  fs::create_directories(out);
  std::vector<std::string> args = {"convert", "-j", "3", "--output-dir", out.string(), "--format", "avi"};
  for (int i = 0; i < 6; ++i) {
    const fs::path file = in / ("clip" + std::to_string(i) + ".mp4");
    // The fourth of the six inputs is plain text. With three jobs at once, others run beside it
    // and after it, so the batch has to survive a failure in its middle.
    if (i == 3)
      std::ofstream(file) << "not a media file\n";
    else
      fs::copy_file(s_clip, file, fs::copy_options::overwrite_existing);
    args.push_back(file.string());
  }
  const Result r = Host(args);
  // One failure sets the exit status of the whole batch to that of a failed job, although five
  // files were converted.
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_TRUE(Contains(r.err, "5 of 6 converted, 1 failed")) << r.err;
  EXPECT_TRUE(Contains(r.err, "up to 3 at once")) << r.err;
  EXPECT_TRUE(Contains(r.err, "failed: " + (in / "clip3.mp4").string())) << r.err;
  EXPECT_TRUE(Contains(r.err, "cannot open")) << r.err;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const fs::path file = out / ("clip" + std::to_string(i) + ".avi");
    // Exactly clip3.avi has to be missing; a broken input may not leave an empty or partial
    // output.
    EXPECT_EQ(fs::exists(file), i != 3);
    if (i != 3) {
      EXPECT_GT(fs::file_size(file), 0u);
    }
  }
}

// Runs the host under a pseudo-terminal of `columns` and gives all it wrote.
// With `resizeTo`, the terminal takes that width once the first bar shows.
std::string UnderTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env, int columns,
                          int resizeTo = 0) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  int master = -1;
  // The strings are copied so that the pointers for execve have stable, writable storage. The
  // vector must not grow once envp points into it.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.push_back(*e);
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // execve finds the end of both lists by a null pointer. The lists are ready before the fork, so
  // the child has nothing to allocate.
  args.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child gets the new terminal as its standard input, output and error, so the host takes
  // itself to be used by a person and draws its bar. Both output streams arrive mixed on the one
  // master side.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    // Returns only if the program cannot be started. _exit then ends the child without running the
    // exit handlers or flushing the buffers it shares with the test process.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  std::string text;
  if (pid < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      // The first percent sign shows that the bar is being drawn, so the change of width falls in
      // the middle of the job. Setting resizeTo to 0 makes it happen once.
      if (resizeTo > 0 && Contains(text, "%")) {
        size.ws_col = static_cast<unsigned short>(resizeTo);
        ioctl(master, TIOCSWINSZ, &size);  // the host receives SIGWINCH
        resizeTo = 0;
      }
    } else if (n == 0 || errno != EINTR)
      break;  // EIO once the child has closed the terminal
  }
  close(master);
  int status = 0;
  // Collects the child so that no zombie stays. Callers judge the run by its text, so the status
  // is dropped.
  waitpid(pid, &status, 0);
  return text;
}

TEST_F(CliTest, ProgressBarFitsTheTerminal) {
  const fs::path clip = s_root / "bar.mp4";
  ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc=duration=6:size=160x120:rate=25",
                        "-c:v", "mpeg4", clip.string()})
                .status,
            0);
  struct Case {
    int columns, resizeTo;
  };
  // A narrow terminal, a wide one, and a wide one that shrinks to 50 columns while the job runs.
  const Case cases[] = {{60, 0}, {120, 0}, {120, 50}};
  std::size_t widest[3] = {0, 0, 0}, lastWidth = 0;
  for (int k = 0; k < 3; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(std::to_string(c.columns) + " columns, then " + std::to_string(c.resizeTo));
    const std::string text = UnderTerminal({HostProgram(), "convert", clip.string(), (s_root / "bar.mkv").string()},
                                           {"TSY_REGISTRY=" + m_registry.string()}, c.columns, c.resizeTo);
    std::size_t bars = 0;
    bool complete = false;
    std::string segment;
    // The bar is redrawn with a carriage return, and the terminal turns a line break into "\r\n",
    // so either character ends a segment. The line break added at the end closes the last one.
    for (char ch : text + "\n") {
      if (ch != '\r' && ch != '\n') {
        segment += ch;
        continue;
      }
      // ESC [ K clears the rest of the line on a terminal. Its three bytes take no column and
      // would make the segment look wider than it is.
      for (std::size_t at; (at = segment.find("\x1b[K")) != std::string::npos;) segment.erase(at, 3);
      // The bar, after the output's name where it fits; then one end line.
      if (segment.find('[') != std::string::npos && Contains(segment, "%")) {
        ++bars;
        // The last column stays free, since a character there can make a terminal wrap: at 60
        // columns a bar may have 59 characters. In the resized case this is the limit for the
        // starting width, because the bars before the change may use it.
        EXPECT_LE(segment.size(), static_cast<std::size_t>(c.columns - 1)) << segment;
        widest[k] = std::max(widest[k], segment.size());
        lastWidth = segment.size();
      }
      // A result of 0 means that the segment starts with the text, so the end line must stand
      // alone on its line and not after a remnant of the bar.
      if (segment.find("wrote " + (s_root / "bar.mkv").string() + ": ") == 0) complete = true;
      segment.clear();
    }
    EXPECT_GE(bars, 2u) << text;
    EXPECT_TRUE(complete) << text;
    // After a resize the bar follows the new width.
    if (c.resizeTo > 0) {
      // Just the last bar is held to the new width, here 49 characters, as the earlier ones were
      // drawn before the host learned of the change.
      EXPECT_LE(lastWidth, static_cast<std::size_t>(c.resizeTo - 1)) << text;
    }
  }
  // Fitting is not enough: between 60 and 120 columns the widest bar has to grow by more than 20
  // characters, which a bar of fixed width would not do.
  EXPECT_GT(widest[1], widest[0] + 20) << "the bar uses the wider terminal";
}

// Divides the durations an MP4 file's header declares (movie and tracks) by
// `factor`; the samples stay, so the file plays longer than it says.
bool ShortenDeclaredDuration(const fs::path& file, unsigned factor) {
  std::string bytes = ReadFile(file);
  int patched = 0;
  // The movie header occurs once and a media header once per track. The boxes are found by
  // searching for their names, which suits the generated clips these tests use.
  for (const char* box : {"mvhd", "mdhd"}) {
    for (std::size_t at = bytes.find(box); at != std::string::npos; at = bytes.find(box, at + 4)) {
      // The byte after the name is the version. The function returns before anything is written,
      // so a file with such a box stays as it was.
      if (bytes[at + 4] != 0) return false;              // version 1 boxes have 64-bit fields
      // Counted from the name: 4 bytes for the name, 4 for version and flags, 4 each for the
      // creation and modification times, and 4 for the time scale, so the duration starts 20 bytes
      // on.
      const std::size_t field = at + 4 + 4 + 4 + 4 + 4;  // past version, times and time scale
      std::uint32_t d = 0;
      // The number is stored with its high byte first. Each byte goes through unsigned char, or
      // one above 0x7F would be sign-extended and spoil the others. The bytes 00 00 2E E0 give
      // 12000, for example, and half of it goes back as 00 00 17 70.
      for (int k = 0; k < 4; ++k) d = d << 8 | static_cast<unsigned char>(bytes[field + k]);
      d /= factor;
      // Written from the last byte to the first, taking the low eight bits and shifting the rest
      // down, so d is used up when the loop ends.
      for (int k = 3; k >= 0; --k, d >>= 8) bytes[field + k] = static_cast<char>(d & 0xFF);
      ++patched;
    }
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  // At least the movie and one track must have been changed; with fewer the file would not declare
  // a wrong length consistently.
  return patched >= 2;
}

TEST_F(CliTest, ProgressPastAWrongDurationShowsElapsedTime) {
  const fs::path clip = s_root / "lying.mp4";
  // The edit list is left out because it states a length of its own, which ShortenDeclaredDuration
  // does not touch.
  ASSERT_EQ(
      RunProgram({"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc=duration=12:size=1280x720:rate=25",
                  "-c:v", "mpeg4", "-use_editlist", "0", clip.string()})
          .status,
      0);
  // FFmpeg writes a progress line about every half second. Into H.264 at
  // this size the job takes seconds even on a fast machine, so several lines
  // come after the declared 6 s and the count is seen to start again (into
  // MPEG-4 part 2 a fast machine was done within a line or two).
  ASSERT_TRUE(ShortenDeclaredDuration(clip, 2));
  const std::string text =
      UnderTerminal({HostProgram(), "convert", clip.string(), (s_root / "lying-h264.mp4").string()},
                    {"TSY_REGISTRY=" + m_registry.string()}, 80);
  // The last progress line shows how far it went and how long it took, not
  // 100 %.
  std::string last, end, segment;
  // Keeps the last progress segment, whether it still shows a percentage or already the converted
  // seconds, and the end line. Each later progress segment replaces the one before it.
  for (char ch : text + "\n") {
    if (ch != '\r' && ch != '\n') {
      segment += ch;
      continue;
    }
    for (std::size_t at; (at = segment.find("\x1b[K")) != std::string::npos;) segment.erase(at, 3);
    if (Contains(segment, "%") || Contains(segment, " s converted ")) last = segment;
    if (segment.find("wrote ") == 0) end = segment;
    segment.clear();
  }
  std::smatch m;
  // The pattern is tied to the end of the segment and its second group is the count of converted
  // seconds. If the host had stayed with percentages, last would hold a bar and the match would
  // fail.
  ASSERT_TRUE(std::regex_search(last, m,
                                std::regex("(^| )([0-9]+) s converted  [0-9.]+ s elapsed  [0-9.]+x  [0-9.]+ [kMG]?B$")))
      << text;
  // The count is as far as the last progress line FFmpeg wrote before its end.
  EXPECT_GE(std::stoi(m[2]), 6) << "of 12 s, where the header says 6 s";
  EXPECT_FALSE(Contains(last, "%")) << last;
  // The end line gives the length reached, not the header's.
  ASSERT_TRUE(
      std::regex_search(end, m, std::regex(": [0-9.]+ [kMG]?B in [0-9.]+ s \\([0-9.]+x speed, ([0-9.]+) s long\\)$")))
      << text;
  // The declared length is 6 s and the real one 12 s. The margin of half a second makes sure that
  // a rounded header value does not pass for the length reached.
  EXPECT_GT(std::stod(m[1]), 6.5) << end;
}

TEST_F(CliTest, ManualPageAndCompletion) {
  const fs::path page = s_root / "prefix/share/man/man1/travenor.1";
  const fs::path completion = s_root / "prefix/share/bash-completion/completions/travenor";
  ASSERT_TRUE(fs::exists(page));
  ASSERT_TRUE(fs::exists(completion));
  // The C locale, the fixed width and cat as the pager make the text independent of the user's
  // settings, so a phrase is not broken at another column and no pager waits for a key.
  const Result man = RunProgram({"man", "-l", page.string()}, {"LC_ALL=C", "MANWIDTH=100", "MANPAGER=cat"});
  // The status is -1 or 127 when the program could not be run. The skip leaves the test here, so
  // the completion cases are not tried on such a machine either.
  if (man.status == -1 || man.status == 127) GTEST_SKIP() << "man is not installed";
  EXPECT_EQ(man.status, 0) << man.err;
  for (const char* part :
       {"NAME", "travenor - convert media files", "--video-bitrate RATE", "--rotate TURN", "EXIT STATUS", "webm"}) {
    SCOPED_TRACE(part);
    EXPECT_TRUE(Contains(man.out, part)) << man.out;
  }
  // man reports formatting problems of a page on standard error, so an empty text means that the
  // page raised none.
  EXPECT_EQ(man.err, "");
  struct Case {
    std::string words;  // the line so far; the last word is completed
    std::vector<std::string> offered, notOffered;
  };
  // The quoted empty word in the --rotate row stands for a cursor after a space: it becomes the
  // last word, so the values of the option are offered and not the option itself. In the last row
  // the stem "out" has to be kept while the extension is completed.
  const Case cases[] = {
      {"travenor con", {"convert"}, {"probe"}},
      {"travenor help sn", {"snapshot"}, {}},
      {"travenor convert --vid", {"--video-bitrate", "--video-format", "--video-option"}, {"--json"}},
      {"travenor probe --", {"--json", "--help"}, {"--video-bitrate"}},
      {"travenor convert a.mp4 --format w", {"webm", "wav", "wma"}, {"mp4"}},
      {"travenor convert --rotate ''", {"90", "180", "270", "hflip", "vflip"}, {}},
      {"travenor convert a.mp4 out.we", {"out.webm"}, {"out.mp4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    // Does what bash does on a press of Tab: fills COMP_WORDS, sets COMP_CWORD to the index of the
    // last word, calls the function and prints its answers one per line. For "travenor con" the
    // index is 1. The change to / keeps files of the test's own folder out of the answers.
    const std::string script = "source '" + completion.string() + "'; COMP_WORDS=(" + c.words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); cd /; _travenor; "
                               "printf '%s\\n' \"${COMPREPLY[@]}\"";
    const Result r = RunProgram({"bash", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> offered;
    std::istringstream lines(r.out);
    // Collected as whole lines, so an offered name has to match completely: "mp4" is not found in
    // an answer such as "out.mp4".
    for (std::string line; std::getline(lines, line);) offered.insert(line);
    for (const auto& w : c.offered) EXPECT_TRUE(offered.count(w)) << w << "\n" << r.out;
    for (const auto& w : c.notOffered) EXPECT_FALSE(offered.count(w)) << w << "\n" << r.out;
  }
}

}  // namespace
