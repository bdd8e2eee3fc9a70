// Inputs as users bring them, beyond plain pictures and tones: alpha,
// unevenly spaced frames, tags and covers, subtitles, PQ at 10 bits, odd
// sample rates, no sound, a clip shorter than one audio frame. Each is
// generated with FFmpeg, converted by the installed `travenor convert`
// (host, component, launcher or MP3 encoder, FFmpeg), and the output must
// keep what FFmpeg alone keeps: its frames, tags, cover, subtitles, an
// honest colour description, a real length.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/media_testing.h"
#include "support/programs_testing.h"

namespace {

namespace fs = std::filesystem;

const std::string kPicture = "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 ";
const std::string kTone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ";
const std::string kTags =
    "-metadata title=Title -metadata artist=Artist -metadata album=Album -metadata date=2001 -metadata track=3 "
    "-metadata genre=Rock -metadata comment=Comment ";

// How each input is made: FFmpeg's arguments before the output name. "@cover"
// and "@subtitles" stand for the picture and the subtitle file made first.
const std::map<std::string, std::string> kMade = {
    {"alpha.mov", kPicture + "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le"},
    {"animated.gif", kPicture},
    {"speex.ogg", "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=1 -c:a libspeex"},
    // 30 frames at 30 fps, then 30 at 7.5 fps.
    {"vfr.mp4",
     "-f lavfi -i testsrc=size=160x120:rate=30:duration=2 -vf setpts=if(lt(N\\,30)\\,N/30\\,1+(N-30)/7.5)/TB "
     "-fps_mode vfr -c:v libx264 -preset ultrafast"},
    // In Matroska, whose header gives an average rate equal to the rate of
    // the timestamps: 15 frames at 30 fps, then 45 at 7.5 fps.
    {"vfr.mkv",
     "-f lavfi -i testsrc=size=160x120:rate=30:duration=2 -vf setpts=if(lt(N\\,15)\\,N/30\\,0.5+(N-15)/7.5)/TB "
     "-fps_mode vfr -c:v libx264 -preset ultrafast"},
    {"tagged.mp3", kTone + "-i @cover -map 0 -map 1 -c:a libmp3lame -c:v copy -disposition:v attached_pic " + kTags},
    {"tagged.m4a", kTone + "-i @cover -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic " + kTags},
    {"tagged.flac", kTone + "-i @cover -map 0 -map 1 -c:a flac -c:v copy -disposition:v attached_pic " + kTags},
    {"subrip.mkv", kPicture + kTone + "-i @subtitles -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -c:s srt"},
    {"movtext.mp4",
     kPicture + kTone + "-i @subtitles -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -c:s mov_text"},
    {"pq.mkv", kPicture + "-c:v libx265 -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 "
                          "-colorspace bt2020nc -x265-params log-level=none"},
    {"44000.wav", "-f lavfi -i sine=frequency=440:sample_rate=44000:duration=1"},
    {"96k.wav", "-f lavfi -i sine=frequency=440:sample_rate=96000:duration=0.41 -ac 2"},
    {"10ms.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.01 -ac 2"},
    {"silent-video.mp4", kPicture + "-c:v mpeg4"},
};

struct Row {
  const char* what;
  std::string input;  // a name of kMade
  std::string output;
  std::vector<std::string> options;
  // Lines ffprobe must show (in any order) and must not show.
  std::vector<std::string> shows = {}, hides = {};
  int status = 0;         // the host's exit status
  std::string says = {};  // on standard error, when the job is refused
};

class RealMediaTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = fs::temp_directory_path() / ("travenor-real-media-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    const testprog::Result install =
        testprog::Run({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
    std::ofstream(s_root / "subtitles.srt") << "1\n00:00:00,000 --> 00:00:00,800\nHello\n";
    ASSERT_EQ(FFmpeg(kPicture + "-frames:v 1", s_root / "cover.jpg").status, 0);
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  static testprog::Result FFmpeg(const std::string& arguments, const fs::path& output) {
    std::vector<std::string> argv = {testprog::FFmpegProgram(), "-nostdin", "-v", "error", "-y"};
    for (std::string w : testmedia::Split(arguments)) {
      if (w == "@cover") w = (s_root / "cover.jpg").string();
      if (w == "@subtitles") w = (s_root / "subtitles.srt").string();
      argv.push_back(w);
    }
    argv.push_back(output.string());
    return testprog::Run(argv);
  }

  static fs::path Make(const std::string& name) {
    const fs::path file = s_root / name;
    if (!fs::exists(file)) {
      const testprog::Result r = FFmpeg(kMade.at(name), file);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    return file;
  }

  static testprog::Result Convert(const fs::path& input, const fs::path& output,
                                  const std::vector<std::string>& options) {
    std::vector<std::string> argv = {
        (s_root / "prefix/bin/travenor").string(), "convert", input.string(), output.string(), "--progress", "none"};
    argv.insert(argv.end(), options.begin(), options.end());
    return testprog::Run(argv, {"TSY_REGISTRY=" + (s_root / "registry.reg").string()});
  }

  // Each stream's codec, pixel format, colour transfer, sample rate, frames
  // decoded and cover mark, the alpha mark of VP8, the global tags and the
  // duration, one "key=value" a line.
  static std::string Probe(const fs::path& file) {
    // A raw AC-3 stream of one frame is too short for the format probe.
    std::vector<std::string> format;
    if (file.extension() == ".ac3") format = {"-f", "ac3"};
    std::vector<std::string> argv = {testprog::FFprobeProgram(), "-v", "error"};
    argv.insert(argv.end(), format.begin(), format.end());
    const std::vector<std::string> rest = {
        "-count_frames",
        "-show_entries",
        "stream=codec_name,pix_fmt,color_transfer,sample_rate,nb_read_frames:stream_disposition=attached_pic:"
        "stream_tags=alpha_mode:format_tags=title,artist,album,date,track,genre,comment:format=duration",
        "-of",
        "default=nw=1",
        file.string()};
    argv.insert(argv.end(), rest.begin(), rest.end());
    const testprog::Result r = testprog::Run(argv);
    return r.status == 0 ? "\n" + r.out : "";
  }

  static inline fs::path s_root;
};

// Tag lines as ffprobe shows them (Matroska writes its names in capitals).
std::vector<std::string> TagLines() {
  return {"TAG:title=Title", "TAG:artist=Artist", "TAG:album=Album",    "TAG:date=2001",
          "TAG:track=3",     "TAG:genre=Rock",    "TAG:comment=Comment"};
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(RealMediaTest, WhatFFmpegAloneKeepsTheConversionKeeps) {
  const std::vector<std::string> cover = {"codec_name=mjpeg", "DISPOSITION:attached_pic=1"};
  const std::vector<Row> rows = {
      // Alpha into VP8 (WebM without the encoding policy): the alpha plane is
      // kept, without alternate references.
      {"ProRes 4444 with alpha to WebM",
       "alpha.mov",
       "alpha.webm",
       {"--quality", "off"},
       {"codec_name=vp8", "TAG:alpha_mode=1"}},
      {"an animated GIF to WebM", "animated.gif", "animated.webm", {"--quality", "off"}, {"codec_name=vp8"}},
      // A decoder that gives a channel count without a layout.
      {"Speex to Matroska's AAC", "speex.ogg", "speex.mkv", {}, {"codec_name=aac"}},
      // All 60 frames, where a constant average rate kept 17 of the first 31.
      {"variable frame rate to MP4", "vfr.mp4", "vfr-out.mp4", {}, {"nb_read_frames=60"}},
      {"variable frame rate to Matroska", "vfr.mp4", "vfr-out.mkv", {}, {"nb_read_frames=60"}},
      // Into MP4 a constant 30 fps repeated the slower frames (194 in all);
      // WebM's muxer keeps timestamps either way.
      {"variable frame rate from Matroska to WebM", "vfr.mkv", "vfr-mkv-out.webm", {}, {"nb_read_frames=60"}},
      {"variable frame rate from Matroska to MP4", "vfr.mkv", "vfr-mkv-out.mp4", {}, {"nb_read_frames=60"}},
      // Tags and the cover, on the MP3 encoder's path and on FFmpeg's.
      {"MP3 tags and cover to MP3", "tagged.mp3", "from-mp3.mp3", {}, With(TagLines(), cover)},
      {"M4A tags and cover to MP3", "tagged.m4a", "from-m4a.mp3", {}, With(TagLines(), cover)},
      {"FLAC tags and cover to MP3", "tagged.flac", "from-flac.mp3", {}, With(TagLines(), cover)},
      {"FLAC tags and cover to FLAC", "tagged.flac", "from-flac.flac", {}, With(TagLines(), cover)},
      {"MP3 tags and cover to M4A", "tagged.mp3", "from-mp3.m4a", {}, With(TagLines(), cover)},
      // A cover stays a cover, or is left out; never a video stream.
      {"a cover to MP4",
       "tagged.m4a",
       "cover.mp4",
       {},
       {"codec_name=aac", "codec_name=mjpeg", "DISPOSITION:attached_pic=1"},
       {"codec_name=h264"}},
      {"a cover to MOV", "tagged.mp3", "cover.mov", {}, {"codec_name=aac"}, {"codec_name=h264", "codec_name=mjpeg"}},
      {"a cover to 3GP", "tagged.mp3", "cover.3gp", {}, {"codec_name=aac"}, {"codec_name=h263", "codec_name=mjpeg"}},
      {"a cover to Matroska", "tagged.mp3", "cover.mkv", {}, {"codec_name=aac"}, {"codec_name=h264"}},
      {"a cover to AVI", "tagged.mp3", "cover.avi", {}, {"codec_name=mp3"}, {"codec_name=mpeg4"}},
      // Text subtitles where the container holds them.
      {"SubRip to Matroska", "subrip.mkv", "subrip-out.mkv", {}, {"codec_name=subrip"}},
      {"MP4 text to Matroska", "movtext.mp4", "movtext.mkv", {}, {"codec_name=ass"}},
      {"SubRip to WebM", "subrip.mkv", "subrip.webm", {}, {"codec_name=webvtt"}},
      {"SubRip to MP4", "subrip.mkv", "subrip.mp4", {}, {"codec_name=mov_text"}},
      {"SubRip to AVI is left out", "subrip.mkv", "subrip.avi", {}, {"codec_name=mpeg4"}, {"codec_name=subrip"}},
      // PQ at 10 bits: 8 bits are tone-mapped and tagged BT.709.
      {"PQ to H.264",
       "pq.mkv",
       "pq.mp4",
       {},
       {"pix_fmt=yuv420p", "color_transfer=bt709"},
       {"color_transfer=smpte2084"}},
      {"PQ to VP8",
       "pq.mkv",
       "pq.webm",
       {"--quality", "off"},
       {"pix_fmt=yuv420p", "color_transfer=bt709"},
       {"color_transfer=smpte2084"}},
      // Sample rates.
      {"44000 Hz to MP3", "44000.wav", "44000.mp3", {}, {"sample_rate=44100"}},
      {"96 kHz to Vorbis at a bit rate",
       "96k.wav",
       "96k.ogg",
       {"--audio-bitrate", "128k"},
       {"sample_rate=48000", "duration=0.410000"}},
      // One AC-3 frame from a 10 ms clip is a valid output.
      {"10 ms to AC-3", "10ms.wav", "10ms.ac3", {}, {"codec_name=ac3"}},
      // Sound from a file without sound is refused before anything starts.
      {"no sound to MP3", "silent-video.mp4", "silent.mp3", {}, {}, {}, 5, "the input has no audio stream"},
      {"no sound to M4A", "silent-video.mp4", "silent.m4a", {}, {}, {}, 5, "the input has no audio stream"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.what << ": " << row.input << " -> " << row.output);
    const fs::path output = s_root / row.output;
    const testprog::Result r = Convert(Make(row.input), output, row.options);
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.status != 0) {
      EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    const std::string probed = Probe(output);
    EXPECT_FALSE(probed.empty()) << r.err;
    for (const std::string& line : row.shows)
      EXPECT_NE(probed.find("\n" + line + "\n"), std::string::npos) << line << probed;
    for (const std::string& line : row.hides)
      EXPECT_EQ(probed.find("\n" + line + "\n"), std::string::npos) << line << probed;
  }
}

}  // namespace
