// Save, driven through the converter's operations with the input fields set
// as probing sets them. The FFmpeg program is a recording stand-in: a script
// that writes the arguments it received, so every case checks what FFmpeg
// would get after the runner has split the argument text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <locale>
#include <thread>

#include "command/composition.h"
#include "exec/command_line.h"
#include "exec/execute.h"
#include "exec/monitor_testing.h"
#include "exec/startup.h"
#include "platform/bstr.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using monitortest::InstallRecordingLogger;
using monitortest::RecordingLogger;

using Fragments = std::vector<std::wstring>;

// ---- Input fields as probing leaves them ----

TAudioStreamEntry AudioStream(std::int32_t index, std::int32_t channels, std::int32_t bitrate = 128000,
                              std::int32_t native = TSY_MEDIA_CODEC_ID_MP3, const char* codec = "mp3") {
  // The braces fill the options by position, so the order of the fields matters: the index goes in
  // twice, and the rate stays at 44100. A case varies the index, the channels, the bit rate and
  // the codec.
  TAudioStreamEntry e;
  e.Options = TTSYAudioStreamOptions{index, index, bitrate, 44100, channels, 1, native, TSY_AUDIO_FORMAT_UNKNOWN};
  e.bFlag = true;
  e.strCodecName = codec;
  return e;
}

// in.avi: MPEG-4 video 640x480 at 25 fps, 4:3, as input stream 0; MP3
// audio, 128 kb/s, as input stream 1.
void OpenAvi(CVideoConverter& c, const char16_t* name = u"in.avi") {
  // Every field is assigned and the stream lists are replaced, not extended, so a test may call
  // this again on the same converter to change the input. The output settings are left as they
  // are.
  platform::AssignBstr(&c.m_bstrInFileName, name);
  platform::AssignBstr(&c.m_bstrInFormatName, u"avi");
  platform::AssignBstr(&c.m_bstrInVideoCodec, u"mpeg4");
  platform::AssignBstr(&c.m_bstrInAudioCodec, u"mp3");
  c.m_dDuration = 60;
  c.m_nInVideoCodecId = TSY_MEDIA_CODEC_ID_MPEG4;
  c.m_nInVideoBitrate = 1000000;
  c.m_nInWidth = 640;
  c.m_nInHeight = 480;
  c.m_dInFrameRate = 25;
  // A case that needs another shape overwrites these after the call; 640x480 with square pixels is
  // 4:3, so the values agree as they stand.
  c.m_nInDARx = 4, c.m_nInDARy = 3, c.m_nInSARx = 1, c.m_nInSARy = 1;
  c.m_nInAudioBitrate = 128000;
  c.m_nInSampleRate = 44100;
  c.m_nInChannels = 2;
  c.m_nInAudioCodecId = TSY_MEDIA_CODEC_ID_MP3;
  c.m_nInVideoStream = 0;
  c.m_nInAudioStream = 1;
  // The list entry repeats the picture size, rate and codec of the plain fields above. Change both
  // together, since a composition may read either: the cases below show a bit rate taken from the
  // plain field in one mode and from the stream entry in another.
  TVideoStreamEntry v;
  v.Options = TTSYVideoStreamOptions{0,
                                     0,
                                     640,
                                     480,
                                     1000000,
                                     25.0,
                                     0,
                                     TSY_MEDIA_CODEC_ID_MPEG4,
                                     TSY_VIDEO_FORMAT_UNKNOWN,
                                     K_MEDIA_CONTAINER_AVI,
                                     K_MEDIA_CODEC_ID_MPEG4};
  v.bFlag = true;
  v.strCodecName = "mpeg4";
  c.m_InVideoStreams = {v};
  c.m_InAudioStreams = {AudioStream(1, 2)};
}

// song.mp3: MP3 audio only, as input stream 0.
void OpenMp3(CVideoConverter& c) {
  // Sets no video field at all, so it needs a fresh converter; after OpenAvi the old video would
  // still be there.
  platform::AssignBstr(&c.m_bstrInFileName, u"song.mp3");
  platform::AssignBstr(&c.m_bstrInFormatName, u"mp3");
  platform::AssignBstr(&c.m_bstrInAudioCodec, u"mp3");
  c.m_dDuration = 180;
  c.m_nInAudioBitrate = 192000;
  c.m_nInSampleRate = 44100;
  c.m_nInChannels = 2;
  c.m_nInAudioCodecId = TSY_MEDIA_CODEC_ID_MP3;
  c.m_nInAudioStream = 0;
  c.m_InAudioStreams = {AudioStream(0, 2, 192000)};
}

// The in.avi example: MPEG-4 at 352x240, 30000/1001 fps, AAC.
void Base(CVideoConverter& c) {
  // The zeros for the audio leave bit rate, sample rate and channels open: the expected text then
  // has the input's 128000 as -b:a and neither -ar nor -ac. The frame rate 30000/1001 appears as
  // 29.970030.
  OpenAvi(c);
  c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 352, 240, 30000.0 / 1001, 1500000);
  c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_AAC, 0, 0, 0);
}

// Both the result and the separate error code have to report success. A failing ASSERT leaves this
// helper, not the calling test, which goes on but is marked as failed.
void Option(CVideoConverter& c, EExtendedParam param, const char16_t* value) {
  platform::Bstr v(value);
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  ASSERT_EQ(c.SetExVideoOptions(param, v.get(), &code), S_OK);
  ASSERT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
}

TTSYVideoStreamOptions VideoOut(TTSYVideoFormatType format, std::int32_t w, std::int32_t h, double fps,
                                std::int32_t bitrate) {
  return TTSYVideoStreamOptions{
      0, 0, w, h, bitrate, fps, 0, 0, format, K_MEDIA_CONTAINER_UNKNOWN, K_MEDIA_CODEC_ID_UNKNOWN};
}

TTSYAudioStreamOptions AudioOut(TTSYAudioFormatType format, std::int32_t bitrate, std::int32_t rate,
                                std::int32_t channels, std::int32_t native = 0) {
  return TTSYAudioStreamOptions{0, 0, bitrate, rate, channels, 0, native, format};
}

// Fragments carry their own leading blank and are joined as they are; without it the last argument
// of one and the first of the next would run together.
std::wstring Join(const Fragments& fragments) {
  std::wstring text;
  for (const std::wstring& f : fragments) text += f;
  return text;
}

// ---- The fixture: a converter whose FFmpeg program records its arguments ----

class SaveTest : public ::testing::Test {
 public:
  // One folder and one script serve the whole suite. mkdtemp writes the final name into its
  // argument, so the template has to be a writable array and not a pointer to a literal.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/travenor-save-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    s_dir = new fs::path(tmpl);
    const fs::path script = *s_dir / "ffmpeg";
    // Each argument is ended by a zero byte, the one byte an argument cannot contain, so blanks,
    // quotes and line breaks in it survive. The script writes to a ".part" file and renames it at
    // the end: a record that exists under its final name is complete. The empty ": >" makes a
    // record even for a call without arguments, and clears what an interrupted run left.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "rec='" << (*s_dir / "args").string() << "'\n"
                          << ": > \"$rec.part\"\n"
                          << "for a in \"$@\"; do printf '%s\\000' \"$a\" >> \"$rec.part\"; done\n"
                          << "mv \"$rec.part\" \"$rec\"\n";
    // The runner starts the script as a program, which needs the execute permission a new file
    // does not have.
    fs::permissions(script, fs::perms::owner_all);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*s_dir);
    delete s_dir;
  }

  void SetUp() override { Fresh(); }
  // Close ends the job and deletes the runner, as the final release does.
  void TearDown() override { Release(); }
  // Fresh calls this too, and for the first converter of a test there is nothing to close yet,
  // hence the check. Close comes before the reset because it works on the converter's job.
  void Release() {
    if (conv) conv->Close();
    conv.reset();
  }

  // A new converter with a recording logger, the supported lists and the
  // stand-in as its FFmpeg program.
  void Fresh() {
    // The old converter goes first and the record last, so that what a former job wrote is gone
    // when the new case starts. A leftover record would make a test that expects nothing to start
    // fail, or hand Run the arguments of another case.
    Release();
    conv = std::make_unique<CVideoConverter>();
    CVideoConverter& c = *conv;
    log = InstallRecordingLogger(c, 6);
    // The supported lists as start-up fills them with mpeg4 and libx264.
    startup::FillSupportedLists(c, true, true);
    c.m_strFFmpegPath = (*s_dir / "ffmpeg").wstring();
    fs::remove(Record());
  }

  // The same path is written into the script as its "rec"; the two have to stay equal.
  static fs::path Record() { return *s_dir / "args"; }

  // Polls until the job has ended; gives the last code.
  TTSYConverterErrorCode WaitForEnd() {
    CVideoConverter& c = *conv;
    // The stand-in writes no output file; the check of the output at the
    // job's end has tests of its own (tests/output_check_test.cpp).
    c.m_bCheckOutput = false;
    double t = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    // The steady clock keeps the limit independent of changes to the system time. If the 60
    // seconds run out, the check after the loop reports it, and the last code is still returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(c.GetTimeProcessedEx(&t, &code), S_OK);
      // -1.0 is the mark for an ended job, not a computed time, so comparing it exactly is right.
      // The code returned is the one given by this same call.
      if (t == -1.0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(t, -1.0);
    return code;
  }

  // The arguments the stand-in received, after Save with `out`.
  std::vector<std::wstring> Run(const char16_t* out = u"out.mp4") {
    // Checks here are EXPECT and not ASSERT, because ASSERT cannot be used in a function that
    // returns a value. After a failed Save the function therefore runs on and may return an empty
    // list, which is why callers check the size before they index it.
    CVideoConverter& c = *conv;
    platform::Bstr name(out);
    EXPECT_EQ(c.Save(name.get()), S_OK);
    EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
    // A runner must exist: the job went to the FFmpeg program and not to one of the alternative
    // encoders.
    EXPECT_NE(c.m_pExe, nullptr);
    EXPECT_EQ(WaitForEnd(), TSY_CONVERTER_ERROR_SUCCESS);
    std::ifstream in(Record(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::wstring> args;
    std::size_t start = 0;
    // Cuts at the zero bytes. For "-y", zero, "-i", zero: at i = 2 the piece from 0 is "-y" and
    // start becomes 3; at i = 5 the piece from 3 is "-i". Two zero bytes in a row give an empty
    // argument, which is kept.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != 0) continue;
      args.push_back(platform::Utf8ToWide(bytes.substr(start, i - start)).value_or(L"?"));
      start = i + 1;
    }
    return args;
  }

  std::unique_ptr<CVideoConverter> conv;
  RecordingLogger* log = nullptr;
  static fs::path* s_dir;
};

fs::path* SaveTest::s_dir = nullptr;

// True when `run` occurs in `args` as consecutive elements.
bool ContainsRun(const std::vector<std::wstring>& args, const std::vector<std::wstring>& run) {
  // Whole arguments are compared, so "-r" is not found inside "-ar". An empty run would match any
  // list that is not empty.
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

// The brackets show where an argument ends: [title=a b] is one, [title=a][b] are two.
std::wstring Show(const std::vector<std::wstring>& args) {
  std::wstring s;
  for (const std::wstring& a : args) s += L"[" + a + L"]";
  return s;
}

// One conversion and the text it must give. The setup runs on a fresh converter just before Save.
// The name is a plain pointer, so whoever builds it at run time has to keep the string alive until
// RunCases returns.
struct SaveCase {
  const char* name;
  std::function<void(CVideoConverter&)> setup;
  Fragments fragments;
  // Whole: the fragments are the whole text. Otherwise they must occur in
  // the text in this order, one right after the other.
  bool whole = false;
};

std::string Utf8(const std::wstring& w) { return platform::WideToUtf8(w).value_or("?"); }

void RunCases(SaveTest& t, const std::vector<SaveCase>& cases);

// The quotes are those of the argument text; splitting removes them, and the program receives the
// bare name.
const std::wstring kIn = L" -i \"in.avi\"";
const std::wstring kOut = L" \"out.mp4\"";
const std::wstring kDvdCodec =
    L" -vcodec mpeg2video -pix_fmt yuv420p -bufsize 1835008 -packetsize 2048 -muxrate 10080000";

// The cases marked whole fix the order of the parts: general options, inputs, maps, time interval,
// video, audio, the container's block, output name. FFmpeg applies an option to the file named
// after it, so a part that moved to the other side of an -i would mean something else. The other
// cases look at the stretch that their setting changes.
TEST_F(SaveTest, ArgumentTexts) {
  const std::vector<SaveCase> cases = {
      {"in.avi example",
       Base,
       {L" -y", L" -strict experimental", kIn, L" -map 0:0", L" -map 0:1", L" -ss 0.00", L" -vcodec mpeg4",
        L" -r 29.970030", L" -s 352x240", L" -b:v 1500000", L" -aspect 4:3", L" -acodec libvo_aacenc", L" -b:a 128000",
        L" -f mp4 -async 1 -threads 0", kOut},
       true},
      {"time interval",
       [](CVideoConverter& c) {
         Base(c);
         // The second number is a length, not an end: start 10 and length 30 give -ss 10.00 and -t
         // 30.00, with -t written first.
         c.SetTimeInterval(10, 30);
       },
       {L" -map 0:1", L" -t 30.00", L" -ss 10.00", L" -vcodec mpeg4"}},
      {"interval duration 0 gives no -t",
       [](CVideoConverter& c) {
         Base(c);
         c.SetTimeInterval(0, 0);
       },
       {L" -map 0:1", L" -ss 0.00", L" -vcodec mpeg4"}},
      {"no video",
       [](CVideoConverter& c) {
         Base(c);
         // Without a video format the map of the video stream goes too, not just its options, and
         // no -f is written: FFmpeg then picks the container by the output's name.
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_UNKNOWN, 352, 240, 25, 1500000);
       },
       {L" -y", L" -strict experimental", kIn, L" -map 0:1", L" -ss 0.00", L" -vn", L" -acodec libvo_aacenc",
        L" -b:a 128000", kOut},
       true},
      {"picture beside a video input",
       [](CVideoConverter& c) {
         Base(c);
         // The picture becomes a second input but gets no map, so the video still comes from 0:0.
         // The -aspect of the plain example is gone: -acodec follows directly on -b:v.
         Option(c, kArtworkFileName, u"cover.jpg");
       },
       {kIn, L" -i \"cover.jpg\"", L" -map 0:0", L" -map 0:1", L" -ss 0.00", L" -vcodec mpeg4", L" -r 29.970030",
        L" -s 352x240", L" -b:v 1500000", L" -acodec libvo_aacenc"}},
      {"picture as the video of an audio input",
       [](CVideoConverter& c) {
         // With no video in the input, the picture takes its place: it is input 1, hence -map 1:v,
         // while the sound comes from stream 0 of the first input.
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
         c.m_InAudioStreams = {AudioStream(1, 2), AudioStream(2, 2)};
         // Adding formats per stream replaces the single output format: the input has a video
         // stream, but none was asked for, so the text has -vn and maps just the two audio
         // streams. The second request leaves bit rate and sample rate at 0, and neither is
         // written for it.
         c.AddOutputAudioFormat(1, AudioOut(TSY_AUDIO_FORMAT_AAC, 96000, 44100, 2));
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
         // The MP3 request is that of the case before, except for the native codec given with it,
         // and that alone brings in -ab 128k. The raw format after it turns into a copy without
         // further options.
         c.AddOutputAudioFormat(2, AudioOut(TSY_AUDIO_FORMAT_MP3, 0, 0, 2, TSY_MEDIA_CODEC_ID_AAC));
         c.AddOutputAudioFormat(3, AudioOut(TSY_AUDIO_FORMAT_RAW, 0, 0, 0));
       },
       {L" -map 0:1", L" -map 0:2", L" -map 0:3", L" -ss 0.00", L" -vn", L" -acodec libvo_aacenc", L" -b:a 128000",
        L" -ac 2", L" -acodec libmp3lame", L" -ab 128k", L" -ac 2", L" -acodec copy", kOut}},
      {"six channels: capped for the main output, kept for a further stream",
       [](CVideoConverter& c) {
         OpenAvi(c);
         c.m_InAudioStreams = {AudioStream(1, 6, 448000, TSY_MEDIA_CODEC_ID_AC3, "ac3")};
         // Stream 1 is asked for twice. The first request is the main output, written with -b:a
         // and brought down to two channels; the second is a further stream, written with -ab, and
         // keeps its six.
         c.AddOutputAudioFormat(1, AudioOut(TSY_AUDIO_FORMAT_AC3, 384000, 0, 6));
         c.AddOutputAudioFormat(1, AudioOut(TSY_AUDIO_FORMAT_MP2, 192000, 48000, 6));
       },
       {L" -acodec ac3", L" -b:a 384000", L" -ac 2", L" -acodec mp2", L" -ab 192000", L" -ar 48000", L" -ac 6"}},
      {"four input channels stay four",
       [](CVideoConverter& c) {
         OpenAvi(c);
         // The stream entry decides here, not the plain fields, which still say 128000 and 2
         // channels: bit rate 0 becomes the entry's 256000, and the 2 channels asked for become
         // its 4.
         c.m_InAudioStreams = {AudioStream(1, 4, 256000, TSY_MEDIA_CODEC_ID_AAC, "aac")};
         c.AddOutputAudioFormat(1, AudioOut(TSY_AUDIO_FORMAT_AAC, 0, 0, 2));
       },
       {L" -vn", L" -acodec libvo_aacenc", L" -b:a 256000", L" -ac 4", kOut}},
      {"additional text",
       [](CVideoConverter& c) {
         Base(c);
         // The text goes in behind the container's block and right before the output name. Its
         // quotes are honoured when the text is split, so "title=a b" arrives as one argument.
         Option(c, kAdditionalCmdArgs, u"-metadata \"title=a b\"");
       },
       {L" -f mp4 -async 1 -threads 0", L" -metadata \"title=a b\"", kOut}},
      {"same quality",
       [](CVideoConverter& c) {
         Base(c);
         // The video bit rate becomes the input's 1000000 in place of the 1500000 asked for. A
         // second -aspect, made from the output size, follows after -sameq.
         Option(c, kSameQualityExtParam, u"Yes");
       },
       {L" -b:v 1000000", L" -aspect 4:3", L" -acodec libvo_aacenc", L" -b:a 128000", L" -sameq", L" -aspect 352:240",
        L" -f mp4 -async 1 -threads 0"}},
      // Geometry.
      {"DVD letterbox",
       [](CVideoConverter& c) {
         OpenAvi(c);
         // A 16:9 picture in a 4:3 frame keeps the full width, and its height is 576 * (4/3) /
         // (16/9) = 432. The remaining 144 lines are split into 72 above and 72 below, the last
         // number of the pad offset.
         c.m_nInWidth = 1280, c.m_nInHeight = 720, c.m_nInDARx = 16, c.m_nInDARy = 9;
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_DVD_JAMAICA, 720, 576, 25, 6000000);
       },
       {kDvdCodec, L" -g 15", L" -minrate 6000000 -maxrate 6000000", L" -r 25.000000", L" -b:v 6000000",
        L" -aspect 4:3", L" -vf scale=720:432,pad=720:576:0:72:black", L" -acodec libvo_aacenc"}},
      {"DVD pillarbox",
       [](CVideoConverter& c) {
         OpenAvi(c);
         // The opposite case, 4:3 in a 16:9 frame: the height stays and the width is 720 * (4/3) /
         // (16/9) = 540, which leaves 90 columns on each side. The -g value goes with the frame
         // rate, 18 here against 15 at 25 fps.
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_DVD, 720, 480, 30000.0 / 1001, 5000000);
       },
       {kDvdCodec, L" -g 18", L" -minrate 5000000 -maxrate 5000000", L" -r 29.970030", L" -b:v 5000000",
        L" -aspect 16:9", L" -vf scale=540:480,pad=720:480:90:0:black", L" -acodec libvo_aacenc"}},
      {"odd sizes",
       [](CVideoConverter& c) {
         Base(c);
         // Each side is brought down to the even number below it, 353 to 352 and 241 to 240.
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 353, 241, 25, 1500000);
       },
       {L" -r 25.000000", L" -s 352x240", L" -b:v 1500000"}},
      {"a padding of 2 gives neither filter nor size",
       [](CVideoConverter& c) {
         OpenAvi(c);
         // At 240 lines an aspect of 73:50 is 350.4 columns wide, about 2 short of the 352 in the
         // frame. Such a sliver is not padded, and -s is not written in its place either.
         c.m_nInDARx = 73, c.m_nInDARy = 50;
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_AVI_FOR_WII, 352, 240, 25, 1500000);
         c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_MP3, 128000, 0, 0);
       },
       {L" -vcodec mjpeg", L" -r 25.000000", L" -b:v 1500000", L" -acodec libmp3lame"}},
      {"rotation",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 640, 480, 25, 1500000);
         // Value 2 is a quarter turn, transpose=1, so the size and the aspect are both written
         // with their sides exchanged: 640x480 becomes 480x640 and 4:3 becomes 3:4.
         c.m_nRotation = 2;
       },
       {L" -vcodec mpeg4", L" -r 25.000000", L" -s 480x640", L" -b:v 1500000", L" -aspect 3:4", L" -vf transpose=1",
        L" -acodec libvo_aacenc"}},
      {"rotation with padding",
       [](CVideoConverter& c) {
         OpenAvi(c);
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_DVD, 720, 480, 25, 5000000);
         // Filters run from left to right: the picture is turned first, then scaled and padded in
         // the turned frame. The numbers are those of the pillarbox case with the axes exchanged,
         // 540:480 to 480:540 and the offset 90:0 to 0:90.
         c.m_nRotation = 2;
       },
       {kDvdCodec, L" -g 15", L" -minrate 5000000 -maxrate 5000000", L" -r 25.000000", L" -b:v 5000000",
        L" -aspect 9:16", L" -vf transpose=1,scale=480:540,pad=480:720:0:90:black"}},
      {"rotation without video",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_UNKNOWN, 352, 240, 25, 1500000);
         c.m_nRotation = 4;
       },
       {L" -ss 0.00", L" -vn", L" -vf hflip", L" -acodec libvo_aacenc"}},
      {"M2TS at 60 fps",
       [](CVideoConverter& c) {
         Base(c);
         // 60 fps is brought down to 29.97 exactly, written 29.970000, and not to the 30000/1001
         // that gives 29.970030 elsewhere.
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_M2TS, 352, 240, 60, 1500000);
       },
       {L" -bf 2", L" -r 29.970000", L" -s 352x240"}},
      {"M2TS at 0 fps",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_M2TS, 352, 240, 0, 1500000);
       },
       {L" -bf 2", L" -r 25.000000", L" -s 352x240"}},
      {"input rate rounded up",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 352, 240, 0, 1500000);
         // A rate of 0 takes the input's, here 23.976..., which goes up to two decimals as 23.98.
         // It is set after Base because OpenAvi writes 25.
         c.m_dInFrameRate = 24000.0 / 1001;
       },
       {L" -vcodec mpeg4", L" -r 23.980000", L" -s 352x240"}},
      {"MJPEG pictures",
       [](CVideoConverter& c) {
         Base(c);
         // The format brings a fixed quantiser, so the 1500000 asked for is not written: -acodec
         // follows directly on the size.
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MJPEG, 352, 240, 25, 1500000);
       },
       {L" -vcodec mjpeg -pix_fmt yuvj420p -q:v 2", L" -r 25.000000", L" -s 352x240", L" -acodec libvo_aacenc"}},
      // Audio.
      {"no input audio",
       [](CVideoConverter& c) {
         Base(c);
         // The missing codec name alone marks the input as silent; the stream number and the
         // stream list still describe the MP3 stream. The MP3 format asked for then gives -an.
         platform::AssignBstr(&c.m_bstrInAudioCodec, nullptr);
         c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_MP3, 0, 0, 0);
       },
       {L" -aspect 4:3", L" -an", L" -f mp4 -async 1 -threads 0"}},
      {"audio bitrate capped",
       [](CVideoConverter& c) {
         Base(c);
         // The input's 448000 would be taken over for the bit rate left at 0, but it stops at
         // 320000. The next case lies below that limit and passes unchanged.
         c.m_nInAudioBitrate = 448000;
       },
       {L" -acodec libvo_aacenc", L" -b:a 320000", L" -f mp4 -async 1 -threads 0"}},
      {"audio bitrate of the input",
       [](CVideoConverter& c) {
         Base(c);
         // In this mode the plain field decides: the stream entry still says 128000. With formats
         // added per stream it is the other way round, as the case with four channels shows.
         c.m_nInAudioBitrate = 96000;
       },
       {L" -acodec libvo_aacenc", L" -b:a 96000", L" -f mp4 -async 1 -threads 0"}},
      {"PCM S32LE",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_PCM_S32LE, 0, 0, 0);
       },
       {L" -aspect 4:3", L" -acodec libvo_aacenc", L" -b:a 128000"}},
      {"WAV",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_UNKNOWN, 352, 240, 25, 1500000);
         // No -acodec is written for WAV; the encoder is left to the one FFmpeg uses for that
         // container.
         c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_WAV, 0, 44100, 2);
       },
       {L" -vn", L" -b:a 128000", L" -ar 44100", L" -ac 2", L" -f wav", kOut}},
      {"audio copy",
       [](CVideoConverter& c) {
         Base(c);
         // The 44100 and 2 asked for are dropped: a copied stream is not encoded again, so it has
         // neither a rate nor channels to set.
         c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_RAW, 0, 44100, 2);
       },
       {L" -aspect 4:3", L" -acodec copy", L" -f mp4 -async 1 -threads 0"}},
  };
  RunCases(*this, cases);
}

void RunCases(SaveTest& t, const std::vector<SaveCase>& cases) {
  // Each case gets its own converter, so no setting carries over and the order of the cases does
  // not matter. The expected text is split into arguments as well, which makes the comparison one
  // of argument lists: quotes and blanks between arguments play no part.
  for (const SaveCase& k : cases) {
    SCOPED_TRACE(k.name);
    t.Fresh();
    k.setup(*t.conv);
    const std::vector<std::wstring> args = t.Run();
    const std::vector<std::wstring> expected = exec::SplitArguments(Join(k.fragments));
    if (k.whole)
      EXPECT_EQ(args, expected) << Utf8(Show(args));
    else
      EXPECT_TRUE(ContainsRun(args, expected)) << Utf8(Show(args)) << "\nwanted " << Utf8(Show(expected));
  }
}

TEST_F(SaveTest, ContainerBlocks) {
  struct Row {
    std::int32_t video;
    std::int32_t audio;
    Fragments fragments;  // the end of the text, before the output name
    // Matters for the last rows, where the sound is copied: the input's codec then selects the
    // container, ipod for AAC, mp3 for MP3 and ogg for Vorbis, and none is named for AC3.
    std::int32_t inAudioCodec = TSY_MEDIA_CODEC_ID_MP3;
  };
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
  // The cases keep pointers into these strings. Without the reserve a growing vector would move
  // the strings, and the pointers taken so far would be left dangling.
  names.reserve(rows.size());
  for (const Row& r : rows) {
    names.push_back("video " + std::to_string(r.video) + " audio " + std::to_string(r.audio) + " input codec " +
                    std::to_string(r.inAudioCodec));
    Fragments f = r.fragments;
    // With the output name appended, the block has to stand at the very end of the text, with
    // nothing between it and the name.
    f.push_back(kOut);
    cases.push_back({names.back().c_str(),
                     [r](CVideoConverter& c) {
                       Base(c);
                       c.m_nInAudioCodecId = r.inAudioCodec;
                       // The bit rate of 6000000 is the one that the DVD_JAMAICA row repeats in
                       // its -maxrate and -minrate.
                       c.SetOutputVideoFormat(r.video, 352, 240, 25, 6000000);
                       c.SetOutputAudioFormat(r.audio, 0, 0, 0);
                     },
                     f});
  }
  RunCases(*this, cases);
}

// The border is the mean of the two aspects, (4/3 + 16/9) / 2 = 14/9. That row is the exact tie
// and goes to 4:3; 3:2 = 1.5 lies below it, and 8:5 = 1.6 above goes to 16:9.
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
                       // After OpenAvi, which would otherwise put its own 4:3 back.
                       c.m_nInDARx = r.x, c.m_nInDARy = r.y;
                       c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_VOB_MPEG2, 720, 480, 25, 5000000);
                     },
                     {L" -b:v 5000000", r.aspect}});
  RunCases(*this, cases);
}

TEST_F(SaveTest, ContainerSettlement) {
  CVideoConverter& c = *conv;
  // A -3 is a format for Save to settle; another value stays, as the AC3 and FLV rows show. The
  // token is the file's extension when the input's list of names contains it, else the first name.
  // Case counts: "clip.MP4" gives mov. So does a name without an extension, and "x.4" gives 4,
  // which occurs there just as a part of mp4 and m4a. For mp4 the video codec then chooses between
  // the MPEG-4 and the H.264 format.
  struct Row {
    const char16_t* names;
    const char16_t* file;
    std::int32_t inVideoCodec;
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
    platform::AssignBstr(&c.m_bstrInFormatName, r.names);
    c.m_nInVideoCodecId = r.inVideoCodec;
    // Needed in every round, since Save writes the settled formats back into these same fields.
    c.SetOutputVideoFormat(r.video, 352, 240, 25, 1500000);
    c.SetOutputAudioFormat(r.audio, 0, 0, 0);
    // The output is named .mkv throughout, so the expected tokens also show that the container is
    // deduced from the input and not from the output's name.
    platform::Bstr out(u"out.mkv");
    ASSERT_EQ(c.Save(out.get()), S_OK);
    EXPECT_TRUE(log->Has(std::wstring(L"4 Deduced format container: ") + r.token));
    EXPECT_EQ(c.m_nVideoFormat, r.settledVideo);
    EXPECT_EQ(c.m_nAudioFormat, r.settledAudio);
  }
}

TEST_F(SaveTest, FileNamesRoundTripThroughTheSplitter) {
  CVideoConverter& c = *conv;
  // A blank, quotes and a piece that looks like the option -y, all in one name: it has to arrive
  // as a single, unchanged argument.
  const std::u16string in = u"/media/my clips/in \"x\" -y.avi";
  OpenAvi(c, in.c_str());
  c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 352, 240, 25, 1500000);
  // The name has a blank and so needs quotes, and it ends in a backslash, which must not be taken
  // as escaping the closing quote.
  Option(c, kArtworkFileName, u"C:\\art dir\\");
  const std::u16string out = u"out \"y\" z\\";
  const std::vector<std::wstring> args = Run(out.c_str());
  // Arguments 0 to 2 are -y, -strict and experimental, so the input's name is at 4 and the
  // picture's at 6.
  ASSERT_GE(args.size(), 7u);
  EXPECT_EQ(args[3], L"-i");
  EXPECT_EQ(args[4], platform::Utf16ToWide(in).value());
  EXPECT_EQ(args[5], L"-i");
  // Here a drive letter is a protocol name to FFmpeg: the name is read from
  // the current folder instead.
  EXPECT_EQ(args[6], L"./C:\\art dir\\");
  EXPECT_EQ(args.back(), platform::Utf16ToWide(out).value());
}

TEST_F(SaveTest, NamesThatLookLikeOptionsStayNames) {
  CVideoConverter& c = *conv;
  Base(c);
  // As the last argument a bare -f would be an option without its value; with "./" in front it is
  // the same file in the current folder.
  const std::vector<std::wstring> args = Run(u"-f");
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), L"./-f");
  // Relative names that FFmpeg would read as a protocol name the same local
  // file from the current folder, for the input as for the output.
  const std::pair<const char16_t*, const wchar_t*> protocols[] = {
      {u"pipe:1", L"./pipe:1"},
      {u"http://example.org/x.mp4", L"./http://example.org/x.mp4"},
      {u"clip:2.mp4", L"./clip:2.mp4"},
      {u":odd.mp4", L"./:odd.mp4"},
      {u"subfile,,start,0,end,9,,:x.mp4", L"./subfile,,start,0,end,9,,:x.mp4"},
      {u"/media/time:12.mp4", L"/media/time:12.mp4"},
  };
  // The same name is given as input and as output, so one run checks both places. An absolute path
  // is left alone, colon or not: it begins with a slash and cannot be read as a protocol. A new
  // record replaces the old one, so no fresh converter is needed between rounds.
  for (const auto& [name, received] : protocols) {
    SCOPED_TRACE(testing::PrintToString(received));
    OpenAvi(c, name);
    const std::vector<std::wstring> named = Run(name);
    ASSERT_GE(named.size(), 5u);
    EXPECT_EQ(named[4], received);
    EXPECT_EQ(named.back(), received);
  }
  EXPECT_EQ(command::QuoteFileName(L"plain.mp4"), L"\"plain.mp4\"");
  // A name that ends in a backslash and has no blank is left without quotes, so no closing quote
  // comes to stand behind the backslash.
  EXPECT_EQ(command::QuoteFileName(L"dir\\"), L"dir\\");
}

TEST_F(SaveTest, NumbersIgnoreTheLocale) {
  CVideoConverter& c = *conv;
  // With these rules a number written through the global locale would come out as 1.500.000 or
  // 29,97, and FFmpeg would misread it.
  struct GermanPunct : std::numpunct<wchar_t> {
    wchar_t do_decimal_point() const override { return L','; }
    wchar_t do_thousands_sep() const override { return L'.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  // The locale owns the facet and deletes it, so the bare new does not leak. A locale put together
  // this way has no name, and making it global therefore leaves the C library's locale alone; that
  // one is set separately below.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GermanPunct));
  const bool cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  Base(c);
  c.SetTimeInterval(1.5, 2.25);
  const std::vector<std::wstring> args = Run();
  // Both locales are put back before the checks, so that neither the messages below nor later
  // tests run under the changed rules.
  std::setlocale(LC_ALL, "C");
  std::locale::global(previous);
  EXPECT_TRUE(ContainsRun(args, {L"-t", L"2.25", L"-ss", L"1.50"})) << Utf8(Show(args));
  EXPECT_TRUE(ContainsRun(args, {L"-r", L"29.970030"})) << Utf8(Show(args));
  EXPECT_TRUE(ContainsRun(args, {L"-b:v", L"1500000"})) << Utf8(Show(args));
  // Without a German C locale installed only the C++ global locale differs.
  (void)cLocale;
}

TEST_F(SaveTest, RefusalsStartNothing) {
  // A row without a log line has a null there, and the check is skipped. Each refusal must show in
  // three places: the failed result, the last error and the absence of a runner.
  struct Row {
    const char* name;
    std::function<void(CVideoConverter&)> setup;
    const char16_t* out;
    TTSYConverterErrorCode code;
    const wchar_t* line;
  } rows[] = {
      {"unassigned video format",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputVideoFormat(9, 352, 240, 25, 1500000);
       },
       u"out.mp4", TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC, L"2 Unsupported video format or codec 9"},
      {"unsupported audio format",
       [](CVideoConverter& c) {
         Base(c);
         c.SetOutputAudioFormat(5, 0, 0, 0);
       },
       u"out.mp4", TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC, L"2 Unsupported audio format or codec 5"},
      {"no input", [](CVideoConverter&) {}, u"out.mp4", TSY_CONVERTER_ERROR_UNDEFINED_INPUT_FILE, nullptr},
      {"null output", Base, nullptr, TSY_CONVERTER_ERROR_UNDEFINED_OUTPUT_FILE, nullptr},
      {"empty output", Base, u"", TSY_CONVERTER_ERROR_UNDEFINED_OUTPUT_FILE, nullptr},
      {"text too long",
       [](CVideoConverter& c) {
         Base(c);
         // The upper side of the length limit; LongTextThatFitsIsStarted holds the lower side with
         // 3000 characters. A change of the limit has to keep between the two, or move them.
         const std::u16string extra(4096, u'x');
         Option(c, kAdditionalCmdArgs, extra.c_str());
       },
       u"out.mp4", TSY_CONVERTER_ERROR_INTERNAL, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fresh();
    CVideoConverter& c = *conv;
    r.setup(c);
    // The row for the null output passes a null pointer here, and it must be refused with the same
    // code as an empty name.
    platform::Bstr out(r.out);
    EXPECT_EQ(c.Save(out.get()), E_FAIL);
    EXPECT_EQ(c.GetLastError(), r.code);
    EXPECT_EQ(c.m_pExe, nullptr);
    if (r.line) {
      EXPECT_TRUE(log->Has(r.line));
    }
    if (r.code == TSY_CONVERTER_ERROR_INTERNAL) {
      EXPECT_THAT(log->Lines(), ::testing::Contains(::testing::StartsWith(L"2 Argument text too long: ")));
    }
  }
  EXPECT_FALSE(fs::exists(Record()));
}

// An output that leads to the input file, whatever its spelling, would be
// truncated by FFmpeg before it is read: refused, nothing started, the input
// intact. Another file beside it is not refused.
TEST_F(SaveTest, OutputThatIsTheInputIsRefused) {
  const fs::path folder = *s_dir / "same";
  // The folder has to exist for the spelling "sub/../x.mkv": the system looks up "sub" before it
  // goes back up.
  fs::create_directories(folder / "sub");
  const fs::path input = folder / "x.mkv";
  std::ofstream(input) << "the input";
  fs::create_symlink(input, folder / "link.mkv");
  // A hard link is a second name of equal standing, with no link to follow. Comparing resolved
  // paths would miss it; it takes the identity of the file itself.
  fs::create_hard_link(input, folder / "hard.mkv");
  const fs::path before = fs::current_path();
  // The bare names in the list are relative, so they lead to the input only from inside its
  // folder. The former folder is restored below, for the tests that follow.
  fs::current_path(folder);
  const std::string absolute = input.string();
  for (const std::string& out :
       {std::string("x.mkv"), std::string("./x.mkv"), absolute, (folder / "sub" / ".." / "x.mkv").string(),
        std::string("link.mkv"), std::string("hard.mkv")}) {
    SCOPED_TRACE(out);
    Fresh();
    CVideoConverter& c = *conv;
    Base(c);
    // Replaces the in.avi that Base has set; the input is always given in this one spelling while
    // the output varies.
    platform::AssignBstr(&c.m_bstrInFileName, u"x.mkv");
    const platform::Bstr name(platform::Utf8ToUtf16(out).value());
    EXPECT_EQ(c.Save(name.get()), E_FAIL);
    EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME);
    EXPECT_EQ(c.m_pExe, nullptr);
  }
  EXPECT_FALSE(fs::exists(Record()));
  // The counter-check: another name in the same folder is started as usual, so the refusals above
  // come from the file and not from the folder or the relative name.
  Fresh();
  Base(*conv);
  platform::AssignBstr(&conv->m_bstrInFileName, u"x.mkv");
  EXPECT_FALSE(Run(u"y.mkv").empty());
  fs::current_path(before);
  // The path is absolute, so it still leads to the file after the change of folder. The text has
  // no line end, and getline reads it up to the end of the file.
  std::ifstream in(input);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "the input");
}

TEST_F(SaveTest, OutputThatIsTheJoinedPictureIsRefused) {
  const fs::path folder = *s_dir / "picture";
  fs::create_directories(folder);
  const fs::path picture = folder / "cover.jpg";
  std::ofstream(picture) << "the picture";
  fs::create_symlink(picture, folder / "link.mp4");
  fs::create_hard_link(picture, folder / "hard.mp4");
  // The picture under its own name, through both links, and with an extra "." in the path. The
  // links end in .mp4, so nothing in their names points to a picture.
  for (const fs::path& out : {picture, folder / "link.mp4", folder / "hard.mp4", folder / "." / "cover.jpg"}) {
    SCOPED_TRACE(out.string());
    Fresh();
    CVideoConverter& c = *conv;
    Base(c);
    // The joined picture is an input too, and writing the output over it would destroy it just the
    // same; the input in.avi plays no part in the refusal.
    Option(c, kArtworkFileName, platform::Utf8ToUtf16(picture.string()).value().c_str());
    const platform::Bstr name(platform::Utf8ToUtf16(out.string()).value());
    EXPECT_EQ(c.Save(name.get()), E_FAIL);
    EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME);
    EXPECT_EQ(c.m_pExe, nullptr);
  }
  EXPECT_FALSE(fs::exists(Record()));
  std::ifstream in(picture);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "the picture");
}

TEST_F(SaveTest, LongTextThatFitsIsStarted) {
  CVideoConverter& c = *conv;
  Base(c);
  const std::u16string extra(3000, u'x');
  Option(c, kAdditionalCmdArgs, extra.c_str());
  const std::vector<std::wstring> args = Run();
  // The long text arrives whole, as one argument, directly before the output name.
  EXPECT_TRUE(ContainsRun(args, {std::wstring(3000, L'x'), L"out.mp4"}));
}

// An alternative encoder that notes what it is asked and given. Accepting and starting are set
// apart, so a test can have one that takes the job and then fails to start it.
class RecordingEncoder : public ITranscoderExt {
 public:
  explicit RecordingEncoder(bool accepts, bool starts = true) : m_accepts(accepts), m_starts(starts) {}
  bool initialize(CVideoConverter*) override { return true; }
  bool isConversionPossible(BSTR, TTSYVideoFormatType video, TTSYAudioFormatType audio) override {
    ++asked;
    askedVideo = video, askedAudio = audio;
    return m_accepts;
  }
  bool startConversion(BSTR in, BSTR out) override {
    startedIn = platform::Utf16ToWide(in).value_or(L"");
    startedOut = platform::Utf16ToWide(out).value_or(L"");
    return m_starts;
  }
  bool getProgress(double*, TTSYConverterErrorCode*) override { return true; }
  bool stopConversion() override { return true; }
  int asked = 0;
  std::int32_t askedVideo = 0, askedAudio = 0;
  std::wstring startedIn, startedOut;

 private:
  bool m_accepts, m_starts;
};

TEST_F(SaveTest, OffersTheJobToTheAlternativeEncodersInSlotOrder) {
  CVideoConverter& c = *conv;
  Base(c);
  c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_SAME_AS_INPUT, 352, 240, 25, 1500000);
  // The slots own the encoders; these plain pointers are kept to look at what was recorded, and
  // hold only as long as the slot keeps its encoder.
  auto* unavailable = new RecordingEncoder(true);
  auto* disabled = new RecordingEncoder(true);
  auto* lame = new RecordingEncoder(true, false);
  // A slot is asked when both of its flags are set. The first slot lacks the second flag and the
  // next one lacks the first, so both must be passed over although they would accept.
  c.m_Encoders[0] = {true, false, std::unique_ptr<ITranscoderExt>(unavailable)};
  c.m_Encoders[1] = {false, true, std::unique_ptr<ITranscoderExt>(disabled)};
  c.m_Encoders[2] = {true, true, std::unique_ptr<ITranscoderExt>(lame)};
  platform::Bstr out(u"out.mp3");
  EXPECT_EQ(c.Save(out.get()), E_FAIL);  // it accepted, but could not start
  // A failed start fails Save but sets no error code, and the job is not handed on to FFmpeg:
  // there is no runner afterwards.
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
  EXPECT_EQ(unavailable->asked + disabled->asked, 0);
  EXPECT_EQ(lame->askedVideo, TSY_VIDEO_FORMAT_AVI_XVID);  // settled before the offer
  EXPECT_EQ(lame->startedIn, L"in.avi");
  EXPECT_EQ(lame->startedOut, L"out.mp3");
  // The slot stays the active one after the failed start, until Close resets it. The second half
  // of the test therefore closes before it saves again.
  EXPECT_EQ(c.m_nActiveEncoder, kLameEncoderSlot);
  EXPECT_EQ(c.m_pActiveEncoder, lame);
  EXPECT_EQ(c.m_pExe, nullptr);

  EXPECT_EQ(c.Close(), S_OK);
  EXPECT_EQ(c.m_nActiveEncoder, kNoEncoder);

  // A slot that declines, or has no instance, leaves the job to FFmpeg.
  c.m_Encoders[2] = {true, true, std::make_unique<RecordingEncoder>(false)};
  // Filling a slot anew deletes the encoder it held, so "lame" and "disabled" must not be used
  // from here on.
  c.m_Encoders[1] = {true, true, nullptr};
  const std::vector<std::wstring> args = Run();
  EXPECT_FALSE(args.empty());
  EXPECT_EQ(c.m_pActiveEncoder, nullptr);
}

}  // namespace
