// Save, driven through the converter's operations with the input fields set
// as probing sets them. The FFmpeg program is a recording stand-in: a script
// that writes the arguments it received, so every case checks what FFmpeg
// would get after the runner has split the argument text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "converter/integrator.h"
#include "converter/save_testing.h"

namespace {

using namespace savetest;

// Declared ahead because ArgumentTexts uses it; the definition follows that test.
void RunCases(SaveTest& t, const std::vector<SaveCase>& cases);

using Setup = std::function<void(CVideoConverter&)>;

// Base, then one change: the output video or audio format, an extended
// option, the time interval, or the input's audio bit rate.
Setup BaseVideo(std::int32_t format, std::int32_t width, std::int32_t height, double fps, std::int32_t bitrate) {
  // Captured by value, since the function runs in RunCases, long after these parameters are gone.
  return [=](CVideoConverter& c) {
    Base(c);
    c.SetOutputVideoFormat(format, width, height, fps, bitrate);
  };
}

Setup BaseAudio(std::int32_t format, std::int32_t bitrate, std::int32_t rate, std::int32_t channels) {
  // A bit rate, sample rate or channel count of 0 states no wish: the bit rate then comes from
  // elsewhere, as in the "audio bitrate" cases, and no -ar is expected for a sample rate of 0.
  return [=](CVideoConverter& c) {
    Base(c);
    c.SetOutputAudioFormat(format, bitrate, rate, channels);
  };
}

Setup BaseOption(EExtendedParam param, const char16_t* value) {
  // The copy holds the pointer and not the text, so the value must outlive the case; the string
  // literals passed here do.
  return [=](CVideoConverter& c) {
    Base(c);
    Option(c, param, value);
  };
}

Setup BaseInterval(double start, double duration) {
  return [=](CVideoConverter& c) {
    Base(c);
    c.SetTimeInterval(start, duration);
  };
}

Setup BaseInAudioBitrate(std::int32_t bitrate) {
  // The field is changed after Base, as a probe of another file would have set it. With no output
  // bit rate asked for, 448000 is cut to 320000 and 96000 is taken as it is.
  return [=](CVideoConverter& c) {
    Base(c);
    c.m_nInAudioBitrate = bitrate;
  };
}

TEST_F(SaveTest, ArgumentTexts) {
  // A case marked true compares the complete argument list. The others look for their fragments as
  // one unbroken run, so an option left out between two fragments is also shown to be absent: with
  // duration 0, -ss follows directly on -map 0:1.
  const std::vector<SaveCase> cases = {
      {"in.avi example",
       Base,
       {L" -y", L" -strict experimental", kIn, L" -map 0:0", L" -map 0:1", L" -ss 0.00", L" -vcodec mpeg4",
        L" -r 29.970030", L" -s 352x240", L" -b:v 1500000", L" -aspect 4:3", L" -acodec libvo_aacenc", L" -b:a 128000",
        L" -f mp4 -async 1 -threads 0", kOut},
       true},
      {"time interval", BaseInterval(10, 30), {L" -map 0:1", L" -t 30.00", L" -ss 10.00", L" -vcodec mpeg4"}},
      {"interval duration 0 gives no -t", BaseInterval(0, 0), {L" -map 0:1", L" -ss 0.00", L" -vcodec mpeg4"}},
      {"no video",
       BaseVideo(TSY_VIDEO_FORMAT_UNKNOWN, 352, 240, 25, 1500000),
       {L" -y", L" -strict experimental", kIn, L" -map 0:1", L" -ss 0.00", L" -vn", L" -acodec libvo_aacenc",
        L" -b:a 128000", kOut},
       true},
      {"picture beside a video input",
       BaseOption(kArtworkFileName, u"cover.jpg"),
       {kIn, L" -i \"cover.jpg\"", L" -map 0:0", L" -map 0:1", L" -ss 0.00", L" -vcodec mpeg4", L" -r 29.970030",
        L" -s 352x240", L" -b:v 1500000", L" -acodec libvo_aacenc"}},
      {"picture as the video of an audio input",
       [](CVideoConverter& c) {
         // The song has no picture, so the video is mapped from the second input (1:v) and the
         // sound from the first (0:0). The picture must therefore come after the song among the
         // inputs.
         OpenMp3(c);
         c.AddOutputVideoFormat(0, VideoOut(TSY_VIDEO_FORMAT_MP4_MPEG4, 352, 240, 25, 1500000));
         c.AddOutputAudioFormat(0, AudioOut(TSY_AUDIO_FORMAT_MP3, 128000, 44100, 2));
         Option(c, kArtworkFileName, u"cover.jpg");
       },
       {L" -y", L" -strict experimental", L" -i \"song.mp3\"", L" -i \"cover.jpg\"", L" -map 1:v", L" -map 0:0",
        L" -ss 0.00", L" -vcodec mpeg4", L" -r 25.000000", L" -s 352x240", L" -b:v 1500000", L" -acodec libmp3lame",
        L" -b:a 128000", L" -ar 44100", L" -ac 2", L" -f mp4 -async 1 -threads 0", kOut},
       true},
      {"extended mode with two audio streams",
       [](CVideoConverter& c) {
         OpenAvi(c);
         // The first number is the stream's index in the input and returns in the -map option. No
         // output video format is added, which gives -vn.
         c.m_InAudioStreams = {AudioStream(1, 2), AudioStream(2, 2)};
         c.AddOutputAudioFormat(1, AudioOut(TSY_AUDIO_FORMAT_AAC, 96000, 44100, 2));
         // Bit rate and sample rate 0 leave both options out for this further stream, and just the
         // channel count is written.
         c.AddOutputAudioFormat(2, AudioOut(TSY_AUDIO_FORMAT_MP3, 0, 0, 2));
       },
       {L" -y", L" -strict experimental", kIn, L" -map 0:1", L" -map 0:2", L" -ss 0.00", L" -vn",
        L" -acodec libvo_aacenc", L" -b:a 96000", L" -ar 44100", L" -ac 2", L" -acodec libmp3lame", L" -ac 2", kOut},
       true},
      {"three extra audio streams",
       [](CVideoConverter& c) {
         OpenAvi(c);
         c.m_InAudioStreams = {AudioStream(1, 2), AudioStream(2, 2), AudioStream(3, 2)};
         c.AddOutputAudioFormat(1, AudioOut(TSY_AUDIO_FORMAT_AAC, 128000, 0, 2));
         // Also a bit rate of 0, but here a codec is passed as the last argument and -ab 128k
         // appears. The MP3 stream of the case before, without that argument, has no -ab. Further
         // streams use -ab where the first uses -b:a.
         c.AddOutputAudioFormat(2, AudioOut(TSY_AUDIO_FORMAT_MP3, 0, 0, 2, TSY_MEDIA_CODEC_ID_AAC));
         // A copied stream gets nothing beside -acodec copy.
         c.AddOutputAudioFormat(3, AudioOut(TSY_AUDIO_FORMAT_RAW, 0, 0, 0));
       },
       {L" -map 0:1", L" -map 0:2", L" -map 0:3", L" -ss 0.00", L" -vn", L" -acodec libvo_aacenc", L" -b:a 128000",
        L" -ac 2", L" -acodec libmp3lame", L" -ab 128k", L" -ac 2", L" -acodec copy", kOut}},
      {"further streams name the encoder of WMA, not of AC-3",
       [](CVideoConverter& c) {
         OpenAvi(c);
         c.m_InAudioStreams = {AudioStream(1, 2), AudioStream(2, 2), AudioStream(3, 2)};
         c.AddOutputAudioFormat(1, AudioOut(TSY_AUDIO_FORMAT_AAC, 128000, 0, 2));
         c.AddOutputAudioFormat(2, AudioOut(TSY_AUDIO_FORMAT_WMAV2, 64000, 0, 2));
         // The expected run goes from the WMA stream's -ac 2 straight to -ab 192000, so an -acodec
         // written for this stream would break it.
         c.AddOutputAudioFormat(3, AudioOut(TSY_AUDIO_FORMAT_AC3, 192000, 0, 2));
       },
       {L" -acodec wmav2", L" -ab 64000", L" -ac 2", L" -ab 192000", L" -ac 2", kOut}},
      {"six channels: capped for the main output, kept for a further stream",
       [](CVideoConverter& c) {
         OpenAvi(c);
         c.m_InAudioStreams = {AudioStream(1, 6, 448000, TSY_MEDIA_CODEC_ID_AC3, "ac3")};
         // Both outputs take input stream 1. As the main output its six channels become -ac 2; the
         // one added next for the same stream keeps -ac 6.
         c.AddOutputAudioFormat(1, AudioOut(TSY_AUDIO_FORMAT_AC3, 384000, 0, 6));
         c.AddOutputAudioFormat(1, AudioOut(TSY_AUDIO_FORMAT_MP2, 192000, 48000, 6));
       },
       {L" -acodec ac3", L" -b:a 384000", L" -ac 2", L" -acodec mp2", L" -ab 192000", L" -ar 48000", L" -ac 6"}},
      {"four input channels stay four",
       [](CVideoConverter& c) {
         OpenAvi(c);
         // The input has four channels and the output asks for two, yet -ac 4 is expected. The bit
         // rate of 0 is filled from the stream's own 256000.
         c.m_InAudioStreams = {AudioStream(1, 4, 256000, TSY_MEDIA_CODEC_ID_AAC, "aac")};
         c.AddOutputAudioFormat(1, AudioOut(TSY_AUDIO_FORMAT_AAC, 0, 0, 2));
       },
       {L" -vn", L" -acodec libvo_aacenc", L" -b:a 256000", L" -ac 4", kOut}},
      {"additional text",
       BaseOption(kAdditionalCmdArgs, u"-metadata \"title=a b\""),
       {L" -f mp4 -async 1 -threads 0", L" -metadata \"title=a b\"", kOut}},
      {"same quality",
       BaseOption(kSameQualityExtParam, u"Yes"),
       {L" -b:v 1000000", L" -aspect 4:3", L" -acodec libvo_aacenc", L" -b:a 128000", L" -sameq", L" -aspect 352:240",
        L" -f mp4 -async 1 -threads 0"}},
      // Geometry.
      {"DVD letterbox",
       [](CVideoConverter& c) {
         OpenAvi(c);
         // A 16:9 picture on a 4:3 screen of 720x576 keeps the full width and three quarters of
         // the height: 576 * 3 / 4 = 432. The remaining 144 lines are split into bars of 72 above
         // and below, the offset in the pad filter.
         c.m_nInWidth = 1280, c.m_nInHeight = 720, c.m_nInDARx = 16, c.m_nInDARy = 9;
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_DVD_JAMAICA, 720, 576, 25, 6000000);
       },
       {kDvdCodec, L" -g 15", L" -minrate 6000000 -maxrate 6000000", L" -r 25.000000", L" -b:v 6000000",
        L" -aspect 4:3", L" -vf scale=720:432,pad=720:576:0:72:black", L" -acodec libvo_aacenc"}},
      {"DVD pillarbox",
       [](CVideoConverter& c) {
         OpenAvi(c);
         // The reverse of the letterbox: a 4:3 input on a 16:9 screen keeps the height and takes
         // 720 * 3 / 4 = 540 of the width, with (720 - 540) / 2 = 90 on either side. At 29.97
         // frames the group of pictures is 18, where the case at 25 has 15.
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_DVD, 720, 480, 30000.0 / 1001, 5000000);
       },
       {kDvdCodec, L" -g 18", L" -minrate 5000000 -maxrate 5000000", L" -r 29.970030", L" -b:v 5000000",
        L" -aspect 16:9", L" -vf scale=540:480,pad=720:480:90:0:black", L" -acodec libvo_aacenc"}},
      {"odd sizes",
       BaseVideo(TSY_VIDEO_FORMAT_MP4_MPEG4, 353, 241, 25, 1500000),
       {L" -r 25.000000", L" -s 352x240", L" -b:v 1500000"}},
      {"a padding of 2 gives neither filter nor size",
       [](CVideoConverter& c) {
         OpenAvi(c);
         // An aspect of 73:50 is 1.46, so at a height of 240 the picture is about 350 wide, 2
         // short of 352. The run goes from -r to -b:v to -acodec, which shows that -s, -aspect and
         // -vf are all left out.
         c.m_nInDARx = 73, c.m_nInDARy = 50;
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_AVI_FOR_WII, 352, 240, 25, 1500000);
         c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_MP3, 128000, 0, 0);
       },
       {L" -vcodec mjpeg", L" -r 25.000000", L" -b:v 1500000", L" -acodec libmp3lame"}},
      {"rotation",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 640, 480, 25, 1500000);
         // Code 2 is a quarter turn, written as transpose=1. It swaps the sides of the output as
         // well: 640x480 becomes 480x640, and the aspect 4:3 becomes 3:4.
         c.m_nRotation = 2;
       },
       {L" -vcodec mpeg4", L" -r 25.000000", L" -s 480x640", L" -b:v 1500000", L" -aspect 3:4", L" -vf transpose=1",
        L" -acodec libvo_aacenc"}},
      {"rotation with padding",
       [](CVideoConverter& c) {
         OpenAvi(c);
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_DVD, 720, 480, 25, 5000000);
         // The pillarbox, turned: 720x480 becomes 480x720 and 16:9 becomes 9:16, so the picture
         // takes 540 of the 720 lines with 90 above and below. The turn stands first in the filter
         // chain, because the scale and pad sizes are those of the turned picture.
         c.m_nRotation = 2;
       },
       {kDvdCodec, L" -g 15", L" -minrate 5000000 -maxrate 5000000", L" -r 25.000000", L" -b:v 5000000",
        L" -aspect 9:16", L" -vf transpose=1,scale=480:540,pad=480:720:0:90:black"}},
      {"rotation without video",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_UNKNOWN, 352, 240, 25, 1500000);
         // The rotation filter is written even though -vn drops the video; code 4 is a horizontal
         // flip.
         c.m_nRotation = 4;
       },
       {L" -ss 0.00", L" -vn", L" -vf hflip", L" -acodec libvo_aacenc"}},
      {"M2TS at 60 fps",
       BaseVideo(TSY_VIDEO_FORMAT_M2TS, 352, 240, 60, 1500000),
       {L" -bf 2", L" -r 29.970000", L" -s 352x240"}},
      {"M2TS at 0 fps",
       BaseVideo(TSY_VIDEO_FORMAT_M2TS, 352, 240, 0, 1500000),
       {L" -bf 2", L" -r 25.000000", L" -s 352x240"}},
      {"input rate rounded up",
       [](CVideoConverter& c) {
         Base(c);
         // A rate of 0 takes the input's. 24000 / 1001 is 23.976..., which becomes 23.98 at two
         // decimals and is then written with six. The input's rate is set after this call and
         // still counts, because it is read when Save builds the text.
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 352, 240, 0, 1500000);
         c.m_dInFrameRate = 24000.0 / 1001;
       },
       {L" -vcodec mpeg4", L" -r 23.980000", L" -s 352x240"}},
      {"MJPEG pictures",
       BaseVideo(TSY_VIDEO_FORMAT_MJPEG, 352, 240, 25, 1500000),
       {L" -vcodec mjpeg -pix_fmt yuvj420p -q:v 2", L" -r 25.000000", L" -s 352x240", L" -acodec libvo_aacenc"}},
      // Audio.
      {"no input audio",
       [](CVideoConverter& c) {
         Base(c);
         // Without a codec name the input counts as having no sound, and -an is written although
         // MP3 output is asked for.
         platform::AssignBstr(&c.m_bstrInAudioCodec, nullptr);
         c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_MP3, 0, 0, 0);
       },
       {L" -aspect 4:3", L" -an", L" -f mp4 -async 1 -threads 0"}},
      {"audio bitrate capped",
       BaseInAudioBitrate(448000),
       {L" -acodec libvo_aacenc", L" -b:a 320000", L" -f mp4 -async 1 -threads 0"}},
      {"audio bitrate of the input",
       BaseInAudioBitrate(96000),
       {L" -acodec libvo_aacenc", L" -b:a 96000", L" -f mp4 -async 1 -threads 0"}},
      {"PCM S32LE",
       BaseAudio(TSY_AUDIO_FORMAT_PCM_S32LE, 0, 0, 0),
       {L" -aspect 4:3", L" -acodec libvo_aacenc", L" -b:a 128000"}},
      {"WAV",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_UNKNOWN, 352, 240, 25, 1500000);
         // WAV gets no -acodec: the run goes from -vn straight to -b:a and leaves the codec to the
         // wav muxer. The bit rate of 0 still yields 128000.
         c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_WAV, 0, 44100, 2);
       },
       {L" -vn", L" -b:a 128000", L" -ar 44100", L" -ac 2", L" -f wav", kOut}},
      {"audio copy",
       BaseAudio(TSY_AUDIO_FORMAT_RAW, 0, 44100, 2),
       {L" -aspect 4:3", L" -acodec copy", L" -f mp4 -async 1 -threads 0"}},
  };
  RunCases(*this, cases);
}

void RunCases(SaveTest& t, const std::vector<SaveCase>& cases) {
  for (const SaveCase& k : cases) {
    // Names the case in a failure message, since the checks below are the same lines for the whole
    // table.
    SCOPED_TRACE(k.name);
    t.Fresh();
    k.setup(*t.conv);
    const std::vector<std::wstring> args = t.Run();
    // The joined fragments go through the splitter too, so a quoted piece such as -i "cover.jpg"
    // is compared as two arguments without quotes, as the program receives them.
    const std::vector<std::wstring> expected = exec::SplitArguments(Join(k.fragments));
    if (k.whole)
      EXPECT_EQ(args, expected) << Utf8(Show(args));
    else
      EXPECT_TRUE(ContainsRun(args, expected)) << Utf8(Show(args)) << "\nwanted " << Utf8(Show(expected));
  }
}

// Checks the end of the argument text, where the container's own options stand. A row names the
// output formats and the last fragments; the loop below turns it into a case for RunCases.
TEST_F(SaveTest, ContainerBlocks) {
  struct Row {
    std::int32_t video;
    std::int32_t audio;
    Fragments fragments;  // the end of the text, before the output name
    // Changed in the rows that copy the sound, where there is no output codec to go by and the
    // input's decides the muxer: AAC gives ipod, MP3 gives mp3, Vorbis gives ogg, and AC-3 gives
    // no -f at all.
    std::int32_t inAudioCodec = TSY_MEDIA_CODEC_ID_MP3;
  };
  // Shared by most video containers. The rows for MJPEG and NINTENDO_DS spell out their endings
  // because they have no -async 1.
  const std::wstring async = L" -async 1 -threads 0";
  const std::vector<Row> rows = {
      {TSY_VIDEO_FORMAT_MP4_MPEG4, 0, {L" -f mp4" + async}},
      {TSY_VIDEO_FORMAT_MP4_H264_MAIN, 0, {L" -f mp4" + async}},
      {TSY_VIDEO_FORMAT_MP4_H264_BASELINE, 0, {L" -f mp4" + async}},
      {TSY_VIDEO_FORMAT_MP4_H264_HIGH, 0, {L" -f mp4" + async}},
      {TSY_VIDEO_FORMAT_PSP_H264_HARD, 0, {L" -f mp4" + async}},
      {TSY_VIDEO_FORMAT_PSP_H264_LITE, 0, {L" -f mp4" + async}},
      {TSY_VIDEO_FORMAT_AVI_XVID, 0, {L" -f avi" + async}},
      {TSY_VIDEO_FORMAT_AVI_FOR_WII, 0, {L" -f avi" + async}},
      {TSY_VIDEO_FORMAT_VOB_MPEG2, 0, {L" -f vob" + async}},
      {TSY_VIDEO_FORMAT_3GP_H263, 0, {L" -f 3gp" + async}},
      {TSY_VIDEO_FORMAT_PSP, 0, {L" -f psp" + async}},
      {TSY_VIDEO_FORMAT_SWF, 0, {L" -f swf" + async}},
      {TSY_VIDEO_FORMAT_FLV, 0, {L" -f flv" + async}},
      {TSY_VIDEO_FORMAT_MJPEG, 0, {L" -f image2 -threads 0"}},
      {TSY_VIDEO_FORMAT_DVD_JAMAICA, 0, {L" -maxrate 6000000 -minrate 6000000 -bufsize 1835k", L" -f dvd" + async}},
      {TSY_VIDEO_FORMAT_DVD, 0, {L" -b:a 128000", L" -f dvd" + async}},
      {TSY_VIDEO_FORMAT_MPEG1, 0, {L" -f mpeg" + async}},
      {TSY_VIDEO_FORMAT_NINTENDO_DS, 0, {L" -f avi -g 200 -vtag DIVX -sameq -threads 0"}},
      {TSY_VIDEO_FORMAT_MOV, 0, {L" -f mov" + async}},
      {TSY_VIDEO_FORMAT_WEBM, 0, {L" -f webm" + async}},
      {TSY_VIDEO_FORMAT_WMV, 0, {L" -f asf" + async}},
      {TSY_VIDEO_FORMAT_MKV, 0, {L" -f matroska" + async}},
      {TSY_VIDEO_FORMAT_M2TS, 0, {L" -f mpegts" + async}},
      {TSY_VIDEO_FORMAT_OGV, 0, {L" -f ogg" + async}},
      // Without a muxer of the video format's own, the audio format decides.
      {-1, TSY_AUDIO_FORMAT_AAC, {L" -acodec libvo_aacenc", L" -b:a 128000"}},
      {-1, TSY_AUDIO_FORMAT_MP3, {L" -b:a 128000", L" -f mp3 -threads 0"}},
      {-1, TSY_AUDIO_FORMAT_OGG, {L" -b:a 128000", L" -acodec libvorbis", L" -f ogg -threads 0"}},
      {-1, TSY_AUDIO_FORMAT_WAV, {L" -b:a 128000", L" -f wav"}},
      {-1, TSY_AUDIO_FORMAT_WMAV2, {L" -b:a 128000", L" -f asf"}},
      {-1, TSY_AUDIO_FORMAT_MP4, {L" -b:a 128000", L" -f mp4 -strict experimental -threads 0"}},
      {-1, TSY_AUDIO_FORMAT_FLAC, {L" -b:a 128000", L" -f flac"}},
      {-1, TSY_AUDIO_FORMAT_ALAC, {L" -acodec alac", L" -b:a 128000", L" -f ipod -threads 0"}},
      {-1, TSY_AUDIO_FORMAT_M4A, {L" -b:a 128000", L" -f ipod -threads 0"}},
      {-1, TSY_AUDIO_FORMAT_AC3, {L" -acodec ac3", L" -b:a 128000"}},
      {-2, TSY_AUDIO_FORMAT_RAW, {L" -acodec copy", L" -f ipod -threads 0"}, TSY_MEDIA_CODEC_ID_AAC},
      {-2, TSY_AUDIO_FORMAT_RAW, {L" -acodec copy", L" -f mp3 -threads 0"}, TSY_MEDIA_CODEC_ID_MP3},
      {-2, TSY_AUDIO_FORMAT_RAW, {L" -acodec copy", L" -f ogg -threads 0"}, TSY_MEDIA_CODEC_ID_VORBIS},
      {-2, TSY_AUDIO_FORMAT_RAW, {L" -vcodec copy", L" -acodec copy"}, TSY_MEDIA_CODEC_ID_AC3},
  };
  std::vector<SaveCase> cases;
  std::vector<std::string> names;
  // The cases are handed pointers into these strings. Growing the vector would move the strings
  // and leave earlier pointers dangling, so the room is set aside first.
  names.reserve(rows.size());
  for (const Row& r : rows) {
    names.push_back("video " + std::to_string(r.video) + " audio " + std::to_string(r.audio) + " input codec " +
                    std::to_string(r.inAudioCodec));
    Fragments f = r.fragments;
    // The output name follows directly on the row's options, which pins them to the end of the
    // text: a further option after the container block would break the run.
    f.push_back(kOut);
    cases.push_back({names.back().c_str(),
                     [r](CVideoConverter& c) {
                       Base(c);
                       // Set after Base, so that the row's codec is the one Save sees.
                       c.m_nInAudioCodecId = r.inAudioCodec;
                       // The rate of 6000000 comes back in the DVD_JAMAICA row as both -maxrate
                       // and -minrate.
                       c.SetOutputVideoFormat(r.video, 352, 240, 25, 6000000);
                       // The audio bit rate is left at 0, so the -b:a 128000 in the rows is a
                       // value Save fills in.
                       c.SetOutputAudioFormat(r.audio, 0, 0, 0);
                     },
                     f});
  }
  RunCases(*this, cases);
}

// The aspect written is one of two, 4:3 (1.333) or 16:9 (1.778), whichever is nearer to the
// input's. 3:2 is 1.5 and goes down, 8:5 is 1.6 and goes up. 14:9 lies exactly halfway, since 4:3
// is 12:9, and the tie goes to 4:3.
TEST_F(SaveTest, VobAspectSnapsToTheNearerOfTheTwo) {
  struct Row {
    std::int32_t x, y;
    const wchar_t* aspect;
  } rows[] = {{3, 2, L" -aspect 4:3"}, {8, 5, L" -aspect 16:9"}, {14, 9, L" -aspect 4:3"}, {16, 9, L" -aspect 16:9"}};
  std::vector<SaveCase> cases;
  for (const Row& r : rows)
    cases.push_back({"vob",
                     [r](CVideoConverter& c) {
                       OpenAvi(c);
                       c.m_nInDARx = r.x, c.m_nInDARy = r.y;
                       c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_VOB_MPEG2, 720, 480, 25, 5000000);
                     },
                     {L" -b:v 5000000", r.aspect}});
  RunCases(*this, cases);
}

// When a format is to follow the input, Save picks one name from the input's list of containers
// and derives the formats from it. The file's extension chooses the name if the list has it,
// otherwise the first name is taken: x.mkv with "matroska,webm" gives matroska. The comparison
// minds letter case, so clip.MP4 gives mov where clip.mp4 gives mp4.
TEST_F(SaveTest, ContainerSettlement) {
  CVideoConverter& c = *conv;
  struct Row {
    const char16_t* names;
    const char16_t* file;
    // Decides between formats that share a container: in mp4, MPEG-4 video settles on MP4_MPEG4
    // and H.264 on MP4_H264_MAIN; in mpeg, MPEG-1 video settles on MPEG1 and MPEG-2 on VOB_MPEG2.
    std::int32_t inVideoCodec;
    // The value -3 asks for a format to be settled. One that is already named stays, as AC-3 does
    // in the avi row and FLV in the mp3 row, while the other is still derived.
    std::int32_t video, audio;  // before
    const wchar_t* token;
    std::int32_t settledVideo, settledAudio;
  } rows[] = {
      {u"mov,mp4,m4a", u"clip.mp4", TSY_MEDIA_CODEC_ID_MPEG4, -3, -3, L"mp4", TSY_VIDEO_FORMAT_MP4_MPEG4,
       TSY_AUDIO_FORMAT_AAC},
      {u"mov,mp4,m4a", u"clip.mp4", TSY_MEDIA_CODEC_ID_H264, -3, -3, L"mp4", TSY_VIDEO_FORMAT_MP4_H264_MAIN,
       TSY_AUDIO_FORMAT_AAC},
      {u"mov,mp4,m4a", u"clip.MP4", TSY_MEDIA_CODEC_ID_H264, -3, -3, L"mov", TSY_VIDEO_FORMAT_MOV,
       TSY_AUDIO_FORMAT_AAC},
      {u"mov,mp4,m4a", u"clip.m4a", 0, -3, -3, L"m4a", TSY_VIDEO_FORMAT_UNKNOWN, TSY_AUDIO_FORMAT_M4A},
      {u"matroska,webm", u"x.mkv", TSY_MEDIA_CODEC_ID_H264, -3, -3, L"matroska", TSY_VIDEO_FORMAT_MKV,
       TSY_AUDIO_FORMAT_AAC},
      {u"mov,mp4,m4a", u"clip", TSY_MEDIA_CODEC_ID_H264, -3, -3, L"mov", TSY_VIDEO_FORMAT_MOV, TSY_AUDIO_FORMAT_AAC},
      {u"mov,mp4,m4a", u"x.4", TSY_MEDIA_CODEC_ID_H264, -3, -3, L"4", TSY_VIDEO_FORMAT_MP4_H264_MAIN,
       TSY_AUDIO_FORMAT_AAC},
      {u"mpeg", u"a.mpg", TSY_MEDIA_CODEC_ID_MPEG1VIDEO, -3, -3, L"mpeg", TSY_VIDEO_FORMAT_MPEG1, TSY_AUDIO_FORMAT_MP2},
      {u"mpeg", u"a.mpg", TSY_MEDIA_CODEC_ID_MPEG2VIDEO, -3, -3, L"mpeg", TSY_VIDEO_FORMAT_VOB_MPEG2,
       TSY_AUDIO_FORMAT_MP2},
      {u"asf", u"a.wmv", 0, -3, -3, L"asf", TSY_VIDEO_FORMAT_WMV, TSY_AUDIO_FORMAT_WMAV2},
      {u"avi", u"a.avi", 0, -3, TSY_AUDIO_FORMAT_AC3, L"avi", TSY_VIDEO_FORMAT_AVI_XVID, TSY_AUDIO_FORMAT_AC3},
      {u"mp3", u"a.mp3", 0, TSY_VIDEO_FORMAT_FLV, -3, L"mp3", TSY_VIDEO_FORMAT_FLV, TSY_AUDIO_FORMAT_MP3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Utf8(std::wstring(L"token ") + r.token));
    OpenAvi(c, r.file);
    // Replaces the name list that belongs to the AVI file OpenAvi describes; the calls after it
    // likewise have to follow OpenAvi.
    platform::AssignBstr(&c.m_bstrInFormatName, r.names);
    c.m_nInVideoCodecId = r.inVideoCodec;
    c.SetOutputVideoFormat(r.video, 352, 240, 25, 1500000);
    c.SetOutputAudioFormat(r.audio, 0, 0, 0);
    // An output name that names no container: the input's decides.
    platform::Bstr out(u"out");
    ASSERT_EQ(c.Save(out.get()), S_OK);
    EXPECT_TRUE(log->Has(std::wstring(L"4 Deduced format container: ") + r.token));
    // Save writes the settled formats back into the converter. The loop keeps one converter, so
    // both output formats are set anew for each row before saving.
    EXPECT_EQ(c.m_nVideoFormat, r.settledVideo);
    EXPECT_EQ(c.m_nAudioFormat, r.settledAudio);
  }
}

// ---- The encoding policy ----

// Sets ENCODING_POLICY, with every format offered under it available.
void Policy(CVideoConverter& c, const char16_t* value) {
  // The function stands for the check whether the installed FFmpeg has an encoder; answering true
  // makes the whole list available.
  startup::FillPolicyLists(c, [](const char*) { return true; });
  // FillPolicyLists picks an AV1 encoder as well, so the name is fixed after it and the expected
  // arguments do not hang on that choice.
  c.m_strAv1Encoder = L"libsvtav1";
  platform::Bstr name(u"ENCODING_POLICY"), v(value);
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  // The value is not judged here: even quality=101 is taken with S_OK and no error code, and it is
  // Save that refuses it.
  ASSERT_EQ(c.SetExtendedVideoOptions(name.get(), v.get(), &code), S_OK);
  ASSERT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
}

std::function<void(CVideoConverter&)> Under(const char16_t* policy, std::int32_t video, std::int32_t audio) {
  // The policy is set after the formats, and VP9 or AV1 set this way is still encoded: what counts
  // is the policy in force when Save runs. The policy text is captured as a pointer, so it has to
  // be a literal or live as long.
  return [=](CVideoConverter& c) {
    Base(c);
    c.SetOutputVideoFormat(video, 352, 240, 25, 1500000);
    c.SetOutputAudioFormat(audio, 0, 0, 0);
    Policy(c, policy);
  };
}

// What each encoder gets under the policy: its quality mode and speed in
// place of the fixed bit rate and the format's own tuning; the audio at the
// encoder's default rate. The constraints a device needs stay.
TEST_F(SaveTest, EncodingPolicyArguments) {
  // There is no -b:v between -s and -aspect, so a case that contains this run also shows that the
  // fixed 1500000 is gone. The bit rate case spells the options out because there the rate stays.
  const std::wstring geometry = L" -r 25.000000 -s 352x240 -aspect 4:3";
  // The policy is a list split at semicolons, with letter case and surrounding spaces ignored: "
  // Quality=80 ; SPEED=slow" gives -preset slow -crf 16. Plain "quality" gives the medium speed
  // and, for x264, -crf 23, so a higher level means a lower number. Speeds and levels are
  // translated per encoder: fast is veryfast for x264, and level 0 is -q:v 24 for MPEG-4.
  const std::vector<SaveCase> cases = {
      {"MP4 H.264 High: x264's own tuning, no level, no bit rates",
       Under(u"quality", TSY_VIDEO_FORMAT_MP4_H264_HIGH, TSY_AUDIO_FORMAT_AAC),
       {L" -ss 0.00 -vcodec libx264 -profile:v high -pix_fmt yuv420p -preset medium -crf 23", geometry,
        L" -acodec libvo_aacenc -f mp4 -async 1 -threads 0", kOut}},
      {"Matroska: veryslow and the film tuning give way, quality 80 at the slow speed",
       Under(u" Quality=80 ; SPEED=slow", TSY_VIDEO_FORMAT_MKV, TSY_AUDIO_FORMAT_AAC),
       {L" -vcodec libx264 -profile:v high -preset slow -crf 16", geometry}},
      {"FLV keeps the level its players need",
       Under(u"quality;speed=fast", TSY_VIDEO_FORMAT_FLV, TSY_AUDIO_FORMAT_MP3),
       {L" -vcodec libx264 -level 30 -pix_fmt yuv420p -preset veryfast -crf 23", geometry,
        L" -acodec libmp3lame -f flv"}},
      {"HEVC in MP4",
       Under(u"quality", TSY_VIDEO_FORMAT_MP4_HEVC, TSY_AUDIO_FORMAT_AAC),
       {L" -vcodec libx265 -tag:v hvc1 -preset medium -crf 28", geometry}},
      {"VP9 and Opus in WebM",
       Under(u"quality", TSY_VIDEO_FORMAT_WEBM_VP9, TSY_AUDIO_FORMAT_OPUS),
       {L" -vcodec libvpx-vp9 -deadline good -cpu-used 1 -crf 32 -b:v 0 -row-mt 1", geometry,
        L" -acodec libopus -f webm -async 1 -threads 0", kOut}},
      {"AV1 with the encoder start-up found",
       Under(u"quality=100", TSY_VIDEO_FORMAT_WEBM_AV1, TSY_AUDIO_FORMAT_OPUS),
       {L" -vcodec libsvtav1 -preset 8 -crf 20", geometry, L" -acodec libopus -f webm"}},
      {"VP8: a ceiling that never binds",
       Under(u"quality", TSY_VIDEO_FORMAT_WEBM, TSY_AUDIO_FORMAT_VORBIS),
       {L" -vcodec libvpx -strict experimental -deadline good -cpu-used 1 -crf 16 -b:v 50M", geometry}},
      {"MPEG-4 at the smallest level",
       Under(u"quality=0", TSY_VIDEO_FORMAT_MP4_MPEG4, TSY_AUDIO_FORMAT_AAC),
       {L" -vcodec mpeg4 -q:v 24", geometry, L" -acodec libvo_aacenc -f mp4"}},
      {"Theora",
       Under(u"quality", TSY_VIDEO_FORMAT_OGV, TSY_AUDIO_FORMAT_VORBIS),
       {L" -vcodec libtheora -q:v 6", geometry, L" -acodec libvorbis -f ogg"}},
      {"Motion JPEG: the policy's quantiser replaces the fixed one",
       Under(u"quality=75", TSY_VIDEO_FORMAT_MJPEG, TSY_AUDIO_FORMAT_UNKNOWN),
       {L" -vcodec mjpeg -pix_fmt yuvj420p -q:v 3 -r 25.000000 -s 352x240 -an"}},
      {"SWF: the muxer's own encoder, by quantiser",
       Under(u"quality", TSY_VIDEO_FORMAT_SWF, TSY_AUDIO_FORMAT_MP3),
       {L" -ss 0.00 -q:v 4", geometry}},
      {"DVD keeps its rate ceiling and loses the fixed rate",
       Under(u"quality", TSY_VIDEO_FORMAT_DVD, TSY_AUDIO_FORMAT_AC3),
       {kDvdCodec + L" -g 18 -maxrate 9000000 -q:v 4 -r 25.000000 -aspect 16:9"}},
      {"GIF: a palette of its own, no sound",
       Under(u"quality", TSY_VIDEO_FORMAT_GIF, TSY_AUDIO_FORMAT_AAC),
       {L" -vcodec gif", geometry, L" -vf split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse -an -f gif -threads 0",
        kOut}},
      {"bit rate mode: the host's rate with the policy's tuning",
       Under(u"bitrate", TSY_VIDEO_FORMAT_MKV, TSY_AUDIO_FORMAT_AAC),
       {L" -vcodec libx264 -profile:v high -preset medium -r 25.000000 -s 352x240 -b:v 1500000 -aspect 4:3",
        L" -acodec libvo_aacenc -f matroska"}},
      {"an audio bit rate the host set stays",
       [](CVideoConverter& c) {
         // Under returns a function, which is called at once on the converter; the audio format is
         // then set a second time.
         Under(u"quality", TSY_VIDEO_FORMAT_MP4_H264_HIGH, TSY_AUDIO_FORMAT_AAC)(c);
         // Under the policy a rate of 0 leaves -b:a out, as in the first case, so the -b:a 96000
         // expected here can come only from this call.
         c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_AAC, 96000, 0, 0);
       },
       {L" -acodec libvo_aacenc -b:a 96000 -f mp4"}},
      {"an empty value leaves the format as it was",
       Under(u"  ", TSY_VIDEO_FORMAT_MKV, TSY_AUDIO_FORMAT_AAC),
       {L" -vcodec libx264 -profile:v high -preset veryslow -tune film -r 25.000000 -s 352x240 -b:v 1500000"}},
  };
  RunCases(*this, cases);
}

// A policy the output cannot honour, or one that cannot be read, starts
// nothing and says why; the formats offered under the policy need it.
TEST_F(SaveTest, EncodingPolicyRefusals) {
  struct Row {
    const char* name;
    std::function<void(CVideoConverter&)> setup;
    // Two codes tell the refusals apart: a policy that cannot be read or honoured reports the
    // extended options as invalid, and a format that needs the policy, saved without it, counts as
    // unsupported.
    TTSYConverterErrorCode code;
    const wchar_t* line;
  } rows[] = {
      {"a quality for GIF", Under(u"quality=40", TSY_VIDEO_FORMAT_GIF, TSY_AUDIO_FORMAT_UNKNOWN),
       TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS,
       L"2 Encoding policy refused: the gif encoder has no quality scale"},
      {"a quality for a lossless sound-only output",
       Under(u"quality=60", TSY_VIDEO_FORMAT_UNKNOWN, TSY_AUDIO_FORMAT_FLAC),
       TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS,
       L"2 Encoding policy refused: a quality applies to video, and the output has none"},
      {"a quality for a copied video", Under(u"quality=60", TSY_VIDEO_FORMAT_RAW, TSY_AUDIO_FORMAT_RAW),
       TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS,
       L"2 Encoding policy refused: a quality cannot be set for a copied video"},
      {"a level out of range", Under(u"quality=101", TSY_VIDEO_FORMAT_MKV, TSY_AUDIO_FORMAT_AAC),
       TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS,
       L"2 Encoding policy refused: quality \"101\" is not a level from 0 to 100"},
      {"an unknown speed", Under(u"speed=turbo", TSY_VIDEO_FORMAT_MKV, TSY_AUDIO_FORMAT_AAC),
       TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS,
       L"2 Encoding policy refused: speed \"turbo\" is not fast, medium or slow"},
      {"quality and bit rate at once", Under(u"quality;bitrate", TSY_VIDEO_FORMAT_MKV, TSY_AUDIO_FORMAT_AAC),
       TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS,
       L"2 Encoding policy refused: quality and bitrate exclude each other"},
      {"with the source's quality",
       [](CVideoConverter& c) {
         Under(u"quality", TSY_VIDEO_FORMAT_MKV, TSY_AUDIO_FORMAT_AAC)(c);
         // Either option is accepted by itself; the clash comes to light in Save, when both are
         // set.
         Option(c, kSameQualityExtParam, u"yes");
       },
       TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS,
       L"2 Encoding policy refused: SAME_VIDEO_QUALITY and ENCODING_POLICY exclude each other"},
      {"VP9 without the policy",
       [](CVideoConverter& c) { Under(u"", TSY_VIDEO_FORMAT_WEBM_VP9, TSY_AUDIO_FORMAT_VORBIS)(c); },
       TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC, L"2 Unsupported video format or codec 60"},
      {"Opus without the policy", Under(u"", TSY_VIDEO_FORMAT_MKV, TSY_AUDIO_FORMAT_OPUS),
       TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC, L"2 Unsupported audio format or codec 25"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fresh();
    CVideoConverter& c = *conv;
    r.setup(c);
    platform::Bstr out(u"out.mkv");
    EXPECT_EQ(c.Save(out.get()), E_FAIL);
    EXPECT_EQ(c.GetLastError(), r.code);
    EXPECT_EQ(c.m_pExe, nullptr);
    // The log line carries the reason, since several rows share one error code.
    EXPECT_TRUE(log->Has(r.line)) << Utf8(Show(log->Lines()));
  }
  EXPECT_FALSE(fs::exists(Record()));
}

// The catalogues a host enumerates stay the type library's own until the
// host sets the policy; then the formats offered under it follow them.
TEST_F(SaveTest, PolicyFormatsAreListedToHostsThatSetThePolicy) {
  CVideoConverter& c = *conv;
  // Refuses one AV1 encoder and accepts the others, so the choice has to move on to the next in
  // the list.
  startup::FillPolicyLists(c, [](const char* encoder) { return std::string(encoder) != "libsvtav1"; });
  EXPECT_EQ(c.m_strAv1Encoder, L"libaom-av1") << "the next AV1 encoder of the list";
  ULONG video = 0, audio = 0;
  ASSERT_EQ(c.GetNumberOfSupportedVideoFormats(&video), S_OK);
  ASSERT_EQ(c.GetNumberOfSupportedAudioFormats(&audio), S_OK);
  // FillPolicyLists has already run, but without a policy set the counts are still those of the
  // fixed lists.
  EXPECT_EQ(video, c.m_SupportedVideoFormats.size());
  EXPECT_EQ(audio, c.m_SupportedAudioFormats.size());
  // Policy fills the lists again with every encoder accepted, so the refusal of libsvtav1 above no
  // longer affects them.
  Policy(c, u"quality");
  c.m_strAv1Encoder = L"libaom-av1";
  ULONG video2 = 0, audio2 = 0;
  c.GetNumberOfSupportedVideoFormats(&video2);
  c.GetNumberOfSupportedAudioFormats(&audio2);
  // The policy adds five video formats and one audio format to what was counted before.
  EXPECT_EQ(video2, video + 5);
  EXPECT_EQ(audio2, audio + 1);
  TTSYVideoFormatType last{};
  // The added formats follow the fixed ones, so indexes a host already knows keep their meaning.
  // Indexes start at 0, which makes video2 - 1 the last entry, GIF.
  c.GetSupportedVideoFormatByIndex(video2 - 1, &last);
  EXPECT_EQ(last, TSY_VIDEO_FORMAT_GIF);
  BSTR name = nullptr;
  ASSERT_EQ(c.GetVideoFormatName(static_cast<TTSYVideoFormatType>(TSY_VIDEO_FORMAT_WEBM_VP9), &name), S_OK);
  // The text is copied into a string for the comparison. The name itself belongs to the caller and
  // is freed right after.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"VP9 (WebM)");
  SysFreeString(name);
  // An installed FFmpeg without an encoder does not offer its format.
  startup::FillPolicyLists(c, [](const char* encoder) { return std::string(encoder) == "libx265"; });
  EXPECT_EQ(c.m_PolicyVideoFormats, (std::vector<std::int32_t>{TSY_VIDEO_FORMAT_MP4_HEVC, TSY_VIDEO_FORMAT_MKV_HEVC}));
  EXPECT_TRUE(c.m_PolicyAudioFormats.empty());
  // Open and ClearOutputVideoFormats empty the option, as they do the others.
  c.ClearOutputVideoFormats();
  EXPECT_FALSE(c.EncodingPolicySet());
}

// "The same as the input" never writes a container other than the one the
// output's extension stands for.
TEST_F(SaveTest, SameAsInputFollowsTheOutputsContainer) {
  CVideoConverter& c = *conv;
  struct Row {
    const char16_t* names;
    const char16_t* in;
    std::int32_t inVideoCodec;
    // Here the output's extension comes first and letter case does not matter: out.MP4 gives mp4.
    // An extension that stands for no container, such as .bin, leaves the choice to the input's
    // names, and .mkv is found under the name matroska.
    const char16_t* out;
    const wchar_t* token;
    // The input's video codec still counts within the chosen container: H.264 going into mp4
    // settles on MP4_H264_MAIN, MPEG-4 on MP4_MPEG4.
    std::int32_t settledVideo, settledAudio;
    const wchar_t* muxer;
  } rows[] = {
      {u"matroska,webm", u"x.mkv", TSY_MEDIA_CODEC_ID_H264, u"out.mp4", L"mp4", TSY_VIDEO_FORMAT_MP4_H264_MAIN,
       TSY_AUDIO_FORMAT_AAC, L"mp4"},
      {u"matroska,webm", u"x.mkv", TSY_MEDIA_CODEC_ID_MPEG4, u"out.MP4", L"mp4", TSY_VIDEO_FORMAT_MP4_MPEG4,
       TSY_AUDIO_FORMAT_AAC, L"mp4"},
      {u"avi", u"a.avi", 0, u"out.webm", L"webm", TSY_VIDEO_FORMAT_WEBM, TSY_AUDIO_FORMAT_VORBIS, L"webm"},
      {u"mov,mp4,m4a", u"clip.mov", TSY_MEDIA_CODEC_ID_H264, u"out.mp4", L"mp4", TSY_VIDEO_FORMAT_MP4_H264_MAIN,
       TSY_AUDIO_FORMAT_AAC, L"mp4"},
      // The same container under its own name, and a name of none: as before.
      {u"matroska,webm", u"x.mkv", TSY_MEDIA_CODEC_ID_H264, u"out.mkv", L"matroska", TSY_VIDEO_FORMAT_MKV,
       TSY_AUDIO_FORMAT_AAC, L"matroska"},
      {u"matroska,webm", u"x.mkv", TSY_MEDIA_CODEC_ID_H264, u"out.bin", L"matroska", TSY_VIDEO_FORMAT_MKV,
       TSY_AUDIO_FORMAT_AAC, L"matroska"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Utf8(platform::Utf16ToWide(r.out).value_or(L"?")));
    OpenAvi(c, r.in);
    platform::AssignBstr(&c.m_bstrInFormatName, r.names);
    c.m_nInVideoCodecId = r.inVideoCodec;
    // Set again for every row, because the Save before it has replaced both values with the
    // settled formats.
    c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_SAME_AS_INPUT, 352, 240, 25, 1500000);
    c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_SAME_AS_INPUT, 0, 0, 0);
    const std::vector<std::wstring> args = Run(r.out);
    EXPECT_TRUE(log->Has(std::wstring(L"4 Deduced format container: ") + r.token));
    EXPECT_EQ(c.m_nVideoFormat, r.settledVideo);
    EXPECT_EQ(c.m_nAudioFormat, r.settledAudio);
    // Ties the settled format to what FFmpeg is told: the muxer named after -f has to match the
    // output's extension.
    EXPECT_TRUE(ContainsRun(args, {L"-f", r.muxer})) << Show(args);
  }
}

// A phone's portrait clip: 1920x1080 stored, shown turned a quarter. FFmpeg
// turns it upright before filtering, so the input's size and aspect are the
// upright picture's, and a rotation asked for turns the upright picture.
TEST_F(SaveTest, RotatedInputIsSizedUpright) {
  struct Row {
    const char* what;
    // In degrees, as read from the input. Turns of 90 and 270 swap width and height, 180 does not.
    std::int32_t inputRotation;
    std::int32_t width, height;  // asked for; 0 the input's
    std::int32_t rotationCode;   // -1 none
    // The arguments expected as one unbroken run. With 540x960 asked for, -b:v has to follow
    // directly on -s. That size has the upright picture's own 9:16, so nothing is padded.
    std::vector<std::wstring> expected;
  } rows[] = {
      {"quarter turn, the input's size", 90, 0, 0, -1, {L"-s", L"1080x1920"}},
      {"three quarters, the input's size", 270, 0, 0, -1, {L"-s", L"1080x1920"}},
      {"half turn keeps the stored size", 180, 0, 0, -1, {L"-s", L"1920x1080"}},
      {"no rotation", 0, 0, 0, -1, {L"-s", L"1920x1080"}},
      {"upright aspect", 90, 0, 0, -1, {L"-aspect", L"9:16"}},
      {"a size asked for keeps its aspect unpadded", 90, 540, 960, -1, {L"-s", L"540x960", L"-b:v"}},
      {"a landscape size shows the upright aspect",
       90,
       1920,
       1080,
       -1,
       {L"-s", L"1920x1080", L"-b:v", L"1500000", L"-aspect", L"9:16"}},
      {"a quarter turn asked for turns the upright picture", 90, 0, 0, 2, {L"-s", L"1920x1080"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Fresh();
    CVideoConverter& c = *conv;
    OpenAvi(c);
    c.m_nInWidth = 1920, c.m_nInHeight = 1080;
    // Stored as 16:9. With a turn of 90 the upright picture is 1080x1920 at 9:16, and a further
    // quarter turn asked for brings the size back to 1920x1080.
    c.m_nInDARx = 16, c.m_nInDARy = 9;
    c.m_nInRotation = r.inputRotation;
    // The rotation is held twice, in the converter's own field and in the stream's entry, and both
    // are set to agree.
    c.m_InVideoStreams[0].nRotation = r.inputRotation;
    c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, r.width, r.height, 25, 1500000);
    c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_AAC, 0, 0, 0);
    // The property is left untouched for -1; code 2 is the quarter turn also used in
    // ArgumentTexts.
    if (r.rotationCode >= 0) c.SetProperty(kRotationProp, r.rotationCode);
    const std::vector<std::wstring> args = Run();
    EXPECT_TRUE(ContainsRun(args, r.expected)) << Show(args);
    // The getters still report the stream as it is stored.
    EXPECT_EQ(c.m_nInWidth, 1920);
    EXPECT_EQ(c.m_nInDARx, 16);
  }
}

}  // namespace
