// The installed `travenor` with a phone's portrait clip (a 90-degree display
// matrix on landscape frames) and with stream copy: what probe shows, what
// convert writes by default, what --copy and --copy-only say and do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/media_testing.h"
#include "support/programs_testing.h"

namespace {

namespace fs = std::filesystem;

// Checks how the installed program treats a clip whose landscape frames carry a quarter turn for
// display. The suite's set-up installs the build, encodes a plain clip and stream-copies it into a
// second one with the rotation attached; the tests feed that second clip to Host. Results are read
// from the program's own messages and, for written files, from ffprobe's text through Probed.
// Outputs share one folder, so a file name is either used by one test or removed before its next
// use.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HostOrientationTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = fs::temp_directory_path() / ("travenor-host-orient-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    const testprog::Result install =
        testprog::Run({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
    const fs::path plain = s_root / "plain.mp4";
    // Video is stream 0 (H.264) and audio stream 1 (AAC); the messages expected of --copy name
    // these indexes and codecs. The clip has to be complete before the next command copies it.
    ASSERT_EQ(testprog::Run({testprog::FFmpegProgram(),
                             "-nostdin",
                             "-v",
                             "error",
                             "-y",
                             "-f",
                             "lavfi",
                             "-i",
                             "testsrc=size=320x240:rate=25:duration=1",
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=frequency=440:sample_rate=44100:duration=1",
                             "-c:v",
                             "libx264",
                             "-preset",
                             "ultrafast",
                             "-c:a",
                             "aac",
                             "-shortest",
                             plain.string()})
                  .status,
              0);
    // Stream copy with a "rotate" tag of 270 writes the display matrix of a
    // phone held upright: a quarter turn clockwise (ffprobe: -90).
    ASSERT_EQ(testprog::Run({testprog::FFmpegProgram(), "-nostdin", "-v", "error", "-y", "-i", plain.string(), "-c",
                             "copy", "-metadata:s:v:0", "rotate=270", Phone().string()})
                  .status,
              0);
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }
  // Built from s_root on each call, so it is valid only once the suite's set-up has assigned that
  // path.
  static fs::path Phone() { return s_root / "phone.mp4"; }

  // Sets no working directory, unlike a shell user's call, so tests pass absolute paths for inputs
  // and outputs.
  static testprog::Result Host(std::vector<std::string> args) {
    args.insert(args.begin(), (s_root / "prefix/bin/travenor").string());
    return testprog::Run(args, {"TSY_REGISTRY=" + (s_root / "registry.reg").string()});
  }
  // Gives one key=value line per field, without section headers. A rotation line appears only when
  // a stream carries a display matrix, so its absence means something only beside a check that
  // finds the size.
  static std::string Probed(const fs::path& file) {
    return testprog::Run({testprog::FFprobeProgram(), "-v", "error", "-show_entries",
                          "stream=codec_name,width,height:stream_side_data=rotation:format=format_name", "-of",
                          "default=nw=1", file.string()})
        .out;
  }

  static fs::path s_root;
};

// The member is not declared inline, so it needs this one definition outside the class.
fs::path HostOrientationTest::s_root;

TEST_F(HostOrientationTest, ProbeShowsTheRotation) {
  const testprog::Result text = Host({"probe", Phone().string()});
  ASSERT_EQ(text.status, 0) << text.err;
  // The stored size stays 320x240 in the report; the turn swaps the sides only in the upright
  // size, 240x320.
  EXPECT_TRUE(Contains(text.out, "320x240 25.000 fps")) << text.out;
  EXPECT_TRUE(Contains(text.out, "shown turned 90 degrees clockwise (upright 240x320)")) << text.out;
  const testprog::Result json = Host({"probe", "--json", Phone().string()});
  ASSERT_EQ(json.status, 0) << json.err;
  // The program counts clockwise, so the turn ffprobe calls -90 is 90 here. The closing brace in
  // both fragments requires rotation to be the last field of its object.
  EXPECT_TRUE(Contains(json.out, "\"sampleAspect\":\"1:1\",\"rotation\":90}")) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"videoCodecType\":0,\"rotation\":90}")) << json.out;
}

TEST_F(HostOrientationTest, ConvertWritesThePictureUpright) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> shows;
  };
  // For 480x-1 the missing side follows the upright 240x320: 480 × 320 / 240 = 640. The stored
  // 320x240 would have given 360. A further turn of 90 degrees starts from the upright picture as
  // well, and so ends at 320x240.
  const Case cases[] = {
      {"the input's size", {}, {"width=240", "height=320"}},
      {"one side follows the upright aspect", {"--size", "480x-1"}, {"width=480", "height=640"}},
      {"a turn asked for turns the upright picture", {"--rotate", "90"}, {"width=320", "height=240"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = s_root / "upright.mp4";
    std::vector<std::string> args = {"convert", Phone().string(), out.string(), "--progress", "none"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testprog::Result r = Host(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string probed = Probed(out);
    EXPECT_TRUE(testmedia::Shows(probed, c.shows)) << probed;
    // The frames themselves have been turned, so a rotation left in the file would make a player
    // turn them a second time.
    EXPECT_FALSE(Contains(probed, "rotation=")) << probed;
    // The cases share one output name; removing it keeps an earlier result from standing in for
    // the next.
    fs::remove(out);
  }
}

TEST_F(HostOrientationTest, CopySaysWhatItCopiesAndRefusesWhatItCannot) {
  const fs::path mp4 = s_root / "copy.mp4";
  testprog::Result r = Host({"convert", "--copy", Phone().string(), mp4.string(), "--progress", "none"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "travenor: Stream copy: video stream 0 (h264) copied")) << r.err;
  // A copied stream keeps its landscape width of 320 and carries the turn along as -90.
  EXPECT_TRUE(testmedia::Shows(Probed(mp4), {"codec_name=h264", "width=320", "rotation=-90", "codec_name=aac"}))
      << Probed(mp4);

  const fs::path mkv = s_root / "copy.mkv";
  // Matroska cannot take the rotation, so --copy falls back for the video alone: it is encoded
  // again with upright frames, 240x320, while the audio is still copied.
  r = Host({"convert", "--copy", Phone().string(), mkv.string(), "--progress", "none"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "video stream 0 (h264) encoded again: the matroska muxer keeps no display rotation"))
      << r.err;
  EXPECT_TRUE(Contains(r.err, "audio stream 1 (aac) copied")) << r.err;
  EXPECT_TRUE(testmedia::Shows(Probed(mkv), {"width=240", "height=320"})) << Probed(mkv);

  const fs::path refused = s_root / "refused.mkv";
  // The same pair of formats under --copy-only: with no fallback allowed, the job has to fail and
  // leave no output file.
  r = Host({"convert", "--copy-only", Phone().string(), refused.string(), "--progress", "none"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Contains(r.err, "video stream 0 (h264) cannot be copied: the matroska muxer keeps no display rotation"))
      << r.err;
  EXPECT_FALSE(fs::exists(refused));

  // A new size needs new frames, which contradicts --copy. The path can be reused because the
  // check just before found no file there.
  r = Host({"convert", "--copy", "--size", "640x480", Phone().string(), refused.string()});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Contains(r.err, "--copy keeps the streams as they are")) << r.err;
  EXPECT_FALSE(fs::exists(refused));
}

}  // namespace
