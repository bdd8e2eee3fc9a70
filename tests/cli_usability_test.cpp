// End-to-end tests of the travenor host where a user trips: names with
// blanks, missing folders, failed and interrupted jobs, bit rates without a
// unit, the progress display on a terminal, long lists of inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

namespace {

using testprog::ReadFile;
using testprog::Result;

[[maybe_unused]] bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CliUsabilityTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = fs::temp_directory_path() / ("travenor-cli-usability-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    const Result install =
        testprog::Run({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
    s_clip = s_root / "clip.mp4";
    ASSERT_TRUE(Generate(s_clip, 2));
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  // A clip of `seconds` with a picture and a sound.
  static bool Generate(const fs::path& file, int seconds, const std::string& size = "160x120") {
    const std::string d = std::to_string(seconds);
    return testprog::Run({"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i",
                          "testsrc=duration=" + d + ":size=" + size + ":rate=25", "-f", "lavfi", "-i",
                          "sine=frequency=440:duration=" + d, "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                          file.string()})
               .status == 0;
  }

  void SetUp() override { m_registry = s_root / ("registry-" + std::to_string(++s_case) + ".reg"); }

  Result Host(std::vector<std::string> args, std::vector<std::string> env = {}, const std::string& workDir = {}) {
    args.insert(args.begin(), HostProgram());
    env.push_back("TSY_REGISTRY=" + m_registry.string());
    return testprog::Run(args, env, nullptr, workDir);
  }
  static std::string HostProgram() { return (s_root / "prefix/bin/travenor").string(); }

  static inline fs::path s_root, s_clip;
  static inline int s_case = 0;
  fs::path m_registry;
};

// Names with blanks and quotes complete whole, however the user quoted
// what was typed so far.
TEST_F(CliUsabilityTest, CompletionKeepsNamesWithBlanksAndQuotesWhole) {
  const fs::path folder = s_root / "completion";
  fs::create_directories(folder / "out dir");
  for (const char* name : {"my holiday.mp4", "it's here.mov", "plain.mp4", "[x]*.mp4"})
    std::ofstream(folder / name).put('x');
  const fs::path completion = s_root / "prefix/share/bash-completion/completions/travenor";
  struct Case {
    std::string words;  // the line so far, as typed; the last word is completed
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {"travenor convert my", {"my holiday.mp4"}},
      {"travenor convert my\\ ho", {"my holiday.mp4"}},
      {"travenor convert \\\"my\\ hol", {"my holiday.mp4"}},
      {"travenor convert \\'my\\ hol", {"my holiday.mp4"}},
      {"travenor convert it\\\\\\'s", {"it's here.mov"}},
      {"travenor convert \\\"it\\'s", {"it's here.mov"}},
      // A name that looks like a pattern is a name, not a pattern.
      {"travenor convert \\[", {"[x]*.mp4"}},
      {"travenor convert --output-dir out\\\\\\ ", {"out dir"}},
      {"travenor convert a.mp4 my\\\\\\ holiday.we", {"my holiday.webm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string script = "source '" + completion.string() + "'; COMP_WORDS=(" + c.words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _travenor; "
                               "printf '%s\\n' \"${COMPREPLY[@]}\"";
    const Result r = testprog::Run({"bash", "-c", script}, {}, nullptr, folder.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), c.offered) << r.out;
  }
}

}  // namespace
