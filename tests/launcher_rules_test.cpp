// The launcher's adaptation rules as a table: for an argument list as the
// component composes it and the facts about the input, the list handed to
// FFmpeg and the rules that spoke.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapt.h"
#include "exec/input_facts.h"
#include "exec/monitor.h"
#include "support/media_testing.h"

namespace {

using Words = std::vector<std::string>;

using testmedia::Split;

// The beginning of a note: "ffmpeg launcher: <rule>:".
std::string RuleOf(const std::string& note) {
  // The search for the second colon starts behind this head, which contains a colon of its own.
  // "ffmpeg launcher: mp2 bit rate: ..." gives "mp2 bit rate".
  const std::string head = "ffmpeg launcher: ";
  // A note without the head gives an empty name, which matches no expected rule and so shows up as
  // a difference in the comparison.
  if (note.rfind(head, 0) != 0) return "";
  // Without a second colon, find returns npos and the count becomes huge; substr then cuts it to
  // the rest of the note.
  return note.substr(head.size(), note.find(':', head.size()) - head.size());
}

// Describes an input with picture and sound. The sound is fixed at 44100 Hz stereo, values the
// encoders in the picture cases accept, so that no audio rule speaks there unasked.
exec::TInputFacts Video(const char* pixelFormat, int width, int height, double rate) {
  exec::TInputFacts f;
  f.file = "in.mov";
  f.pixelFormat = pixelFormat;
  f.width = width;
  f.height = height;
  f.frameRate = rate;
  f.sampleRate = 44100;
  f.channels = 2;
  return f;
}

// Describes an input of which only the sound is known. The picture fields keep their defaults, so
// rules that need a size, rate or pixel format have nothing to go by.
exec::TInputFacts Audio(int sampleRate, int channels) {
  exec::TInputFacts f;
  f.file = "in.mov";
  f.sampleRate = sampleRate;
  f.channels = channels;
  return f;
}

// One row of the table. An empty `rules` does not mean that nothing changed: options belonging to
// another encoder are dropped without a note, so `expected` can differ from `given` while no rule
// speaks.
struct Case {
  const char* what;
  std::string given;  // the output's options between the input and the output file
  exec::TInputFacts facts;
  std::string expected;  // the same, as handed over
  Words rules;           // the rules that spoke, in order
};

// Starts with a space like the other option texts, so that further options can be appended. The
// profile matters here: it makes libx264 refuse 4:4:4 input, while the same input without a
// profile needs no change.
const std::string kH264Main =
    " -vcodec libx264 -preset medium -profile:v main -level 31 -r 25.000000 -s 320x240 -b:v 900000";

// Each row is run on its own against AdaptArguments, and both the resulting list and the order of
// the notes must match. Many rows come in pairs, one that triggers a rule and one just outside it,
// such as ac3 keeping the six channels that wmav2 has to reduce to two. When a rule is changed,
// the rows with an empty rule list are the ones that show it reaching too far.
TEST(LauncherRulesTest, EachRuleChangesOnlyWhatItsEncoderOrMuxerRefuses) {
  // An input that gives the rules no reason to act by itself, so any change in a row that uses it
  // comes from the options given.
  const exec::TInputFacts plain = Video("yuv420p", 320, 240, 25);
  // Refused values move to the nearest one allowed: 32000 Hz MP3 in flv becomes 22050, which is
  // 9950 away, and not 44100, which is 12100 away. H.263 pictures are scaled to fit a standard
  // size and padded: 320x240 in 352x288 gives a height of 352 * 240 / 320 = 264 and (288 - 264) /
  // 2 = 12 black lines above. The video floor comes to 0.03 bits per pixel, rounded up to a
  // thousand: 640 * 480 * 25 * 0.03 = 230400 gives 231000, and 1280 * 720 * 30 * 0.03 = 829440
  // gives 830000.
  const Case cases[] = {
      // The H.264 profiles and the pixel format.
      {"4:4:4 input, profile main",
       kH264Main + " -f mp4",
       Video("yuv444p", 320, 240, 25),
       kH264Main + " -f mp4 -pix_fmt yuv420p",
       {"libx264 pixel format"}},
      {"10-bit input, profile high",
       " -vcodec libx264 -profile:v high -f matroska",
       Video("yuv420p10le", 320, 240, 25),
       " -vcodec libx264 -profile:v high -f matroska -pix_fmt yuv420p",
       {"libx264 pixel format"}},
      {"4:2:0 input needs nothing", kH264Main + " -f mp4", plain, kH264Main + " -f mp4", {}},
      {"a pixel format given stays",
       " -vcodec libx264 -level 30 -pix_fmt yuv420p -profile:v main -f flv",
       Video("yuv422p", 320, 240, 25),
       " -vcodec libx264 -level 30 -pix_fmt yuv420p -profile:v main -f flv",
       {}},
      {"no profile, no change",
       " -vcodec libx264 -f matroska",
       Video("yuv444p", 320, 240, 25),
       " -vcodec libx264 -f matroska",
       {}},

      // Audio bit rates outside an encoder's range.
      {"libvorbis above its mono range",
       " -vn -b:a 320000 -ar 48000 -ac 1 -acodec libvorbis -f ogg",
       Audio(48000, 1),
       " -vn -b:a 239000 -ar 48000 -ac 1 -acodec libvorbis -f ogg",
       {"libvorbis bit rate"}},
      {"libvorbis below its stereo floor",
       " -vcodec libvpx -b:a 30000 -ar 44100 -ac 2 -acodec libvorbis -f webm",
       Audio(44100, 2),
       " -vcodec libvpx -b:a 46000 -ar 44100 -ac 2 -acodec libvorbis -f webm",
       {"libvorbis bit rate"}},
      {"libvorbis, the rate and channels of the input",
       " -vn -acodec libvorbis -b:a 2700",
       Audio(44100, 2),
       " -vn -acodec libvorbis -b:a 46000",
       {"libvorbis bit rate"}},
      {"libvorbis inside its range",
       " -vn -acodec libvorbis -b:a 128000 -ar 44100 -ac 2",
       Audio(44100, 2),
       " -vn -acodec libvorbis -b:a 128000 -ar 44100 -ac 2",
       {}},
      {"wmav2 below its floor",
       " -vn -acodec wmav2 -b:a 3394 -ar 44100 -ac 2 -f asf",
       Audio(44100, 2),
       " -vn -acodec wmav2 -b:a 24000 -ar 44100 -ac 2 -f asf",
       {"wmav2 bit rate"}},
      {"mp2 takes only its table",
       " -acodec mp2 -b:a 3394 -ar 44100 -ac 2 -f dvd",
       Audio(44100, 2),
       " -acodec mp2 -b:a 32000 -ar 44100 -ac 2 -f dvd",
       {"mp2 bit rate"}},
      {"mp2 at a half rate",
       " -acodec mp2 -b:a 320000 -ar 22050 -ac 2",
       Audio(22050, 2),
       " -acodec mp2 -b:a 160000 -ar 22050 -ac 2",
       {"mp2 bit rate"}},
      {"mp2, the muxer's encoder (mpeg)",
       " -vcodec mpeg1video -b:a 3394 -f mpeg",
       Audio(48000, 2),
       " -vcodec mpeg1video -b:a 32000 -f mpeg",
       {"mp2 bit rate"}},
      {"a copied stream keeps its rate",
       " -vn -acodec copy -b:a 3394",
       Audio(44100, 2),
       " -vn -acodec copy -b:a 3394",
       {}},

      // Channel counts above an encoder's most.
      {"5.1 into wmav2",
       " -vn -acodec wmav2 -b:a 128000 -f asf",
       Audio(48000, 6),
       " -vn -acodec wmav2 -b:a 128000 -f asf -ac 2",
       {"wmav2 channels"}},
      {"5.1 into wma by the extension (the muxer's encoder)",
       " -vn -b:a 128000",
       Audio(44100, 6),
       " -vn -b:a 128000 -ac 2",
       {"wmav2 channels"}},
      {"6 channels asked of mp2",
       " -acodec mp2 -ac 6 -b:a 128000",
       Audio(44100, 6),
       " -acodec mp2 -ac 2 -b:a 128000",
       {"mp2 channels"}},
      {"ac3 takes 5.1", " -vn -acodec ac3 -b:a 384000", Audio(48000, 6), " -vn -acodec ac3 -b:a 384000", {}},

      // Sample rates a muxer or encoder refuses.
      {"48 kHz MP3 into flv",
       " -vcodec libx264 -acodec libmp3lame -b:a 128000 -ar 48000 -ac 2 -f flv",
       Audio(48000, 2),
       " -vcodec libx264 -acodec libmp3lame -b:a 128000 -ar 44100 -ac 2 -f flv",
       {"libmp3lame sample rate"}},
      {"48 kHz into swf, the muxer's MP3",
       " -acodec libmp3lame -b:a 128000 -f swf",
       Audio(48000, 2),
       " -acodec libmp3lame -b:a 128000 -f swf -ar 44100",
       {"libmp3lame sample rate"}},
      {"32 kHz MP3 into flv goes to the nearest",
       " -acodec libmp3lame -ar 32000 -f flv",
       Audio(32000, 2),
       " -acodec libmp3lame -ar 22050 -f flv",
       {"libmp3lame sample rate"}},
      {"96 kHz into mp2",
       " -acodec mp2 -ar 96000 -b:a 192000",
       Audio(96000, 2),
       " -acodec mp2 -ar 48000 -b:a 192000",
       {"mp2 sample rate"}},
      {"96 kHz into wmav2",
       " -vn -acodec wmav2 -b:a 128000",
       Audio(96000, 2),
       " -vn -acodec wmav2 -b:a 128000 -ar 48000",
       {"wmav2 sample rate"}},
      {"96 kHz Vorbis at a bit rate",
       " -vn -b:a 320000 -acodec libvorbis -f ogg",
       Audio(96000, 2),
       " -vn -b:a 320000 -acodec libvorbis -f ogg -ar 48000",
       {"libvorbis sample rate"}},
      {"96 kHz Vorbis at its own quality",
       " -vn -acodec libvorbis -f ogg",
       Audio(96000, 2),
       " -vn -acodec libvorbis -f ogg",
       {}},
      {"AAC in flv takes any rate",
       " -acodec aac -ar 48000 -f flv",
       Audio(48000, 2),
       " -acodec aac -ar 48000 -f flv",
       {}},

      // Frame rates.
      {"NTSC 29.98",
       " -vcodec mpeg4 -r 29.980000 -s 320x240",
       plain,
       " -vcodec mpeg4 -r 30000/1001 -s 320x240",
       {"NTSC frame rate"}},
      {"NTSC film 23.98",
       " -vcodec libx264 -r 23.980000",
       plain,
       " -vcodec libx264 -r 24000/1001",
       {"NTSC frame rate"}},
      {"NTSC 59.95", " -vcodec mpeg4 -r 59.950000", plain, " -vcodec mpeg4 -r 60000/1001", {"NTSC frame rate"}},
      {"30 fps is not NTSC", " -vcodec mpeg4 -r 30.000000", plain, " -vcodec mpeg4 -r 30.000000", {}},
      {"MPEG-1 at 30.01",
       " -vcodec mpeg1video -bf 2 -g 12 -r 30.010000 -f mpeg",
       plain,
       " -vcodec mpeg1video -bf 2 -g 12 -r 30/1 -f mpeg",
       {"mpeg1video frame rate"}},
      {"MPEG-1 at 15, which it publishes but codes only with -strict unofficial",
       " -vcodec mpeg1video -r 15.000000 -f mpeg",
       plain,
       " -vcodec mpeg1video -r 24000/1001 -f mpeg",
       {"mpeg1video frame rate"}},
      {"MPEG-1 at NTSC: first the exact rate, which it takes",
       " -vcodec mpeg1video -r 29.980000",
       plain,
       " -vcodec mpeg1video -r 30000/1001",
       {"NTSC frame rate"}},
      {"MPEG-2 at the input's 12.5",
       " -vcodec mpeg2video -s 720x576",
       Video("yuv420p", 720, 576, 12.5),
       " -vcodec mpeg2video -s 720x576 -r 12/1",
       {"mpeg2video frame rate"}},
      {"MPEG-2 at 25", " -vcodec mpeg2video -r 25.000000", plain, " -vcodec mpeg2video -r 25.000000", {}},
      {"M2TS: the muxer's MPEG-2 at 29.97",
       " -bf 2 -r 29.970000 -f mpegts",
       plain,
       " -bf 2 -r 30000/1001 -f mpegts",
       {"NTSC frame rate"}},

      // H.263 picture sizes.
      {"320x240 into H.263",
       " -vcodec h263 -r 25.000000 -s 320x240 -b:v 500000 -aspect 4:3 -f 3gp",
       plain,
       " -vcodec h263 -r 25.000000 -s 352x288 -b:v 500000 -aspect 11:9 -f 3gp"
       " -vf scale=352:264,pad=352:288:0:12:black,setsar=1",
       {"h263 picture size"}},
      {"HD into H.263, the input's size",
       " -vcodec h263 -r 25.000000 -b:v 2000000 -aspect 16:9",
       Video("yuv420p", 1280, 720, 25),
       " -vcodec h263 -r 25.000000 -b:v 2000000 -aspect 11:9 -vf scale=1408:792,pad=1408:1152:0:180:black,setsar=1"
       " -s 1408x1152",
       {"h263 picture size"}},
      {"after the component's own padding",
       " -vcodec h263 -b:v 500000 -aspect 16:9 -vf scale=320:180,pad=320:240:0:30:black",
       Video("yuv420p", 320, 240, 25),
       " -vcodec h263 -b:v 500000 -aspect 11:9"
       " -vf scale=320:180,pad=320:240:0:30:black,scale=352:198,pad=352:288:0:44:black,setsar=1 -s 352x288",
       {"h263 picture size"}},
      {"QCIF stays", " -vcodec h263 -s 176x144 -aspect 4:3", plain, " -vcodec h263 -s 176x144 -aspect 4:3", {}},

      // Stream copy and filters.
      {"rotation with copy into mp4",
       " -vcodec copy -s 240x320 -vf transpose=1 -f mp4",
       plain,
       " -vcodec copy -f mp4 -metadata:s:v:0 rotate=270",
       {"stream copy rotation"}},
      {"half turn with copy into mov",
       " -vcodec copy -vf hflip,vflip -f mov",
       plain,
       " -vcodec copy -f mov -metadata:s:v:0 rotate=180",
       {"stream copy rotation"}},
      {"rotation with copy into matroska",
       " -vcodec copy -vf transpose=2 -f matroska",
       plain,
       " -vcodec copy -f matroska",
       {"stream copy filters"}},
      {"a mirror with copy", " -vcodec copy -vf hflip -f mp4", plain, " -vcodec copy -f mp4", {"stream copy filters"}},
      {"filters with an encoder stay",
       " -vcodec mpeg4 -vf transpose=1 -f mp4",
       plain,
       " -vcodec mpeg4 -vf transpose=1 -f mp4",
       {}},

      // Further audio streams.
      {"three audio streams",
       " -map 0:0 -map 0:1 -map 0:2 -map 0:3 -ss 0.00 -vcodec mpeg4 -acodec libvo_aacenc -b:a 128000 -ar 44100 -ac 2"
       " -acodec libmp3lame -ab 128k -acodec copy -ar 48000 -ac 6 -f matroska",
       plain,
       " -map 0:0 -map 0:1 -map 0:2 -map 0:3 -ss 0.00 -vcodec mpeg4 -c:a:0 libvo_aacenc -b:a:0 128000 -ar:a:0 44100"
       " -ac:a:0 2 -c:a:1 libmp3lame -b:a:1 128k -c:a:2 copy -ar:a:2 48000 -ac:a:2 6 -f matroska",
       {"audio stream options"}},
      {"an extra stream without a codec of its own, the main one without one either",
       " -map 0:1 -map 0:2 -vn -b:a 128000 -ar 44100 -ac 2 -ab 96000 -f wav",
       Audio(44100, 2),
       " -map 0:1 -map 0:2 -vn -b:a:0 128000 -ar:a:0 44100 -ac:a:0 2 -b:a:1 96000 -f wav",
       {"audio stream options"}},
      {"one stream and the container's codec (OGG)",
       " -map 0:1 -vn -b:a 128000 -ar 44100 -ac 2 -acodec libvorbis -f ogg",
       Audio(44100, 2),
       " -map 0:1 -vn -b:a 128000 -ar 44100 -ac 2 -acodec libvorbis -f ogg",
       {}},
      {"repeated options but one stream mapped",
       " -map 0:0 -map 0:1 -acodec aac -b:a 96000 -acodec aac -ab 128k",
       plain,
       " -map 0:0 -map 0:1 -acodec aac -b:a 96000 -acodec aac -ab 128k",
       {}},
      {"settings per stream meet the limits of each stream's encoder",
       " -map 0:1 -map 0:2 -acodec wmav2 -b:a 128000 -acodec wmav2 -ab 3000 -ac 6 -f asf",
       Audio(44100, 2),
       " -map 0:1 -map 0:2 -c:a:0 wmav2 -b:a:0 128000 -c:a:1 wmav2 -b:a:1 24000 -ac:a:1 2 -f asf",
       {"audio stream options", "wmav2 channels", "wmav2 bit rate"}},

      // The video bit-rate floor.
      {"40 kbit/s for 640x480 at 25",
       " -vcodec mpeg4 -r 25.000000 -s 640x480 -b:v 40000",
       plain,
       " -vcodec mpeg4 -r 25.000000 -s 640x480 -b:v 231000",
       {"video bit rate floor"}},
      {"the input's size and rate",
       " -vcodec libx264 -profile:v high -b:v 40000",
       Video("yuv420p", 1280, 720, 30),
       " -vcodec libx264 -profile:v high -b:v 830000",
       {"video bit rate floor"}},
      {"enough for the size",
       " -vcodec mpeg4 -r 25.000000 -s 176x144 -b:v 500000",
       plain,
       " -vcodec mpeg4 -r 25.000000 -s 176x144 -b:v 500000",
       {}},
      {"a fixed rate stays",
       " -vcodec mpeg2video -minrate 40000 -maxrate 40000 -r 25.000000 -s 720x576 -b:v 40000",
       plain,
       " -vcodec mpeg2video -minrate 40000 -maxrate 40000 -r 25.000000 -s 720x576 -b:v 40000",
       {}},
      {"constant quality: no target",
       " -vcodec libvpx-vp9 -crf 32 -b:v 0 -row-mt 1 -r 25.000000 -s 640x480",
       plain,
       " -vcodec libvpx-vp9 -crf 32 -b:v 0 -row-mt 1 -r 25.000000 -s 640x480",
       {}},
      {"constant quality: a ceiling",
       " -vcodec libvpx -crf 16 -b:v 50M -r 25.000000 -s 640x480",
       plain,
       " -vcodec libvpx -crf 16 -b:v 50M -r 25.000000 -s 640x480",
       {}},

      // Options of other encoders, which FFmpeg would ignore with a warning,
      // are left out without a word; generic ones and the encoder's own stay.
      {"MPEG options beside libx264",
       " -vcodec libx264 -wpredp 1 -trellis 2 -subq 7 -brd_scale 1 -coder 1 -acodec aac -f flv",
       plain,
       " -vcodec libx264 -wpredp 1 -trellis 2 -subq 7 -coder 1 -acodec aac -f flv",
       {}},
      {"x264 options beside mpeg4, with a stream specifier",
       " -vcodec mpeg4 -mbd rd -preset:v slow -b-pyramid 1 -brd_scale 1 -acodec libmp3lame -f avi",
       plain,
       " -vcodec mpeg4 -mbd rd -brd_scale 1 -acodec libmp3lame -f avi",
       {}},
      {"the muxer's encoders (swf: flv and libmp3lame)",
       " -wpredp 1 -brd_scale 1 -mbd rd -f swf",
       plain,
       " -mbd rd -f swf",
       {}},
      {"an encoder the launcher does not know keeps everything",
       " -vcodec libsvtav1 -preset 8 -brd_scale 1 -acodec aac -f mp4",
       plain,
       " -vcodec libsvtav1 -preset 8 -brd_scale 1 -acodec aac -f mp4",
       {}},
      {"an unknown muxer's own choice keeps everything",
       " -brd_scale 1 -preset slow",
       plain,
       " -brd_scale 1 -preset slow",
       {}},
  };
  // The checks in this loop are not fatal, so one run reports every row that differs, each under
  // its description.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The part up to the input file is the same in both lists, which also checks that no rule
    // touches the options in front of it.
    Words given = {"-y", "-strict", "experimental", "-i", "in.mov"};
    Words expected = given;
    // Only the options go through Split. The output name is added afterwards as a single word,
    // because "out file.x" contains a space.
    for (const std::string& w : Split(c.given)) given.push_back(w);
    for (const std::string& w : Split(c.expected)) expected.push_back(w);
    // The output name is chosen by words in the row's description, so rewording "wma by the
    // extension" or "three audio" changes what is tested. The first of these rows has no -f, and
    // only the ending .wma tells which encoder the muxer will choose. The ending .x names no known
    // format, so in the other rows the format comes from -f or stays unknown, as the row about an
    // unknown muxer's choice needs.
    const std::string output = std::string(c.what).find("wma by the extension") != std::string::npos ? "out.wma"
                               : std::string(c.what).find("three audio") != std::string::npos        ? "out.mkv"
                                                                                                     : "out file.x";
    given.push_back(output);
    expected.push_back(output);
    // The facts are passed by pointer because they are optional; a null pointer means that nothing
    // is known about the input.
    const launcher::TAdapted adapted = launcher::AdaptArguments(given, &c.facts);
    EXPECT_EQ(adapted.arguments, expected);
    Words rules;
    // Only the names of the rules are compared, so the explanation in a note can be reworded
    // without touching the table. Their order counts: the row with settings per stream expects the
    // options to be split first, then the channels reduced, then the bit rate raised, whose limit
    // depends on the channel count.
    for (const std::string& note : adapted.notes) rules.push_back(RuleOf(note));
    EXPECT_EQ(rules, c.rules);
  }
}

// Checks that missing knowledge leads to no change, where a guess could spoil a conversion that
// would have worked.
TEST(LauncherRulesTest, WithoutFactsTheRulesKeepWhatTheyCannotJudge) {
  // Both settings would need the facts. The main profile calls for a pixel format only if the
  // input is not already 4:2:0, and 320000 is too much for libvorbis in mono, where the table
  // expects 239000, but is kept for stereo.
  const Words given = {"-y",      "-i",        "in.mov", "-vcodec", "libx264", "-profile:v", "main",
                       "-acodec", "libvorbis", "-b:a",   "320000",  "-f",      "ogg",        "out.ogv"};
  const launcher::TAdapted adapted = launcher::AdaptArguments(given, nullptr);
  EXPECT_EQ(adapted.arguments, given);
  // Silence is checked as well as the list, since a note without a change would still end up in
  // the log.
  EXPECT_TRUE(adapted.notes.empty());
  // Lists that are not conversions pass as they are.
  for (const Words& other : {Words{"-version"}, Words{"-hide_banner", "-h", "full"}, Words{}}) {
    // The empty list matters too: there is no input, no output and no last element to look at, and
    // it must come back empty.
    EXPECT_EQ(launcher::AdaptArguments(other, nullptr).arguments, other);
  }
}

// Every note the rules write reaches the component's log through the
// monitor, which must read none of them as a failure or as progress.
TEST(LauncherRulesTest, NoNoteLooksLikeAFailureOrProgressToTheMonitor) {
  // The values are picked to upset as many rules as possible at once: 10-bit 4:4:4 for the H.264
  // profile, 12.5 frames for MPEG-2, and 96000 Hz with six channels for several of the audio
  // encoders.
  exec::TInputFacts facts = Video("yuv444p10le", 1280, 720, 12.5);
  facts.sampleRate = 96000;
  facts.channels = 6;
  // This list combines a filter on a copied stream with two mapped audio streams whose bit rates
  // are far too low, so rules for copying, for separate streams and for audio limits all have
  // cause to write notes.
  const Words given = Split(
      "-y -strict experimental -i in.mov -map 0:0 -map 0:1 -map 0:2 -vcodec copy -vf transpose=1 -s 720x1280"
      " -acodec wmav2 -b:a 3394 -acodec libvorbis -ab 2700 -ar 48000 -ac 1 -f matroska out.mkv");
  // Gathers the notes of all lists, so that the number of them can be checked before their text
  // is.
  Words all;
  for (const Words& list :
       {given,
        Split("-i in.mov -vcodec h263 -r 29.980000 -b:v 1000 -profile:v main -acodec mp2 -b:a 3394 -f 3gp o.3gp"),
        Split("-i in.mov -vcodec libx264 -profile:v high -acodec libmp3lame -f flv o.flv"),
        Split("-i in.mov -vcodec mpeg2video -acodec mp2 -f vob o.vob")}) {
    // The same facts serve every list; what differs is the encoder and the muxer, and with them
    // the rules that apply.
    for (const std::string& note : launcher::AdaptArguments(list, &facts).notes) all.push_back(note);
  }
  // Without a lower bound the loop below would pass on an empty collection, and the test would
  // prove nothing if the rules fell silent. A new rule needs a list here that triggers it, or its
  // wording goes unchecked.
  EXPECT_GE(all.size(), 10u);
  for (const std::string& note : all) {
    SCOPED_TRACE(note);
    // The line end is added because the launcher's output ends each note with one, and the
    // detector should see the text in that form.
    const std::string line = note + "\n";
    // The detector takes a place for the error code, but only its return value decides here: false
    // means that it saw no failure.
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    EXPECT_FALSE(DetectFFmpegError(line.c_str(), line.size(), &code));
    // These four texts appear in FFmpeg's own status line, its prompts for the keyboard and its
    // closing summary. A note that contained one of them, for instance by quoting an option that
    // ends in "time=", could be taken for FFmpeg's output.
    EXPECT_EQ(line.find("time="), std::string::npos);
    EXPECT_EQ(line.find("Press [q]"), std::string::npos);
    EXPECT_EQ(line.find("[?] for help"), std::string::npos);
    EXPECT_EQ(line.find("muxing overhead"), std::string::npos);
  }
}

// The facts are written and read back as a single text, so the two functions have to agree on the
// order of the fields, the number format and the handling of file names.
TEST(LauncherRulesTest, FactsTravelAsOneTextAndBack) {
  // 30000 / 1001 has no finite decimal form. The text needs enough digits for parsing to give
  // exactly the same double, because the comparison below allows no tolerance; a rate rounded to
  // 29.97 would fail it.
  exec::TInputFacts facts = Video("yuv420p10le", 1920, 1080, 30000.0 / 1001);
  // The name contains the separator, the equals sign and even another "file=". It survives because
  // the file field comes last and its value is everything after the first "file=", so no escaping
  // is needed. A field added behind it would be read as part of the name.
  facts.file = "/media/a;b=c;file=d.mov";
  const std::string text = exec::FormatInputFacts(facts);
  EXPECT_EQ(text,
            "pix_fmt=yuv420p10le;width=1920;height=1080;frame_rate=29.97002997002997;sample_rate=44100;channels=2;"
            "file=/media/a;b=c;file=d.mov");
  EXPECT_EQ(exec::ParseInputFacts(text), facts);
  // Here the picture fields still hold their defaults, and those have to come back as they were,
  // so an input without video is not mistaken for broken text.
  exec::TInputFacts audioOnly = Audio(8000, 1);
  EXPECT_EQ(exec::ParseInputFacts(exec::FormatInputFacts(audioOnly)), audioOnly);
  // One text for each way to be wrong, in order: nothing at all, no file, a width that is no
  // number, an unknown field, a fraction where a whole number belongs, and a field without an
  // equals sign.
  for (const char* broken : {"", "width=12", "width=x;file=a", "speed=3;file=a", "width=1.5;file=a", "width"}) {
    SCOPED_TRACE(broken);
    // A broken text gives no facts at all instead of the fields read so far, so half-read values
    // do not reach the rules.
    EXPECT_EQ(exec::ParseInputFacts(broken), std::nullopt);
  }
}

}  // namespace
