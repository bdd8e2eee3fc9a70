// End-to-end tests of MP3 output through the travenor host and the installed
// component. The FFmpeg program the component finds is a stand-in that only
// records that it was started, so a job that reaches it fails and leaves a
// trace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/video_converter.h"
#include "encoders/encoder_slots.h"
#include "support/mp3_media_testing.h"

namespace {

namespace fs = std::filesystem;
using mp3test::RunResult;

// Installs the build into a scratch folder once for the suite, generates a WAV file and a video
// clip there, and then runs the installed host on them. The host's exit status and JSON output are
// checked first, then the MP3 file itself, frame by frame, by decoding it and with ffprobe. The
// scratch folder is shared by the suite through static members and deleted when the suite ends.
class Mp3CliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_scratch = new mp3test::ScratchFolder;
    const fs::path root = s_scratch->Path();
    const RunResult install =
        mp3test::Run({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (root / "prefix").string()}, root);
    ASSERT_EQ(install.status, 0) << install.err;
    // The host's own FFmpeg folder comes first in the component's search.
    const fs::path fake = root / "prefix/bin/ffmpeg/ffmpeg";
    fs::create_directories(fake.parent_path());
    // The script leaves the file ffmpeg-started behind and exits with 1, so a job handed to it
    // both fails and can be told apart from other failures.
    std::ofstream(fake) << "#!/bin/sh\ntouch '" << (root / "ffmpeg-started").string() << "'\nexit 1\n";
    fs::permissions(fake, fs::perms::owner_all);

    std::string error;
    s_wav = mp3test::MakeMedia(
        root, "in.wav",
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-ac", "2", "-c:a", "pcm_s16le"},
        &error);
    ASSERT_FALSE(s_wav.empty()) << error;
    s_clip = mp3test::MakeMedia(
        root, "clip.mp4",
        {"-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=25", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100:duration=3", "-c:v", "mpeg4", "-c:a", "aac", "-ac", "2", "-shortest"},
        &error);
    ASSERT_FALSE(s_clip.empty()) << error;
  }
  static void TearDownTestSuite() {
    delete s_scratch;
    s_scratch = nullptr;
  }

  void SetUp() override {
    // This runs after the suite's setup, so the install and the media generation must succeed even
    // where the tests are then skipped.
    if (!encoders::CreateTranscoderExt(kLameEncoderSlot)) GTEST_SKIP() << "no MP3 encoder is built into slot 2";
  }

  static RunResult Host(std::vector<std::string> args) {
    const fs::path root = s_scratch->Path();
    args.insert(args.begin(), (root / "prefix/bin/travenor").string());
    // The registry file lies in the scratch folder, which keeps the host away from the settings of
    // the machine.
    return mp3test::Run(args, root, {"TSY_REGISTRY=" + (root / "registry.reg").string()});
  }

  static inline mp3test::ScratchFolder* s_scratch = nullptr;
  static inline fs::path s_wav, s_clip;
};

TEST_F(Mp3CliTest, ConvertGivesAConstantBitRateFileWithItsTag) {
  struct Case {
    const char* name;
    fs::path input;
    std::vector<std::string> settings;
    int kbps;
  };
  // The option takes bits per second while frames are compared in kbit/s: 192000 must give 192.
  // Without the option the expected rate is 128.
  const Case cases[] = {
      {"sound file, default bit rate", s_wav, {}, 128},
      {"sound of a video file at 192 kbit/s", s_clip, {"--audio-bitrate", "192000"}, 192},
  };
  const fs::path root = s_scratch->Path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = root / "out.mp3";
    std::vector<std::string> args = {"convert", c.input.string(), output.string(), "--progress", "json"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    const RunResult r = Host(args);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("\"codeName\":\"TSY_CONVERTER_ERROR_SUCCESS\""), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(root / "ffmpeg-started")) << "the job went to the FFmpeg program";

    const std::string data = mp3test::ReadFile(output);
    const std::vector<mp3test::TMp3Frame> frames = mp3test::Mp3Frames(data);
    // One frame holds the tag and at least one more must hold sound. Stopping here also keeps
    // front() and back() off an empty list.
    ASSERT_GE(frames.size(), 2u);
    // The last frame must end exactly at the end of the file, so neither a cut frame nor stray
    // bytes may follow.
    EXPECT_EQ(frames.back().offset + frames.back().length, data.size());
    const mp3test::TLameTag tag = mp3test::ReadLameTag(data, frames.front());
    EXPECT_EQ(tag.header, "Info");
    // The tag's own frame is included, so it must have the same bit rate as the sound.
    for (const mp3test::TMp3Frame& f : frames) EXPECT_EQ(f.bitrateKbps, c.kbps);
    std::int64_t samples = 0;
    EXPECT_TRUE(mp3test::DecodesCleanly(output, root, &samples));
    // Three seconds at 44100 Hz are 132300 samples. Encoder delay and padding may move the count,
    // so 2304 samples are allowed either way, two MP3 frames of 1152.
    EXPECT_NEAR(static_cast<double>(samples), 3 * 44100.0, 2 * 1152.0);
    const auto probe = mp3test::Probe(output, root);
    // A missing key becomes an empty string, which fails the comparison instead of making at()
    // throw.
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "mp3");
    EXPECT_EQ(probe.count("channels") ? probe.at("channels") : "", "2");
  }
}

}  // namespace
