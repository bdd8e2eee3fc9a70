// Conversions with the real FFmpeg program, run through the launcher that is
// installed beside the component. The input fields are set to the values of
// a generated 1-second clip, as probing would set them.
//
// With Debian's FFmpeg 5.1 behind the launcher, every supported video format
// (with a suitable audio format) and every supported audio format (without
// video) converts the clip, except: AMR-NB ends with 16 (no encoder in this
// build), the PSP muxer without audio ends with 3, and a copied video with MP3
// audio ends with 17 (the MP3 muxer chosen by the audio format cannot hold
// video).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "converter/converter_testing.h"
#include "converter/video_converter.h"
#include "exec/execute.h"
#include "exec/monitor.h"
#include "exec/startup.h"
#include "platform/bstr.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// Only a path; whether the launcher has been built is checked in SetUp, which skips the tests
// without it.
const fs::path kLauncher = fs::path(TRAVENOR_BUILD_DIR) / "lib/travenor/ffmpeg";

// Runs the command through the shell and returns its standard output. The exit status is dropped,
// so a command that cannot be started or fails is seen by the callers only as empty or incomplete
// text.
std::string RunCapture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Makes a path one word for the shell, blanks included. The path must not contain a single quote
// itself.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// What ffprobe says of a file: its format names and the codec of each kind.
struct Probe {
  // May be a list, as ffprobe names every format its reader handles, joined by commas.
  std::string format;
  // The codec of the first stream of each kind, or empty when there is none.
  std::string video;
  std::string audio;
};

Probe ProbeFile(const fs::path& file) {
  // ffprobe prints a stream's codec_name before its codec_type, so the loop remembers the name
  // until the type tells where it belongs. "codec_name=mp3" followed by "codec_type=audio" sets
  // `audio` to "mp3". Further streams of the same kind are ignored.
  const std::string text =
      RunCapture("ffprobe -v error -show_entries format=format_name:stream=codec_type,codec_name -of default=nw=1 " +
                 Quoted(file) + " 2>/dev/null");
  Probe p;
  std::string codec;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // A last line without a newline is still read, and then ends the loop.
    pos = end == std::string::npos ? text.size() : end + 1;
    if (line.rfind("codec_name=", 0) == 0) codec = line.substr(11);
    if (line == "codec_type=video" && p.video.empty()) p.video = codec;
    if (line == "codec_type=audio" && p.audio.empty()) p.audio = codec;
    if (line.rfind("format_name=", 0) == 0) p.format = line.substr(12);
  }
  return p;
}

// Signal 0 sends nothing and only asks whether the process exists. A child that has ended but was
// not waited for still exists, so true also means that it was collected. 0 stands for "no child"
// and is tested first, since kill with pid 0 would address the test's own process group.
bool ProcessGone(pid_t pid) { return pid == 0 || (kill(pid, 0) != 0 && errno == ESRCH); }

// Runs a converter against the real launcher. Each test starts with a converter prepared by Fresh,
// sets the output formats, starts the job with Save and drives it to its end with Follow. The
// members are public because RunFormats, a plain function, uses them too.
class ConversionTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // mkdtemp writes the unique name into this array, so it has to be writable and not a literal.
    char tmpl[] = "/tmp/travenor-conversion-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    s_dir = new fs::path(tmpl);
    // Size, frame rate, length, bit rates, sample rate and channels here must agree with the
    // fields that Fresh fills in, because nothing probes the clip.
    const std::string make =
        "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc=size=176x144:rate=25:duration=1 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 -c:v mpeg4 -b:v 400k "
        "-c:a libmp3lame -b:a 128k -shortest -y " +
        Quoted(*s_dir / "clip.avi");
    // Remembered and not asserted, so a machine without a usable ffmpeg skips the tests and does
    // not fail them.
    s_haveClip = std::system(make.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*s_dir);
    delete s_dir;
  }

  void SetUp() override {
    if (!fs::exists(kLauncher)) GTEST_SKIP() << "the FFmpeg launcher is not built";
    if (!s_haveClip) GTEST_SKIP() << "no test clip could be generated";
    if (RunCapture("command -v ffprobe").empty()) GTEST_SKIP() << "no ffprobe";
    Fresh();
  }
  void TearDown() override { Release(); }
  // Closes before destroying, so a job still running from a failed test is ended first. Does
  // nothing when there is no converter.
  void Release() {
    if (conv) conv->Close();
    conv.reset();
  }

  // Replaces the converter by a new one, so no option, job or error of an earlier case carries
  // over. Anything a test sets on the converter, a logger included, has to come after this call.
  void Fresh() {
    Release();
    conv = std::make_unique<CVideoConverter>();
    CVideoConverter& c = *conv;
    // The supported lists as start-up fills them with mpeg4 and libx264.
    startup::FillSupportedLists(c, true, true);
    c.m_strFFmpegPath = kLauncher.wstring();
    // The clip as probing finds it.
    const std::u16string in = platform::Utf8ToUtf16((*s_dir / "clip.avi").string()).value();
    platform::AssignBstr(&c.m_bstrInFileName, in.c_str());
    platform::AssignBstr(&c.m_bstrInFormatName, u"avi");
    platform::AssignBstr(&c.m_bstrInVideoCodec, u"mpeg4");
    platform::AssignBstr(&c.m_bstrInAudioCodec, u"mp3");
    c.m_dDuration = 1.0;
    c.m_nInVideoCodecId = TSY_MEDIA_CODEC_ID_MPEG4;
    c.m_nInVideoBitrate = 400000;
    c.m_nInWidth = 176, c.m_nInHeight = 144, c.m_dInFrameRate = 25;
    // 176 by 144 with square pixels is 11:9, as both sides divide by 16.
    c.m_nInDARx = 11, c.m_nInDARy = 9, c.m_nInSARx = 1, c.m_nInSARy = 1;
    c.m_nInAudioBitrate = 128000, c.m_nInSampleRate = 44100, c.m_nInChannels = 2;
    c.m_nInAudioCodecId = TSY_MEDIA_CODEC_ID_MP3;
    // The order of the inputs in the ffmpeg command that made the clip: picture first, sound
    // second.
    c.m_nInVideoStream = 0, c.m_nInAudioStream = 1;
    TVideoStreamEntry v;
    // The values are given by position, so they depend on the order of the members in the
    // structure. They repeat the size, bit rate and frame rate set above and must be changed
    // together with them.
    v.Options = TTSYVideoStreamOptions{0,
                                       0,
                                       176,
                                       144,
                                       400000,
                                       25.0,
                                       0,
                                       TSY_MEDIA_CODEC_ID_MPEG4,
                                       TSY_VIDEO_FORMAT_UNKNOWN,
                                       K_MEDIA_CONTAINER_AVI,
                                       K_MEDIA_CODEC_ID_MPEG4};
    v.strCodecName = "mpeg4";
    TAudioStreamEntry a;
    // Also by position, repeating the audio bit rate, sample rate and channels from above.
    a.Options = TTSYAudioStreamOptions{1, 1, 128000, 44100, 2, 1, TSY_MEDIA_CODEC_ID_MP3, TSY_AUDIO_FORMAT_UNKNOWN};
    a.strCodecName = "mp3";
    c.m_InVideoStreams = {v};
    c.m_InAudioStreams = {a};
  }

  // Polls every 10 ms until the job has ended; gives the final code and
  // the process id of the child.
  TTSYConverterErrorCode Follow(pid_t* pid = nullptr) {
    CVideoConverter& c = *conv;
    // Read before the polling, because `m_pExe` is null after Close. A job without a process gives
    // 0, which ProcessGone takes as ended.
    if (pid) *pid = c.m_pExe ? static_cast<pid_t>(c.m_pExe->m_dwProcessId) : 0;
    double t = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS, last = TSY_CONVERTER_ERROR_SUCCESS;
    // Longer than any of these jobs should need; a job that outlasts it fails the check on `t`
    // below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(c.GetTimeProcessedEx(&t, &code), S_OK);
      // Keeps the latest error, so one reported during the job is not lost if a later poll answers
      // with success.
      if (code != TSY_CONVERTER_ERROR_SUCCESS) last = code;
      // A time of exactly -1 is the converter's sign that the job is over, whether it succeeded or
      // failed.
      if (t == -1.0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(t, -1.0) << "the job did not end";
    EXPECT_EQ(c.Close(), S_OK);
    return last;
  }

  // S_OK means only that the job was accepted. Even a program that does not exist or an output
  // that cannot be written shows up later, through Follow.
  HRESULT Save(const fs::path& out) {
    const std::u16string name = platform::Utf8ToUtf16(out.string()).value();
    return conv->Save(const_cast<BSTR>(name.c_str()));
  }

  std::unique_ptr<CVideoConverter> conv;
  static fs::path* s_dir;
  static bool s_haveClip;
};

fs::path* ConversionTest::s_dir = nullptr;
bool ConversionTest::s_haveClip = false;

// One conversion and what must come of it. With a `code` other than success the output is not
// probed, so the three expected names are then left empty.
struct FormatCase {
  std::int32_t video;
  std::int32_t audio;
  const char* file;
  // What ffprobe must find: a name among the format names, the codecs.
  const char* format;
  const char* videoCodec;  // "" for none
  const char* audioCodec;  // "" for none
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
};

void RunFormats(ConversionTest& t, const std::vector<FormatCase>& cases) {
  for (const FormatCase& k : cases) {
    SCOPED_TRACE(std::string(k.file) + ": video " + std::to_string(k.video) + ", audio " + std::to_string(k.audio));
    // Also closes the previous case's converter.
    t.Fresh();
    CVideoConverter& c = *t.conv;
    c.SetOutputVideoFormat(k.video, 176, 144, 25, 400000);
    // The zeros leave bit rate, sample rate and channels without a value of the test's own.
    c.SetOutputAudioFormat(k.audio, 0, 0, 0);
    const fs::path out = *ConversionTest::s_dir / k.file;
    // A failure here leaves the function, so the remaining cases of the table are not run.
    ASSERT_EQ(t.Save(out), S_OK);
    pid_t pid = 0;
    EXPECT_EQ(t.Follow(&pid), k.code);
    EXPECT_TRUE(ProcessGone(pid));
    if (k.code != TSY_CONVERTER_ERROR_SUCCESS) continue;
    // A numbered pattern is no file name. Its first picture, frame001.jpg for frame%03d.jpg, is
    // probed in its place.
    const fs::path probed =
        std::string(k.file).find('%') != std::string::npos ? *ConversionTest::s_dir / "frame001.jpg" : out;
    const Probe p = ProbeFile(probed);
    // Commas on both sides make it a search for a whole name: ",mp4," is found in ",mov,mp4,m4a,"
    // but "mp4" would not match a longer name that merely contains it.
    EXPECT_NE(("," + p.format + ",").find("," + std::string(k.format) + ","), std::string::npos) << p.format;
    EXPECT_EQ(p.video, k.videoCodec);
    EXPECT_EQ(p.audio, k.audioCodec);
  }
}

TEST_F(ConversionTest, EveryVideoFormat) {
  RunFormats(*this, {
                        {-3, -3, "same.avi", "avi", "mpeg4", "mp3"},
                        {-2, 0, "copy.mkv", "matroska", "mpeg4", "aac"},
                        // With MP3 audio the MP3 muxer is chosen, which cannot hold the copied video.
                        {-2, 1, "copy.mp3", "", "", "", TSY_CONVERTER_ERROR_ENCODE_FAILED},
                        {0, 0, "mpeg4.mp4", "mp4", "mpeg4", "aac"},
                        {1, 1, "xvid.avi", "avi", "mpeg4", "mp3"},
                        {2, 2, "mpeg2.vob", "mpeg", "mpeg2video", "mp2"},
                        {3, 0, "h263.3gp", "3gp", "h263", "aac"},
                        {4, 0, "psp.mp4", "mp4", "mpeg4", "aac"},
                        {5, 1, "flash.swf", "swf", "flv1", "mp3"},
                        {6, 1, "h264.flv", "flv", "h264", "mp3"},
                        {7, -1, "frame%03d.jpg", "image2", "mjpeg", ""},
                        {12, 14, "pal.vob", "mpeg", "mpeg2video", "ac3"},
                        {13, 14, "ntsc.vob", "mpeg", "mpeg2video", "ac3"},
                        {14, 2, "mpeg1.mpg", "mpeg", "mpeg1video", "mp2"},
                        {21, 0, "main.mp4", "mp4", "h264", "aac"},
                        {22, 0, "baseline.mp4", "mp4", "h264", "aac"},
                        {31, 0, "high.mp4", "mp4", "h264", "aac"},
                        {41, 0, "psphard.mp4", "mp4", "h264", "aac"},
                        {42, 0, "psplite.mp4", "mp4", "h264", "aac"},
                        {50, 1, "wii.avi", "avi", "mjpeg", "mp3"},
                        {51, 1, "ds.avi", "avi", "mpeg4", "mp3"},
                        {52, 0, "movie.mov", "mov", "mpeg4", "aac"},
                        {53, 23, "movie.webm", "webm", "vp8", "vorbis"},
                        {54, 10, "movie.wmv", "asf", "wmv2", "wmav2"},
                        {55, 0, "movie.mkv", "matroska", "h264", "aac"},
                        {56, 2, "movie.ts", "mpegts", "mpeg2video", "mp2"},
                        {57, 23, "movie.ogv", "ogg", "theora", "vorbis"},
                        // The PSP muxer refuses a file without audio.
                        {4, -1, "silent.psp.mp4", "", "", "", TSY_CONVERTER_ERROR_INVALID_PRESET},
                    });
}

// Video is -1 throughout, so no file may hold a picture. The MP2 file is expected as "mp3",
// because FFmpeg reads both kinds with the reader of that name.
TEST_F(ConversionTest, EveryAudioFormat) {
  RunFormats(*this, {
                        {-1, -3, "same.mp3", "mp3", "", "mp3"},
                        {-1, -2, "copy.mp3", "mp3", "", "mp3"},
                        {-1, 0, "aac.aac", "aac", "", "aac"},
                        {-1, 1, "mp3.mp3", "mp3", "", "mp3"},
                        {-1, 2, "mp2.mp2", "mp3", "", "mp2"},
                        {-1, 8, "ogg.ogg", "ogg", "", "vorbis"},
                        {-1, 9, "wav.wav", "wav", "", "pcm_s16le"},
                        {-1, 10, "wma.wma", "asf", "", "wmav2"},
                        {-1, 11, "mp4.mp4", "mp4", "", "aac"},
                        {-1, 12, "flac.flac", "flac", "", "flac"},
                        {-1, 13, "alac.m4a", "mp4", "", "alac"},
                        {-1, 14, "ac3.ac3", "ac3", "", "ac3"},
                        {-1, 20, "s16.wav", "wav", "", "pcm_s16le"},
                        {-1, 21, "s32.m4a", "mp4", "", "aac"},
                        {-1, 22, "u8.wav", "wav", "", "pcm_u8"},
                        {-1, 23, "vorbis.ogg", "ogg", "", "vorbis"},
                        {-1, 24, "m4a.m4a", "mp4", "", "aac"},
                        // This FFmpeg has no AMR-NB encoder.
                        {-1, 3, "amr.amr", "", "", "", TSY_CONVERTER_ERROR_CODEC_MISSING},
                    });
}

TEST_F(ConversionTest, FailedJobsNeverEndAsSuccess) {
  // The failures come at different moments. The first two outputs cannot be opened, while
  // /dev/full opens normally and then refuses every write for lack of space.
  struct Case {
    const char* name;
    fs::path out;
  } cases[] = {
      {"missing folder", *s_dir / "no such folder" / "out.mp4"},
      // Root may write anywhere a mode allows; /proc refuses new files to all.
      {"unwritable output", geteuid() == 0 ? fs::path("/proc/travenor-out.mp4") : *s_dir / "locked" / "out.mp4"},
      {"full disk", "/dev/full"},
  };
  fs::create_directories(*s_dir / "locked");
  // Read and enter, but not write: the folder can be looked into, yet no file can be made in it.
  fs::permissions(*s_dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fresh();
    conv->SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 176, 144, 25, 400000);
    // Starting must work even for these outputs; the failure has to come from following the job.
    ASSERT_EQ(Save(k.out), S_OK);
    pid_t pid = 0;
    EXPECT_NE(Follow(&pid), TSY_CONVERTER_ERROR_SUCCESS);
    EXPECT_TRUE(ProcessGone(pid));
    // Follow has already called Close, so the error must outlast the job.
    EXPECT_NE(conv->GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
  }
  // Gives the owner full rights again before the suite removes its folder.
  fs::permissions(*s_dir / "locked", fs::perms::owner_all);
}

// FFmpeg ends with status 0 when it had nothing to encode; the job must not.
TEST_F(ConversionTest, AnOutputWithNothingToDecodeIsAFailure) {
  struct Case {
    const char* name;
    std::int32_t video, audio;
    // In seconds. The clip is 1 s long, so 5.0 lies past its end and 0.5 leaves half a second to
    // convert.
    double start;
    const char* file;
    TTSYConverterErrorCode code;
  } cases[] = {
      {"start past the end, video", TSY_VIDEO_FORMAT_MP4_MPEG4, TSY_AUDIO_FORMAT_AAC, 5.0, "late.mp4",
       TSY_CONVERTER_ERROR_ENCODE_FAILED},
      {"start past the end, audio", TSY_VIDEO_FORMAT_UNKNOWN, TSY_AUDIO_FORMAT_WAV, 5.0, "late.wav",
       TSY_CONVERTER_ERROR_ENCODE_FAILED},
      {"start inside the input", TSY_VIDEO_FORMAT_MP4_MPEG4, TSY_AUDIO_FORMAT_AAC, 0.5, "inside.mp4",
       TSY_CONVERTER_ERROR_SUCCESS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fresh();
    // Installed after Fresh, which makes a new converter for each case.
    auto* log = testutil::InstallRecordingLogger(*conv, 2);
    conv->SetOutputVideoFormat(k.video, 176, 144, 25, 400000);
    conv->SetOutputAudioFormat(k.audio, 0, 0, 0);
    ASSERT_EQ(conv->SetTimeInterval(k.start, 0), S_OK);
    ASSERT_EQ(Save(*s_dir / k.file), S_OK);
    EXPECT_EQ(Follow(), k.code);
    EXPECT_EQ(conv->GetLastError(), k.code);
    // Compares whole lines, including the leading "2 ". The message must appear for the two
    // failures and must be absent for the success.
    const bool said = std::find(log->lines.begin(), log->lines.end(),
                                L"2 [GetTimeProcessedEx] The output holds no stream to decode") != log->lines.end();
    EXPECT_EQ(said, k.code != TSY_CONVERTER_ERROR_SUCCESS);
  }
}

// The runner hands Open's findings to the launcher: told that the clip is
// 4:4:4, the launcher fits H.264 high to it, which its own look at the
// (4:2:0) file would not have done.
TEST_F(ConversionTest, TheLauncherWorksWithTheFactsOfOpen) {
  // Deliberately untrue for this clip. If the launcher looked at the file itself it would find
  // nothing to convert, so the line searched for below can only come from this value.
  conv->m_InVideoStreams[0].strPixelFormat = "yuv444p";
  auto* log = testutil::InstallRecordingLogger(*conv, 5);
  conv->SetOutputVideoFormat(TSY_VIDEO_FORMAT_MKV, 176, 144, 25, 400000);
  conv->SetOutputAudioFormat(TSY_AUDIO_FORMAT_AAC, 0, 0, 0);
  ASSERT_EQ(Save(*s_dir / "facts.mkv"), S_OK);
  EXPECT_EQ(Follow(), TSY_CONVERTER_ERROR_SUCCESS);
  bool said = false;
  // The launcher's own messages arrive in the converter's log, so they are looked for as parts of
  // lines.
  for (const std::wstring& line : log->lines)
    said |= line.find(L"ffmpeg launcher: libx264 pixel format: -pix_fmt yuv420p added for input yuv444p") !=
            std::wstring::npos;
  EXPECT_TRUE(said);
  EXPECT_EQ(ProbeFile(*s_dir / "facts.mkv").video, "h264");
}

TEST_F(ConversionTest, AKilledFFmpegIsAFailure) {
  // H.264 at its slowest preset gives time to end the child from outside.
  conv->SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_H264_HIGH, 176, 144, 25, 400000);
  ASSERT_EQ(Save(*s_dir / "killed.mp4"), S_OK);
  // Taken while the job runs, since the process object is gone after Follow.
  const pid_t pid = static_cast<pid_t>(conv->m_pExe->m_dwProcessId);
  ASSERT_NE(pid, 0);
  kill(pid, SIGKILL);
  EXPECT_EQ(Follow(), TSY_CONVERTER_ERROR_ENCODE_FAILED);
  // The killed child must also have been waited for; otherwise its process id would still exist.
  EXPECT_TRUE(ProcessGone(pid));
}

TEST_F(ConversionTest, AMissingProgram) {
  conv->m_strFFmpegPath = (*s_dir / "no-ffmpeg").wstring();
  // Starting a program that does not exist is accepted here, and the error comes from Follow as an
  // internal one, not as a failed encoding.
  ASSERT_EQ(Save(*s_dir / "never.mp4"), S_OK);
  EXPECT_EQ(Follow(), TSY_CONVERTER_ERROR_INTERNAL);
  EXPECT_FALSE(fs::exists(*s_dir / "never.mp4"));
}

TEST_F(ConversionTest, CloseEndsARunningConversion) {
  conv->SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_H264_HIGH, 176, 144, 25, 400000);
  ASSERT_EQ(Save(*s_dir / "closed.mp4"), S_OK);
  // Must be read before Close, which resets `m_pExe`.
  const pid_t pid = static_cast<pid_t>(conv->m_pExe->m_dwProcessId);
  EXPECT_EQ(conv->Close(), S_OK);
  EXPECT_EQ(conv->m_pExe, nullptr);
  // Checked straight after Close without any waiting, so Close itself has to end the child and
  // collect it.
  EXPECT_TRUE(ProcessGone(pid));
  // Ending a job by Close is not recorded as an error.
  EXPECT_EQ(conv->GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
}

}  // namespace
