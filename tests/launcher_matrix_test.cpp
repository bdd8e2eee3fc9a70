// Every container, video and audio fragment the component composes, in the
// component's own words, run through the launcher by the installed FFmpeg on
// a one-second test clip. Each either converts (checked with ffprobe for the
// container and the codecs) or ends with a failure message that the progress
// monitor recognises.
//
// What each composed format does with Debian 12's FFmpeg 5.1 (176x144 clip):
//   converts: MP4 MPEG-4, AVI XviD, MOV, PSP, Nintendo DS (-sameq), AVI for
//     Wii (MJPEG); MP4 H.264 main, baseline and high, PSP H.264 hard and
//     lite, FLV, MKV (all libx264); VOB and MPEG-1 (MPEG-2 / MPEG-1 video
//     with MP2), DVD at 720x576 and 720x480; SWF (FLV1), M2TS (MPEG-2 video
//     in MPEG-TS), WebM (VP8, Vorbis), OGV (Theora, Vorbis), WMV (WMV2,
//     WMA2); 3GP H.263 at 176x144 (one of H.263's sizes: 128x96, 176x144,
//     352x288, 704x576, 1408x1152), and at any other size at the nearest of
//     those (the launcher's "h263 picture size" rule); audio AAC, M4A,
//     PCM S32LE (composed as AAC), MP3, MP2, AC3, ALAC, FLAC, WAV, PCM S16LE,
//     PCM U8, Vorbis, OGG, WMA, MP4 audio, stream copy; the filters (scale
//     and pad with black, transpose, hflip, vflip), time intervals, -sameq
//     with every encoder;
//   MJPEG pictures convert when the output name holds a number pattern
//     (frame%03d.jpg); the picture muxer refuses to write several frames to
//     one name;
//   fails: PSP without an audio stream (the PSP muxer needs one video and one
//     audio stream, "Could not write header for output file", invalid
//     preset); AMR-NB (libopencore_amrnb: this FFmpeg build has no AMR-NB
//     encoder, "Unknown encoder", codec missing; no other codec is put in its
//     place).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exec/execute.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// TRAVENOR_BUILD_DIR has to expand to a string literal, as the two parts are joined at compile
// time.
const std::string kLauncher = TRAVENOR_BUILD_DIR "/lib/travenor/ffmpeg";

// What one finished program leaves behind. Check searches the text for console messages, Probe
// parses it as lines.
struct Ran {
  std::string output;
  std::int32_t exitCode = -1;
};

// Starts the program and polls it until it has ended or two minutes have passed, gathering its
// output on the way. It serves both the launcher and ffprobe. The argument text is one string, so
// a caller has to put quotes round a path that may hold spaces.
Ran RunToEnd(const std::string& program, const std::string& arguments) {
  CExecute runner(platform::Utf8ToWide(program)->c_str(), true, false, INFINITE, nullptr);
  Ran ran;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not compile
  // in a function that returns one. A program that fails to start is recorded as a failure and the
  // code goes on.
  EXPECT_TRUE(runner.Execute(platform::Utf8ToWide(arguments)->c_str())) << program;
  char chunk[1024];
  // The steady clock keeps the limit at 120 seconds even when the system's time is set during the
  // run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    // The state is read before the output is drained, and the loop leaves only after that drain.
    // Text written just before the program ended is therefore still collected; with the two steps
    // swapped, the last lines, which hold the muxing summary or the error message, could be lost.
    const bool ended = runner.m_lState.load() != 1;
    while (DWORD n = runner.ReadOutput(chunk, sizeof chunk)) ran.output.append(chunk, n);
    if (ended) break;
    // Looked at only after a drain, so a failure by timeout still returns the text that had come
    // by then.
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end: " << arguments;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Read after the loop, once the state has left 1, or after the deadline has already recorded a
  // failure.
  ran.exitCode = runner.GetExitCode();
  return ran;
}

// What ffprobe tells of a file: its container's name and the codec of each
// kind of stream.
struct Probed {
  // The name list exactly as ffprobe prints it, such as "matroska,webm", since Check compares the
  // whole string.
  std::string format;
  // Empty when no stream of the kind was reported, which is what the audio cases expect of the
  // video.
  std::string video;
  std::string audio;
};

// Gets its answer from plain "key=value" lines: nw=1 drops the section headings, so nothing marks
// where one stream ends and the next begins. The parser depends on ffprobe printing codec_name
// ahead of codec_type for each stream.
Probed Probe(const fs::path& file) {
  const Ran ran = RunToEnd(
      "ffprobe", " -v error -show_entries format=format_name:stream=codec_name,codec_type -of default=nw=1 \"" +
                     file.string() + "\"");
  Probed probed;
  std::istringstream lines(ran.output);
  std::string line, codec;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    // A line without an equals sign is no entry and is passed over.
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // Remembered until the codec_type line tells where it belongs. For "codec_name=mp2" followed
    // by "codec_type=audio", codec becomes "mp2" here and goes to probed.audio two lines further
    // on.
    if (key == "codec_name") codec = value;
    if (key == "codec_type" && value == "video") probed.video = codec;
    // With several streams of a kind the last one wins, so a file with two audio tracks shows the
    // codec of the second.
    if (key == "codec_type" && value == "audio") probed.audio = codec;
    if (key == "format_name") probed.format = value;
  }
  return probed;
}

// The failure messages the progress monitor recognises.
const char* const kRecognisedFailures[] = {"maybe incorrect parameters", "Error while decoding stream",
                                           "Unknown encoder", "is not allocated",
                                           "Could not write header for output file"};

// One row of a table. The rows are filled by position, so the order of the fields matters: a field
// put in between would shift the values of the rows without an error, as nearly all of them are
// strings.
struct Case {
  const char* what;
  // Has to begin with a space, because Check appends it directly to the closing quote of the
  // input's name.
  std::string text;    // the argument text between the input and the output file
  // The extension counts in rows that give no -f, where FFmpeg picks the container from it. A name
  // with a percent sign stands for a numbered series of pictures.
  std::string output;  // the output file's name
  // Converts: the container and codecs ffprobe must report ("" for no
  // stream of that kind). Fails: `failure` holds the expected message.
  std::string format;
  std::string video;
  std::string audio;
  // Empty means that the conversion must succeed; Check chooses its branch by this alone. The
  // default lets the converting rows leave it out.
  std::string failure = {};
};

// Builds a row that must fail. The container and codecs stay empty because Check goes on to the
// next row before it would compare them.
Case Fails(const char* what, std::string text, std::string output, std::string failure) {
  return Case{what, std::move(text), std::move(output), "", "", "", std::move(failure)};
}

// The folder and the test clip are made once for the whole suite and shared by its tests through
// s_dir. Each row writes to a file name of its own, so no result can be mistaken for that of
// another row.
class LauncherMatrixTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A writable array, since mkdtemp puts the final name over the six X characters in place.
    char pattern[] = "/tmp/travenor-matrix-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    s_dir = new fs::path(pattern);
    // The space in this folder's name, like the one in the clip's, makes every row also test that
    // quoted paths arrive as one argument.
    fs::create_directories(*s_dir / "out files");
    // A second of test picture (176x144, 4:3) and a tone, in an AVI with
    // MPEG-4 video and MPEG audio, as the host would open it.
    const Ran made = RunToEnd("ffmpeg",
                              " -hide_banner -y -f lavfi -i testsrc=size=176x144:rate=25:duration=1 -f lavfi -i "
                              "sine=frequency=440:sample_rate=44100:duration=1 -ac 2 -c:v mpeg4 -c:a mp2 -shortest \"" +
                                  (*s_dir / "in put.avi").string() + "\"");
    // Without the clip no row could convert, so the setup stops here and shows what FFmpeg said.
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*s_dir);
    delete s_dir;
  }

  // Runs each row from the launcher's command line to the probed result. A row that must fail is
  // judged by its message and exit code, any other by its exit code, console lines, container and
  // codecs.
  static void Check(const std::vector<Case>& cases) {
    const std::string input = (*s_dir / "in put.avi").string();
    for (const Case& c : cases) {
      // Lives for one pass of the loop and adds the row's title and fragment to any failure
      // reported within it.
      SCOPED_TRACE(testing::Message() << c.what << ":" << c.text);
      const fs::path output = *s_dir / "out files" / c.output;
      const Ran ran = RunToEnd(
          kLauncher, " -y -strict experimental -i \"" + input + "\"" + c.text + " \"" + output.string() + "\"");
      if (!c.failure.empty()) {
        // Two separate demands: the output must hold the message named in the row, and also one
        // from kRecognisedFailures. A row that expects a message outside that list fails at the
        // second, even if FFmpeg prints it.
        EXPECT_NE(ran.output.find(c.failure), std::string::npos) << ran.output;
        bool recognised = false;
        for (const char* message : kRecognisedFailures) recognised |= ran.output.find(message) != std::string::npos;
        EXPECT_TRUE(recognised) << ran.output;
        EXPECT_NE(ran.exitCode, 0);
        // A failed conversion has no finished file to probe.
        continue;
      }
      // Fatal, as there is nothing sensible to probe after a failed run. It leaves Check, so the
      // rows after this one are not run, while the EXPECT lines below let the table go on.
      ASSERT_EQ(ran.exitCode, 0) << ran.output;
      // The console lines the monitor follows.
      EXPECT_NE(ran.output.find("time="), std::string::npos);
      EXPECT_NE(ran.output.find("muxing overhead"), std::string::npos);
      fs::path probeFile = output;
      // The image2 muxer numbers its pictures from 1, so "frame%03d.jpg" yields frame001.jpg
      // first. The pattern itself is no file that could be probed, and this one picture stands for
      // the series.
      if (c.output.find('%') != std::string::npos) probeFile = *s_dir / "out files" / "frame001.jpg";
      const Probed probed = Probe(probeFile);
      EXPECT_EQ(probed.format, c.format);
      EXPECT_EQ(probed.video, c.video);
      EXPECT_EQ(probed.audio, c.audio);
    }
  }

  // A pointer, so that the path is created in SetUpTestSuite and deleted in TearDownTestSuite.
  static fs::path* s_dir;
};

fs::path* LauncherMatrixTest::s_dir = nullptr;

// The fragments in front of every video format's block, and the audio blocks
// used with them.
const std::string kMap = " -map 0:0 -map 0:1 -ss 0.00";
// The size and shape of the test clip itself, so these rows convert without scaling.
const std::string kSize = " -r 25.000000 -s 176x144 -b:v 500000 -aspect 4:3";
// The launcher hands this encoder on under the name aac, which is why the rows using it expect
// "aac" from ffprobe.
const std::string kAac = " -acodec libvo_aacenc -b:a 128000 -ar 44100 -ac 2";
const std::string kMp3 = " -acodec libmp3lame -b:a 128000 -ar 44100 -ac 2";
const std::string kMp2 = " -acodec mp2 -b:a 128000 -ar 44100 -ac 2";
const std::string kVorbis = " -acodec libvorbis -b:a 128000 -ar 44100 -ac 2";
// ffprobe prints this one list for MP4, MOV, 3GP, PSP and M4A files alike, so a row expecting it
// shows the family and not which member was written.
const std::string kMov = "mov,mp4,m4a,3gp,3g2,mj2";

// The SWF and M2TS rows name no video codec, so their expected flv1 and mpeg2video are the muxers'
// own defaults. The PSP muxer refuses a file without audio while writing the header, hence the one
// row that must fail. Matroska and WebM share a single name in ffprobe.
TEST_F(LauncherMatrixTest, VideoFormats) {
  Check({
      {"MP4 MPEG-4", kMap + " -vcodec mpeg4" + kSize + kAac + " -f mp4 -async 1 -threads 0", "mp4.mp4", kMov, "mpeg4",
       "aac"},
      {"AVI XviD",
       kMap + " -vcodec mpeg4 -vtag XVID -mbd rd -flags +mv4+aic -trellis 2 -cmp 2 -subcmp 2 -bf 0 -g 150" + kSize +
           kMp3 + " -f avi -async 1 -threads 0",
       "xvid.avi", "avi", "mpeg4", "mp3"},
      {"VOB MPEG-2",
       kMap + " -vcodec mpeg2video -r 25.000000 -s 720x576 -b:v 4000000 -aspect 4:3" + kMp2 +
           " -f vob -async 1 -threads 0",
       "vob.vob", "mpeg", "mpeg2video", "mp2"},
      {"3GP H.263", kMap + " -vcodec h263" + kSize + kAac + " -f 3gp -async 1 -threads 0", "h263.3gp", kMov, "h263",
       "aac"},
      {"3GP H.263 at a size it does not code (fitted to the nearest it codes)",
       kMap + " -vcodec h263 -r 25.000000 -s 320x240 -b:v 500000 -aspect 4:3" + kAac + " -f 3gp -async 1 -threads 0",
       "h263-320.3gp", kMov, "h263", "aac"},
      {"PSP", kMap + " -vcodec mpeg4" + kSize + kAac + " -f psp -async 1 -threads 0", "psp.mp4", kMov, "mpeg4", "aac"},
      Fails("PSP without audio", " -map 0:0 -ss 0.00 -vcodec mpeg4" + kSize + " -an -f psp -async 1 -threads 0",
            "psp-silent.mp4", "Could not write header for output file"),
      {"SWF", kMap + kSize + kMp3 + " -f swf -async 1 -threads 0", "swf.swf", "swf", "flv1", "mp3"},
      {"FLV",
       kMap +
           " -vcodec libx264 -level 30 -pix_fmt yuv420p -b-pyramid 1 -wpredp 1 -mixed-refs 1 -me_method umh"
           " -partitions all -refs 2 -trellis 2 -subq 7 -brd_scale 1 -coder 1 -qscale 5" +
           kSize + kMp3 + " -f flv -async 1 -threads 0",
       "flv.flv", "flv", "h264", "mp3"},
      {"MJPEG pictures",
       " -map 0:0 -ss 0.00 -vcodec mjpeg -pix_fmt yuvj420p -q:v 2 -r 25.000000 -s 176x144 -aspect 4:3 -an"
       " -f image2 -threads 0",
       "frame%03d.jpg", "image2", "mjpeg", ""},
      {"DVD (720x576)",
       kMap +
           " -vcodec mpeg2video -pix_fmt yuv420p -bufsize 1835008 -packetsize 2048 -muxrate 10080000 -g 15"
           " -minrate 6000000 -maxrate 6000000 -r 25.000000 -s 720x576 -b:v 6000000 -aspect 4:3" +
           kMp2 + " -maxrate 6000000 -minrate 6000000 -bufsize 1835k -f dvd -async 1 -threads 0",
       "dvd-576.vob", "mpeg", "mpeg2video", "mp2"},
      {"DVD (720x480)",
       kMap +
           " -vcodec mpeg2video -pix_fmt yuv420p -bufsize 1835008 -packetsize 2048 -muxrate 10080000 -g 18"
           " -maxrate 9000000 -r 25.000000 -s 720x480 -aspect 16:9" +
           kMp2 + " -f dvd -async 1 -threads 0",
       "dvd-480.vob", "mpeg", "mpeg2video", "mp2"},
      {"MPEG-1", kMap + " -vcodec mpeg1video -bf 2 -g 12" + kSize + kMp2 + " -f mpeg -async 1 -threads 0", "mpeg1.mpg",
       "mpeg", "mpeg1video", "mp2"},
      {"MP4 H.264 main",
       kMap +
           " -vcodec libx264 -preset medium -profile:v main -level 31 -pix_fmt yuv420p -b-pyramid 1 -wpredp 1"
           " -mixed-refs 1 -me_method umh -partitions +parti4x4+partp8x8+partb8x8 -bf 3 -refs 2 -trellis 2 -subq 7"
           " -brd_scale 1 -me_range 16 -qscale 5 -keyint_min 25 -qcomp 0.6" +
           kSize + kAac + " -f mp4 -async 1 -threads 0",
       "h264-main.mp4", kMov, "h264", "aac"},
      {"MP4 H.264 baseline",
       kMap +
           " -vcodec libx264 -preset veryfast -profile:v baseline -level 20 -pix_fmt yuv420p -refs 1 -me_method hex"
           " -me_range 16 -qscale 7 -keyint_min 25 -qcomp 0.6 -qdiff 4" +
           kSize + kAac + " -f mp4 -async 1 -threads 0",
       "h264-baseline.mp4", kMov, "h264", "aac"},
      {"MP4 H.264 high",
       kMap +
           " -vcodec libx264 -preset veryslow -profile:v high -level 31 -pix_fmt yuv420p -b-pyramid 1 -wpredp 1"
           " -mixed-refs 1 -8x8dct 1 -me_method umh -partitions all -refs 3 -bf 6 -direct-pred 3 -subq 7 -trellis 2"
           " -me_range 16 -qscale 1" +
           kSize + kAac + " -f mp4 -async 1 -threads 0",
       "h264-high.mp4", kMov, "h264", "aac"},
      {"PSP H.264 hard",
       kMap +
           " -vcodec libx264 -level 21 -profile:v baseline -pix_fmt yuv420p -mixed-refs 1 -me_method umh"
           " -partitions +parti4x4+partp8x8+partb8x8 -sc_threshold 40 -cmp +chroma -refs 2 -bf 7 -me_range 17"
           " -trellis 2 -subq 7 -brd_scale 1 -coder 1 -qscale 1" +
           kSize + kAac + " -f mp4 -async 1 -threads 0",
       "psp-hard.mp4", kMov, "h264", "aac"},
      {"PSP H.264 lite",
       kMap +
           " -vcodec libx264 -level 13 -profile:v baseline -pix_fmt yuv420p -mixed-refs 1 -refs 2 -bf 7 -me_range 17"
           " -g 300 -qscale 5" +
           kSize + kAac + " -f mp4 -async 1 -threads 0",
       "psp-lite.mp4", kMov, "h264", "aac"},
      {"AVI for Wii", kMap + " -vcodec mjpeg" + kSize + kMp3 + " -f avi -async 1 -threads 0", "wii.avi", "avi", "mjpeg",
       "mp3"},
      {"Nintendo DS", kMap + " -vcodec mpeg4" + kSize + kMp3 + " -f avi -g 200 -vtag DIVX -sameq -threads 0", "nds.avi",
       "avi", "mpeg4", "mp3"},
      {"MOV", kMap + " -vcodec mpeg4" + kSize + kAac + " -f mov -async 1 -threads 0", "mov.mov", kMov, "mpeg4", "aac"},
      {"WebM", kMap + " -vcodec libvpx -strict experimental" + kSize + kVorbis + " -f webm -async 1 -threads 0",
       "webm.webm", "matroska,webm", "vp8", "vorbis"},
      {"WMV",
       kMap + " -vcodec wmv2 -mbd rd -flags +aic -trellis 2 -cmp 2 -subcmp 2 -g 150" + kSize +
           " -acodec wmav2 -b:a 128000 -ar 44100 -ac 2 -f asf -async 1 -threads 0",
       "wmv.wmv", "asf", "wmv2", "wmav2"},
      {"MKV",
       kMap + " -vcodec libx264 -profile:v high -preset veryslow -tune film" + kSize + kAac +
           " -f matroska -async 1 -threads 0",
       "mkv.mkv", "matroska,webm", "h264", "aac"},
      {"M2TS", kMap + " -bf 2" + kSize + " -acodec ac3 -b:a 192000 -ar 48000 -ac 2 -f mpegts -async 1 -threads 0",
       "m2ts.ts", "mpegts", "mpeg2video", "ac3"},
      {"OGV", kMap + " -vcodec libtheora" + kSize + kVorbis + " -f ogg -async 1 -threads 0", "ogv.ogv", "ogg", "theora",
       "vorbis"},
      {"stream copy", kMap + " -vcodec copy -acodec copy -f avi -async 1 -threads 0", "copy.avi", "avi", "mpeg4",
       "mp2"},
  });
}

TEST_F(LauncherMatrixTest, AudioFormats) {
  // Takes only the clip's second stream, the tone, and turns video off, so these rows expect an
  // empty video codec.
  const std::string head = " -map 0:1 -ss 0.00 -vn";
  // Rates without a codec. Rows that add no -acodec leave the encoder to the container: pcm_s16le
  // for WAV, flac for FLAC, aac for MP4.
  const std::string rates = " -b:a 128000 -ar 44100 -ac 2";
  // An MP2 file is read by the mp3 demuxer, so that row expects container "mp3" with codec "mp2".
  // The AMR row holds only while the installed FFmpeg lacks that encoder. The last row maps the
  // same track twice and is judged by the second copy.
  Check({
      {"AAC", head + kAac, "aac.m4a", kMov, "", "aac"},
      {"MP3", head + kMp3 + " -f mp3 -threads 0", "mp3.mp3", "mp3", "", "mp3"},
      {"MP2", head + kMp2, "mp2.mp2", "mp3", "", "mp2"},
      Fails("AMR-NB", head + " -acodec libopencore_amrnb -b:a 12200 -ar 8000 -ac 1", "amr.3gp", "Unknown encoder"),
      {"OGG", head + rates + " -acodec libvorbis -f ogg -threads 0", "ogg.ogg", "ogg", "", "vorbis"},
      {"WAV", head + rates + " -f wav", "wav.wav", "wav", "", "pcm_s16le"},
      {"WMA", head + " -acodec wmav2" + rates + " -f asf", "wma.wma", "asf", "", "wmav2"},
      {"MP4 audio", head + rates + " -f mp4 -strict experimental -threads 0", "audio.mp4", kMov, "", "aac"},
      {"FLAC", head + rates + " -f flac", "flac.flac", "flac", "", "flac"},
      {"ALAC", head + " -acodec alac" + rates + " -f ipod -threads 0", "alac.m4a", kMov, "", "alac"},
      {"AC3", head + " -acodec ac3 -b:a 192000 -ar 48000 -ac 2", "ac3.ac3", "ac3", "", "ac3"},
      {"PCM S16LE", head + " -acodec pcm_s16le -ar 44100 -ac 2", "s16.wav", "wav", "", "pcm_s16le"},
      {"PCM S32LE (composed as AAC)", head + kAac, "s32.m4a", kMov, "", "aac"},
      {"PCM U8", head + " -acodec pcm_u8 -ar 22050 -ac 1", "u8.wav", "wav", "", "pcm_u8"},
      {"Vorbis", head + kVorbis, "vorbis.ogg", "ogg", "", "vorbis"},
      {"M4A", head + kAac + " -f ipod -threads 0", "m4a.m4a", kMov, "", "aac"},
      {"audio stream copy", head + " -acodec copy", "copy.mka", "matroska,webm", "", "mp2"},
      {"further audio streams", " -map 0:1 -map 0:1 -ss 0.00 -vn -acodec libvo_aacenc -b:a 128000 -ab 128k -ar 44100",
       "two.m4a", kMov, "", "aac"},
  });
}

// The padding adds up to the clip's size: 22 + 98 + 24 lines make 144, and 22 + 132 + 22 columns
// make 176. In the interval row, substr cuts the nine characters of " -ss 0.00" off kMap so that
// the row can give its own start; a change to the end of kMap has to be matched there. The -sameq
// rows depend on the launcher, which puts a quality setting suited to the encoder in its place.
TEST_F(LauncherMatrixTest, FiltersIntervalsAndSameQuality) {
  Check({
      {"letterbox padding",
       kMap + " -vcodec mpeg4 -r 25.000000 -b:v 500000 -aspect 16:9" + kAac +
           " -vf scale=176:98,pad=176:144:0:22:black -f mp4 -async 1 -threads 0",
       "pad.mp4", kMov, "mpeg4", "aac"},
      {"pillarbox padding",
       kMap + " -vcodec mpeg4 -r 25.000000 -b:v 500000 -aspect 4:3" + kAac +
           " -vf scale=132:144,pad=176:144:22:0:black -f mp4 -async 1 -threads 0",
       "pillar.mp4", kMov, "mpeg4", "aac"},
      {"rotation with swapped size",
       kMap + " -vcodec mpeg4 -r 25.000000 -s 144x176 -b:v 500000" + kAac +
           " -vf transpose=1 -f mp4 -async 1 -threads 0",
       "rotated.mp4", kMov, "mpeg4", "aac"},
      {"flips", kMap + " -vcodec mpeg4 -r 25.000000 -s 176x144" + kAac + " -vf hflip,vflip -f mp4 -async 1 -threads 0",
       "flipped.mp4", kMov, "mpeg4", "aac"},
      {"time interval",
       kMap.substr(0, kMap.size() - 9) + " -t 0.50 -ss 0.20 -vcodec mpeg4" + kSize + kAac +
           " -f mp4 -async 1 -threads 0",
       "interval.mp4", kMov, "mpeg4", "aac"},
      {"same quality, MPEG-4",
       kMap + " -vcodec mpeg4" + kSize + kAac + " -sameq -aspect 176:144 -f mp4 -async 1 -threads 0", "sameq-mpeg4.mp4",
       kMov, "mpeg4", "aac"},
      {"same quality, H.264",
       kMap + " -vcodec libx264 -profile:v high -preset veryslow -tune film" + kSize + kAac +
           " -sameq -aspect 176:144 -f matroska -async 1 -threads 0",
       "sameq-h264.mkv", "matroska,webm", "h264", "aac"},
      {"same quality, VP8",
       kMap + " -vcodec libvpx -strict experimental" + kSize + kVorbis +
           " -sameq -aspect 176:144 -f webm -async 1 -threads 0",
       "sameq-vp8.webm", "matroska,webm", "vp8", "vorbis"},
      {"same quality, Theora",
       kMap + " -vcodec libtheora" + kSize + kVorbis + " -sameq -aspect 176:144 -f ogg -async 1 -threads 0",
       "sameq-theora.ogv", "ogg", "theora", "vorbis"},
  });
}

}  // namespace
