// The NVIDIA encoder's card record, the second phase's argument text and
// its readiness (nvidia_progress_test.cpp: its progress and its files).
#include "encoders/nvidia_encoder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "converter/monitor_testing.h"
#include "converter/nvidia_encoder_testing.h"
#include "converter/video_converter.h"
#include "encoders/encoder_slots.h"
#include "encoders/gpu_helper_binding.h"
#include "exec/startup.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "probe/av_library.h"
#include "support/mp3_media_testing.h"

namespace {

using monitortest::InstallRecordingLogger;
using monitortest::RecordingLogger;
using nvidiatest::CpuFigure;
using nvidiatest::FakeFunctions;
using nvidiatest::FakeLibrary;
using nvidiatest::g_lib;
using nvidiatest::ZiroZivoradadiTest;

// ---- The card's record ----

TEST_F(ZiroZivoradadiTest, RecordFollowsTheFormatAndTheSettings) {
  // f28, f32, f40 and f44 are compared with nRefFrames, nClosedGop, nSlices and nGopLength. The
  // rows are filled by position, so a new field needs a value at the same place in each row.
  struct Case {
    const char* name;
    std::int32_t format;
    // Zero asks for a fallback. The bit rate falls back to inBitrate and then to the 2000000 that
    // FakeCreate puts in the defaults; width and height fall back to the fixture's 640x480 input.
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
  // The rows share one converter and one encoder, so each row sets all the fields it depends on;
  // one left out would keep the value of the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_converter.m_nVideoFormat = c.format;
    m_converter.m_nVideoBitrate = c.bitrate;
    m_converter.m_nInVideoBitrate = c.inBitrate;
    m_converter.m_nWidth = c.width;
    m_converter.m_nHeight = c.height;
    m_converter.m_dFrameRate = c.fps;
    ASSERT_TRUE(Start());
    const TCudaEncodeParams& p = Card().params;
    EXPECT_EQ(p.nOutputKind, c.kind);
    EXPECT_EQ(p.nProfile, c.profile);
    // The fake's default is -1, so 0 shows that the encoder wrote the converter's input video
    // stream here.
    EXPECT_EQ(p.nInputStream, 0);
    EXPECT_EQ(p.nWidth, c.outWidth);
    EXPECT_EQ(p.nHeight, c.outHeight);
    // The pixel shape makes up for a changed frame shape: 640x480 scaled to 640x360 needs pixels
    // of (4/3) / (16/9) = 3:4, while 320x240 keeps the input's shape and gives 1:1.
    EXPECT_EQ(p.nAspectX, c.aspectX);
    EXPECT_EQ(p.nAspectY, c.aspectY);
    EXPECT_EQ(p.nRefFrames, c.f28);
    EXPECT_EQ(p.nClosedGop, c.f32);
    EXPECT_EQ(p.nRateControl, 1);
    // Seven is the default set by FakeCreate, so the PSP lite row shows that this format leaves
    // the field alone; the other rows expect 1.
    EXPECT_EQ(p.nSlices, c.f40);
    EXPECT_EQ(p.nGopLength, c.f44);
    // The card gets 1.3 times the chosen rate: 1000000 gives 1300000, the input's 800000 gives
    // 1040000 and the library's 2000000 gives 2600000.
    EXPECT_EQ(p.nAverageBitrate, c.average);
    // The peak is the average times a factor that depends on the format: 1.2 for baseline
    // (1560000), 1.3 for PSP hard (1690000), 1.1 for PSP lite (1430000) and 1.5 in the other rows
    // (1950000 from 1300000).
    EXPECT_EQ(p.nPeakBitrate, c.peak);
    // The numerator is the frame rate times 1001 with the fraction dropped: 25 gives 25025, and
    // 29.97 gives 29999 from 29999.97.
    EXPECT_EQ(p.nFrameRateNum, c.fpsNum);
    EXPECT_EQ(p.nFrameRateDen, 1001);
    EXPECT_EQ(Card().input, u"/media/in put.mp4");
    // The card writes to the temporary file, not to the output name; the second phase then takes
    // that file as its first input.
    EXPECT_EQ(platform::Utf16ToWide(Card().output.c_str()).value(), m_encoder->TempFile());
    EXPECT_TRUE(m_encoder->stopConversion());
  }
}

// ---- The second phase's argument text ----

TEST_F(ZiroZivoradadiTest, SecondPhaseTextByAudioFormat) {
  // Input 0 is the card's temporary file and input 1 the original, so the video is copied from 0:0
  // and the sound comes from stream 1 of the original, the fixture's m_nInAudioStream.
  const std::wstring head = L"-y -i \"TEMP\" -i \"IN\" -map 0:0 -vcodec copy -map 1:1";
  const std::wstring tail = L" -async 1 -f mp4 -threads 0 \"OUT\"";
  // The unknown format and an input without audio both give -an. Same as input takes the input's
  // codec and its 96000 bit rate, without -ar or -ac. Of the bare numbers, 7 drops only -acodec
  // and -4 adds nothing at all.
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
    // Differs from the input's 96000, so the text shows which of the two rates was used.
    m_converter.m_nAudioBitrate = 128000;
    m_converter.m_nSampleRate = 44100;
    m_converter.m_nChannels = 2;
    // Only the codec name changes between the rows. The audio stream number stays 1, which is why
    // -map 1:1 remains in the head even beside -an.
    platform::AssignBstr(&m_converter.m_bstrInAudioCodec, c.inputHasAudio ? u"aac" : u"");
    ASSERT_TRUE(Start());
    EXPECT_EQ(Command(), head + c.audio + tail);
    EXPECT_TRUE(m_encoder->stopConversion());
  }
}

// Only the Matroska row with a rate above zero has -r, printed with six decimals; FLV and PSP lite
// leave it out at 25, and so does Matroska at 0.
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
  // Stream -1 is what removes the second -map: with stream 1 the unknown audio format still keeps
  // it and only adds -an.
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
  // The figure is the product of both arguments and 4, kept to 32 bits: 10000000 * 8 * 4 =
  // 320000000.
  EXPECT_EQ(CZiroZivoradadi::ProcessorFigure(10000000, 8), 320000000u);
  // 4000000000 still fits below 4294967296; twice that, on the next line, no longer does.
  EXPECT_EQ(CZiroZivoradadi::ProcessorFigure(1000000000, 1), 4000000000u);
  EXPECT_EQ(CZiroZivoradadi::ProcessorFigure(1000000000, 2), 3705032704u);  // wraps like 32-bit arithmetic
  EXPECT_EQ(CZiroZivoradadi::ProcessorFigure(0x100000000LL + 5, 1), 20u);   // the counter's low 32 bits
}

// The folder is cut at the last slash. A file in the root keeps the slash itself, and a bare name
// gives the current folder.
TEST(ZiroZivoradadiFigures, TempFolderOfTheOutput) {
  EXPECT_EQ(CZiroZivoradadi::TempFolderOf("/a/b/out.mp4"), "/a/b");
  EXPECT_EQ(CZiroZivoradadi::TempFolderOf("/out.mp4"), "/");
  EXPECT_EQ(CZiroZivoradadi::TempFolderOf("out.mp4"), ".");
  EXPECT_EQ(CZiroZivoradadi::TempFolderOf("dir/out.mp4"), "dir");
  EXPECT_FALSE(CZiroZivoradadi::TempFolderOf("").empty());
}

// Each row but the last breaks one condition and keeps the others good, so the answer and the log
// line can be tied to that condition.
TEST(ZiroZivoradadiReadiness, InitializeAnswersAndItsLines) {
  // The "no CUDA" row expects this number in the log, so initialize must arrive at the same figure
  // as CpuFigure on the machine that runs the test.
  const std::uint32_t cpu = CpuFigure();
  struct Case {
    const char* name;
    std::int32_t testResult;
    bool cuda, create;
    // A card at 0.6 of the processor's figure must be refused and one at an equal figure accepted;
    // the limit between them is not pinned here.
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
    // Starts each row with zeroed counters, and comes before the encoder is built because the fake
    // functions read their answers from g_lib.
    g_lib = FakeLibrary();
    g_lib.testResult = c.testResult;
    g_lib.cuda = c.cuda;
    g_lib.create = c.create;
    g_lib.performance = c.performance;
    CVideoConverter converter;
    RecordingLogger* log = InstallRecordingLogger(converter, 6);
    {
      // The inner block ends the encoder's life before frees is read below, while the converter
      // and its logger outlive it.
      CZiroZivoradadi encoder(FakeFunctions());
      EXPECT_EQ(encoder.initialize(&converter), c.ready);
      if (!c.line.empty()) {
        EXPECT_TRUE(log->Has(c.line));
      }
      // The ratio line is due whenever the speeds get compared, for the slow card too. Only its
      // beginning is matched, so the ratio's digits are left open.
      if (c.testResult == 0 && c.cuda && c.create) {
        const std::vector<std::wstring> lines = log->Lines();
        bool ratioLine = false;
        for (const std::wstring& l : lines)
          ratioLine |=
              l.rfind(L"4    GPU 'Fake card' performance: " + std::to_wstring(c.performance) + L" U, ratio: *", 0) == 0;
        EXPECT_TRUE(ratioLine);
      }
      std::u16string in = u"in.mp4";
      // This answer does not depend on speed or on the encoder object: it stays true in the "too
      // slow" and "no encoder object" rows, where initialize answered false.
      EXPECT_EQ(encoder.isConversionPossible(in.data(), TSY_VIDEO_FORMAT_MP4_H264_MAIN, TSY_AUDIO_FORMAT_AAC),
                c.testResult == 0 && c.cuda);
    }
    // An object that was handed out is freed exactly once, even when initialize refused the card;
    // with no object the free function is not called.
    EXPECT_EQ(g_lib.frees, c.create ? 1 : 0);
  }
  // g_lib still holds the "fast enough" row, so the missing converter alone causes the refusal.
  EXPECT_FALSE(CZiroZivoradadi(FakeFunctions()).initialize(nullptr));
}

TEST_F(ZiroZivoradadiTest, TakesTheSevenH264FormatsOnly) {
  std::u16string in = u"in.mp4";
  // The range runs past both ends of the accepted numbers, so negative and unlisted values are
  // covered too. The fixture's card is ready, which leaves the format as the only thing that
  // varies.
  for (std::int32_t format = -3; format <= 60; ++format) {
    SCOPED_TRACE(format);
    const bool seven =
        format == 6 || format == 21 || format == 22 || format == 31 || format == 41 || format == 42 || format == 55;
    EXPECT_EQ(
        m_encoder->isConversionPossible(in.data(), static_cast<TTSYVideoFormatType>(format), TSY_AUDIO_FORMAT_MP3),
        seven);
  }
  // The encoder was initialized with a ready card, so a refusal now shows that the library is
  // asked again at this call and not just once at the start.
  g_lib.testResult = 3;
  EXPECT_FALSE(m_encoder->isConversionPossible(in.data(), TSY_VIDEO_FORMAT_MP4_H264_MAIN, TSY_AUDIO_FORMAT_AAC));
  EXPECT_TRUE(m_log->Has(L"2 NVIDIA GPU not ready."));
}

}  // namespace
