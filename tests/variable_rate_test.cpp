// Unevenly spaced frames as Open and the launcher's own probe find them, on
// generated clips: containers whose header rates show a variable rate (MP4)
// and those whose header rates cannot (Matroska, WebM, MPEG-TS), constant
// rates that their timestamps round (30000/1001 in milliseconds) or reorder
// (B-frames), and a sound without a picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/text.h"
#include "probe/media_info.h"
#include "probe/open.h"
#include "support/media_testing.h"
#include "support/programs_testing.h"

namespace {

namespace fs = std::filesystem;

const std::string kLauncher = TRAVENOR_BUILD_DIR "/lib/travenor/ffmpeg";

struct Clip {
  const char* name;
  std::string make;  // ffmpeg's options before the output name
  bool variable;
};

std::string Picture(const char* rate) {
  return std::string("-f lavfi -i testsrc=size=160x120:rate=") + rate + ":duration=2 ";
}
// 15 frames at 30 fps, then 45 at 7.5 fps.
const std::string kSteps = Picture("30") + "-vf setpts=if(lt(N\\,15)\\,N/30\\,0.5+(N-15)/7.5)/TB -fps_mode vfr ";
// A screen recording that leaves out the frames that repeat the one before.
const std::string kDropped = Picture("30") + "-vf select=lt(mod(n\\,6)\\,3)+not(mod(n\\,7)) -fps_mode vfr ";
const std::string kH264 = "-c:v libx264 -preset ultrafast ";
const std::string kBFrames = kH264 + "-bf 3";

const std::vector<Clip> kClips = {
    {"25.webm", Picture("25") + "-c:v libvpx -b:v 200k", false},
    {"ntsc.webm", Picture("30000/1001") + "-c:v libvpx -b:v 200k", false},
    {"ntsc.mkv", Picture("30000/1001") + kBFrames, false},
    {"ntsc.ts", Picture("30000/1001") + kBFrames, false},
    {"ntsc.mp4", Picture("30000/1001") + kBFrames, false},
    {"steps.mkv", kSteps + kBFrames, true},
    {"dropped.webm", kDropped + "-c:v libvpx -b:v 200k", true},
    {"steps.ts", kSteps + kH264, true},
    {"steps.mp4", kSteps + kH264, true},
    {"tone.mka", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a flac", false},
};

class VariableRateTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/travenor-vfr-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    s_dir = pattern;
    for (const Clip& clip : kClips) {
      std::vector<std::string> argv = {testprog::FFmpegProgram(), "-nostdin", "-v", "error", "-y"};
      for (const std::string& w : testmedia::Split(clip.make)) argv.push_back(w);
      argv.push_back((s_dir / clip.name).string());
      const testprog::Result r = testprog::Run(argv);
      ASSERT_EQ(r.status, 0) << clip.name << ": " << r.err;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(s_dir); }

  static inline fs::path s_dir;
};

// What Open finds of `file`; false when it cannot read it.
bool Open(const fs::path& file, probe::TMediaInfo& info) {
  const std::u16string name = platform::Utf8ToUtf16(file.string()).value_or(u"");
  BSTR text = SysAllocString(name.c_str());
  const HRESULT hr = probe::ReadMediaInfo(text, nullptr, info);
  SysFreeString(text);
  return SUCCEEDED(hr);
}

TEST_F(VariableRateTest, OpenAndTheLaunchersOwnProbeAgree) {
  for (const Clip& clip : kClips) {
    SCOPED_TRACE(clip.name);
    const fs::path input = s_dir / clip.name;
    probe::TMediaInfo info;
    ASSERT_TRUE(Open(input, info));
    EXPECT_EQ(info.m_bInVariableFrameRate, clip.variable);
    if (info.m_nInVideoStream < 0) continue;

    // The launcher without the component's facts: its rule for a variable
    // rate takes a composed -r of the average rate away only when its own
    // probe found the rate variable.
    char rate[32];
    std::snprintf(rate, sizeof rate, "%f", info.m_dInFrameRate);
    const testprog::Result r =
        testprog::Run({kLauncher, "-nostdin", "-y", "-i", input.string(), "-r", rate, "-c:v", "libx264", "-preset",
                       "ultrafast", "-f", "matroska", (s_dir / (std::string(clip.name) + ".out.mkv")).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("ffmpeg launcher: variable frame rate: -r") != std::string::npos, clip.variable) << r.err;
  }
}

}  // namespace
