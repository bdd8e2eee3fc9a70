/*
 * Exercises the two-phase H.264 encoder CZiroZivoradadi without a graphics card or a real FFmpeg.
 * Five plain functions stand in for the card's library and share g_lib, through which a test sets
 * the answers and reaches the encoder object that was created. A job starts with Start(), the
 * card's phase writes a temporary file, and getProgress moves on to the FFmpeg phase once the card
 * reports its end. From there the tests feed canned child output to PollFFmpeg and check position,
 * error code and phase. The fixture reuses one encoder for many jobs, so table-driven tests stop
 * each job before the next, and g_lib must be reset before an encoder is built.
 */
#include "encoders/nvidia_encoder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "converter/video_converter.h"
#include "encoders/encoder_slots.h"
#include "encoders/gpu_helper_binding.h"
#include "exec/monitor_testing.h"
#include "exec/startup.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "probe/av_library.h"
#include "support/mp3_media_testing.h"

namespace {

namespace fs = std::filesystem;
using monitortest::CannedChild;
using monitortest::InstallRecordingLogger;
using monitortest::RecordingLogger;

// ---- A library of our own behind the five functions ----

class FakeEncoder final : public ICudaEncoder {
 public:
  // Copies the text, so the tests can compare the path after the caller's buffer is gone.
  void SetOutputFile(const char16_t* path) override { output = path; }
  void SetInputFile(const char16_t* path) override { input = path; }
  void SetParameters(const TCudaEncodeParams* p) override { params = *p; }
  // Hands out the defaults, while SetParameters stores into params. Keeping the two apart shows
  // which values the encoder changed and which it passed back untouched.
  void GetParameters(TCudaEncodeParams* p) override { *p = defaults; }
  std::int32_t Start() override {
    ++starts;
    return startResult;
  }
  void Stop() override { ++stops; }
  // Gives the fraction both ways, through the pointer and as the result, so the fake suits a
  // caller that reads either one. The tests use 0 to 1.
  double QueryProgress(double* f) override { return *f = fraction; }
  std::int32_t GetResult() override { return result; }
  bool IsFinished() override { return finished; }
  ~FakeEncoder() = default;

  TCudaEncodeParams defaults{};
  TCudaEncodeParams params{};
  std::u16string input, output;
  // Zero means success for both: a startResult of 9 makes startConversion fail, and a result of 5
  // makes a finished card count as failed.
  std::int32_t startResult = 0, result = 0;
  double fraction = 0;
  bool finished = false;
  int starts = 0, stops = 0;
};

// The answers the fake functions give and what they record. The defaults describe a working card,
// so a test changes just the field it is about.
struct FakeLibrary {
  std::int32_t testResult = 0;
  bool cuda = true;
  bool create = true;
  // The largest 32-bit value, so that the fixture's card passes the speed comparison on whatever
  // processor runs the tests.
  std::uint32_t performance = 0xFFFFFFFFu;
  // The object made last by FakeCreate. It belongs to the encoder under test, which gives it back
  // through FakeFree; the pointer is not cleared then and must not be used afterwards.
  FakeEncoder* encoder = nullptr;
  int frees = 0;
};
// Global because the library functions are plain function pointers and, apart from the object, get
// no context through which a test could reach them.
FakeLibrary g_lib;

std::int32_t FakeTest(char* buffer) {
  buffer[0] = 'x';
  buffer[1] = 0;
  return g_lib.testResult;
}
// With create switched off the caller gets a null object, which is how the "no encoder object"
// case arises.
void FakeCreate(ICudaEncoder** e) {
  g_lib.encoder = g_lib.create ? new FakeEncoder() : nullptr;
  if (g_lib.encoder) {
    g_lib.encoder->defaults.nSlices = 7;  // shows which fields keep the library's values
    // Used when neither the job nor the input has a bit rate: 2000000 * 1.3 gives the 2600000
    // expected in the record test.
    g_lib.encoder->defaults.nAverageBitrate = 2000000;
    // An impossible stream number, so the 0 expected in the record test proves that the encoder
    // set the field itself.
    g_lib.encoder->defaults.nInputStream = -1;
  }
  *e = g_lib.encoder;
}
// Counts the call before looking at the object, so a call with null would show up in frees as
// well. The cast to the final class makes delete run the right destructor, whatever the interface
// declares.
void FakeFree(ICudaEncoder* e) {
  ++g_lib.frees;
  delete static_cast<FakeEncoder*>(e);
}
bool FakeIsCuda() { return g_lib.cuda; }
void FakeInfo(ICudaEncoder*, TCudaInfo* info) {
  std::memset(info->szName, 'n', sizeof info->szName);  // not terminated: the encoder must end it
  std::memcpy(info->szName, "Fake card", 10);
  info->nPerformance = g_lib.performance;
}

// The list is positional: test, create, free, CUDA check, card information. It has to keep the
// order TNvidiaFunctions expects.
encoders::TNvidiaFunctions FakeFunctions() { return {&FakeTest, &FakeCreate, &FakeFree, &FakeIsCuda, &FakeInfo}; }

// The processor figure the encoder is expected to compute on this machine; the readiness cases
// compare it with the logged number and derive the card's speed from it. hardware_concurrency may
// return 0 when the count is unknown, hence the floor of 1.
std::uint32_t CpuFigure() {
  return CZiroZivoradadi::ProcessorFigure(1000000000, std::max(1u, std::thread::hardware_concurrency()));
}

// Finds the temporary files by their prefix: rfind with position 0 matches at the start of the
// name and nowhere else. Counting files on disk also catches one whose name the encoder has
// already forgotten.
std::vector<fs::path> TempFiles(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind("tsy", 0) == 0) found.push_back(e.path());
  return found;
}

// One initialized encoder per test, with an MP4 job from a 640x480 input lasting 100 seconds.
// Tests change m_converter between jobs; the encoder holds a pointer to it and sees the new values
// at the next Start().
class ZiroZivoradadiTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Must come before the encoder is built, since a previous test leaves its answers and a
    // pointer to a freed object in g_lib.
    g_lib = FakeLibrary();
    m_log = InstallRecordingLogger(m_converter, 6);
    // Names a program that does not exist, so entering the second phase runs no real FFmpeg. What
    // FFmpeg would say comes from a CannedChild instead.
    m_converter.m_strFFmpegPath = (m_scratch.Path() / "no-such-ffmpeg").wstring();
    platform::AssignBstr(&m_converter.m_bstrInFileName, u"/media/in put.mp4");
    platform::AssignBstr(&m_converter.m_bstrInAudioCodec, u"aac");
    m_converter.m_nInWidth = 640;
    m_converter.m_nInHeight = 480;
    m_converter.m_nInVideoStream = 0;
    m_converter.m_nInAudioStream = 1;
    m_converter.m_nInAudioBitrate = 96000;
    // With a duration of 100, seconds and percent are the same number, which makes the expected
    // positions easy to read: 85 is both the 85th second and 85 %.
    m_converter.m_dDuration = 100;
    m_converter.m_nVideoFormat = TSY_VIDEO_FORMAT_MP4_H264_MAIN;
    m_converter.m_nAudioFormat = TSY_AUDIO_FORMAT_AAC;
    m_converter.m_nAudioBitrate = 0;
    m_converter.m_dFrameRate = 25;
    m_converter.m_nVideoBitrate = 1000000;
    m_encoder = std::make_unique<CZiroZivoradadi>(FakeFunctions());
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a ready
    // encoder.
    ASSERT_TRUE(m_encoder->initialize(&m_converter));
  }

  // Valid from SetUp until m_encoder is destroyed. The same object serves all jobs of that
  // encoder, so values set on it carry over from one job to the next.
  FakeEncoder& Card() { return *g_lib.encoder; }
  std::u16string Output() const { return platform::Utf8ToUtf16((m_scratch.Path() / "out.mp4").string()).value(); }
  // The output buffer lives just for this call; Command(), read later, must therefore not depend
  // on it.
  bool Start() {
    std::u16string out = Output();
    return m_encoder->startConversion(m_converter.m_bstrInFileName, out.data());
  }
  // The second phase's text with the file names replaced by IN, TEMP, OUT.
  std::wstring Command() {
    std::wstring text = m_encoder->Command();
    auto swap = [&](const std::wstring& from, const std::wstring& to) {
      // An empty text is found at position 0 again and again, so replacing it would never end.
      // TempFile() is empty once a job is over.
      if (from.empty()) return;
      // Searches from the start after each replacement. This ends because the short markers do not
      // contain the paths they replace.
      for (std::size_t at; (at = text.find(from)) != std::wstring::npos;) text.replace(at, from.size(), to);
    };
    swap(m_encoder->TempFile(), L"TEMP");
    swap((m_scratch.Path() / "out.mp4").wstring(), L"OUT");
    swap(L"/media/in put.mp4", L"IN");
    return text;
  }
  // Runs the card's phase to its end and into the second phase.
  void FinishCard() {
    // Stays set on the shared fake after this job, so a later job on the same encoder would count
    // as finished at its first poll unless the test clears it.
    Card().finished = true;
    double position = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    // A failed ASSERT leaves just this helper, not the calling test, which goes on with a job that
    // may still be in the card's phase.
    ASSERT_TRUE(m_encoder->getProgress(&position, &code));
    ASSERT_EQ(m_encoder->Phase(), CZiroZivoradadi::kPhaseFFmpeg);
  }

  mp3test::ScratchFolder m_scratch;
  CVideoConverter m_converter;
  RecordingLogger* m_log = nullptr;
  // Declared last and so destroyed first: the encoder points to m_converter and removes its
  // temporary file from m_scratch, and both must still exist then.
  std::unique_ptr<CZiroZivoradadi> m_encoder;
};

// ---- The card's record ----

TEST_F(ZiroZivoradadiTest, RecordFollowsTheFormatAndTheSettings) {
  // How the expected numbers arise: the average is the bit rate times 1.3, and the peak is the
  // average times a factor of the format, so 1000000 gives 1300000 and, at 1.5 for MP4 main,
  // 1950000. The frame rate numerator is the rate times 1001 with the fraction cut off: 29.97 *
  // 1001 = 29999.97 becomes 29999. The aspect corrects the change of shape: 640x480 to 640x360
  // gives 640*360 : 480*640, reduced to 3:4.
  struct Case {
    const char* name;
    std::int32_t format;
    std::int32_t bitrate, inBitrate;
    std::int32_t width, height;
    double fps;
    // expected
    std::int32_t kind, profile, f28, f32, f40, f44, average, peak, fpsNum, aspectX, aspectY, outWidth, outHeight;
  } cases[] = {
      {"MP4 main, 1 Mbit/s, 640x480 to 640x360, 29.97",
       TSY_VIDEO_FORMAT_MP4_H264_MAIN,
       1000000,
       0,
       640,
       360,
       29.97,
       0,
       1,
       3,
       0,
       1,
       25,
       1300000,
       1950000,
       29999,
       3,
       4,
       640,
       360},
      {"FLV", TSY_VIDEO_FORMAT_FLV, 1000000, 0, 640, 480, 25, 2, 1, 3, 1, 1, 25, 1300000, 1950000, 25025, 1, 1, 640,
       480},
      {"MP4 baseline",
       TSY_VIDEO_FORMAT_MP4_H264_BASELINE,
       1000000,
       0,
       320,
       240,
       25,
       0,
       0,
       0,
       0,
       1,
       25,
       1300000,
       1560000,
       25025,
       1,
       1,
       320,
       240},
      {"MP4 high", TSY_VIDEO_FORMAT_MP4_H264_HIGH,
       1000000,    0,
       640,        480,
       25,         0,
       2,          6,
       1,          1,
       50,         1300000,
       1950000,    25025,
       1,          1,
       640,        480},
      {"PSP hard", TSY_VIDEO_FORMAT_PSP_H264_HARD,
       1000000,    0,
       640,        480,
       25,         0,
       1,          3,
       1,          1,
       25,         1300000,
       1690000,    25025,
       1,          1,
       640,        480},
      {"PSP lite keeps the library's slices",
       TSY_VIDEO_FORMAT_PSP_H264_LITE,
       1000000,
       0,
       640,
       480,
       25,
       0,
       1,
       1,
       0,
       7,
       25,
       1300000,
       1430000,
       25025,
       1,
       1,
       640,
       480},
      {"MKV", TSY_VIDEO_FORMAT_MKV, 1000000, 0, 640, 480, 25, 0, 1, 12, 1, 1, 50, 1300000, 1950000, 25025, 1, 1, 640,
       480},
      {"no bit rate: the input's",
       TSY_VIDEO_FORMAT_MP4_H264_MAIN,
       0,
       800000,
       640,
       480,
       25,
       0,
       1,
       3,
       0,
       1,
       25,
       1040000,
       1560000,
       25025,
       1,
       1,
       640,
       480},
      {"no bit rate anywhere: the library's",
       TSY_VIDEO_FORMAT_MP4_H264_MAIN,
       0,
       0,
       640,
       480,
       25,
       0,
       1,
       3,
       0,
       1,
       25,
       2600000,
       3900000,
       25025,
       1,
       1,
       640,
       480},
      {"no size: the input's",
       TSY_VIDEO_FORMAT_MP4_H264_MAIN,
       1000000,
       0,
       0,
       0,
       25,
       0,
       1,
       3,
       0,
       1,
       25,
       1300000,
       1950000,
       25025,
       1,
       1,
       640,
       480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_converter.m_nVideoFormat = c.format;
    m_converter.m_nVideoBitrate = c.bitrate;
    m_converter.m_nInVideoBitrate = c.inBitrate;
    m_converter.m_nWidth = c.width;
    m_converter.m_nHeight = c.height;
    m_converter.m_dFrameRate = c.fps;
    // Fatal on purpose: after a failed start, params would still hold the record of the previous
    // case.
    ASSERT_TRUE(Start());
    const TCudaEncodeParams& p = Card().params;
    EXPECT_EQ(p.nOutputKind, c.kind);
    EXPECT_EQ(p.nProfile, c.profile);
    // The fixture's video stream replaces the library's -1.
    EXPECT_EQ(p.nInputStream, 0);
    EXPECT_EQ(p.nWidth, c.outWidth);
    EXPECT_EQ(p.nHeight, c.outHeight);
    EXPECT_EQ(p.nAspectX, c.aspectX);
    EXPECT_EQ(p.nAspectY, c.aspectY);
    EXPECT_EQ(p.nRefFrames, c.f28);
    EXPECT_EQ(p.nClosedGop, c.f32);
    EXPECT_EQ(p.nRateControl, 1);
    EXPECT_EQ(p.nSlices, c.f40);
    EXPECT_EQ(p.nGopLength, c.f44);
    EXPECT_EQ(p.nAverageBitrate, c.average);
    EXPECT_EQ(p.nPeakBitrate, c.peak);
    EXPECT_EQ(p.nFrameRateNum, c.fpsNum);
    // The fixed denominator behind the numerators above: 25025 / 1001 is exactly 25.
    EXPECT_EQ(p.nFrameRateDen, 1001);
    EXPECT_EQ(Card().input, u"/media/in put.mp4");
    // The card writes to the temporary file, not to the job's output; that one is made by the
    // second phase.
    EXPECT_EQ(platform::Utf16ToWide(Card().output.c_str()).value(), m_encoder->TempFile());
    // Returns the encoder to idle, so the next case starts from a clean state with the same
    // encoder object.
    EXPECT_TRUE(m_encoder->stopConversion());
  }
}

// ---- The second phase's argument text ----

TEST_F(ZiroZivoradadiTest, SecondPhaseTextByAudioFormat) {
  // Input 0 is the card's file and supplies the video, which is copied; input 1 is the original
  // and supplies the audio. The 1 after "1:" is the fixture's audio stream.
  const std::wstring head = L"-y -i \"TEMP\" -i \"IN\" -map 0:0 -vcodec copy -map 1:1";
  const std::wstring tail = L" -async 1 -f mp4 -threads 0 \"OUT\"";
  // The audio part goes from nothing to full: -an when the format is unknown or the input has no
  // audio, a plain copy for RAW, and the input's own codec and 96000 bit/s for "same as input",
  // where the job's 128000 is ignored. Format 7 has no encoder name but keeps the settings, while
  // -4 adds nothing at all.
  struct Case {
    std::int32_t format;
    bool inputHasAudio;
    std::wstring audio;
  } cases[] = {
      {TSY_AUDIO_FORMAT_UNKNOWN, true, L" -an"},
      {TSY_AUDIO_FORMAT_AAC, false, L" -an"},
      {TSY_AUDIO_FORMAT_MP3, false, L" -an"},
      {TSY_AUDIO_FORMAT_RAW, true, L" -acodec copy"},
      {TSY_AUDIO_FORMAT_SAME_AS_INPUT, true, L" -acodec aac -ab 96000"},
      {-4, true, L""},
      {TSY_AUDIO_FORMAT_AAC, true, L" -acodec libvo_aacenc -ab 128000 -ar 44100 -ac 2"},
      {4, true, L" -acodec libvo_aacenc -ab 128000 -ar 44100 -ac 2"},
      {TSY_AUDIO_FORMAT_MP3, true, L" -acodec libmp3lame -ab 128000 -ar 44100 -ac 2"},
      {TSY_AUDIO_FORMAT_MP2, true, L" -acodec mp2 -ab 128000 -ar 44100 -ac 2"},
      {TSY_AUDIO_FORMAT_AMR_NB, true, L" -acodec libopencore_amrnb -ab 128000 -ar 44100 -ac 2"},
      {10, true, L" -acodec wmav2 -ab 128000 -ar 44100 -ac 2"},
      {20, true, L" -acodec pcm_s16le -ab 128000 -ar 44100 -ac 2"},
      {21, true, L" -acodec pcm_s32le -ab 128000 -ar 44100 -ac 2"},
      {22, true, L" -acodec pcm_u8 -ab 128000 -ar 44100 -ac 2"},
      {23, true, L" -acodec libvorbis -ab 128000 -ar 44100 -ac 2"},
      {7, true, L" -ab 128000 -ar 44100 -ac 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    SCOPED_TRACE(c.inputHasAudio ? "input with audio" : "input without audio");
    m_converter.m_nAudioFormat = c.format;
    m_converter.m_nAudioBitrate = 128000;
    m_converter.m_nSampleRate = 44100;
    m_converter.m_nChannels = 2;
    // Without an input codec the encoder must choose -an even though the job asks for AAC or MP3.
    platform::AssignBstr(&m_converter.m_bstrInAudioCodec, c.inputHasAudio ? u"aac" : u"");
    ASSERT_TRUE(Start());
    EXPECT_EQ(Command(), head + c.audio + tail);
    EXPECT_TRUE(m_encoder->stopConversion());
  }
}

// The container decides -f and whether a rate is written: of these cases just MKV with a rate
// above zero gets -r, in six decimals, placed before the first -map.
TEST_F(ZiroZivoradadiTest, SecondPhaseTextByContainer) {
  struct Case {
    std::int32_t format;
    double fps;
    std::wstring text;
  } cases[] = {
      {TSY_VIDEO_FORMAT_FLV, 25,
       L"-y -i \"TEMP\" -i \"IN\" -map 0:0 -vcodec copy -an -async 1 -f flv -threads 0 \"OUT\""},
      {TSY_VIDEO_FORMAT_MKV, 29.97,
       L"-y -i \"TEMP\" -i \"IN\" -r 29.970000 -map 0:0 -vcodec copy -an -async 1 -f matroska -threads 0 \"OUT\""},
      {TSY_VIDEO_FORMAT_MKV, 0,
       L"-y -i \"TEMP\" -i \"IN\" -map 0:0 -vcodec copy -an -async 1 -f matroska -threads 0 \"OUT\""},
      {TSY_VIDEO_FORMAT_PSP_H264_LITE, 25,
       L"-y -i \"TEMP\" -i \"IN\" -map 0:0 -vcodec copy -an -async 1 -f mp4 -threads 0 \"OUT\""},
  };
  // A negative stream number leaves out the audio -map, which the previous test's text still has.
  m_converter.m_nInAudioStream = -1;
  m_converter.m_nAudioFormat = TSY_AUDIO_FORMAT_UNKNOWN;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    m_converter.m_nVideoFormat = c.format;
    m_converter.m_dFrameRate = c.fps;
    ASSERT_TRUE(Start());
    EXPECT_EQ(Command(), c.text);
    EXPECT_TRUE(m_encoder->stopConversion());
  }
}

// ---- Readiness ----

TEST(ZiroZivoradadiFigures, ProcessorFigureIn32Bits) {
  // The figure is counter * threads * 4, kept to 32 bits. 10000000 * 8 * 4 is 320000000 and fits;
  // 1000000000 * 2 * 4 is 8000000000, which less 4294967296 leaves 3705032704.
  EXPECT_EQ(CZiroZivoradadi::ProcessorFigure(10000000, 8), 320000000u);
  EXPECT_EQ(CZiroZivoradadi::ProcessorFigure(1000000000, 1), 4000000000u);
  EXPECT_EQ(CZiroZivoradadi::ProcessorFigure(1000000000, 2), 3705032704u);  // wraps like 32-bit arithmetic
  EXPECT_EQ(CZiroZivoradadi::ProcessorFigure(0x100000000LL + 5, 1), 20u);   // the counter's low 32 bits
}

// The folder is what stands before the last slash, with the root kept as "/" and a bare file name
// giving the current folder. For an empty path the test asks merely for some folder, not for a
// certain one.
TEST(ZiroZivoradadiFigures, TempFolderOfTheOutput) {
  EXPECT_EQ(CZiroZivoradadi::TempFolderOf("/a/b/out.mp4"), "/a/b");
  EXPECT_EQ(CZiroZivoradadi::TempFolderOf("/out.mp4"), "/");
  EXPECT_EQ(CZiroZivoradadi::TempFolderOf("out.mp4"), ".");
  EXPECT_EQ(CZiroZivoradadi::TempFolderOf("dir/out.mp4"), "dir");
  EXPECT_FALSE(CZiroZivoradadi::TempFolderOf("").empty());
}

// Walks through the checks of initialize one failure at a time. A card at 0.6 of the processor's
// figure is refused and one that equals it is accepted, so the limit lies between the two.
TEST(ZiroZivoradadiReadiness, InitializeAnswersAndItsLines) {
  const std::uint32_t cpu = CpuFigure();
  struct Case {
    const char* name;
    std::int32_t testResult;
    bool cuda, create;
    std::uint32_t performance;
    bool ready;
    std::wstring line;
  } cases[] = {
      {"card not ready", 1, true, true, cpu, false, L"2 NVIDIA GPU not ready."},
      {"no CUDA", 0, false, true, cpu, false, L"4    CPU performance: " + std::to_wstring(cpu) + L" U"},
      {"no encoder object", 0, true, false, cpu, false, L"4 nVidia CUDA is NOT available"},
      {"too slow", 0, true, true, static_cast<std::uint32_t>(cpu * 0.6), false, L""},
      {"fast enough", 0, true, true, cpu, true, L"4 *** nVidia CUDA GPU H.264 encoding is possible (Fake card)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These tests run without the fixture, so each case resets the shared answers itself, before
    // the encoder is built.
    g_lib = FakeLibrary();
    g_lib.testResult = c.testResult;
    g_lib.cuda = c.cuda;
    g_lib.create = c.create;
    g_lib.performance = c.performance;
    CVideoConverter converter;
    RecordingLogger* log = InstallRecordingLogger(converter, 6);
    {
      // The inner scope destroys the encoder before frees is checked and while the converter it
      // points to is still alive.
      CZiroZivoradadi encoder(FakeFunctions());
      EXPECT_EQ(encoder.initialize(&converter), c.ready);
      if (!c.line.empty()) {
        EXPECT_TRUE(log->Has(c.line));
      }
      // The speed comparison is reached only when the card is ready, has CUDA and gave an object;
      // "too slow" has no line of its own and is covered here.
      if (c.testResult == 0 && c.cuda && c.create) {
        const std::vector<std::wstring> lines = log->Lines();
        bool ratioLine = false;
        for (const std::wstring& l : lines)
          ratioLine |=
              l.rfind(L"4    GPU 'Fake card' performance: " + std::to_wstring(c.performance) + L" U, ratio: *", 0) == 0;
        EXPECT_TRUE(ratioLine);
      }
      std::u16string in = u"in.mp4";
      // The answer does not follow initialize: a card that is too slow or gave no object still
      // gets true here. Callers must check initialize separately.
      EXPECT_EQ(encoder.isConversionPossible(in.data(), TSY_VIDEO_FORMAT_MP4_H264_MAIN, TSY_AUDIO_FORMAT_AAC),
                c.testResult == 0 && c.cuda);
    }
    // Each object made is freed exactly once, also when the card was not ready, and FakeFree is
    // not called for a null object.
    EXPECT_EQ(g_lib.frees, c.create ? 1 : 0);
  }
  EXPECT_FALSE(CZiroZivoradadi(FakeFunctions()).initialize(nullptr));
}

// Tries the plain numbers from -3 to 60, so values that are no known format, negative ones
// included, must be refused too.
TEST_F(ZiroZivoradadiTest, TakesTheSevenH264FormatsOnly) {
  std::u16string in = u"in.mp4";
  for (std::int32_t format = -3; format <= 60; ++format) {
    SCOPED_TRACE(format);
    const bool seven =
        format == 6 || format == 21 || format == 22 || format == 31 || format == 41 || format == 42 || format == 55;
    EXPECT_EQ(
        m_encoder->isConversionPossible(in.data(), static_cast<TTSYVideoFormatType>(format), TSY_AUDIO_FORMAT_MP3),
        seven);
  }
  // Changed after initialize has succeeded: the card's state is asked again for each job, not
  // remembered from start-up.
  g_lib.testResult = 3;
  EXPECT_FALSE(m_encoder->isConversionPossible(in.data(), TSY_VIDEO_FORMAT_MP4_H264_MAIN, TSY_AUDIO_FORMAT_AAC));
  EXPECT_TRUE(m_log->Has(L"2 NVIDIA GPU not ready."));
}

// ---- Progress ----

TEST_F(ZiroZivoradadiTest, ProgressSplitsEightyFiveAndFifteen) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(m_log->Has(L"5 <== SaveWithCUDA"));
  EXPECT_TRUE(m_log->Has(L"5 ==> SaveWithCUDA"));
  EXPECT_EQ(m_encoder->Phase(), CZiroZivoradadi::kPhaseCard);
  double position = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  // The card's phase covers the first 85 % of the duration: 0.5 * 85 = 42.5.
  Card().fraction = 0.5;
  ASSERT_TRUE(m_encoder->getProgress(&position, &code));
  EXPECT_DOUBLE_EQ(position, 42.5);
  Card().fraction = 1.0;
  Card().finished = true;
  ASSERT_TRUE(m_encoder->getProgress(&position, &code));
  EXPECT_DOUBLE_EQ(position, 85.0);
  ASSERT_EQ(m_encoder->Phase(), CZiroZivoradadi::kPhaseFFmpeg);

  CannedChild child;
  child.chunks = {"ffmpeg version 5.1\nPress [q] to stop, [?] for help\n",
                  "frame=  100 fps=0.0 q=-1.0 size=     256kB time=00:00:50.00 bitrate= 41.9kbits/s speed=99x\r"};
  // One poll takes one chunk while the child runs. The banner holds no time, so the position stays
  // where the card left it.
  ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
  EXPECT_DOUBLE_EQ(position, 85.0);
  EXPECT_FALSE(child.echo);
  ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
  // 50 of 100 seconds is half of the remaining 15 %: 85 + 0.5 * 15 = 92.5.
  EXPECT_DOUBLE_EQ(position, 92.5);
  // A line cut by the chunk's end keeps the last position.
  child.chunks = {"frame=  120 fps=0.0 q=-1.0 size=     300kB time=00:00:5"};
  // Taken as it stands, "00:00:5" would mean 5 seconds and throw the position back to 85.75.
  ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
  EXPECT_DOUBLE_EQ(position, 92.5);

  // The end: the summary, cut by a chunk boundary, is still found.
  const fs::path temp = m_encoder->TempFile();
  ASSERT_TRUE(fs::exists(temp));
  // State 0 means the child has ended. The poll then reads all remaining chunks, which is why both
  // halves of the summary are seen in a single call.
  child.state = 0;
  child.chunks = {"video:9kB audio:3kB subtitle:0kB other streams:0kB global headers:0kB muxi", "ng overhead: 15.2%\n"};
  ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
  EXPECT_EQ(position, -1.0);
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
  EXPECT_EQ(m_encoder->Phase(), CZiroZivoradadi::kPhaseIdle);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_GE(child.pipesClosed, 1);
  // Asking again after the end is harmless: the job stays finished and reports no error.
  ASSERT_TRUE(m_encoder->getProgress(&position, &code));
  EXPECT_EQ(position, -1.0);
}

// A failure is stored and repeated on each query until stopConversion clears it. The exit
// outweighs the text, since a summary followed by a failed end is still a failure, and known
// messages give a more exact code than the general one.
TEST_F(ZiroZivoradadiTest, SecondPhaseFailuresAreKeptUntilStopped) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    TTSYConverterErrorCode code;
    EChildEnd end = EChildEnd::kFinished;
  } cases[] = {
      {"no summary, no message", {"something went wrong\n"}, TSY_CONVERTER_ERROR_ENCODE_FAILED},
      {"no output at all", {}, TSY_CONVERTER_ERROR_ENCODE_FAILED},
      {"a summary, but FFmpeg gave up",
       {"video:5kB audio:1kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n"
        "Conversion failed!\n"},
       TSY_CONVERTER_ERROR_ENCODE_FAILED,
       EChildEnd::kFailed},
      {"FFmpeg did not start", {}, TSY_CONVERTER_ERROR_ENCODE_FAILED, EChildEnd::kNotStarted},
      {"unknown encoder", {"Unknown encoder 'libvo_aacenc'\n"}, TSY_CONVERTER_ERROR_CODEC_MISSING},
      {"header refused",
       {"[mp4 @ 0x1] Could not write header for output file #0\n"},
       TSY_CONVERTER_ERROR_INVALID_PRESET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start());
    FinishCard();
    // Taken before the poll, because the encoder forgets the name when it removes the file.
    const fs::path temp = m_encoder->TempFile();
    CannedChild child;
    child.state = 0;
    child.end = c.end;
    child.chunks.assign(c.chunks.begin(), c.chunks.end());
    double position = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    EXPECT_FALSE(m_encoder->PollFFmpeg(child, &position, &code));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(position, -1.0);
    EXPECT_TRUE(m_log->Has(L"2 FFMpeg error detected."));
    EXPECT_FALSE(fs::exists(temp));
    // Reset so that the next check proves getProgress writes the stored code again instead of
    // finding the old value.
    code = TSY_CONVERTER_ERROR_SUCCESS;
    EXPECT_FALSE(m_encoder->getProgress(&position, &code));
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(m_encoder->stopConversion());
    code = TSY_CONVERTER_ERROR_SUCCESS;
    EXPECT_TRUE(m_encoder->getProgress(&position, &code));
    EXPECT_EQ(position, -1.0);
    EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
  }
}

// Text read while the child still runs must count later: a finished summary, the first half of
// one, and an error message are each remembered until the exit is known. In the last case no text
// follows, so the code can come just from the earlier message.
TEST_F(ZiroZivoradadiTest, SecondPhaseEndsByItsSummaryAndItsExit) {
  struct Case {
    const char* name;
    std::vector<std::string> running;  // read while the child still runs
    std::vector<std::string> ended;    // read once it has ended
    EChildEnd end;
    bool ok;
    TTSYConverterErrorCode code;
  } cases[] = {
      {"summary read before the end is known",
       {"video:9kB audio:0kB muxing overhead: 1.2%\n"},
       {},
       EChildEnd::kFinished,
       true,
       TSY_CONVERTER_ERROR_SUCCESS},
      {"summary cut between two polls",
       {"video:9kB audio:0kB mux"},
       {"ing overhead: 1.2%\n"},
       EChildEnd::kFinished,
       true,
       TSY_CONVERTER_ERROR_SUCCESS},
      {"a message earlier, then a failed exit",
       {"Unknown encoder 'x'\n"},
       {},
       EChildEnd::kFailed,
       false,
       TSY_CONVERTER_ERROR_CODEC_MISSING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start());
    FinishCard();
    CannedChild child;
    double position = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    for (const std::string& chunk : c.running) {
      child.chunks = {chunk};
      code = TSY_CONVERTER_ERROR_SUCCESS;
      // Even a chunk with an error message does not fail the job yet; the verdict waits for the
      // end of the child.
      ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
    }
    child.state = 0;
    child.end = c.end;
    child.chunks.assign(c.ended.begin(), c.ended.end());
    code = TSY_CONVERTER_ERROR_SUCCESS;
    EXPECT_EQ(m_encoder->PollFFmpeg(child, &position, &code), c.ok);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(position, -1.0);
    // The name is cleared after success and failure alike.
    EXPECT_TRUE(m_encoder->TempFile().empty());
    EXPECT_TRUE(m_encoder->stopConversion());
  }
}

// Decode errors are tolerated until 17 chunks in a row hold one; then the child is terminated once
// and the code is set, while that poll itself still returns true.
TEST_F(ZiroZivoradadiTest, SeventeenDecodeErrorChunksEndTheSecondPhase) {
  ASSERT_TRUE(Start());
  FinishCard();
  CannedChild child;
  double position = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  bool restarted = false;
  for (int i = 1; i <= 17; ++i) {
    SCOPED_TRACE(i);
    child.chunks = {"[h264 @ 0x1] Error while decoding stream #0:0: Invalid data found\n"};
    ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
    EXPECT_EQ(code, i < 17 ? TSY_CONVERTER_ERROR_SUCCESS : TSY_CONVERTER_ERROR_DECODE_FAILED);
    EXPECT_EQ(child.terminated, i < 17 ? 0 : 1);
    // Interrupts the series after eight errors, once. Without a reset of the encoder's count, the
    // ninth error of the second round would be number 17 and end the job too early, which the
    // checks above would catch.
    if (i == 8 && !restarted) {
      restarted = true;
      child.chunks = {"frame=  120 fps=0.0 q=-1.0 size=     300kB time=00:00:01.00 bitrate= 1kbits/s speed=9x\r"};
      ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
      child.chunks = {"a line without a failure\n"};
      ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
      // The loop's increment makes this 1, so a full series of 17 follows.
      i = 0;  // the count starts again
      child.chunks.clear();
    }
  }
}

TEST_F(ZiroZivoradadiTest, FailedCardRecordsEncodeFailedUntilStopped) {
  ASSERT_TRUE(Start());
  const fs::path temp = m_encoder->TempFile();
  ASSERT_TRUE(fs::exists(temp));
  Card().finished = true;
  Card().result = 5;
  // Polls repeatedly because the first query finds the failure and the later ones must repeat it
  // from what was stored.
  for (int poll = 0; poll < 3; ++poll) {
    SCOPED_TRACE(poll);
    double position = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    EXPECT_FALSE(m_encoder->getProgress(&position, &code));
    EXPECT_EQ(code, TSY_CONVERTER_ERROR_ENCODE_FAILED);
    EXPECT_EQ(position, -1.0);
  }
  EXPECT_FALSE(fs::exists(temp));
  // State 1 is a running child.
  EXPECT_NE(m_encoder->Runner().m_lState.load(), 1) << "FFmpeg was started after a failed first phase";
  EXPECT_TRUE(m_encoder->stopConversion());
  double position = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  EXPECT_TRUE(m_encoder->getProgress(&position, &code));
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
}

// ---- No temporary file is left ----

TEST_F(ZiroZivoradadiTest, EveryEndOfAJobRemovesItsTemporaryFile) {
  // Each case ends a job that is already running. The lambdas capture nothing, so they convert to
  // plain function pointers and reach the fixture through their argument.
  struct Case {
    const char* name;
    void (*end)(ZiroZivoradadiTest&);
  } cases[] = {
      {"stopped in the first phase", [](ZiroZivoradadiTest& t) { EXPECT_TRUE(t.m_encoder->stopConversion()); }},
      {"stopped in the second phase",
       [](ZiroZivoradadiTest& t) {
         t.FinishCard();
         EXPECT_TRUE(t.m_encoder->stopConversion());
       }},
      {"a new job", [](ZiroZivoradadiTest& t) { ASSERT_TRUE(t.Start()); }},
      {"the card does not start",
       [](ZiroZivoradadiTest& t) {
         // Set on the card object of the running job, which the next Start() uses again. The
         // refused start must remove the earlier job's file as well as its own.
         g_lib.encoder->startResult = 9;
         EXPECT_FALSE(t.Start());
         EXPECT_EQ(t.m_encoder->Phase(), CZiroZivoradadi::kPhaseNotStarted);
       }},
      {"a format the card does not take",
       [](ZiroZivoradadiTest& t) {
         t.m_converter.m_nVideoFormat = TSY_VIDEO_FORMAT_WEBM;
         EXPECT_FALSE(t.Start());
       }},
      {"destruction", [](ZiroZivoradadiTest& t) { t.m_encoder.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that destroys the encoder leaves none for the next one. The new one has to exist
    // before Card() is used, which would otherwise point to a freed object.
    if (!m_encoder) {
      m_encoder = std::make_unique<CZiroZivoradadi>(FakeFunctions());
      ASSERT_TRUE(m_encoder->initialize(&m_converter));
    }
    m_converter.m_nVideoFormat = TSY_VIDEO_FORMAT_MP4_H264_MAIN;
    // Undoes the refusal that an earlier case left on the shared card object.
    Card().startResult = 0;
    ASSERT_TRUE(Start());
    ASSERT_EQ(TempFiles(m_scratch.Path()).size(), 1u);
    c.end(*this);
    const std::size_t left = TempFiles(m_scratch.Path()).size();
    // A new job removes the old file but has one of its own, so one remains until the stop below.
    EXPECT_EQ(left, std::string(c.name) == "a new job" ? 1u : 0u);
    if (m_encoder) m_encoder->stopConversion();
    EXPECT_TRUE(TempFiles(m_scratch.Path()).empty());
  }
}

}  // namespace
