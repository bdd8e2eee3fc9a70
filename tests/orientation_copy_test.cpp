// Display rotation and stream copy with the real FFmpeg program behind the
// launcher: generated clips whose display matrix turns them a quarter (as a
// phone held upright writes, and the other way), probed by Open, converted
// by Save and read back with ffprobe.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "converter/converter_testing.h"
#include "converter/integrator.h"
#include "converter/video_converter.h"
#include "exec/startup.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "support/media_testing.h"
#include "support/programs_testing.h"

namespace {

namespace fs = std::filesystem;

// Generates small clips once for the suite, some with a display rotation and one with PCM sound in
// Matroska, and converts them in this process through the converter's own interface. Each case
// takes a new converter from Fresh, opens a clip, sets formats and options, calls Save and polls
// with Follow until the job has ended. Results are judged by what ffprobe prints and by the
// recorded log lines, which tell whether a stream was copied, encoded again or refused. The
// launcher must have been built, otherwise the tests are skipped.
const fs::path kLauncher = fs::path(TRAVENOR_BUILD_DIR) / "lib/travenor/ffmpeg";

// Prints one key=value pair per line, the streams before the container format, and the checks on
// the order of lines rely on that. If ffprobe fails the text is empty, so a search for an expected
// line fails too.
std::string Probed(const fs::path& file) {
  const testprog::Result r =
      testprog::Run({testprog::FFprobeProgram(), "-v", "error", "-show_entries",
                     "stream=codec_type,codec_name,width,height:stream_side_data=rotation:format=format_name", "-of",
                     "default=nw=1", file.string()});
  return r.status == 0 ? r.out : "";
}

bool Generate(const std::vector<std::string>& options, const fs::path& out) {
  // With -nostdin FFmpeg does not read the test's terminal, and -y lets it overwrite without
  // asking.
  std::vector<std::string> argv = {testprog::FFmpegProgram(), "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(out.string());
  return testprog::Run(argv).status == 0;
}

class OrientationTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/travenor-orient-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    s_dir = new fs::path(pattern);
    const fs::path plain = *s_dir / "plain.mp4";
    ASSERT_TRUE(Generate({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                         plain));
    // With stream copy, FFmpeg 5.1 writes a "rotate" tag of N as a display
    // matrix that turns the picture N degrees counter-clockwise.
    for (const int clockwise : {90, 270})
      ASSERT_TRUE(
          Generate({"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(360 - clockwise)},
                   Rotated(clockwise)));
    // PCM sound is what the MP4 muxer will not take here, while the H.264 picture beside it can be
    // copied. The copy tests need this mixture.
    ASSERT_TRUE(Generate({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-shortest"},
                         *s_dir / "pcm.mkv"));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*s_dir);
    delete s_dir;
  }
  static fs::path Rotated(int clockwise) { return *s_dir / ("r" + std::to_string(clockwise) + ".mp4"); }

  void SetUp() override {
    // Skipping returns before Fresh, so no converter exists then.
    if (!fs::exists(kLauncher)) GTEST_SKIP() << "the FFmpeg launcher is not built";
    Fresh();
  }
  void TearDown() override {
    // The pointer is still null if SetUp skipped the test.
    if (conv) conv->Close();
  }
  // Gives the test a converter without formats, options or errors from an earlier case. The log
  // pointer is replaced along with it, so Logged sees only the lines of the current converter.
  void Fresh() {
    if (conv) conv->Close();
    conv = std::make_unique<CVideoConverter>();
    log = testutil::InstallRecordingLogger(*conv, 6);
    startup::FillSupportedLists(*conv, true, true);
    conv->m_strFFmpegPath = kLauncher.wstring();
  }

  HRESULT Open(const fs::path& file) {
    const platform::Bstr name(platform::Utf8ToUtf16(file.string()).value().c_str());
    return conv->Open(name.get());
  }
  void Option(const char16_t* name, const char16_t* value) {
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    // The call reports in two ways, by its result and through the code, and both must show
    // success. ASSERT ends only this helper; the test goes on with the failure recorded.
    ASSERT_EQ(conv->SetExtendedVideoOptions(platform::Bstr(name).get(), platform::Bstr(value).get(), &code), S_OK);
    ASSERT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
  }
  HRESULT Save(const fs::path& out) {
    const platform::Bstr name(platform::Utf8ToUtf16(out.string()).value().c_str());
    return conv->Save(name.get());
  }
  // Polls until the job has ended; the last code.
  TTSYConverterErrorCode Follow() {
    double t = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS, last = TSY_CONVERTER_ERROR_SUCCESS;
    // The time limit keeps a job that never reports its end from hanging the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(conv->GetTimeProcessedEx(&t, &code), S_OK);
      // An error code is kept when a later poll reports success again, so a failure seen along the
      // way is not lost.
      if (code != TSY_CONVERTER_ERROR_SUCCESS) last = code;
      // A time of exactly -1.0 marks the end of the job, whether it succeeded or failed.
      if (t == -1.0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // EXPECT is used because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(t, -1.0) << "the job did not end";
    conv->Close();
    return last;
  }
  bool Logged(const std::wstring& start) const {
    // Compares only the start of each line, so an expected text may leave out the rest of a long
    // message.
    for (const std::wstring& line : log->lines)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }

  std::unique_ptr<CVideoConverter> conv;
  testutil::RecordingLogger* log = nullptr;
  static fs::path* s_dir;
};

fs::path* OrientationTest::s_dir = nullptr;

TEST_F(OrientationTest, OpenReadsTheDisplayRotation) {
  for (const int clockwise : {90, 270}) {
    SCOPED_TRACE(clockwise);
    // ffprobe names the same turn counter-clockwise.
    ASSERT_TRUE(
        testmedia::Shows(Probed(Rotated(clockwise)), {"rotation=" + std::to_string(clockwise == 90 ? -90 : 90)}));
    Fresh();
    ASSERT_EQ(Open(Rotated(clockwise)), S_OK);
    // The records keep the stream as it is stored; the rotation is beside them.
    TTSYVideoStreamOptions record{};
    // A quarter turn would show as 240x320, so 320x240 proves that the rotation has not been
    // worked into the record.
    ASSERT_EQ(conv->GetInputVideoStream(0, &record), S_OK);
    EXPECT_EQ(record.nWidth, 320);
    EXPECT_EQ(record.nHeight, 240);
    // Starting from -1 shows that the call really stored a value, since 0 is a valid answer.
    INT rotation = -1;
    EXPECT_EQ(conv->GetProperty(kInputRotationProp, &rotation), S_OK);
    EXPECT_EQ(rotation, clockwise);
    rotation = -1;
    // The stream's index is added to the property's base number. Index 0 is the picture; index 1,
    // where this clip has no picture, must be refused.
    EXPECT_EQ(conv->GetProperty(kInputStreamRotationProp + 0, &rotation), S_OK);
    EXPECT_EQ(rotation, clockwise);
    EXPECT_EQ(conv->GetProperty(kInputStreamRotationProp + 1, &rotation), E_INVALIDARG);
    EXPECT_EQ(conv->GetProperty(kInputRotationProp, nullptr), E_POINTER);
  }
  Fresh();
  ASSERT_EQ(Open(*s_dir / "plain.mp4"), S_OK);
  INT rotation = -1;
  EXPECT_EQ(conv->GetProperty(kInputRotationProp, &rotation), S_OK);
  // An input without a display matrix is not an error; its rotation is 0.
  EXPECT_EQ(rotation, 0);
}

TEST_F(OrientationTest, ConversionIsUprightAtTheInputsSize) {
  struct Case {
    int clockwise;
    std::int32_t rotationCode;  // -1 none; 2 a quarter turn clockwise
    const char* size;           // ffprobe's width and height of the output
  };
  // The stored picture is 320x240, so one quarter turn either way gives 240x320. With code 2 a
  // second quarter turn follows and the size is 320x240 again.
  const Case cases[] = {
      {90, -1, "width=240\nheight=320"},
      {270, -1, "width=240\nheight=320"},
      // A turn asked for turns the upright picture.
      {90, 2, "width=320\nheight=240"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.clockwise) + " " + std::to_string(k.rotationCode));
    Fresh();
    ASSERT_EQ(Open(Rotated(k.clockwise)), S_OK);
    // Width and height of 0 leave the size to the converter, which must take it from the upright
    // picture and not from the stored one.
    conv->SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 0, 0, 25, 400000);
    conv->SetOutputAudioFormat(TSY_AUDIO_FORMAT_AAC, 0, 0, 0);
    // With -1 the property is not touched, so these cases also cover its default.
    if (k.rotationCode >= 0) conv->SetProperty(kRotationProp, k.rotationCode);
    const fs::path out = *s_dir / "upright.mp4";
    ASSERT_EQ(Save(out), S_OK);
    ASSERT_EQ(Follow(), TSY_CONVERTER_ERROR_SUCCESS);
    const std::string probed = Probed(out);
    EXPECT_NE(probed.find(k.size), std::string::npos) << probed;
    // Encoded upright: no rotation is left to apply.
    EXPECT_EQ(probed.find("rotation="), std::string::npos) << probed;
    fs::remove(out);
  }
}

TEST_F(OrientationTest, StreamCopyKeepsTheRotationOrEncodesUpright) {
  struct Case {
    const char* what;
    const char16_t* mode;
    int clockwise;
    std::int32_t rotationCode;
    const char* out;
    std::vector<std::string> shows;  // ffprobe's lines, in order
    const wchar_t* logged;
  };
  // In mode "yes" a stream that cannot be copied is encoded again, while "only" allows nothing but
  // copying. A copied picture keeps its stored 320x240 and only the matrix changes: 90 clockwise
  // plus 90 asked for is 180, which ffprobe shows as -180. The Matroska case is encoded, so its
  // size becomes 240x320.
  const Case cases[] = {
      {"into mp4: copied with its rotation",
       u"yes",
       90,
       -1,
       "copy.mp4",
       {"codec_name=h264", "width=320", "height=240", "rotation=-90", "codec_name=aac"},
       L"4 Stream copy: video stream 0 (h264) copied"},
      {"a turn asked for adds to the input's",
       u"only",
       90,
       2,
       "turned.mp4",
       {"codec_name=h264", "width=320", "height=240", "rotation=-180"},
       L"4 Stream copy: video stream 0 (h264) copied"},
      {"into Matroska, which keeps no rotation: encoded upright",
       u"yes",
       270,
       -1,
       "copy.mkv",
       {"width=240", "height=320", "codec_name=aac"},
       L"3 Stream copy: video stream 0 (h264) encoded again: the matroska muxer keeps no display rotation"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Fresh();
    ASSERT_EQ(Open(Rotated(k.clockwise)), S_OK);
    conv->SetOutputVideoFormat(TSY_VIDEO_FORMAT_SAME_AS_INPUT, 0, 0, 0, 0);
    conv->SetOutputAudioFormat(TSY_AUDIO_FORMAT_SAME_AS_INPUT, 0, 0, 0);
    if (k.rotationCode >= 0) conv->SetProperty(kRotationProp, k.rotationCode);
    Option(u"STREAM_COPY", k.mode);
    const fs::path out = *s_dir / k.out;
    ASSERT_EQ(Save(out), S_OK);
    ASSERT_EQ(Follow(), TSY_CONVERTER_ERROR_SUCCESS);
    const std::string probed = Probed(out);
    EXPECT_TRUE(testmedia::Shows(probed, k.shows)) << probed;
    // The file alone does not tell why a stream was copied or encoded; the log line does.
    EXPECT_TRUE(Logged(k.logged));
    fs::remove(out);
  }
}

TEST_F(OrientationTest, StreamCopyRefusalsStartNothing) {
  struct Case {
    const char* what;
    fs::path in;
    const char16_t* mode;
    const char* out;
    TTSYConverterErrorCode code;
    const wchar_t* logged;
  };
  // The first two cases fail because "only" forbids the encoding that "yes" would fall back to.
  // The other two fail in the settings themselves, through an output name without a known
  // container and an unknown mode.
  const Case cases[] = {
      {"PCM audio into MP4", *s_dir / "pcm.mkv", u"only", "refused.mp4", TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC,
       L"2 Stream copy: audio stream 1 (pcm_s16le) cannot be copied: the mp4 muxer cannot hold pcm_s16le"},
      {"a rotated picture into Matroska", Rotated(90), u"only", "refused.mkv", TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC,
       L"2 Stream copy: video stream 0 (h264) cannot be copied: the matroska muxer keeps no display rotation"},
      {"a name that names no container", Rotated(90), u"yes", "refused.xyz",
       TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME, L"2 Stream copy: no container"},
      {"a value that is no mode", Rotated(90), u"perhaps", "refused.mp4", TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS,
       L"2 Stream copy: STREAM_COPY takes"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Fresh();
    ASSERT_EQ(Open(k.in), S_OK);
    conv->SetOutputVideoFormat(TSY_VIDEO_FORMAT_SAME_AS_INPUT, 0, 0, 0, 0);
    conv->SetOutputAudioFormat(TSY_AUDIO_FORMAT_SAME_AS_INPUT, 0, 0, 0);
    // Even the unknown mode is accepted here, since Option expects success. It is refused only in
    // Save, when the value is put to use.
    Option(u"STREAM_COPY", k.mode);
    const fs::path out = *s_dir / k.out;
    EXPECT_EQ(Save(out), E_FAIL);
    TTSYConverterErrorCode code{};
    conv->GetConverterLastError(&code);
    // Save itself returns just E_FAIL for each of these; the particular reason has to be fetched
    // as the last error.
    EXPECT_EQ(code, k.code);
    EXPECT_EQ(conv->m_pExe, nullptr) << "nothing started";
    EXPECT_FALSE(fs::exists(out)) << "nothing written";
    EXPECT_TRUE(Logged(k.logged));
  }
}

TEST_F(OrientationTest, StreamCopyEncodesOnlyWhatTheContainerCannotHold) {
  ASSERT_EQ(Open(*s_dir / "pcm.mkv"), S_OK);
  conv->SetOutputVideoFormat(TSY_VIDEO_FORMAT_SAME_AS_INPUT, 0, 0, 0, 0);
  conv->SetOutputAudioFormat(TSY_AUDIO_FORMAT_SAME_AS_INPUT, 0, 0, 0);
  // The mode is set for the whole job but decided stream by stream: the H.264 picture is copied,
  // and only the PCM sound becomes AAC.
  Option(u"STREAM_COPY", u"yes");
  const fs::path out = *s_dir / "mixed.mp4";
  ASSERT_EQ(Save(out), S_OK);
  ASSERT_EQ(Follow(), TSY_CONVERTER_ERROR_SUCCESS);
  const std::string probed = Probed(out);
  // ffprobe gives this one list of names for the whole MP4 family, so it stands for an MP4 file
  // here.
  EXPECT_TRUE(testmedia::Shows(probed, {"codec_name=h264", "codec_name=aac", "format_name=mov,mp4,m4a,3gp,3g2,mj2"}))
      << probed;
  EXPECT_TRUE(Logged(L"3 Stream copy: audio stream 1 (pcm_s16le) encoded again: the mp4 muxer cannot hold pcm_s16le"));
}

// "The same as the input" writes the container the output's name stands
// for, not the input's under that name.
TEST_F(OrientationTest, SameAsInputWritesTheOutputsContainer) {
  ASSERT_EQ(Open(*s_dir / "pcm.mkv"), S_OK);
  conv->SetOutputVideoFormat(TSY_VIDEO_FORMAT_SAME_AS_INPUT, 0, 0, 0, 0);
  conv->SetOutputAudioFormat(TSY_AUDIO_FORMAT_SAME_AS_INPUT, 0, 0, 0);
  // The input is Matroska and STREAM_COPY is not set, so the container can follow only from the
  // ending .mp4.
  const fs::path out = *s_dir / "same.mp4";
  ASSERT_EQ(Save(out), S_OK);
  ASSERT_EQ(Follow(), TSY_CONVERTER_ERROR_SUCCESS);
  const std::string probed = Probed(out);
  EXPECT_TRUE(testmedia::Shows(probed, {"codec_name=h264", "format_name=mov,mp4,m4a,3gp,3g2,mj2"})) << probed;
}

}  // namespace
