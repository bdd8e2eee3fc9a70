// FFmpeg's failure lines as the monitor reads them: a failed write ends the
// job also when FFmpeg exits with 0, and the job's own file names, which
// FFmpeg echoes in its messages, are never taken for failure texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/monitor_testing.h"
#include "exec/monitor.h"

namespace {

using monitortest::CannedChild;
using monitortest::InstallRecordingLogger;

// FFmpeg 5.1's lines for an output on a full disk (MKV, MP4, AVI, WMA, the
// snapshot's JPEG) and for a pipe whose reader went away.
const char* const kWriteFailureLines[] = {
    "Error writing trailer of /out/o.mkv: No space left on device\n",
    "Error closing file /out/o.avi: No space left on device\n",
    "av_interleaved_write_frame(): No space left on device\n",
    "av_interleaved_write_frame(): Broken pipe\n",
    "[matroska @ 0x55d0] Error writing trailer\n",
    "[file @ 0x1] Error writing: Broken pipe\n",
};

TEST(FailureLines, AFailedWriteIsCode17) {
  for (const char* line : kWriteFailureLines) {
    SCOPED_TRACE(line);
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    EXPECT_TRUE(DetectFFmpegError(line, std::char_traits<char>::length(line), &code));
    EXPECT_EQ(code, TSY_CONVERTER_ERROR_ENCODE_FAILED);
  }
  // It is the fault of the job, also beside a tolerated decode error.
  const std::string both = "[h264 @ 0x1] Error while decoding stream #0:0\nError closing file o.ts: Broken pipe\n";
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  EXPECT_TRUE(DetectFFmpegError(both.c_str(), both.size(), &code));
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_ENCODE_FAILED);
}

class FailureLinesPass : public ::testing::Test {
 protected:
  FailureLinesPass() {
    InstallRecordingLogger(c);
    c.m_dDuration = 10.0;
  }
  TTSYConverterErrorCode Running() {
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    monitor::RunningPass(c.JobPass(), child, &code);
    return code;
  }
  TTSYConverterErrorCode End() {
    child.state = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    monitor::EndPass(c.JobPass(), child, &code);
    return code;
  }

  CVideoConverter c;
  CannedChild child;
};

TEST_F(FailureLinesPass, AFullDiskFailsAJobThatExitedWithZero) {
  child.end = EChildEnd::kFinished;
  child.chunks = {"Output #0, matroska, to '/out/o.mkv':\n  Stream #0:0: Video: h264\n",
                  "frame=   75 fps=0.0 q=-1.0 Lsize=      60kB time=00:00:03.00 bitrate= 16.5kbits/s\r",
                  "Error writing trailer of /out/o.mkv: No space left on device\n",
                  "video:126kB audio:5kB muxing overhead: unknown\n",
                  "Error closing file /out/o.mkv: No space left on device\n"};
  EXPECT_EQ(End(), TSY_CONVERTER_ERROR_ENCODE_FAILED);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_ENCODE_FAILED);
}

TEST_F(FailureLinesPass, AFailedWriteBesideAProgressLineIsSeenWhileRunning) {
  child.chunks = {"av_interleaved_write_frame(): No space left on device\n" +
                  std::string("frame=   10 fps=0.0 q=2.0 size=     64kB time=00:00:02.00 bitrate=  1.0kbits/s\r")};
  EXPECT_EQ(Running(), TSY_CONVERTER_ERROR_ENCODE_FAILED);
  EXPECT_EQ(c.m_dLastTime, 2.0);
}

// FFmpeg's messages that name a file of the job without a failure.
std::vector<std::string> EchoingLines(const std::string& name) {
  return {
      "Codec AVOption b (set bitrate) specified for output file #0 (" + name +
          ") has not been used for any stream. The most likely reason is either wrong type (e.g. a video option "
          "with no video streams) or that it is a private option of some encoder which was not selected.\n",
      "Output #0, mp4, to '" + name + "':\n",
      "[mp4 @ 0x5] Opening '" + name + "' for writing\n",
      "[image2 @ 0x5] The specified filename '" + name + "' does not contain an image sequence pattern\n",
  };
}

TEST_F(FailureLinesPass, TheJobsNamesNeverFailIt) {
  const std::string names[] = {
      "/media/Unknown encoder.mp4",
      "/media/No space left on device/Broken pipe.mkv",
      "/media/Error writing trailer av_interleaved_write_frame().avi",
      "Error while opening encoder - maybe incorrect parameters such as bit_rate.mp4",
      "/m/Could not write header for output file.webm",
      "/m/channel element 0.0 is not allocated.aac",
      // FFmpeg's words after the name complete a failure text begun in it.
      "./av_interleaved_write_frame(",
      // The name is a failure text itself.
      "is not allocated",
      // Longer than a chunk: it reaches FFmpeg's line in pieces.
      "/m/" + std::string(1500, 'a') + "Unknown encoder" + std::string(1500, 'b') + ".mp4",
  };
  for (const std::string& name : names) {
    for (const std::string& line : EchoingLines(name)) {
      SCOPED_TRACE(line.substr(0, 160));
      for (bool atTheEnd : {false, true}) {
        c.SetLastError(TSY_CONVERTER_ERROR_SUCCESS);
        child.state = 1;
        child.Lines() = exec::COutputLines();
        child.Lines().SetNames({"/media/in.mov", name});
        // Cut at an awkward place, as the pipe may.
        child.chunks = {line.substr(0, line.size() / 2), line.substr(line.size() / 2)};
        TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
        if (atTheEnd) {
          code = End();
        } else {
          while (!child.chunks.empty() && code == TSY_CONVERTER_ERROR_SUCCESS) code = Running();
          if (code == TSY_CONVERTER_ERROR_SUCCESS) code = End();
        }
        EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
        EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
      }
    }
  }
}

TEST_F(FailureLinesPass, ANameDoesNotHideARealFailure) {
  struct Case {
    const char* name;
    std::string line;
    TTSYConverterErrorCode code;
  } cases[] = {
      // Short names occur inside FFmpeg's own words.
      {"e", "Unknown encoder 'libfdk_aac'\n", TSY_CONVERTER_ERROR_CODEC_MISSING},
      {"encoder", "Unknown encoder 'libfdk_aac'\n", TSY_CONVERTER_ERROR_CODEC_MISSING},
      // The failure line names the file, and the name reads like another.
      {"/o/Unknown encoder.mkv", "Error writing trailer of /o/Unknown encoder.mkv: No space left on device\n",
       TSY_CONVERTER_ERROR_ENCODE_FAILED},
      // The last line of the output, without a terminator.
      {"/o/x.mkv", "Error closing file /o/x.mkv: Broken pipe", TSY_CONVERTER_ERROR_ENCODE_FAILED},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.SetLastError(TSY_CONVERTER_ERROR_SUCCESS);
    child.Lines() = exec::COutputLines();
    child.Lines().SetNames({k.name});
    child.chunks = {k.line};
    EXPECT_EQ(End(), k.code);
  }
}

TEST_F(FailureLinesPass, ALineThatNeverEndsIsExaminedInBoundedPieces) {
  // A child that writes without a line feed: what is kept of its line stays
  // bounded, and a failure text in it is still found.
  child.Lines().SetNames({"/o/x.mkv"});
  const std::string piece(kOutputChunkSize, 'x');
  const std::size_t pieces = exec::COutputLines::kMaxPendingLine / kOutputChunkSize;
  for (std::size_t i = 0; i + 1 < pieces; ++i) child.chunks.push_back(piece);
  child.chunks.push_back(piece.substr(0, kOutputChunkSize - 60) + "av_interleaved_write_frame(): Broken pipe");
  for (int i = 0; i < 4; ++i) child.chunks.push_back(piece);
  while (!child.chunks.empty()) Running();
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_ENCODE_FAILED);
}

}  // namespace
