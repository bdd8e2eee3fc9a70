// The monitor's passes and the converter's progress operations, on a
// converter with canned output or a scripted child.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "converter/monitor_testing.h"
#include "exec/execute.h"
#include "exec/monitor.h"
#include "exec/scripted_child_testing.h"

namespace {

using monitortest::CannedChild;
using monitortest::InstallRecordingLogger;
using monitortest::RecordingLogger;

// A progress line of FFmpeg as it streams.
std::string Progress(const std::string& time) {
  return "frame=   25 fps=0.0 q=2.0 size=     128kB time=" + time + " bitrate= 800.0kbits/s speed=2.1x\r";
}

const std::string kDecodeError = "[h264 @ 0x55d0] Error while decoding stream #0:0: Invalid data found\n";

// ---- The passes, fed with canned output ----

class MonitorPass : public ::testing::Test {
 protected:
  MonitorPass() : log(InstallRecordingLogger(c)) { c.m_dDuration = 120.0; }

  double Running() {
    code = TSY_CONVERTER_ERROR_SUCCESS;
    return monitor::RunningPass(c.JobPass(), child, &code);
  }
  void End() {
    code = TSY_CONVERTER_ERROR_SUCCESS;
    monitor::EndPass(c.JobPass(), child, &code);
  }

  CVideoConverter c;
  RecordingLogger* log;
  CannedChild child;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
};

TEST_F(MonitorPass, ProgressPositions) {
  struct Case {
    const char* name;
    std::string chunk;
    double position;
  } cases[] = {
      {"fractions dropped", Progress("00:01:05.73"), 65},
      {"hours", Progress("01:00:00.99"), 3600},
      // 13 characters from the start of "time=": cut, not read.
      {"cut progress line", "size=  0kB time=00:00:01", 0},
      {"14 characters", "size=  0kB time=00:00:02.", 2},
      {"unreadable minutes", "size=  0kB time=00:xx:05.00 bitrate=", 0},
      {"seconds missing", "size=  0kB time=00:02:     bitrate=", 120},
      {"progress line after other lines", "Stream mapping:\n" + Progress("00:00:09.00"), 9},
      {"progress line after a description",
       "Input #0, wav, from 'a.wav':\n  Duration: 00:00:01.00\n" + Progress("00:00:08.00"), 8},
  };
  c.m_dDuration = 86400;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.m_dLastTime = 0;
    c.m_dTimeOffset = 0;
    child.chunks = {k.chunk};
    EXPECT_EQ(Running(), k.position);
    EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
  }
}

// Texts that read like progress but are not FFmpeg's own progress lines, or
// whose time cannot be a position: none of them moves the position, and none
// makes it negative (the end) or not a number.
TEST_F(MonitorPass, OnlyFFmpegsOwnProgressLinesWithATrueTimeCount) {
  const std::string tag = "    title           : ";
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
  } cases[] = {
      {"title tag", {"Input #0, matroska,webm, from 'in.mkv':\n  Metadata:\n" + tag + "time=0:0:-1 xxxxxxxxxx\n"}},
      {"title tag, infinite", {"Input #0, mov, from 'in.mp4':\n  Metadata:\n" + tag + "time=0:0:inf xxxxxxxxxx\n"}},
      {"title tag, not a number", {"Input #0, mov, from 'in.mp4':\n  Metadata:\n" + tag + "time=0:0:nan xxxxxxxxx\n"}},
      {"output's copy of the tag", {"Output #0, mp4, to 'out.mp4':\n  Metadata:\n" + tag + "time=0:0:-1 xxxxxxxxxx\n"}},
      {"input name", {"Input #0, matroska,webm, from 'time=0:0:-1.mkv':\n  Duration: 00:00:01.00\n"}},
      {"output name", {"Output #0, matroska, to 'time=0:0:-1.mkv':\n"}},
      {"tag line cut before its indentation",
       {"Input #0, mov, from 'in.mp4':\n  Metadata:\n", tag + "time=0:0:-1 xxxxxxxxxx\n"}},
      {"a line that does not begin as progress", {"[mp4 @ 0x1] time=0:0:-1 xxxxxxxxxx\n"}},
      {"progress line, negative", {Progress("-00:00:05.00")}},
      {"progress line, infinite", {Progress("00:00:inf")}},
      {"progress line, not a number", {Progress("00:00:nan")}},
      {"progress line, hours below zero", {Progress("-1:00:00.00")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    child = CannedChild();
    c.m_dLastTime = 7;
    c.m_dTimeOffset = 0;
    for (const std::string& chunk : k.chunks) {
      child.chunks = {chunk};
      const double position = Running();
      EXPECT_EQ(position, 7);
      EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
    }
    // FFmpeg's own line after it is read.
    child.chunks = {Progress("00:00:11.00")};
    EXPECT_EQ(Running(), 11);
  }
}

TEST_F(MonitorPass, AProgressLineCutBeforeItsTimeIsReadFromTheNextChunk) {
  child.chunks = {"frame=   25 fps=0.0"};
  EXPECT_EQ(Running(), 0);
  child.chunks = {" q=2.0 size=     128kB time=00:00:06.00 bitrate= 800.0kbits/s\r"};
  EXPECT_EQ(Running(), 6);
}

TEST_F(MonitorPass, PositionsNeverGoBelowZeroWhileRunning) {
  c.m_dDuration = -1.0;  // unknown: every position becomes the offset
  child.chunks = {Progress("00:00:05.00")};
  EXPECT_EQ(Running(), 0);
  child.chunks = {Progress("00:00:03.00")};
  EXPECT_EQ(Running(), 0);
}

// The failure rules read FFmpeg's own messages, not the description of the
// input or output that echoes its tags and file names.
TEST_F(MonitorPass, FailureTextsInTheDescriptionAreNotFailures) {
  const std::string tag = "    title           : ";
  struct Case {
    const char* name;
    std::string chunk;
  } cases[] = {
      {"input's title", "Input #0, matroska,webm, from 'in.mkv':\n  Metadata:\n" + tag + "Unknown encoder\n"},
      {"stream's tag",
       "Input #0, mov, from 'in.mp4':\n  Stream #0:0: Video: h264\n    Metadata:\n      handler_name    "
       ": Could not write header for output file\n"},
      {"output's copy", "Output #0, mp4, to 'out.mp4':\n  Metadata:\n" + tag +
                            "Error while opening encoder - maybe incorrect parameters\n"},
      {"input name", "Input #0, wav, from 'Unknown encoder.wav':\n  Duration: 00:00:01.00\n"},
      {"decode error in a tag", "Input #0, wav, from 'a.wav':\n  Metadata:\n" + tag + kDecodeError},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (bool ended : {false, true}) {
      child = CannedChild();
      c.SetLastError(TSY_CONVERTER_ERROR_SUCCESS);
      c.m_nDecodeErrorCount = 0;
      child.state = ended ? 0 : 1;
      child.chunks = {k.chunk};
      ended ? End() : (void)Running();
      EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS) << (ended ? "end pass" : "running pass");
      EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
      EXPECT_EQ(c.m_nDecodeErrorCount, 0u);
    }
  }
  // FFmpeg's own message right after a description is one.
  child = CannedChild();
  child.chunks = {"Input #0, wav, from 'a.wav':\n  Duration: 00:00:01.00\nUnknown encoder 'libfoo'\n"};
  Running();
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_CODEC_MISSING);
}

TEST_F(MonitorPass, ProgressEndsThePollAndKeepsTheRestForLater) {
  child.chunks = {std::string(kOutputChunkSize - 1, 'x') + "\n", Progress("00:00:03.00"), Progress("00:00:04.00")};
  EXPECT_EQ(Running(), 3);
  EXPECT_EQ(child.chunks.size(), 1u);
  EXPECT_EQ(Running(), 4);
  // No output: the position of the last poll.
  EXPECT_EQ(Running(), 4);
}

TEST_F(MonitorPass, TenHourTimestampsBecomeTheOffset) {
  child.chunks = {Progress("10:00:00.00")};
  EXPECT_EQ(Running(), 0);
  EXPECT_EQ(c.m_dTimeOffset, 36000);
  child.chunks = {Progress("10:00:05.00")};
  EXPECT_EQ(Running(), 5);
}

TEST_F(MonitorPass, BannerAndSummaryAreLoggedButNotProgress) {
  child.chunks = {"ffmpeg version 5.1\nPress [q] to stop, [?] for help\n"};
  Running();
  EXPECT_FALSE(child.echo);
  child.chunks = {Progress("00:00:01.00")};
  Running();
  // The summary turns echoing on again, from the chunk after it.
  child.chunks = {"video:10kB audio:2kB muxing overhead: 1.5%\n"};
  Running();
  EXPECT_TRUE(child.echo);
  child.chunks = {"[aac @ 0x5] Qavg: 120.5\n"};
  Running();
  const auto lines = log->Lines();
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(L"Press [q]")));
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(L"Qavg")));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr(L"time=00:00:01"))));
}

TEST_F(MonitorPass, FailureMessageWhileRunning) {
  child.echo = false;
  child.chunks = {"Unknown encoder 'libopencore_amrnb'\n"};
  Running();
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_CODEC_MISSING);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_CODEC_MISSING);
  EXPECT_TRUE(log->Has(L"5 Unknown encoder 'libopencore_amrnb'\n"));
  // A chunk without a message does not clear it.
  child.chunks = {"nothing to see\n"};
  Running();
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_CODEC_MISSING);
}

TEST_F(MonitorPass, SeventeenDecodeErrorsInARowFailWhileRunning) {
  for (int i = 1; i <= 16; ++i) {
    child.chunks = {kDecodeError};
    Running();
    ASSERT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS) << i;
  }
  child.chunks = {kDecodeError};
  Running();
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_DECODE_FAILED);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_DECODE_FAILED);
  EXPECT_EQ(child.terminated, 1);
}

TEST_F(MonitorPass, ACleanChunkStartsTheCountAgain) {
  // Chunks that fill the buffer, so that one poll reads them all.
  auto full = [](std::string text) {
    text.resize(kOutputChunkSize, ' ');
    return text;
  };
  for (int i = 0; i < 10; ++i) child.chunks.push_back(full(kDecodeError));
  child.chunks.push_back(full("frame= 1\n"));
  for (int i = 0; i < 10; ++i) child.chunks.push_back(full(kDecodeError));
  Running();
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
  EXPECT_EQ(c.m_nDecodeErrorCount, 10u);
  EXPECT_EQ(child.terminated, 0);
}

TEST_F(MonitorPass, DecodeErrorsAtTheEnd) {
  for (int count : {16, 17}) {
    SCOPED_TRACE(count);
    c.m_nDecodeErrorCount = 0;
    c.SetLastError(TSY_CONVERTER_ERROR_SUCCESS);
    child.state = 0;
    child.chunks.clear();
    for (int i = 0; i < count; ++i) child.chunks.push_back(kDecodeError);
    End();
    EXPECT_EQ(code, count > 16 ? TSY_CONVERTER_ERROR_DECODE_FAILED : TSY_CONVERTER_ERROR_SUCCESS);
    EXPECT_EQ(c.GetLastError(), code);
  }
}

TEST_F(MonitorPass, ChannelElementCountsLikeADecodeError) {
  child.state = 0;
  for (int i = 0; i < 16; ++i) child.chunks.push_back(kDecodeError);
  child.chunks.push_back("[aac @ 0x2] channel element 0.1 is not allocated\n");
  End();
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_DECODE_FAILED);
}

TEST_F(MonitorPass, EndPassReportsSuccessLineAlsoAfterAFailure) {
  child.state = 0;
  child.chunks = {"Could not write header for output file #0\n", "\n\n"};
  End();
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_INVALID_PRESET);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_INVALID_PRESET);
  EXPECT_EQ(child.pipesClosed, 1);
  EXPECT_TRUE(child.echo);
  EXPECT_TRUE(log->Has(L"4 [GetTimeProcessedEx] Convert Success"));
  EXPECT_THAT(log->Lines(), ::testing::Contains(::testing::StartsWith(L"4 [+++TET: ")));
}

TEST_F(MonitorPass, HowTheChildEndedDecidesWhenTheOutputSaysNothing) {
  struct Case {
    const char* name;
    EChildEnd end;
    std::string output;
    TTSYConverterErrorCode earlier;
    TTSYConverterErrorCode expected;
  } cases[] = {
      {"finished", EChildEnd::kFinished, "muxing overhead: 0.1%\n", TSY_CONVERTER_ERROR_SUCCESS,
       TSY_CONVERTER_ERROR_SUCCESS},
      {"non-zero exit", EChildEnd::kFailed, "out/x.mp4: No such file or directory\n", TSY_CONVERTER_ERROR_SUCCESS,
       TSY_CONVERTER_ERROR_ENCODE_FAILED},
      {"not started", EChildEnd::kNotStarted, "", TSY_CONVERTER_ERROR_SUCCESS, TSY_CONVERTER_ERROR_INTERNAL},
      {"ended by us", EChildEnd::kEndedByUs, "", TSY_CONVERTER_ERROR_SUCCESS, TSY_CONVERTER_ERROR_SUCCESS},
      {"message beats exit status", EChildEnd::kFailed, "Unknown encoder 'x'\n", TSY_CONVERTER_ERROR_SUCCESS,
       TSY_CONVERTER_ERROR_CODEC_MISSING},
      {"earlier code kept", EChildEnd::kFailed, "", TSY_CONVERTER_ERROR_INVALID_PRESET,
       TSY_CONVERTER_ERROR_INVALID_PRESET},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.SetLastError(k.earlier);
    child.state = 0;
    child.end = k.end;
    child.chunks.clear();
    if (!k.output.empty()) child.chunks.push_back(k.output);
    End();
    EXPECT_EQ(c.GetLastError(), k.expected);
    EXPECT_EQ(code, k.expected);
    // A later poll repeats the end on an empty pipe with the same answer.
    End();
    EXPECT_EQ(c.GetLastError(), k.expected);
    EXPECT_EQ(code, k.expected);
  }
}

// ---- The converter's operations ----

class FakeEncoder : public ITranscoderExt {
 public:
  bool initialize(encoders::TEncoderJob*) override { return true; }
  bool isConversionPossible(BSTR, TTSYVideoFormatType, TTSYAudioFormatType) override { return true; }
  bool startConversion(BSTR, BSTR) override { return true; }
  bool getProgress(double* position, TTSYConverterErrorCode* code) override {
    *position = progress;
    *code = progressCode;
    return progressOk;
  }
  bool stopConversion() override { return stopOk; }
  double progress = 12.5;
  TTSYConverterErrorCode progressCode = TSY_CONVERTER_ERROR_SUCCESS;
  bool progressOk = true;
  bool stopOk = true;
};

TEST(MonitorOperations, NullPointers) {
  CVideoConverter c;
  double t = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  EXPECT_EQ(c.GetTimeProcessed(nullptr), E_INVALIDARG);
  EXPECT_EQ(c.GetTimeProcessedEx(nullptr, &code), E_INVALIDARG);
  EXPECT_EQ(c.GetTimeProcessedEx(&t, nullptr), E_INVALIDARG);
}

TEST(MonitorOperations, WithoutAJob) {
  CVideoConverter c;
  RecordingLogger* log = InstallRecordingLogger(c);
  double t = 0;
  EXPECT_EQ(c.GetTimeProcessed(&t), S_OK);
  EXPECT_EQ(t, -1.0);
  EXPECT_TRUE(log->Has(L"4 [GetTimeProcessedEx] 'm_pExe' is null. Finished?"));
  EXPECT_EQ(c.Close(), S_OK);
  EXPECT_FALSE(log->Has(L"4 Cancel"));
}

TEST(MonitorOperations, ActiveEncoderAnswersProgressAndClose) {
  CVideoConverter c;
  FakeEncoder encoder;
  c.m_pActiveEncoder = &encoder;
  c.m_nActiveEncoder = kAtiEncoderSlot;
  double t = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  EXPECT_EQ(c.GetTimeProcessedEx(&t, &code), S_OK);
  EXPECT_EQ(t, 12.5);

  encoder.progressOk = false;
  encoder.progressCode = TSY_CONVERTER_ERROR_ENCODE_FAILED;
  EXPECT_EQ(c.GetTimeProcessedEx(&t, &code), E_FAIL);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_ENCODE_FAILED);

  encoder.stopOk = false;
  EXPECT_EQ(c.Close(), S_FALSE);
  EXPECT_EQ(c.m_pActiveEncoder, &encoder);
  encoder.stopOk = true;
  EXPECT_EQ(c.Close(), S_OK);
  EXPECT_EQ(c.m_pActiveEncoder, nullptr);
  EXPECT_EQ(c.m_nActiveEncoder, kNoEncoder);
}

// The children are the helper program exec_scripted_child, scripted by their
// arguments (see scripted_child_testing.h).
std::wstring ScriptedChild() { return exectest::ScriptedChildPath().wstring(); }

TEST(MonitorOperations, CloseEndsARunningJob) {
  CVideoConverter c;
  RecordingLogger* log = InstallRecordingLogger(c);
  c.m_pExe = new CExecute(ScriptedChild().c_str(), true, false, INFINITE);
  c.m_pExe->SetRedirect(true);
  ASSERT_TRUE(c.m_pExe->Execute(L" sleep=30000"));
  const DWORD pid = c.m_pExe->m_dwProcessId;
  double t = 0;
  EXPECT_EQ(c.GetTimeProcessed(&t), S_OK);
  EXPECT_EQ(t, 0);  // running, no progress yet
  EXPECT_EQ(c.Close(), S_OK);
  EXPECT_TRUE(log->Has(L"4 Cancel"));
  EXPECT_EQ(c.m_pExe, nullptr);
  EXPECT_FALSE(exectest::IsRunning(pid));
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
}

// A job that FFmpeg refuses: its failure line is read either by a poll while
// the job still runs or by the poll that sees its end, whichever comes first.
// The host polls until it sees a failure code or the end (-1.0); the ending
// poll and every later one until Close give -1.0 with the failure.
TEST(MonitorOperations, EndedJobIsReportedUntilClose) {
  const std::wstring line = L" \"echo=Could not write header for output file #0\"";
  struct Case {
    const char* name;
    std::wstring script;
    // The child writes its line and then waits for its standard input to
    // close before it ends; otherwise the child has ended before the first
    // poll.
    bool waitsForInput;
  } cases[] = {
      {"read while the job runs", line + L" read exit=1", true},
  // Other output first fills the 4 MiB the runner keeps for its owner, so
  // the failure lines are still in the system's pipe when the child's end
  // is seen. They are many, so that chunk boundaries cannot cut them all.
  // On Windows the one pipe holds the 4 MiB and no more (a child that
  // writes more waits for a reader), so the filler leaves room for them.
#ifdef _WIN32
      {"read behind a full buffer at the end", L" fill=" + std::to_wstring(4194304 - 4096), false},
#else
      {"read behind a full buffer at the end", L" fill=4194304", false},
#endif
  };
  for (int i = 0; i < 50; ++i) cases[1].script += line;
  cases[1].script += L" exit=1";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CVideoConverter c;
    RecordingLogger* log = InstallRecordingLogger(c, 4);
    c.m_pExe = new CExecute(ScriptedChild().c_str(), true, false, INFINITE);
    c.m_pExe->SetRedirect(true);
    ASSERT_TRUE(c.m_pExe->Execute(k.script.c_str()));
    double t = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    if (k.waitsForInput) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      do {
        std::this_thread::yield();
        ASSERT_EQ(c.GetTimeProcessedEx(&t, &code), S_OK);
      } while (code == TSY_CONVERTER_ERROR_SUCCESS && t != -1.0 && std::chrono::steady_clock::now() < deadline);
      EXPECT_EQ(t, 0);  // still running
      EXPECT_EQ(code, TSY_CONVERTER_ERROR_INVALID_PRESET);
      c.m_pExe->m_hStdInWrite.Close();
    }
    // The waiter thread ends once the child has ended and been released.
    ASSERT_TRUE(c.m_pExe->m_hWaitThread.Join(60000)) << "the child did not end";
    ASSERT_EQ(c.m_pExe->m_lState.load(), 0);
    for (int poll = 1; poll <= 2; ++poll) {
      SCOPED_TRACE(poll);
      ASSERT_EQ(c.GetTimeProcessedEx(&t, &code), S_OK);
      EXPECT_EQ(t, -1.0);
      EXPECT_EQ(code, TSY_CONVERTER_ERROR_INVALID_PRESET);
    }
    EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_INVALID_PRESET);
    EXPECT_EQ(log->Count(L"4 [GetTimeProcessedEx] Convert Success"), 2u);
    EXPECT_EQ(c.Close(), S_OK);
    EXPECT_FALSE(log->Has(L"4 Cancel"));
  }
}

TEST(MonitorOperations, ProgramThatCannotStart) {
  CVideoConverter c;
  c.m_pExe = new CExecute(L"/nonexistent/ffmpeg", true, false, INFINITE);
  c.m_pExe->SetRedirect(true);
  EXPECT_FALSE(c.m_pExe->Execute(L"-y"));
  double t = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  EXPECT_EQ(c.GetTimeProcessedEx(&t, &code), S_OK);
  EXPECT_EQ(t, -1.0);
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_INTERNAL);
  EXPECT_EQ(c.Close(), S_OK);
}

}  // namespace
