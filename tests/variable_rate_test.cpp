// Unevenly spaced frames as Open and the launcher's own probe find them, on
// generated clips: containers whose header rates show a variable rate (MP4)
// and those whose header rates cannot (Matroska, WebM, MPEG-TS), constant
// rates that their timestamps round (30000/1001 in milliseconds) or reorder
// (B-frames), video beside sound and video that stops long before the sound,
// and a sound without a picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/text.h"
#include "probe/av_library.h"
#include "probe/frame_spacing_read.h"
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

// Ten frames at a constant 10 fps beside a minute of sound (11 MiB): fewer
// video packets than the reading takes, and its bound stops it long before
// the end of the file.
const std::string kVideoStops =
    "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 "
    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 " +
    kH264 + "-c:a pcm_s16le -ac 2";
// The steps beside sound, whose packets come between the video's.
const std::string kStepsWithSound = Picture("30") + "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 " +
                                    "-vf setpts=if(lt(N\\,15)\\,N/30\\,0.5+(N-15)/7.5)/TB -fps_mode vfr " + kBFrames +
                                    " -c:a aac";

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
    {"stops.mkv", kVideoStops, false},
    {"steps-sound.mkv", kStepsWithSound, true},
    {"steps-sound.ts", kStepsWithSound, true},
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

// The reading of the first video packets skips the other streams and stops
// at its bound inside the demuxer's own read, past where the video ends; it
// leaves every stream's discard setting as it found it.
TEST_F(VariableRateTest, SpacingReadStopsAtItsBoundAndRestoresTheStreams) {
  const fs::path input = s_dir / "stops.mkv";
  const CAVFormatFunctions& format = GetAVFormat();
  const CAVCodecFunctions& codec = GetAVCodec();
  const probe::TSpacingFunctions functions{codec.av_packet_alloc.pfn, codec.av_packet_free.pfn,
                                           codec.av_packet_unref.pfn, format.av_read_frame.pfn};
  probe::CSpacingBound bound;
  AVFormatContext* context = format.avformat_alloc_context();
  ASSERT_NE(context, nullptr);
  bound.Install(context);
  ASSERT_GE(OpenLocalMediaFile(&context, input.string()), 0);
  struct Closer {
    AVFormatContext*& context;
    ~Closer() { GetAVFormat().avformat_close_input(&context); }
  } closer{context};
  ASSERT_GE(format.avformat_find_stream_info(context, nullptr), 0);
  ASSERT_EQ(context->nb_streams, 2u);
  const int video = format.av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(video, 0);
  // A setting of the caller's own, to be found again.
  context->streams[1 - video]->discard = AVDISCARD_NONKEY;
  const std::int64_t start = context->pb->pos;
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(input));
  ASSERT_GT(size, start + 2 * probe::kSpacingMinBytes);

  EXPECT_FALSE(probe::ReadsUnevenlySpaced(context, video, functions, &bound));
  EXPECT_TRUE(bound.Stopped());
  // One buffer of the input past the bound at most.
  EXPECT_LE(context->pb->pos, start + probe::kSpacingMinBytes + context->pb->buffer_size);
  EXPECT_EQ(context->streams[video]->discard, AVDISCARD_DEFAULT);
  EXPECT_EQ(context->streams[1 - video]->discard, AVDISCARD_NONKEY);
  // Disarmed again: a later read of the input is not stopped.
  const AVIOInterruptCB& interrupt = context->interrupt_callback;
  ASSERT_NE(interrupt.callback, nullptr);
  EXPECT_EQ(interrupt.callback(interrupt.opaque), 0);
}

}  // namespace
