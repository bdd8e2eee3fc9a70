// The launcher's H.264 level and profile rule: a composed level that cannot
// carry the output's picture size, frame rate and bit rate is raised to the
// lowest that can, and a profile that cannot code the pixel format to the
// first that can. One real conversion is read back with ffprobe.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "adapt.h"
#include "exec/input_facts.h"
#include "support/media_testing.h"
#include "support/programs_testing.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using testmedia::Split;

// The file name is the one the tests put after -i, so the facts and the argument list speak of the
// same input. Rotation is in degrees: with 90, a 1920x1080 input is judged as 1080x1920.
exec::TInputFacts Picture(const char* pixelFormat, int width, int height, double rate, int rotation = 0) {
  exec::TInputFacts f;
  f.file = "in.mov";
  f.pixelFormat = pixelFormat;
  f.width = width;
  f.height = height;
  f.frameRate = rate;
  f.rotation = rotation;
  return f;
}

// The main-profile block as the component composes it, before the size.
const std::string kMain = " -vcodec libx264 -preset medium -profile:v main -level 31 -pix_fmt yuv420p";

// The adaptation is called in-process on plain word lists, so no FFmpeg starts and in.mov need not
// exist. Each case checks both the level in the new list and the note that explains the change.
TEST(LauncherLevelTest, TheLowestLevelThatCarriesTheOutput) {
  struct Case {
    const char* what;
    std::string given;
    exec::TInputFacts facts;
    std::string level;  // the -level handed to FFmpeg
    // Looked up as a substring, so a case may give only the beginning, as "libx264 level: 31 -> 40
    // (4096x144" does.
    std::string note;   // the note's text after "ffmpeg launcher: ", or "" for none
  };
  // Shared even by cases that ask for another size or rate. With 720p30 options level 31 must
  // stay, which shows that -s and -r count before the input's own 1920x1080 at 25.
  const exec::TInputFacts hd = Picture("yuv420p", 1920, 1080, 25);
  // H.264 limits count 16x16 macroblocks, with sides rounded up. 1080p is 120 x 68 = 8160 of them,
  // above the 3600 of level 3.1 but within the 8192 of 4.0. 720p30 is 3600 x 30 = 108000 a second,
  // exactly what 3.1 allows, so it stays, while 60 fps needs 3.2. At 3.1 main carries 14 Mbit/s
  // and high 17.5, so 16 Mbit/s raises only main. 4096x144 has just 2304 macroblocks, but its 256
  // across exceed the side limit, the root of 8 x 3600, about 169; at 4.0 that root is 256.
  const Case cases[] = {
      {"1080p25 needs 4.0", kMain + " -r 25.000000 -s 1920x1080 -b:v 5000000", hd, "40",
       "libx264 level: 31 -> 40 (1920x1080 at 25 fps, 5000 kbit/s needs level 4.0 of main)"},
      {"1080p at NTSC 29.97", kMain + " -r 30000/1001 -s 1920x1080 -b:v 5000000", hd, "40", "libx264 level: 31 -> 40"},
      {"1080p60 needs 4.2", kMain + " -r 60.000000 -s 1920x1080 -b:v 8000000", hd, "42", "libx264 level: 31 -> 42"},
      {"4K30 needs 5.1", kMain + " -r 30.000000 -s 3840x2160 -b:v 20000000", Picture("yuv420p", 3840, 2160, 30), "51",
       "libx264 level: 31 -> 51"},
      {"720p30 fits 3.1", kMain + " -r 30.000000 -s 1280x720 -b:v 3000000", hd, "31", ""},
      {"720p60 needs 3.2", kMain + " -r 60.000000 -s 1280x720 -b:v 3000000", hd, "32", "libx264 level: 31 -> 32"},
      {"the bit rate alone: 720p30 at 16 Mbit/s", kMain + " -r 30.000000 -s 1280x720 -b:v 16000000", hd, "32",
       "libx264 level: 31 -> 32"},
      {"High allows a quarter more bit rate",
       " -vcodec libx264 -profile:v high -level 31 -pix_fmt yuv420p -r 30 -s 1280x720 -b:v 16000000", hd, "31", ""},
      {"a maxrate counts, not the average", kMain + " -r 30.000000 -s 1280x720 -b:v 3000000 -maxrate 16000000", hd,
       "32", "libx264 level: 31 -> 32"},
      {"the size of the input without -s, upright", kMain + " -r 25", Picture("yuv420p", 1920, 1080, 25, 90), "40",
       "libx264 level: 31 -> 40 (1080x1920 at 25 fps needs level 4.0 of main)"},
      {"a level above what is needed stays", " -vcodec libx264 -level 51 -s 1920x1080 -r 25", hd, "51", ""},
      {"the dotted spelling is kept", " -vcodec libx264 -profile:v main -level 3.1 -s 1920x1080 -r 25", hd, "4.0",
       "libx264 level: 3.1 -> 4.0"},
      {"baseline at level 2.0, 640x480", " -vcodec libx264 -profile:v baseline -level 20 -s 640x480 -r 25 -b:v 900000",
       hd, "30", "libx264 level: 20 -> 30"},
      {"a too wide picture needs the side limit", kMain + " -r 5 -s 4096x144 -b:v 300000", hd, "40",
       "libx264 level: 31 -> 40 (4096x144"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Words given = {"-y", "-i", "in.mov"};
    for (const std::string& w : Split(c.given)) given.push_back(w);
    given.push_back("out.mp4");
    const launcher::TAdapted adapted = launcher::AdaptArguments(given, &c.facts);
    const auto level = std::find(adapted.arguments.begin(), adapted.arguments.end(), "-level");
    // The next check reads the word after -level, so a missing option must end the test here. When
    // -level is found, that word exists, because the output name closes the list.
    ASSERT_NE(level, adapted.arguments.end());
    EXPECT_EQ(*(level + 1), c.level);
    std::string notes;
    for (const std::string& note : adapted.notes) notes += note + "\n";
    // An empty note asks that no level note appears at all; notes of other rules may still be
    // there.
    if (!c.note.empty())
      EXPECT_NE(notes.find("ffmpeg launcher: " + std::string(c.note)), std::string::npos) << notes;
    else
      EXPECT_EQ(notes.find("libx264 level"), std::string::npos) << notes;
  }
}

// The expected profile is the first that fits, not the most capable: 10-bit 4:2:0 goes from high
// to high10, though high422 could code it too. A profile that already fits stays as given.
TEST(LauncherLevelTest, AProfileThatCannotCodeThePixelFormatIsRaised) {
  struct Case {
    const char* what;
    std::string given;
    std::string profile;
  };
  const Case cases[] = {
      {"4:2:2 asked with main", " -vcodec libx264 -profile:v main -s 320x240 -pix_fmt yuv422p", "high422"},
      {"10 bits asked with high", " -vcodec libx264 -profile:v high -s 320x240 -pix_fmt yuv420p10le", "high10"},
      {"4:4:4 asked with baseline", " -vcodec libx264 -profile:v baseline -s 320x240 -pix_fmt yuv444p", "high444"},
      {"4:2:0 with main stays", " -vcodec libx264 -profile:v main -s 320x240 -pix_fmt yuv420p", "main"},
      {"4:2:2 with high422 stays", " -vcodec libx264 -profile:v high422 -s 320x240 -pix_fmt yuv422p", "high422"},
  };
  // The input is plain 4:2:0 in every case, so a raised profile can only come from the -pix_fmt in
  // the options.
  const exec::TInputFacts facts = Picture("yuv420p", 320, 240, 25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Words given = {"-y", "-i", "in.mov"};
    for (const std::string& w : Split(c.given)) given.push_back(w);
    given.push_back("out.mkv");
    const launcher::TAdapted adapted = launcher::AdaptArguments(given, &facts);
    const auto profile = std::find(adapted.arguments.begin(), adapted.arguments.end(), "-profile:v");
    ASSERT_NE(profile, adapted.arguments.end());
    EXPECT_EQ(*(profile + 1), c.profile);
  }
}

// The composed MP4 H.264 Main text at 1080p through the installed launcher
// and FFmpeg: the file says level 4.0, which carries it.
TEST(LauncherLevelTest, A1080pConversionIsLabelledWithALevelThatCarriesIt) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/travenor-level-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path in = dir / "hd.mkv";
  // Five frames (0.2 s at 25 fps) are enough, since the level follows from size and rates and not
  // from length.
  ASSERT_EQ(testprog::Run({testprog::FFmpegProgram(), "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=1920x1080:rate=25:duration=0.2", "-c:v", "libx264", "-preset", "ultrafast",
                           in.string()})
                .status,
            0);
  const fs::path out = dir / "out.mp4";
  // Composed as one text and then split into words, which suits these paths because they hold no
  // spaces.
  const Words arguments = Split(
      "-y -strict experimental -i " + in.string() +
      " -map 0:0 -ss 0.00 -vcodec libx264 -preset veryfast -profile:v main -level 31 -pix_fmt yuv420p -r 25.000000"
      " -s 1920x1080 -b:v 2000000 -aspect 16:9 -f mp4 " +
      out.string());
  std::vector<std::string> argv = {TRAVENOR_BUILD_DIR "/lib/travenor/ffmpeg"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // No input facts are passed in the environment here, unlike in the media tests; the size, frame
  // rate and bit rate that decide the level all stand in the options.
  const testprog::Result run = testprog::Run(argv);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("ffmpeg launcher: libx264 level: 31 -> 40"), std::string::npos) << run.err;
  // The finished file is read back because the launcher's note only shows what was asked of the
  // encoder. ffprobe prints the level as ten times its number, so 40 is level 4.0.
  const testprog::Result probed =
      testprog::Run({testprog::FFprobeProgram(), "-v", "error", "-select_streams", "v", "-show_entries",
                     "stream=profile,level", "-of", "default=nw=1", out.string()});
  EXPECT_TRUE(testmedia::Shows(probed.out, {"profile=Main", "level=40"})) << probed.out;
  fs::remove_all(dir);
}

}  // namespace
