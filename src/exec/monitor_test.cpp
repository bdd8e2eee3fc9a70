/*
 * Checks the two text classifiers of the monitor, IsBlankText and DetectFFmpegError, with canned
 * chunks and no child process. Tables pair each text with the expected answer, and a loop runs the
 * rows under a trace label, so a failure names its row. The failure table also fixes the order of
 * phrases within a message and which message wins when a chunk holds two. A last test covers input
 * that leaves nothing to search.
 */
#include "exec/monitor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A progress line of FFmpeg as it streams.
std::string Progress(const std::string& time) {
  // Ends in a carriage return, not a line feed, because FFmpeg redraws its progress line in place.
  return "frame=   25 fps=0.0 q=2.0 size=     128kB time=" + time + " bitrate= 800.0kbits/s speed=2.1x\r";
}

// The bracketed prefix puts the failure text in mid-chunk, so a match only at the start would not
// pass.
const std::string kDecodeError = "[h264 @ 0x55d0] Error while decoding stream #0:0: Invalid data found\n";

// ---- IsBlankText and DetectFFmpegError ----

TEST(MonitorText, BlankText) {
  struct Case {
    const char* text;
    bool blank;
  } cases[] = {
      {nullptr, true}, {"", true}, {" \r\t\n\v\a\b\f", true}, {" x ", false}, {"\x01", false}, {"time=", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(IsBlankText(c.text), c.blank);
  }
}

TEST(MonitorText, FailureMessages) {
  // The rows join these two pieces in both orders: open + maybe gives INVALID_PRESET, while maybe
  // + " " + open gives no failure.
  const std::string open = "Error while opening encoder for output stream #0:1";
  const std::string maybe = " - maybe incorrect parameters such as bit_rate, rate, width or height";
  struct Case {
    const char* name;
    std::string chunk;
    // Where two messages meet, precedence decides, not position: "Unknown encoder x " followed by
    // kDecodeError still expects DECODE_FAILED.
    TTSYConverterErrorCode code;  // SUCCESS: not detected
  } cases[] = {
      {"opening encoder then parameters", open + maybe, TSY_CONVERTER_ERROR_INVALID_PRESET},
      {"parameters alone", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" + maybe, TSY_CONVERTER_ERROR_INVALID_PRESET},
      {"opening encoder alone", open + " and nothing more of it", TSY_CONVERTER_ERROR_SUCCESS},
      {"parameters before opening encoder", maybe + " " + open, TSY_CONVERTER_ERROR_SUCCESS},
      {"parameters in a short chunk", "maybe incorrect parameters", TSY_CONVERTER_ERROR_SUCCESS},
      {"decoding", kDecodeError, TSY_CONVERTER_ERROR_DECODE_FAILED},
      {"decoding, exactly the message", "Error while decoding stream", TSY_CONVERTER_ERROR_DECODE_FAILED},
      {"unknown encoder", "Unknown encoder 'libvo_aacenc'\n", TSY_CONVERTER_ERROR_CODEC_MISSING},
      {"channel element then not allocated", "[aac @ 0x1] channel element 1.0 is not allocated\n",
       TSY_CONVERTER_ERROR_DECODE_FAILED},
      {"not allocated alone", "stream is not allocated\n", TSY_CONVERTER_ERROR_DECODE_FAILED},
      {"not allocated before channel element", "is not allocated: channel element", TSY_CONVERTER_ERROR_SUCCESS},
      {"header", "Could not write header for output file #0 (incorrect codec parameters ?)",
       TSY_CONVERTER_ERROR_INVALID_PRESET},
      {"rule 1 before rule 3", open + maybe + " Unknown encoder", TSY_CONVERTER_ERROR_INVALID_PRESET},
      {"decoding before unknown encoder", "Unknown encoder x " + kDecodeError, TSY_CONVERTER_ERROR_DECODE_FAILED},
      {"progress", Progress("00:00:01.00"), TSY_CONVERTER_ERROR_SUCCESS},
      {"letter case counts", "unknown Encoder", TSY_CONVERTER_ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No row expects this value, so a SUCCESS read back proves that a search without a match wrote
    // the code.
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_ENCODE_FAILED;
    EXPECT_EQ(DetectFFmpegError(c.chunk.c_str(), c.chunk.size(), &code), c.code != TSY_CONVERTER_ERROR_SUCCESS);
    EXPECT_EQ(code, c.code);
  }
}

TEST(MonitorText, NothingToSearch) {
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_ENCODE_FAILED;
  EXPECT_FALSE(DetectFFmpegError(nullptr, 10, &code));
  EXPECT_FALSE(DetectFFmpegError("", 0, &code));
  // The length rules over the text: with n = 0 even a real failure message is not seen.
  EXPECT_FALSE(DetectFFmpegError("Unknown encoder", 0, &code));
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_ENCODE_FAILED);  // untouched
  // 15 is the exact length of "Unknown encoder", so a match may end at the last byte.
  EXPECT_TRUE(DetectFFmpegError("Unknown encoder", 15, nullptr));
}

}  // namespace
