// The check at a job's end that its output holds something to decode.
#include "exec/output_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/video_converter.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "support/programs_testing.h"

namespace {

namespace fs = std::filesystem;

// Runs exec::OutputHoldsMedia and exec::CheckJobOutput against files in a temporary folder that
// the suite shares. SetUpTestSuite fills it once: media with frames or samples, outputs cut off
// before their first frame, and files that are no media. One test asks about the files by name;
// the other hands late.mp4 to a converter and follows the job's code, the stored error and the
// flag that requests the check. Both tests only read the folder, so their order does not matter.
class OutputCheckTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/travenor-output-check-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    s_dir = new fs::path(pattern);
    fs::create_directories(*s_dir / "pictures");
    const fs::path d = *s_dir;
    // Splits the options at spaces, so no single argument may contain one; the output path is
    // added whole. Where no further space is found, min() turns npos into the string's end, and
    // empty pieces between doubled spaces are dropped.
    auto make = [](const std::string& options, const fs::path& out) {
      std::vector<std::string> argv = {testprog::FFmpegProgram(), "-nostdin", "-v", "error", "-y"};
      std::size_t begin = 0;
      while (begin < options.size()) {
        const std::size_t end = std::min(options.find(' ', begin), options.size());
        if (end > begin) argv.push_back(options.substr(begin, end - begin));
        begin = end + 1;
      }
      argv.push_back(out.string());
      const testprog::Result r = testprog::Run(argv);
      EXPECT_EQ(r.status, 0) << r.err;
    };
    const std::string clip =
        "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -f lavfi -i sine=duration=0.5 -c:v mpeg4 -shortest";
    make(clip, d / "clip.mp4");
    make("-f lavfi -i sine=duration=0.5", d / "tone.wav");
    // 0.3 s at 10 fps gives three numbered pictures, so the case passes the pattern itself and not
    // a file name that exists.
    make("-f lavfi -i testsrc=size=64x48:rate=10:duration=0.3", d / "pictures" / "frame%03d.jpg");
    // What FFmpeg writes for a start past the end: the header and nothing.
    make("-ss 5 -i " + (d / "clip.mp4").string() + " -c:v mpeg4", d / "late.mp4");
    make("-ss 5 -i " + (d / "tone.wav").string(), d / "late.wav");
    std::ofstream(d / "empty.mp4");
    std::ofstream(d / "text.mp4") << "not a media file\n";
  }
  static void TearDownTestSuite() {
    fs::remove_all(*s_dir);
    delete s_dir;
  }
  static fs::path* s_dir;
};

fs::path* OutputCheckTest::s_dir = nullptr;

TEST_F(OutputCheckTest, OnlyAFileWithSomethingToDecodeCounts) {
  const struct {
    const char* file;
    bool holds;
  } cases[] = {
      {"clip.mp4", true},  {"tone.wav", true},     {"pictures/frame%03d.jpg", true},
      {"late.mp4", false}, {"late.wav", false},    {"empty.mp4", false},
      {"text.mp4", false}, {"missing.mp4", false}, {"pictures/none%03d.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(exec::OutputHoldsMedia((*s_dir / c.file).string()), c.holds);
  }
}

TEST_F(OutputCheckTest, TheCheckRunsOnceAndKeepsAnEarlierFailure) {
  CVideoConverter c;
  const std::u16string name = platform::Utf8ToUtf16((*s_dir / "late.mp4").string()).value();
  platform::AssignBstr(&c.m_bstrOutFileName, name.c_str());

  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  // The flag is still unset here, so even an output without media must leave the code alone.
  exec::CheckJobOutput(c.JobPass(), &code);
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS) << "no job of the FFmpeg program";

  c.m_bCheckOutput = true;
  exec::CheckJobOutput(c.JobPass(), &code);
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_ENCODE_FAILED);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_ENCODE_FAILED);
  // The check clears its own request, which keeps a second call from judging the same output
  // again.
  EXPECT_FALSE(c.m_bCheckOutput);

  // A failure found in FFmpeg's output says more and is kept.
  c.SetLastError(TSY_CONVERTER_ERROR_INVALID_PRESET);
  // Both the job's code and the stored error start as the earlier failure, because the check could
  // overwrite either one.
  code = TSY_CONVERTER_ERROR_INVALID_PRESET;
  c.m_bCheckOutput = true;
  exec::CheckJobOutput(c.JobPass(), &code);
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_INVALID_PRESET);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_INVALID_PRESET);
}

}  // namespace
