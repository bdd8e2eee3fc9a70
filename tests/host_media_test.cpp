// What the launcher's rules mend, through the whole product: each generated
// input that FFmpeg refused or got wrong with the composed arguments is
// converted by the installed `travenor convert` (host, component, launcher,
// FFmpeg), and the output decodes to the right length, with the codecs and
// the number of streams asked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/media_testing.h"
#include "support/programs_testing.h"

namespace {

namespace fs = std::filesystem;

struct Row {
  const char* what;
  std::string input;   // a name of testmedia::kInputs
  std::string output;  // its extension chooses the formats
  std::vector<std::string> options;
  // The output's streams in order, each by its codec name; ffprobe lines
  // ("key=value") the output must show besides, in stream order.
  std::vector<std::string> codecs = {}, shows = {};
  double seconds = 1.0;   // decoded length
  int status = 0;         // the host's exit status
  std::string says = {};  // on standard error, when the job fails
};

// The decoded length of `file`, from FFmpeg's last "time=" while decoding
// every stream; negative when the file does not decode without an error.
double DecodedSeconds(const fs::path& file) {
  const testprog::Result r = testprog::Run({testprog::FFmpegProgram(), "-nostdin", "-v", "error", "-stats", "-xerror",
                                            "-i", file.string(), "-map", "0", "-f", "null", "-"});
  const std::size_t at = r.err.rfind("time=");
  if (r.status != 0 || at == std::string::npos) return -1;
  int h = 0, m = 0;
  double s = 0;
  if (std::sscanf(r.err.c_str() + at + 5, "%d:%d:%lf", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

// The codec names of the streams of a probed file, in order.
std::vector<std::string> Codecs(const std::string& probed) {
  std::vector<std::string> names;
  for (std::size_t at = probed.find("codec_name="); at != std::string::npos; at = probed.find("codec_name=", at + 1)) {
    names.push_back(probed.substr(at + 11, probed.find('\n', at) - at - 11));
  }
  return names;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HostMediaTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = fs::temp_directory_path() / ("travenor-host-media-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    const testprog::Result install =
        testprog::Run({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  static testprog::Result Convert(const fs::path& input, const fs::path& output,
                                  const std::vector<std::string>& options) {
    std::vector<std::string> argv = {
        (s_root / "prefix/bin/travenor").string(), "convert", input.string(), output.string(), "--progress", "none"};
    argv.insert(argv.end(), options.begin(), options.end());
    return testprog::Run(argv, {"TSY_REGISTRY=" + (s_root / "registry.reg").string()});
  }

  static inline fs::path s_root;
};

TEST_F(HostMediaTest, EveryCaseTheLauncherMendsConvertsThroughTheHost) {
  const std::vector<Row> rows = {
      {"H.264 main from 4:4:4", "444.mkv", "444.mp4", {}, {"h264", "aac"}},
      {"H.264 in Matroska from 10 bits", "10bit.mkv", "10bit-out.mkv", {}, {"h264", "aac"}},
      {"H.264 in FLV from 4:4:4", "444.mkv", "444.flv", {}, {"h264", "mp3"}},
      {"Vorbis from mono 48 kHz",
       "mono48.wav",
       "mono.ogg",
       {"--audio-bitrate", "320k"},
       {"vorbis"},
       {"sample_rate=48000", "channels=1"}},
      {"Vorbis below its floor",
       "stereo48.mkv",
       "low.webm",
       {"--audio-bitrate", "30k", "--quality", "off"},
       {"vp8", "vorbis"}},
      {"Vorbis from near-silence's bit rate", "mono48.wav", "silent.ogg", {"--audio-bitrate", "2700"}, {"vorbis"}},
      {"Theora and Vorbis below its floor",
       "stereo48.mkv",
       "low.ogv",
       {"--audio-bitrate", "30k"},
       {"theora", "vorbis"}},
      {"WMA at 3.4 kbit/s", "stereo48.mkv", "low.wmv", {"--audio-bitrate", "3394"}, {"wmv2", "wmav2"}},
      {"MPEG-1 audio at 3.4 kbit/s", "stereo48.mkv", "low.mpg", {"--audio-bitrate", "3394"}, {"mpeg1video", "mp2"}},
      {"MPEG-2 audio at 3.4 kbit/s", "stereo48.mkv", "low.vob", {"--audio-bitrate", "3394"}, {"mpeg2video", "mp2"}},
      {"5.1 into WMA", "surround.wav", "surround.wma", {}, {"wmav2"}, {"channels=2"}},
      {"48 kHz into FLV", "stereo48.mkv", "rate.flv", {}, {"h264", "mp3"}, {"sample_rate=44100"}},
      // The SWF muxer writes the audio stream first.
      {"48 kHz into SWF", "stereo48.mkv", "rate.swf", {}, {"mp3", "flv1"}, {"sample_rate=44100"}},
      {"3GP from 320x240", "qvga.avi", "qvga.3gp", {}, {"h263", "aac"}, {"width=352", "height=288"}},
      {"NTSC", "ntsc.avi", "ntsc.mp4", {}, {"h264", "aac"}, {"r_frame_rate=30000/1001"}},
      {"MPEG-1 from NTSC", "ntsc.avi", "ntsc.mpg", {}, {"mpeg1video", "mp2"}, {"r_frame_rate=30000/1001"}},
      {"MPEG-1 from 30.01 fps",
       "stereo48.mkv",
       "phone.mpg",
       {"--fps", "30.01"},
       {"mpeg1video", "mp2"},
       {"r_frame_rate=30/1"}},
      {"several audio tracks, each its own codec",
       "tracks.mkv",
       "tracks-out.mkv",
       // Each output stream named, by the index of its input stream: the
       // video as H.264, the first tone as AAC, the second as MP3.
       {"--add-video-stream", "0:format=55", "--add-audio-stream", "1:format=0", "--add-audio-stream",
        "2:format=1,rate=22050,bitrate=64k"},
       {"h264", "aac", "mp3"},
       {"sample_rate=44100", "sample_rate=22050"}},
      {"stream copy with a rotation",
       "clip.mp4",
       "rotated.mp4",
       {"--video-format", "-2", "--rotation", "2"},
       {"mpeg4", "aac"},
       // A quarter turn clockwise: ffprobe gives the display matrix's angle
       // counter-clockwise.
       {"rotation=-90"}},
      {"a start past the end",
       "clip.mp4",
       "late.mp4",
       {"--start", "5"},
       {},
       {},
       0,
       6,
       "(TSY_CONVERTER_ERROR_ENCODE_FAILED, 17)"},
      {"MP3 of an interval", "mono48.wav", "part.mp3", {"--start", "0.25", "--duration", "0.5"}, {"mp3"}, {}, 0.5},
  };
  for (const Row& row : rows) {
    std::string args;
    for (const std::string& o : row.options) args += " " + o;
    SCOPED_TRACE(testing::Message() << row.what << ": " << row.input << " -> " << row.output << args);
    const fs::path output = s_root / row.output;
    const testprog::Result r = Convert(testmedia::Make(s_root, row.input), output, row.options);
    EXPECT_EQ(r.status, row.status) << r.err;
    if (r.status != 0 || row.status != 0) {
      EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
      continue;
    }
    const std::string probed = testmedia::ProbeText(output);
    EXPECT_EQ(Codecs(probed), row.codecs) << probed;
    EXPECT_EQ(Count(probed, "codec_type="), row.codecs.size()) << probed;
    EXPECT_TRUE(testmedia::Shows(probed, row.shows)) << probed;
    EXPECT_NEAR(DecodedSeconds(output), row.seconds, 0.15) << probed;
  }
}

}  // namespace
