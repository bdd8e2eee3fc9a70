// Conversions with the real FFmpeg program (through the launcher) of inputs
// an attacker or an unlucky user would bring: tags and file names that read
// like FFmpeg's progress or failure messages, and jobs cancelled half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "converter/video_converter.h"
#include "exec/execute.h"
#include "exec/startup.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "support/programs_testing.h"

namespace {

namespace fs = std::filesystem;
using testprog::FFmpegProgram;
using testprog::FFprobeProgram;

const fs::path kLauncher = fs::path(TRAVENOR_BUILD_DIR) / "lib/travenor/ffmpeg";

// The length ffprobe finds in a file; negative when it cannot read one.
double ProbedDuration(const fs::path& file) {
  const auto text =
      testprog::Output({FFprobeProgram(), "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
  if (!text) return -1;
  try {
    return std::stod(*text);
  } catch (...) {
    return -1;
  }
}

// True when FFmpeg decodes the whole file without a complaint.
bool DecodesCleanly(const fs::path& file) {
  const testprog::Result r = testprog::Run({FFmpegProgram(), "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"});
  return r.status == 0 && r.err.empty();
}

bool GroupGone(pid_t group) { return group > 0 && ::kill(-group, 0) != 0 && errno == ESRCH; }

class HostileInputTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/travenor-hostile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    s_dir = new fs::path(pattern);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*s_dir);
    delete s_dir;
  }

  void SetUp() override {
    if (!fs::exists(kLauncher)) GTEST_SKIP() << "the FFmpeg launcher is not built";
    if (FFmpegProgram().empty()) GTEST_SKIP() << "no FFmpeg program";
  }
  void TearDown() override {
    if (conv) conv->Close();
  }

  // A clip of `seconds` (test pattern and tone, 320x240 MPEG-4 and AAC) at
  // `file`, with a title tag when one is given.
  static bool MakeClip(const fs::path& file, int seconds, const std::string& title = "") {
    std::vector<std::string> args = {FFmpegProgram(),
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=320x240:rate=25:duration=" + std::to_string(seconds),
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                                     "-c:v",
                                     "mpeg4",
                                     "-c:a",
                                     "aac",
                                     "-shortest"};
    if (!title.empty()) args.insert(args.end(), {"-metadata", "title=" + title});
    args.push_back(file.string());
    return testprog::Run(args).status == 0;
  }

  // A converter whose input fields are those probing gives the clip.
  void Open(const fs::path& clip, double seconds) {
    if (conv) conv->Close();
    conv = std::make_unique<CVideoConverter>();
    CVideoConverter& c = *conv;
    startup::FillSupportedLists(c, true, true);
    c.m_strFFmpegPath = kLauncher.wstring();
    const std::u16string in = platform::Utf8ToUtf16(clip.string()).value();
    platform::AssignBstr(&c.m_bstrInFileName, in.c_str());
    platform::AssignBstr(&c.m_bstrInFormatName, u"matroska,webm");
    platform::AssignBstr(&c.m_bstrInVideoCodec, u"mpeg4");
    platform::AssignBstr(&c.m_bstrInAudioCodec, u"aac");
    c.m_dDuration = seconds;
    c.m_nInVideoCodecId = TSY_MEDIA_CODEC_ID_MPEG4;
    c.m_nInVideoBitrate = 400000;
    c.m_nInWidth = 320, c.m_nInHeight = 240, c.m_dInFrameRate = 25;
    c.m_nInDARx = 4, c.m_nInDARy = 3, c.m_nInSARx = 1, c.m_nInSARy = 1;
    c.m_nInAudioBitrate = 128000, c.m_nInSampleRate = 44100, c.m_nInChannels = 1;
    c.m_nInAudioCodecId = TSY_MEDIA_CODEC_ID_AAC;
    c.m_nInVideoStream = 0, c.m_nInAudioStream = 1;
    TVideoStreamEntry v;
    v.Options = TTSYVideoStreamOptions{0,
                                       0,
                                       320,
                                       240,
                                       400000,
                                       25.0,
                                       0,
                                       TSY_MEDIA_CODEC_ID_MPEG4,
                                       TSY_VIDEO_FORMAT_UNKNOWN,
                                       K_MEDIA_CONTAINER_MKV,
                                       K_MEDIA_CODEC_ID_MPEG4};
    v.strCodecName = "mpeg4";
    TAudioStreamEntry a;
    a.Options = TTSYAudioStreamOptions{1, 1, 128000, 44100, 1, 1, TSY_MEDIA_CODEC_ID_AAC, TSY_AUDIO_FORMAT_UNKNOWN};
    a.strCodecName = "aac";
    c.m_InVideoStreams = {v};
    c.m_InAudioStreams = {a};
  }

  HRESULT Save(const fs::path& out) {
    const std::u16string name = platform::Utf8ToUtf16(out.string()).value();
    return conv->Save(const_cast<BSTR>(name.c_str()));
  }

  // Polls every 10 ms until the job ends (or `stopAt` seconds are reached,
  // when given); gives every position seen and the last code.
  struct Followed {
    std::vector<double> positions;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  };
  Followed Follow(double stopAt = -1) {
    Followed f;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < deadline) {
      double t = 0;
      TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
      EXPECT_EQ(conv->GetTimeProcessedEx(&t, &code), S_OK);
      f.positions.push_back(t);
      if (code != TSY_CONVERTER_ERROR_SUCCESS) f.code = code;
      if (t == -1.0 || (stopAt >= 0 && t >= stopAt)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f;
  }

  std::unique_ptr<CVideoConverter> conv;
  static fs::path* s_dir;
};

fs::path* HostileInputTest::s_dir = nullptr;

// Tags and names that read like progress or failure messages: the job runs
// to its true end with code 0, every position on the way is a true one, and
// the output holds the whole clip.
TEST_F(HostileInputTest, TagsAndNamesAreNeitherProgressNorFailures) {
  struct Case {
    const char* name;
    std::string input;
    std::string title;
    std::string output;
  } cases[] = {
      {"title time=0:0:-1", "title-negative.mkv", "time=0:0:-1 xxxxxxxxxx", "out1.mp4"},
      {"title time=0:0:inf", "title-inf.mkv", "time=0:0:inf xxxxxxxxxx", "out2.mp4"},
      {"title time=0:0:nan", "title-nan.mkv", "time=0:0:nan xxxxxxxxxx", "out3.mp4"},
      {"input named time=0:0:-1.mkv", "time=0:0:-1.mkv", "", "out4.mp4"},
      {"output named time=0:0:-1.mp4", "plain.mkv", "", "time=0:0:-1.mp4"},
      {"title Unknown encoder", "title-encoder.mkv", "Unknown encoder", "out5.mp4"},
      {"title Could not write header", "title-header.mkv", "Could not write header for output file", "out6.mp4"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path input = *s_dir / k.input;
    if (!fs::exists(input)) {
      ASSERT_TRUE(MakeClip(input, 1, k.title));
    }
    Open(input, 1.0);
    conv->SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 320, 240, 25, 400000);
    conv->SetOutputAudioFormat(TSY_AUDIO_FORMAT_AAC, 0, 0, 0);
    const fs::path out = *s_dir / k.output;
    ASSERT_EQ(Save(out), S_OK);
    const Followed f = Follow();
    ASSERT_FALSE(f.positions.empty());
    EXPECT_EQ(f.positions.back(), -1.0);
    for (std::size_t i = 0; i + 1 < f.positions.size(); ++i) {
      EXPECT_TRUE(std::isfinite(f.positions[i]) && f.positions[i] >= 0) << f.positions[i];
    }
    EXPECT_EQ(f.code, TSY_CONVERTER_ERROR_SUCCESS);
    EXPECT_EQ(conv->GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
    EXPECT_EQ(conv->Close(), S_OK);
    EXPECT_GT(ProbedDuration(out), 0.9);
  }
}

// A job cancelled half-way stops FFmpeg the way its interrupt key does:
// the file is finished (an MP4 gets its index) and plays up to where it
// stopped. Close returns once FFmpeg and its whole group have ended.
TEST_F(HostileInputTest, ACancelledJobLeavesAPlayableFile) {
  const fs::path input = *s_dir / "long.mkv";
  // Long enough that no job ends before it is cancelled.
  ASSERT_TRUE(MakeClip(input, 60));
  struct Case {
    const char* file;
    std::int32_t video;
    std::int32_t audio;
  } cases[] = {
      {"cancelled.mp4", TSY_VIDEO_FORMAT_MP4_H264_MAIN, TSY_AUDIO_FORMAT_AAC},
      {"cancelled.mkv", TSY_VIDEO_FORMAT_MKV, TSY_AUDIO_FORMAT_AAC},
      {"cancelled.webm", TSY_VIDEO_FORMAT_WEBM, TSY_AUDIO_FORMAT_VORBIS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    Open(input, 60.0);
    conv->SetOutputVideoFormat(k.video, 320, 240, 25, 400000);
    conv->SetOutputAudioFormat(k.audio, 0, 0, 0);
    const fs::path out = *s_dir / k.file;
    ASSERT_EQ(Save(out), S_OK);
    const pid_t group = static_cast<pid_t>(conv->m_pExe->m_dwProcessId);
    const Followed f = Follow(1.0);
    ASSERT_GE(f.positions.back(), 1.0) << "the job ended before it could be cancelled";
    // On a loaded machine FFmpeg may need longer than the default grace
    // period to finish its file; what counts here is that it is asked to.
    conv->m_pExe->m_dwStopGraceMs = 20000;
    EXPECT_EQ(conv->Close(), S_OK);
    EXPECT_TRUE(GroupGone(group));
    const double played = ProbedDuration(out);
    EXPECT_GT(played, 0.5);
    EXPECT_LT(played, 60.0);
    EXPECT_TRUE(DecodesCleanly(out));
  }
}

}  // namespace
