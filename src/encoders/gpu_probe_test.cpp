/*
 * Runs the probe functions against small shell scripts and made-up device folders, so no card or
 * helper library is needed. The fixture owns a temporary folder that Script and the render node
 * test fill and the destructor removes. The first test covers the parsing of answers and exit
 * codes, the second the time limit and a missing program, the third the folder scan.
 */
#include "encoders/gpu_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Probe programs that behave well and badly, as small scripts.
class GpuProbeTest : public ::testing::Test {
 protected:
  // The process id keeps test programs that run at the same time out of each other's folder.
  GpuProbeTest() : m_dir(fs::temp_directory_path() / ("travenor-gpu-probe-" + std::to_string(getpid()))) {
    fs::create_directories(m_dir);
  }
  ~GpuProbeTest() override { fs::remove_all(m_dir); }

  // Writes an executable script and returns its path; the temporary stream is closed at the end of
  // its statement, before the script can be started.
  std::string Script(const std::string& name, const std::string& body) {
    const fs::path path = m_dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  fs::path m_dir;
};

TEST_F(GpuProbeTest, AnswerAndNameComeFromTheProbe) {
  struct Case {
    const char* name;
    std::string body;
    std::int32_t answer;
    std::string card;
  };
  const Case cases[] = {
      {"ready", "printf '0\\nSimulated AMD\\n'", 0, "Simulated AMD"},
      {"unsupported", "printf '3\\nAMD 0x1234 on /dev/dri/renderD128\\n'", 3, "AMD 0x1234 on /dev/dri/renderD128"},
      {"unknown, no name", "printf -- '-1\\n\\n'", -1, ""},
      {"the function asked for", "[ \"$1\" = testAtiGPU ] && printf '0\\nasked\\n'", 0, "asked"},
      {"a fault in the helper", "kill -SEGV $$", -1, ""},
      {"helper missing", "exit 3", -1, ""},
      {"answer that is not a number", "printf 'zero\\nname\\n'", -1, ""},
      {"answer without its line end", "printf '0'", -1, ""},
      {"nothing written", "exit 0", -1, ""},
      {"answer beyond 32 bits", "printf '99999999999\\nx\\n'", -1, ""},
      {"lines ended by CR LF", "printf '0\\r\\nSimulated AMD\\r\\n'", 0, "Simulated AMD"},
      {"an empty answer before CR LF", "printf '\\r\\nname\\r\\n'", -1, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A leftover value shows that failures clear the name too, not just that they leave it
    // unwritten.
    std::string name = "stale";
    EXPECT_EQ(encoders::RunGpuTest(Script("probe" + std::to_string(++n), c.body), "testAtiGPU", &name, 10000),
              c.answer);
    EXPECT_EQ(name, c.card);
  }
}

TEST_F(GpuProbeTest, AProbeThatHangsIsEndedAtTheLimit) {
  std::string name;
  // The script writes a complete answer before it hangs, yet the result is -1 because the child is
  // ended by force. With exec, sleep takes over the shell's process, so the kill ends it and no
  // second process keeps the pipe open for 30 seconds.
  EXPECT_EQ(encoders::RunGpuTest(Script("hang", "printf '0\\nlate\\n'; exec sleep 30"), "testAtiGPU", &name, 300), -1);
  EXPECT_EQ(name, "");
  EXPECT_EQ(encoders::RunGpuTest((m_dir / "missing").string(), "testAtiGPU", &name, 1000), -1);
}

TEST_F(GpuProbeTest, RenderNodeDecidesWhetherACardIsWorthAsking) {
#ifdef _WIN32
  GTEST_SKIP() << "no render nodes on Windows";
#endif
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{}, false},
      {{"card0", "by-path"}, false},
      {{"card0", "renderD128"}, true},
  };
  for (const auto& [names, present] : cases) {
    SCOPED_TRACE(names.size());
    // The cases hold 0, 2 and 3 names, so the count gives each its own folder; two cases of equal
    // size would share one and mix their entries.
    const fs::path dri = m_dir / ("dri" + std::to_string(names.size()));
    fs::create_directories(dri);
    for (const std::string& name : names) std::ofstream(dri / name) << "";
    EXPECT_EQ(encoders::RenderNodePresent(dri.string()), present);
  }
  EXPECT_FALSE(encoders::RenderNodePresent((m_dir / "missing").string()));
}

}  // namespace
