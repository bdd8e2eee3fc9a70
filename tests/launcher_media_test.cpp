// Each adaptation rule of the launcher on generated media: the argument list
// as the component composes it fails or comes out wrong with the installed
// FFmpeg as it stands (only the renamed options rewritten), and converts
// through the launcher, given the facts about the input as the component's
// runner gives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exec/input_facts.h"
#include "rewrite.h"
#include "support/media_testing.h"
#include "support/programs_testing.h"

namespace {

namespace fs = std::filesystem;

const std::string kLauncher = TRAVENOR_BUILD_DIR "/lib/travenor/ffmpeg";

using testmedia::BitRate;
using testmedia::Duration;
using testmedia::kInputs;
using testmedia::ProbeText;
using testmedia::Shows;
using testmedia::Split;

struct Case {
  const char* what;
  std::string input;
  std::string options;  // between the input and the output file, as the component composes them
  std::string output;
  // ffprobe lines the converted file must show (each a "key=value" line of
  // the stream entries, in stream order).
  std::vector<std::string> shows;
  double minBitRate = 0;  // of the first stream, bits per second
};

class LauncherMediaTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/travenor-media-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    s_dir = new fs::path(pattern);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*s_dir);
    delete s_dir;
  }

  static fs::path Make(const std::string& name) { return testmedia::Make(*s_dir, name); }

  static void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ":" << c.options);
      const fs::path input = Make(c.input);
      exec::TInputFacts facts = kInputs.at(c.input).facts;
      facts.file = input.string();
      std::vector<std::string> arguments = {"-y", "-strict", "experimental", "-i", input.string()};
      for (const std::string& w : Split(c.options)) arguments.push_back(w);
      const fs::path output = *s_dir / c.output;
      arguments.push_back(output.string());

      // As the installed FFmpeg takes it without the rule.
      std::vector<std::string> plain = {testprog::FFmpegProgram()};
      for (const std::string& w : launcher::RewriteArguments(arguments)) plain.push_back(w);
      const testprog::Result before = testprog::Run(plain);
      const std::string probedBefore = before.status == 0 ? ProbeText(output) : "";
      EXPECT_FALSE(before.status == 0 && Shows(probedBefore, c.shows) && BitRate(probedBefore) >= c.minBitRate)
          << "converts without the rule\n"
          << probedBefore;
      fs::remove(output);

      std::vector<std::string> launched = {kLauncher};
      launched.insert(launched.end(), arguments.begin(), arguments.end());
      const testprog::Result after =
          testprog::Run(launched, {std::string(exec::kInputFactsVariable) + "=" + exec::FormatInputFacts(facts)});
      ASSERT_EQ(after.status, 0) << after.err;
      EXPECT_NE(after.err.find("ffmpeg launcher: "), std::string::npos);
      const std::string probed = ProbeText(output);
      EXPECT_TRUE(Shows(probed, c.shows)) << probed;
      EXPECT_GE(BitRate(probed), c.minBitRate) << probed;
      if (const std::optional<double> duration = Duration(probed)) {
        EXPECT_NEAR(*duration, 1.0, 0.25) << probed;
      }
    }
  }

  static fs::path* s_dir;
};

fs::path* LauncherMediaTest::s_dir = nullptr;

const std::string kH264Main =
    " -vcodec libx264 -preset ultrafast -profile:v main -level 31 -r 25.000000 -s 176x144 -b:v 500000";
const std::string kAac = " -acodec libvo_aacenc -b:a 128000 -ar 44100 -ac 2";

TEST_F(LauncherMediaTest, Video) {
  Check({
      {"H.264 main from 4:4:4",
       "444.mkv",
       " -map 0:0 -map 0:1 -ss 0.00" + kH264Main + kAac + " -f mp4 -threads 0",
       "444.mp4",
       {"codec_name=h264", "codec_name=aac"}},
      {"H.264 high (MKV) from 10 bits",
       "10bit.mkv",
       " -map 0:0 -map 0:1 -ss 0.00 -vcodec libx264 -profile:v high -preset ultrafast -r 25.000000 -s 176x144" + kAac +
           " -f matroska -threads 0",
       "10bit-out.mkv",
       {"codec_name=h264", "codec_name=aac"}},
      {"3GP from 320x240",
       "qvga.avi",
       " -map 0:0 -map 0:1 -ss 0.00 -vcodec h263 -r 25.000000 -s 320x240 -b:v 500000 -aspect 4:3" + kAac +
           " -f 3gp -threads 0",
       "qvga.3gp",
       {"codec_name=h263", "width=352", "height=288", "codec_name=aac"}},
      {"NTSC",
       "ntsc.avi",
       " -map 0:0 -map 0:1 -ss 0.00 -vcodec mpeg4 -r 29.980000 -s 176x144 -b:v 500000" + kAac + " -f mp4 -threads 0",
       "ntsc.mp4",
       {"codec_name=mpeg4", "r_frame_rate=30000/1001"}},
      // FFmpeg takes the nearest of the rates the encoder publishes, but
      // MPEG-1 codes only the first eight of them without -strict unofficial.
      {"MPEG-1 from a webcam's 15 fps",
       "webcam.avi",
       " -map 0:0 -map 0:1 -ss 0.00 -vcodec mpeg1video -bf 2 -g 12 -r 15.000000 -s 176x144 -b:v 500000"
       " -acodec mp2 -b:a 128000 -ar 44100 -ac 1 -f mpeg -threads 0",
       "webcam.mpg",
       {"codec_name=mpeg1video", "r_frame_rate=24000/1001", "codec_name=mp2"}},
      {"stream copy with a rotation",
       "clip.mp4",
       " -map 0:0 -map 0:1 -ss 0.00 -vcodec copy -vf transpose=1 -acodec copy -f mp4 -threads 0",
       "rotated.mp4",
       // ffprobe gives the display matrix's angle counter-clockwise.
       {"codec_name=mpeg4", "rotation=-90", "codec_name=aac"}},
      {"a bit rate from a broken estimate",
       "vga.avi",
       " -map 0:0 -map 0:1 -ss 0.00 -vcodec libx264 -preset ultrafast -r 25.000000 -s 320x240 -b:v 8000" + kAac +
           " -f mp4 -threads 0",
       "floor.mp4",
       {"codec_name=h264", "codec_name=aac"},
       // At least 60 per cent of the floor's 57600 bit/s.
       34560},
  });
}

TEST_F(LauncherMediaTest, Audio) {
  Check({
      {"Vorbis from mono 48 kHz",
       "mono48.wav",
       " -map 0:0 -ss 0.00 -vn -b:a 320000 -ar 48000 -ac 1 -acodec libvorbis"
       " -f ogg -threads 0",
       "mono.ogg",
       {"codec_name=vorbis", "sample_rate=48000", "channels=1"}},
      {"Vorbis below its floor (WebM)",
       "stereo48.mkv",
       " -map 0:0 -map 0:1 -ss 0.00 -vcodec libvpx -strict experimental -r 25.000000 -s 176x144 -b:v 500000"
       " -acodec libvorbis -b:a 30000 -ar 44100 -ac 2 -f webm -threads 0",
       "low.webm",
       {"codec_name=vp8", "codec_name=vorbis"}},
      {"Vorbis at a bit rate from 96 kHz",
       "hires.wav",
       " -map 0:0 -ss 0.00 -vn -b:a 320000 -acodec libvorbis -f ogg",
       "hires.ogg",
       {"codec_name=vorbis", "sample_rate=48000"}},
      {"WMA at 3.4 kbit/s",
       "stereo48.mkv",
       " -map 0:1 -ss 0.00 -vn -acodec wmav2 -b:a 3394 -ar 44100 -ac 2 -f asf",
       "low.wma",
       {"codec_name=wmav2"}},
      {"MPEG-1 audio at 3.4 kbit/s",
       "stereo48.mkv",
       " -map 0:0 -map 0:1 -ss 0.00 -vcodec mpeg1video -r 25.000000 -s 176x144 -b:v 500000"
       " -acodec mp2 -b:a 3394 -ar 44100 -ac 2 -f mpeg -threads 0",
       "low.mpg",
       {"codec_name=mpeg1video", "codec_name=mp2"}},
      {"5.1 into WMA",
       "surround.wav",
       " -map 0:0 -ss 0.00 -vn -acodec wmav2 -b:a 128000 -f asf",
       "surround.wma",
       {"codec_name=wmav2", "channels=2"}},
      {"48 kHz MP3 into FLV",
       "stereo48.mkv",
       " -map 0:0 -map 0:1 -ss 0.00 -vcodec libx264 -preset ultrafast -level 30 -pix_fmt yuv420p -r 25.000000"
       " -s 176x144 -b:v 500000 -acodec libmp3lame -b:a 128000 -ar 48000 -ac 2 -f flv -async 1 -threads 0",
       "rate.flv",
       {"codec_name=h264", "codec_name=mp3", "sample_rate=44100"}},
      {"48 kHz into SWF",
       "stereo48.mkv",
       " -map 0:0 -map 0:1 -ss 0.00 -r 25.000000 -s 176x144 -b:v 500000 -acodec libmp3lame -b:a 128000 -ar 48000"
       " -ac 2 -f swf -async 1 -threads 0",
       // The SWF muxer writes the audio stream first.
       "rate.swf",
       {"codec_name=mp3", "sample_rate=44100", "codec_name=flv1"}},
      {"several audio tracks, each its own codec",
       "tracks.mkv",
       " -map 0:0 -map 0:1 -map 0:2 -ss 0.00 -vcodec mpeg4 -r 25.000000 -s 176x144 -b:v 500000" + kAac +
           " -acodec libmp3lame -ab 96000 -ar 22050 -f matroska -async 1 -threads 0",
       "tracks-out.mkv",
       {"codec_name=mpeg4", "codec_name=aac", "sample_rate=44100", "codec_name=mp3", "sample_rate=22050"}},
  });
}

}  // namespace

// A launcher run by hand has no facts from the component: it looks at the
// input itself, and the rules work as well.
TEST_F(LauncherMediaTest, WithoutTheFactsTheLauncherProbesTheInput) {
  const fs::path input = Make("444.mkv");
  const fs::path output = *s_dir / "probed.mp4";
  std::vector<std::string> launched = {kLauncher, "-y", "-i", input.string()};
  for (const std::string& w : Split(kH264Main + kAac + " -f mp4")) launched.push_back(w);
  launched.push_back(output.string());
  const testprog::Result r = testprog::Run(launched);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ffmpeg launcher: libx264 pixel format: -pix_fmt yuv420p added for input yuv444p"),
            std::string::npos);
  EXPECT_TRUE(Shows(ProbeText(output), {"codec_name=h264", "codec_name=aac"}));

  SCOPED_TRACE("facts about another input are not taken");
  exec::TInputFacts other = kInputs.at("444.mkv").facts;
  other.file = (*s_dir / "other.mkv").string();
  other.pixelFormat = "yuv420p";
  const testprog::Result again =
      testprog::Run(launched, {std::string(exec::kInputFactsVariable) + "=" + exec::FormatInputFacts(other)});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("added for input yuv444p"), std::string::npos);
}

// With the facts, the launcher loads no FFmpeg library (which costs a fresh
// process tens of milliseconds); without them it loads them to probe.
TEST_F(LauncherMediaTest, WithTheFactsTheLauncherLoadsNoFFmpegLibrary) {
  const fs::path input = Make("444.mkv");
  exec::TInputFacts facts = kInputs.at("444.mkv").facts;
  facts.file = input.string();
  const std::vector<std::string> launched = {kLauncher, "-nostdin", "-i", input.string(), "-frames:v", "1",
                                             "-f",      "null",     "-"};
  // The dynamic loader names a library a program loads by itself
  // "dynamically loaded by", as against those the real FFmpeg needs when it
  // starts.
  auto loadsTheLibraryItself = [](const std::string& trace) {
    std::size_t at = 0;
    while ((at = trace.find("file=libavformat.so", at)) != std::string::npos) {
      const std::size_t end = trace.find('\n', at);
      if (trace.substr(at, end - at).find("dynamically loaded by") != std::string::npos) return true;
      at = end;
    }
    return false;
  };
  const testprog::Result with = testprog::Run(
      launched, {"LD_DEBUG=files", std::string(exec::kInputFactsVariable) + "=" + exec::FormatInputFacts(facts)});
  ASSERT_EQ(with.status, 0) << with.err.substr(0, 2000);
  EXPECT_FALSE(loadsTheLibraryItself(with.err));
  const testprog::Result without = testprog::Run(launched, {"LD_DEBUG=files"});
  ASSERT_EQ(without.status, 0);
  EXPECT_TRUE(loadsTheLibraryItself(without.err));
}
