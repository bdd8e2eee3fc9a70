// The NVIDIA encoder's progress through its two phases, its failures, and
// the temporary file that every end of a job removes.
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
#include "encoders/nvidia_encoder.h"
#include "exec/startup.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "probe/av_library.h"
#include "support/mp3_media_testing.h"

namespace {

namespace fs = std::filesystem;
using monitortest::CannedChild;
using nvidiatest::FakeFunctions;
using nvidiatest::g_lib;
using nvidiatest::TempFiles;
using nvidiatest::ZiroZivoradadiTest;

// ---- Progress ----

TEST_F(ZiroZivoradadiTest, ProgressSplitsEightyFiveAndFifteen) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(m_log->Has(L"5 <== SaveWithCUDA"));
  EXPECT_TRUE(m_log->Has(L"5 ==> SaveWithCUDA"));
  EXPECT_EQ(m_encoder->Phase(), CZiroZivoradadi::kPhaseCard);
  double position = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  // The expected positions fit a duration of 100 seconds: half of the card's share is 0.5 * 0.85 *
  // 100 = 42.5.
  Card().fraction = 0.5;
  ASSERT_TRUE(m_encoder->getProgress(&position, &code));
  EXPECT_DOUBLE_EQ(position, 42.5);
  Card().fraction = 1.0;
  // The poll that sees the card finish still reports 85.0, the end of its share, and moves the job
  // on to FFmpeg in the same call.
  Card().finished = true;
  ASSERT_TRUE(m_encoder->getProgress(&position, &code));
  EXPECT_DOUBLE_EQ(position, 85.0);
  ASSERT_EQ(m_encoder->Phase(), CZiroZivoradadi::kPhaseFFmpeg);

  // PollFFmpeg takes its child as an argument, so the second phase can be driven with chosen
  // output instead of a real process.
  CannedChild child;
  child.chunks = {"ffmpeg version 5.1\nPress [q] to stop, [?] for help\n",
                  "frame=  100 fps=0.0 q=-1.0 size=     256kB time=00:00:50.00 bitrate= 41.9kbits/s speed=99x\r"};
  // While the child runs, a poll takes one chunk. The first holds only the banner, so the position
  // stays at 85.0; the second brings time 50 s, which gives 85 + 0.15 * 50 = 92.5.
  ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
  EXPECT_DOUBLE_EQ(position, 85.0);
  EXPECT_FALSE(child.echo);
  ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
  EXPECT_DOUBLE_EQ(position, 92.5);
  // A line cut by the chunk's end keeps the last position.
  child.chunks = {"frame=  120 fps=0.0 q=-1.0 size=     300kB time=00:00:5"};
  // Taken as it stands, the cut time would read as 5 seconds and move the position back to 85 +
  // 0.15 * 5 = 85.75.
  ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
  EXPECT_DOUBLE_EQ(position, 92.5);

  // The end: the summary, cut by a chunk boundary, is still found.
  const fs::path temp = m_encoder->TempFile();
  ASSERT_TRUE(fs::exists(temp));
  // State 0 means the child has ended. The next poll then reads all chunks that are left, not just
  // one, and decides the result.
  child.state = 0;
  child.chunks = {"video:9kB audio:3kB subtitle:0kB other streams:0kB global headers:0kB muxi", "ng overhead: 15.2%\n"};
  ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
  EXPECT_EQ(position, -1.0);
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
  EXPECT_EQ(m_encoder->Phase(), CZiroZivoradadi::kPhaseIdle);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_GE(child.pipesClosed, 1);
  // A finished job keeps answering -1.0 with success, so a host that polls once too often sees no
  // error.
  ASSERT_TRUE(m_encoder->getProgress(&position, &code));
  EXPECT_EQ(position, -1.0);
}

TEST_F(ZiroZivoradadiTest, SecondPhaseFailuresAreKeptUntilStopped) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    TTSYConverterErrorCode code;
    // Rows that leave this out end normally, so their failure must come from the text alone.
    // Success needs both the summary and a normal end: the row with a summary and kFailed still
    // fails.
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
  // One encoder runs through all rows, so each Start also shows that the failure of the row before
  // does not carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start());
    FinishCard();
    const fs::path temp = m_encoder->TempFile();
    CannedChild child;
    // The child has ended before the first poll, so one call sees the whole output together with
    // the way it ended.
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
    // Reset so that the next check proves the poll wrote the code again. This poll goes through
    // getProgress without the canned child, so the failure must come from the encoder's own
    // record.
    code = TSY_CONVERTER_ERROR_SUCCESS;
    EXPECT_FALSE(m_encoder->getProgress(&position, &code));
    EXPECT_EQ(code, c.code);
    // The stop clears the recorded failure; the poll after it returns true with -1.0 and success,
    // as for an idle encoder.
    EXPECT_TRUE(m_encoder->stopConversion());
    code = TSY_CONVERTER_ERROR_SUCCESS;
    EXPECT_TRUE(m_encoder->getProgress(&position, &code));
    EXPECT_EQ(position, -1.0);
    EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
  }
}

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
    // One poll per chunk with the child still running. Each must return true, even when the text
    // already holds the summary or a failure message: the verdict waits for the child's end.
    for (const std::string& chunk : c.running) {
      child.chunks = {chunk};
      code = TSY_CONVERTER_ERROR_SUCCESS;
      ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
    }
    child.state = 0;
    child.end = c.end;
    // Empty in the first and third rows, so there the result rests on text kept from earlier
    // polls. In the second row "mux" and "ing overhead: 1.2%" must be joined across two polls.
    child.chunks.assign(c.ended.begin(), c.ended.end());
    code = TSY_CONVERTER_ERROR_SUCCESS;
    EXPECT_EQ(m_encoder->PollFFmpeg(child, &position, &code), c.ok);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(position, -1.0);
    EXPECT_TRUE(m_encoder->TempFile().empty());
    EXPECT_TRUE(m_encoder->stopConversion());
  }
}

TEST_F(ZiroZivoradadiTest, SeventeenDecodeErrorChunksEndTheSecondPhase) {
  ASSERT_TRUE(Start());
  FinishCard();
  CannedChild child;
  double position = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  bool restarted = false;
  // Eight failures come first, then output without one, then 17 more. If the count did not start
  // again, the 17th failure overall would arrive at i = 9 of the second round and break the
  // expectations there.
  for (int i = 1; i <= 17; ++i) {
    SCOPED_TRACE(i);
    child.chunks = {"[h264 @ 0x1] Error while decoding stream #0:0: Invalid data found\n"};
    // Returns true even on the 17th failure. That one shows in the code and in the child being
    // terminated, once.
    ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
    EXPECT_EQ(code, i < 17 ? TSY_CONVERTER_ERROR_SUCCESS : TSY_CONVERTER_ERROR_DECODE_FAILED);
    EXPECT_EQ(child.terminated, i < 17 ? 0 : 1);
    // The flag lets the restart happen only once; without it i would return to 0 at every 8 and
    // the loop would never end.
    if (i == 8 && !restarted) {
      restarted = true;
      child.chunks = {"frame=  120 fps=0.0 q=-1.0 size=     300kB time=00:00:01.00 bitrate= 1kbits/s speed=9x\r"};
      ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
      child.chunks = {"a line without a failure\n"};
      ASSERT_TRUE(m_encoder->PollFFmpeg(child, &position, &code));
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
  // The first poll discovers the failure and the next two must repeat it from the encoder's
  // record.
  for (int poll = 0; poll < 3; ++poll) {
    SCOPED_TRACE(poll);
    double position = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    EXPECT_FALSE(m_encoder->getProgress(&position, &code));
    EXPECT_EQ(code, TSY_CONVERTER_ERROR_ENCODE_FAILED);
    EXPECT_EQ(position, -1.0);
  }
  // The failure itself removes the file; stopConversion has not been called yet.
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_NE(m_encoder->Runner().m_lState.load(), 1) << "FFmpeg was started after a failed first phase";
  EXPECT_TRUE(m_encoder->stopConversion());
  double position = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  EXPECT_TRUE(m_encoder->getProgress(&position, &code));
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
}

// ---- No temporary file is left ----

TEST_F(ZiroZivoradadiTest, EveryEndOfAJobRemovesItsTemporaryFile) {
  struct Case {
    const char* name;
    // A plain function pointer: the lambdas capture nothing and get the fixture as an argument.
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
         g_lib.encoder->startResult = 9;
         // A start that is refused must still end the job before it, including that job's file.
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
    // Rebuilds the encoder after a row that destroyed it, so such a row may stand anywhere in the
    // table.
    if (!m_encoder) {
      m_encoder = std::make_unique<CZiroZivoradadi>(FakeFunctions());
      ASSERT_TRUE(m_encoder->initialize(&m_converter));
    }
    // The format and the start result are put back because rows change them and the next Start has
    // to succeed.
    m_converter.m_nVideoFormat = TSY_VIDEO_FORMAT_MP4_H264_MAIN;
    Card().startResult = 0;
    ASSERT_TRUE(Start());
    ASSERT_EQ(TempFiles(m_scratch.Path()).size(), 1u);
    c.end(*this);
    const std::size_t left = TempFiles(m_scratch.Path()).size();
    // A new job leaves exactly one file, its own; two would mean that the replaced job's file had
    // stayed behind.
    EXPECT_EQ(left, std::string(c.name) == "a new job" ? 1u : 0u);
    if (m_encoder) m_encoder->stopConversion();
    EXPECT_TRUE(TempFiles(m_scratch.Path()).empty());
  }
}

}  // namespace
