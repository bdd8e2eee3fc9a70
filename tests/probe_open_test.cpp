// Open on files generated with the FFmpeg program, checked against what
// ffprobe reports for the same files, and on inputs that must be refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "converter/converter_testing.h"
#include "converter/video_converter.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "support/programs_testing.h"

// Opens generated media through CVideoConverter::Open and compares the converter's fields, stream
// lists and log lines with ffprobe's report or with fixed numbers. ConverterFixture supplies the
// converter and the recording logger. ProbeOpenTest generates a set of files once for its whole
// suite, while ProbeOwnMediaTest gives each test a folder of its own, for media that the test
// alters or that no other test needs. Generate and FFprobe run the external programs;
// ClearProgramStreamTimestamps and the protection tests then edit the generated bytes in place.
// Refused inputs are checked as closely as accepted ones: result, stored error, log line and the
// fields left behind.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- Running the FFmpeg programs ----

using testprog::FFmpegProgram;
using testprog::FFprobeProgram;

// An empty optional means the run failed; Generate and FFprobe rely on that to tell failure from a
// program that printed nothing.
std::optional<std::string> RunProgram(const std::vector<std::string>& args) { return testprog::Output(args); }

// The output path goes last because FFmpeg applies the options before a file name to that file. -y
// replaces an existing file without asking, and -nostdin keeps the program from reading the test's
// input.
bool Generate(const std::string& out, const std::vector<std::string>& options) {
  std::vector<std::string> args = {FFmpegProgram(), "-nostdin", "-v", "error", "-y"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(out);
  return RunProgram(args).has_value();
}

// What ffprobe says of a file, as "format.duration" or
// "streams.stream.1.codec_name" keys with their values unquoted.
std::map<std::string, std::string> FFprobe(const std::string& file) {
  std::map<std::string, std::string> values;
  const auto text =
      RunProgram({FFprobeProgram(), "-v", "error", "-show_entries",
                  "format=format_name,duration:stream=index,codec_type,codec_name,width,height,sample_rate,"
                  "channels,pix_fmt,r_frame_rate,avg_frame_rate",
                  "-of", "flat", file});
  // A failed run gives an empty map. Callers that index it then read empty strings, so the
  // container test asserts first that the map is not empty.
  if (!text) return values;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("streams.", 0) != 0 && line.rfind("format.", 0) != 0) continue;
    // Splits at the first '=' only, so a value may contain further ones. For example,
    // streams.stream.0.width=160 becomes the key streams.stream.0.width with the value 160.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // The flat format quotes text but not numbers: "mpeg4" loses its quotes, 160 stays as it is.
    // The size test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  return values;
}

// The older generation's codec numbers, read from the source table on its
// own rather than through the component.
std::int32_t ContractCodecNumber(const std::string& codecName) {
  // The table is read on the first call and kept. If the file cannot be opened the table stays
  // empty and every lookup gives 0, which the container test catches by also requiring nonzero
  // codec numbers.
  static const std::map<std::string, std::int32_t> table = [] {
    std::map<std::string, std::int32_t> t;
    std::ifstream in(std::string(TRAVENOR_SOURCE_DIR) + "/src/probe/data/lavc54-codec-ids.tsv");
    std::string line;
    // The first line holds the column titles; without this read it would reach the number
    // conversion below.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name, suffix, decimal;
      // A row needs at least three tab-separated columns, of which the first is the key and the
      // third the number; shorter rows are skipped. The number is read as a wide integer and then
      // narrowed to the 32 bits that the converter's fields hold.
      if (std::getline(fields, name, '\t') && std::getline(fields, suffix, '\t') && std::getline(fields, decimal, '\t'))
        t[name] = static_cast<std::int32_t>(std::stoll(decimal));
    }
    return t;
  }();
  const auto it = table.find(codecName);
  return it == table.end() ? 0 : it->second;
}

// value() throws on text that is not valid UTF-8, so a bad literal ends the test instead of
// opening some other name.
std::u16string U16(const std::string& utf8) { return platform::Utf8ToUtf16(utf8).value(); }
// A null string reads as "<null>", so a comparison with "" passes only for a string that exists
// and is empty. Tests that expect null compare the pointer itself.
std::string U8(BSTR text) { return text ? platform::Utf16ToUtf8(text).value() : std::string("<null>"); }

// ---- Media ----

const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1"};
// Mono at 44100 Hz. With kVideo in front, the picture becomes input 0 and the sound input 1, which
// is why the stream records expect video at index 0 and audio at index 1.
const std::vector<std::string> kAudio = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1"};

// Keeps the order of the parts. Inputs must come before the codec options, since FFmpeg would take
// an option placed before -i as one for that input.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One generated file: its name also chooses the container, and the options are what Generate
// receives. A null decoder name also stands for a stream the file does not have.
struct TMedia {
  const char* file;
  std::vector<std::string> options;
  // The decoder names Open reports; null where the libraries choose among
  // several decoders.
  const char* videoText;
  const char* audioText;
};

// Both SetUpTestSuite, which generates the files, and the container test, which opens them, walk
// this list, so a new entry is covered without further changes. It is built on first use.
const std::vector<TMedia>& Containers() {
  static const std::vector<TMedia> media = {
      {"clip.mp4", Join({kVideo, kAudio, {"-c:v", "mpeg4", "-c:a", "aac"}}), "mpeg4", "aac"},
      {"clip.avi", Join({kVideo, kAudio, {"-c:v", "mpeg4", "-c:a", "libmp3lame"}}), "mpeg4", nullptr},
      {"clip.mkv", Join({kVideo, kAudio, {"-c:v", "mpeg4", "-c:a", "flac"}}), "mpeg4", "flac"},
      {"clip.webm",
       Join({kVideo, kAudio, {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libvorbis"}}),
       "vp8", "vorbis"},
      {"clip.mov", Join({kVideo, kAudio, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}}), "mjpeg", "pcm_s16le"},
      {"clip.flv", Join({kVideo, kAudio, {"-c:v", "flv", "-c:a", "libmp3lame"}}), "flv", nullptr},
      {"clip.asf", Join({kVideo, kAudio, {"-c:v", "wmv2", "-c:a", "wmav2"}}), "wmv2", "wmav2"},
      {"clip.ogg", Join({kVideo, kAudio, {"-c:v", "libtheora", "-c:a", "libvorbis"}}), "theora", "vorbis"},
      {"clip.mpg", Join({kVideo, kAudio, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}}), "mpeg2video", nullptr},
      {"clip.ts", Join({kVideo, kAudio, {"-c:v", "mpeg2video", "-c:a", "mp2"}}), "mpeg2video", nullptr},
      {"clip.wav", Join({kAudio, {"-ac", "2", "-c:a", "pcm_s16le"}}), nullptr, "pcm_s16le"},
      {"clip.mp3", Join({kAudio, {"-c:a", "libmp3lame"}}), nullptr, nullptr},
      {"clip.flac", Join({kAudio, {"-c:a", "flac"}}), nullptr, "flac"},
      {"clip.m4a", Join({kAudio, {"-c:a", "aac"}}), nullptr, "aac"},
      {"video-only.mp4", Join({kVideo, {"-c:v", "mpeg4"}}), "mpeg4", nullptr},
  };
  return media;
}

// A converter with a recording logger, and Open by a UTF-8 name.
class ConverterFixture : public testing::Test {
 protected:
  // Must run before Logged or any use of log, which is null until then. Both derived fixtures call
  // it as the last step of SetUp, once nothing can skip the test any more.
  void InstallLogger() { log = testutil::InstallRecordingLogger(c, 6); }

  // The Bstr is a named local so that the text passed to the converter stays alive until Open
  // returns.
  HRESULT Open(const std::string& path) {
    const platform::Bstr name(U16(path));
    return c.Open(name.get());
  }

  // Compares whole lines, so an expected line must include its level prefix and, where the
  // converter writes one, the trailing "\r\n".
  bool Logged(const std::wstring& line) const {
    for (const std::wstring& l : log->lines)
      if (l == line) return true;
    return false;
  }

  CVideoConverter c;
  testutil::RecordingLogger* log = nullptr;
};

class ProbeOpenTest : public ConverterFixture {
 protected:
  // A file that cannot be generated is recorded and not asserted here, so the remaining ones are
  // still made. SetUp reports the first failure in each test. If the folder cannot be made,
  // s_folder stays null and SetUp fails on that.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/travenor-probe-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    s_folder = new std::string(pattern);
    for (const TMedia& m : Containers())
      if (!Generate(Media(m.file), m.options)) s_failed->push_back(m.file);
    // Two video streams; the second is the stream marked as default.
    if (!Generate(Media("two-videos.mkv"), Join({kVideo,
                                                 {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1"},
                                                 {"-map", "0:v", "-map", "1:v", "-c:v", "mpeg4", "-disposition:v:0",
                                                  "0", "-disposition:v:1", "default"}})))
      s_failed->push_back("two-videos.mkv");
    // Written as a stream, Matroska announces no duration.
    if (!Generate(Media("streamed.mkv"), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2.5", "-c:v",
                                          "mpeg4", "-f", "matroska", "-live", "1"}))
      s_failed->push_back("streamed.mkv");
  }
  static void TearDownTestSuite() {
    // The folder may be missing if mkdtemp failed, so it is removed only when its name was stored.
    if (s_folder) fs::remove_all(*s_folder);
    delete s_folder;
    s_folder = nullptr;
  }

  void SetUp() override {
    // This comes before the checks on the generated files: without the FFmpeg program all of them
    // would be listed as failed, and the tests should be skipped rather than fail.
    if (FFmpegProgram().empty()) GTEST_SKIP() << "no FFmpeg program";
    ASSERT_NE(s_folder, nullptr);
    ASSERT_TRUE(s_failed->empty()) << "could not generate " << s_failed->front();
    InstallLogger();
  }

  // Dereferences s_folder, so it may be called only after mkdtemp has succeeded.
  static std::string Media(const std::string& name) { return *s_folder + "/" + name; }

  static std::string* s_folder;
  static std::vector<std::string>* s_failed;
};

std::string* ProbeOpenTest::s_folder = nullptr;
// Created during static initialization, before SetUpTestSuite runs, because that function adds to
// the list without testing the pointer.
std::vector<std::string>* ProbeOpenTest::s_failed = new std::vector<std::string>();

// One converter opens all the files in turn, so a field that Open fails to reset shows up at a
// later file. clip.wav follows clip.ts, for example, and must come out with no video stream, width
// 0 and a null video codec.
TEST_F(ProbeOpenTest, AgreesWithFFprobeOnEveryContainer) {
  for (const TMedia& m : Containers()) {
    SCOPED_TRACE(m.file);
    const std::string path = Media(m.file);
    auto probe = FFprobe(path);
    ASSERT_FALSE(probe.empty());
    ASSERT_EQ(Open(path), S_OK);
    EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
    EXPECT_EQ(U8(c.m_bstrInFileName), path);
    EXPECT_EQ(U8(c.m_bstrInFormatName), probe["format.format_name"]);
    // ffprobe prints seconds with six decimals, so the comparison allows for the rounding of its
    // text.
    EXPECT_NEAR(c.m_dDuration, std::stod(probe["format.duration"]), 1e-5);

    std::size_t videoStreams = 0, audioStreams = 0;
    // Stream numbers run without gaps from 0, so the first missing one ends the count. count() is
    // used because indexing the map would insert an empty entry.
    for (int i = 0; probe.count("streams.stream." + std::to_string(i) + ".codec_type"); ++i) {
      const std::string type = probe["streams.stream." + std::to_string(i) + ".codec_type"];
      videoStreams += type == "video";
      audioStreams += type == "audio";
    }
    ASSERT_EQ(c.m_InVideoStreams.size(), videoStreams);
    ASSERT_EQ(c.m_InAudioStreams.size(), audioStreams);

    if (videoStreams == 0) {
      EXPECT_EQ(c.m_nInVideoStream, -1);
      EXPECT_EQ(c.m_nInWidth, 0);
      EXPECT_EQ(c.m_nInVideoCodecId, 0);
      EXPECT_EQ(c.m_bstrInVideoCodec, nullptr);
    } else {
      // m_nInVideoStream is the stream's number in the container, not a position in
      // m_InVideoStreams, and so it can be used directly in ffprobe's key.
      const std::string key = "streams.stream." + std::to_string(c.m_nInVideoStream) + ".";
      EXPECT_EQ(probe[key + "codec_type"], "video");
      EXPECT_EQ(c.m_nInWidth, std::stoi(probe[key + "width"]));
      EXPECT_EQ(c.m_nInHeight, std::stoi(probe[key + "height"]));
      EXPECT_EQ(c.m_nInVideoCodecId, ContractCodecNumber(probe[key + "codec_name"]));
      // Needed beside the comparison above: a codec missing from both the table and the converter
      // would give 0 on both sides and pass.
      EXPECT_NE(c.m_nInVideoCodecId, 0);
      EXPECT_DOUBLE_EQ(c.m_dInFrameRate, 25.0);
      // 160x120 with square pixels is 4:3. Cross-multiplying, 4 * 3 == 3 * 4, also accepts a ratio
      // that was not reduced, such as 160:120.
      EXPECT_EQ(c.m_nInDARx * 3, c.m_nInDARy * 4) << c.m_nInDARx << ":" << c.m_nInDARy;
      const TVideoStreamEntry& first = c.m_InVideoStreams.front();
      // The front entry must describe the same stream as the converter's single fields, since
      // callers may read either.
      EXPECT_EQ(first.Options.nIndex, c.m_nInVideoStream);
      EXPECT_EQ(first.Options.nNativeFormatType, c.m_nInVideoCodecId);
      EXPECT_EQ(first.Options.nWidth, c.m_nInWidth);
      EXPECT_EQ(first.strCodecName, U8(c.m_bstrInVideoCodec));
      EXPECT_FALSE(first.strCodecName.empty());
      if (m.videoText) {
        EXPECT_EQ(first.strCodecName, m.videoText);
      }
    }

    if (audioStreams == 0) {
      EXPECT_EQ(c.m_nInAudioStream, -1);
      EXPECT_EQ(c.m_nInSampleRate, 0);
      EXPECT_EQ(c.m_bstrInAudioCodec, nullptr);
    } else {
      // In a file with both kinds of stream the audio number is usually 1, not 0, because numbers
      // are shared by all streams of the container.
      const std::string key = "streams.stream." + std::to_string(c.m_nInAudioStream) + ".";
      EXPECT_EQ(probe[key + "codec_type"], "audio");
      EXPECT_EQ(c.m_nInSampleRate, std::stoi(probe[key + "sample_rate"]));
      EXPECT_EQ(c.m_nInChannels, std::stoi(probe[key + "channels"]));
      EXPECT_EQ(c.m_nInAudioCodecId, ContractCodecNumber(probe[key + "codec_name"]));
      EXPECT_NE(c.m_nInAudioCodecId, 0);
      const TAudioStreamEntry& first = c.m_InAudioStreams.front();
      EXPECT_EQ(first.Options.nIndex, c.m_nInAudioStream);
      EXPECT_EQ(first.Options.nNativeFormatType, c.m_nInAudioCodecId);
      EXPECT_EQ(first.Options.nBitRate, c.m_nInAudioBitrate);
      EXPECT_EQ(first.strCodecName, U8(c.m_bstrInAudioCodec));
      if (m.audioText) {
        EXPECT_EQ(first.strCodecName, m.audioText);
      }
    }
  }
}

TEST_F(ProbeOpenTest, StreamRecords) {
  ASSERT_EQ(Open(Media("clip.mp4")), S_OK);
  ASSERT_EQ(c.m_InVideoStreams.size(), 1u);
  ASSERT_EQ(c.m_InAudioStreams.size(), 1u);
  const TTSYVideoStreamOptions& v = c.m_InVideoStreams[0].Options;
  EXPECT_EQ(v.nIndex, 0);
  EXPECT_EQ(v.nId, 1);  // the MP4 track id
  EXPECT_EQ(v.nWidth, 160);
  EXPECT_EQ(v.nHeight, 120);
  EXPECT_GT(v.nBitRate, 0);
  EXPECT_DOUBLE_EQ(v.dFrameRate, 25.0);
  EXPECT_EQ(v.nPixelFormat, 0);        // yuv420p
  EXPECT_EQ(v.nNativeFormatType, 13);  // MPEG-4 part 2
  EXPECT_EQ(v.nFormatType, TSY_VIDEO_FORMAT_MP4_MPEG4);
  EXPECT_EQ(v.nContainerType, K_MEDIA_CONTAINER_UNKNOWN);
  EXPECT_EQ(v.nVideoCodecType, K_MEDIA_CODEC_ID_UNKNOWN);
  EXPECT_FALSE(c.m_InVideoStreams[0].bFlag);
  // The single field repeats the record's rate. The value depends on the encoder, so the test asks
  // only that it is positive and that both agree.
  EXPECT_EQ(c.m_nInVideoBitrate, v.nBitRate);
  EXPECT_EQ(c.m_nInSARx, 1);
  EXPECT_EQ(c.m_nInSARy, 1);
  // 160:120 divided by 40 gives 4:3; unlike the container test, this one requires the reduced
  // form.
  EXPECT_EQ(c.m_nInDARx, 4);
  EXPECT_EQ(c.m_nInDARy, 3);

  const TTSYAudioStreamOptions& a = c.m_InAudioStreams[0].Options;
  EXPECT_EQ(a.nIndex, 1);
  EXPECT_EQ(a.nSampleRate, 44100);
  EXPECT_EQ(a.nChannels, 1);
  EXPECT_EQ(a.nSampleFormat, 8);  // fltp
  EXPECT_EQ(a.nNativeFormatType, 0x15002);
  EXPECT_EQ(a.nFormatType, TSY_AUDIO_FORMAT_AAC);
  EXPECT_GT(a.nBitRate, 0);

  // PCM rates are computed from the format: stereo 16-bit at 44100 Hz.
  ASSERT_EQ(Open(Media("clip.wav")), S_OK);
  ASSERT_EQ(c.m_InAudioStreams.size(), 1u);
  // 44100 samples * 2 channels * 16 bits = 1411200 bits per second.
  EXPECT_EQ(c.m_nInAudioBitrate, 1411200);
  EXPECT_EQ(c.m_InAudioStreams[0].Options.nSampleFormat, 1);  // s16
  EXPECT_EQ(c.m_InAudioStreams[0].Options.nFormatType, TSY_AUDIO_FORMAT_PCM_S16LE);
  // Nothing of the earlier input is left.
  EXPECT_TRUE(c.m_InVideoStreams.empty());
  // -1 stands for no stream, because 0 is the number of a real one.
  EXPECT_EQ(c.m_nInVideoStream, -1);
  EXPECT_EQ(c.m_nInWidth, 0);
  EXPECT_EQ(c.m_bstrInVideoCodec, nullptr);
}

// The container holds 160x120 as stream 0 and 320x240 as stream 1, the default. The list must come
// out as 1, 0: the chosen stream moves to the front and each record keeps its container number.
// Code that uses a list position as a stream number would fail on this file.
TEST_F(ProbeOpenTest, ChosenVideoStreamIsListedFirst) {
  ASSERT_EQ(Open(Media("two-videos.mkv")), S_OK);
  EXPECT_EQ(c.m_nInVideoStream, 1);
  EXPECT_EQ(c.m_nInWidth, 320);
  ASSERT_EQ(c.m_InVideoStreams.size(), 2u);
  EXPECT_EQ(c.m_InVideoStreams[0].Options.nIndex, 1);
  EXPECT_EQ(c.m_InVideoStreams[0].Options.nWidth, 320);
  EXPECT_EQ(c.m_InVideoStreams[1].Options.nIndex, 0);
  EXPECT_EQ(c.m_InVideoStreams[1].Options.nWidth, 160);
  EXPECT_TRUE(c.m_InAudioStreams.empty());
  EXPECT_EQ(c.m_nInAudioStream, -1);
}

TEST_F(ProbeOpenTest, FileWithoutDurationIsScanned) {
  const std::string path = Media("streamed.mkv");
  // Confirms that the header really announces no duration; otherwise Open would not have to scan
  // and the test would show nothing.
  EXPECT_EQ(FFprobe(path)["format.duration"], "N/A");
  ASSERT_EQ(Open(path), S_OK);
  // 62 frames at 25 fps: the last starts at 2.44 s, cut to whole seconds.
  EXPECT_DOUBLE_EQ(c.m_dDuration, 2.0);
  // The scan found an end, so the fallback for unknown durations must not have been taken.
  EXPECT_FALSE(Logged(L"4 Open. Duration was fixed to '-1'."));
  EXPECT_EQ(c.m_nInWidth, 160);
}

TEST_F(ProbeOpenTest, LogLinesAndTagDefaults) {
  // The name holds characters outside ASCII; the title comes from it.
  const std::string path = Media("Straße 日本.clip.mp4");
  fs::copy_file(Media("clip.mp4"), path);
  // These four values are leftovers from before Open. Each must be replaced by its default, or the
  // settings for one input would carry over to the next.
  platform::AssignBstr(&c.m_bstrArtist, u"someone");
  c.m_nTrack = 7;
  c.m_dStartOffset = 3.0;
  c.m_dIntervalDuration = 4.0;
  ASSERT_EQ(Open(path), S_OK);

  // Only the last extension is removed, so the inner ".clip" stays in the title.
  EXPECT_EQ(U8(c.m_bstrTitle), "Straße 日本.clip");
  EXPECT_EQ(U8(c.m_bstrArtist), "");
  EXPECT_EQ(U8(c.m_bstrAlbum), "");
  EXPECT_EQ(c.m_nTrack, 0);
  const std::time_t now = std::time(nullptr);
  // tm_year counts from 1900. The default year is the current one in local time, not one read from
  // the file.
  std::tm local{};
  ::localtime_r(&now, &local);
  EXPECT_EQ(c.m_nYear, local.tm_year + 1900);
  EXPECT_EQ(U8(c.m_bstrComment), "https://example.org/");
  EXPECT_EQ(c.m_dStartOffset, 0.0);
  // An unset interval is -1, while an unset start offset is 0.
  EXPECT_EQ(c.m_dIntervalDuration, -1.0);

  const std::wstring name = platform::Utf8ToWide(path).value();
  ASSERT_FALSE(log->lines.empty());
  EXPECT_EQ(log->lines.front(), L"4 Open [1,7,39,903] " + name);
  EXPECT_TRUE(Logged(L"4 Title: Straße 日本.clip Artist:  Year: " + std::to_wstring(c.m_nYear) + L" Track: 0"));
  // Numbers in the summary are written as the log stream writes them.
  auto has = [&](const std::wstring& begin, const std::wstring& middle, const std::wstring& end) {
    // Matches a line by its beginning, something inside it and its end, because the bit rates
    // between them depend on the encoder. The length is compared before the subtraction, which
    // would otherwise wrap around for a line shorter than the ending.
    for (const std::wstring& l : log->lines)
      if (l.rfind(begin, 0) == 0 && l.find(middle) != std::wstring::npos && l.size() >= end.size() &&
          l.compare(l.size() - end.size(), end.size(), end) == 0)
        return true;
    return false;
  };
  EXPECT_TRUE(has(L"4 File format: mov,mp4,m4a,3gp,3g2,mj2 (1", L"", L" s)"));
  EXPECT_TRUE(has(L"4 Video codec: [mpeg4] ", L" Kbit/s 160x120 25", L" fps"));
  // 44100 Hz is written as 44.1 KHz, without trailing zeros.
  EXPECT_TRUE(has(L"4 Audio codec: [aac] ", L" Kbit/s 44.1", L" KHz 1 ch"));
}

TEST_F(ProbeOpenTest, OpenClearsExtraOutputsAndOptions) {
  c.m_OutAudioStreams.push_back({});
  c.m_OutVideoStreams.push_back({});
  // Stores a value other than the default, so that the check after Open can tell a reset option
  // from one that was never set.
  c.m_VideoOptions.With([](CVideoConverter::OptionsMap& m) { m[kOptKeepAspect] = L"yes"; });
  ASSERT_EQ(Open(Media("clip.mkv")), S_OK);
  EXPECT_TRUE(c.m_OutAudioStreams.empty());
  EXPECT_TRUE(c.m_OutVideoStreams.empty());
  // The option is reset to empty text but its key stays in the map; at() would throw if Open had
  // erased it.
  EXPECT_EQ(c.m_VideoOptions.With([](CVideoConverter::OptionsMap& m) { return m.at(kOptKeepAspect); }), L"");
}

// ASF with WMA audio whose bytes carry a Content Encryption object.
TEST_F(ProbeOpenTest, ProtectedWindowsMediaIsRefused) {
  // The edit is made on a copy because clip.asf belongs to the whole suite and other tests expect
  // it to open.
  const std::string plain = Media("clip.asf");
  const std::string path = Media("protected.asf");
  fs::copy_file(plain, path);
  {
    // Past the header objects, inside the first packets: the header still
    // reads, the demuxer opens the file, and the bytes are within the
    // searched 32768.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A list of characters keeps the zero bytes; a string built from a plain literal would end at
    // the first of them.
    const std::string dataObject = {'\x36', '\x26', '\xB2', '\x75', '\x8E', '\x66', '\xCF', '\x11',
                                    '\xA6', '\xD9', '\x00', '\xAA', '\x00', '\x62', '\xCE', '\x6C'};
    const std::size_t data = bytes.find(dataObject);
    ASSERT_NE(data, std::string::npos);
    // The bytes written below end at data + 150 + 16 = data + 166, so a margin of 200 keeps them
    // inside the first 32768 bytes.
    ASSERT_LT(data + 200, 32768u);
    const char guid[] = {'\xFB', '\xB3', '\x11', '\x22', '\x23', '\xBD', '\xD2', '\x11',
                         '\xB4', '\xB7', '\x00', '\xA0', '\xC9', '\x55', '\xFC', '\x6E'};
    // The bytes overwrite part of a packet and insert nothing, so the file's length and the sizes
    // in its header still agree.
    f.seekp(static_cast<std::streamoff>(data + 150));
    f.write(guid, sizeof guid);
  }
  // A successful Open comes first, to give the refused one media information and a file name to
  // deal with.
  ASSERT_EQ(Open(plain), S_OK);
  // Clears the lines of the first Open, so that the error line found below must come from the
  // second.
  log->lines.clear();
  EXPECT_EQ(Open(path), E_FAIL);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_DECODE_FAILED);
  EXPECT_TRUE(Logged(L"4 Open. Error File Format\r\n"));
  // The earlier name stays; its media information does not.
  EXPECT_EQ(U8(c.m_bstrInFileName), plain);
  EXPECT_EQ(c.m_bstrInFormatName, nullptr);
  EXPECT_TRUE(c.m_InAudioStreams.empty());
  EXPECT_EQ(c.m_nInAudioStream, -1);
  EXPECT_EQ(U8(c.m_bstrTitle), "");
}

// Each refused input must give the expected result, error and log line and leave the media fields
// empty. The cases share one converter that has opened nothing before, so the input name must stay
// null throughout.
TEST_F(ProbeOpenTest, BadInputsAreRefused) {
  const std::string folder = Media("bad");
  fs::create_directory(folder);
  std::ofstream(folder + "/empty.mp4").close();
  {
    std::ifstream in(Media("clip.mp4"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // FFmpeg's MP4 writer puts the index after the media data by default, so the first third of
    // the file lacks what a reader needs to find the streams.
    std::ofstream(folder + "/truncated.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  }
  {
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::string bytes(65536, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    std::ofstream(folder + "/random.mp4", std::ios::binary) << bytes;
  }
  // The pipe has no writer, so an ordinary blocking open for reading would wait and hang the test.
  ASSERT_EQ(::mkfifo((folder + "/fifo.mp4").c_str(), 0600), 0);
  // Names of 1040 and 1039 bytes (1041 and 1040 with the terminating zero),
  // both existing files, through folders of at most 200 bytes each.
  std::string deep = folder;
  // Each step adds 201 bytes and the loop ends at 830 or more. A folder name of 30 bytes grows to
  // 231, 432, 633 and 834, which leaves 206 bytes for the slash and the last name. That last name
  // cannot pass 209 bytes, within the usual limit of 255 for one component.
  while (deep.size() < 1040 - 210) {
    deep += "/" + std::string(200, 'd');
    fs::create_directory(deep);
  }
  // Subtracts 1 for the slash and 4 for ".mp4". With deep at 834 bytes, this gives 201 letters
  // here and 200 in the shorter name.
  const std::string longName = deep + "/" + std::string(1040 - deep.size() - 1 - 4, 'n') + ".mp4";
  const std::string fits = deep + "/" + std::string(1039 - deep.size() - 1 - 4, 'n') + ".mp4";
  ASSERT_EQ(longName.size(), 1040u);
  ASSERT_EQ(fits.size(), 1039u);
  fs::copy_file(Media("clip.mp4"), longName);
  // Both names hold the same valid media, so only the length can explain why one is refused and
  // the other opens.
  fs::copy_file(Media("clip.mp4"), fits);

  // An empty optional passes a null pointer, which the converter must tell apart from an empty
  // name. A null line stands for the usual "Error File Format" line.
  struct Case {
    const char* what;
    std::optional<std::string> name;
    HRESULT result;
    TTSYConverterErrorCode error;
    const wchar_t* line;
  };
  // The null name is the one case that returns S_OK although an error is stored, so a caller has
  // to look at GetLastError and not only at the result.
  const Case cases[] = {
      {"null name", std::nullopt, S_OK, TSY_CONVERTER_ERROR_UNDEFINED_INPUT_FILE, L"4 inFileName == NULL\r\n"},
      {"empty name", std::string(), E_FAIL, TSY_CONVERTER_ERROR_DECODE_FAILED, L"4 Open. Error File Format\r\n"},
      {"missing file", folder + "/missing.mp4", E_FAIL, TSY_CONVERTER_ERROR_DECODE_FAILED, nullptr},
      {"folder", folder, E_FAIL, TSY_CONVERTER_ERROR_DECODE_FAILED, nullptr},
      {"zero bytes", folder + "/empty.mp4", E_FAIL, TSY_CONVERTER_ERROR_DECODE_FAILED, nullptr},
      {"truncated", folder + "/truncated.mp4", E_FAIL, TSY_CONVERTER_ERROR_DECODE_FAILED, nullptr},
      {"random bytes", folder + "/random.mp4", E_FAIL, TSY_CONVERTER_ERROR_DECODE_FAILED, nullptr},
      {"named pipe", folder + "/fifo.mp4", E_FAIL, TSY_CONVERTER_ERROR_DECODE_FAILED, nullptr},
      {"name too long", longName, E_FAIL, TSY_CONVERTER_ERROR_DECODE_FAILED, nullptr},
      {"protocol", "concat:" + Media("clip.mp4") + "|" + Media("clip.mp4"), E_FAIL, TSY_CONVERTER_ERROR_DECODE_FAILED,
       nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    log->lines.clear();
    // Starts from an error that none of the cases expects, so a value left from the case before
    // cannot pass for one set by this Open.
    c.SetLastError(TSY_CONVERTER_ERROR_INTERNAL);
    if (k.name) {
      EXPECT_EQ(Open(*k.name), k.result);
    } else {
      EXPECT_EQ(c.Open(nullptr), k.result);
    }
    EXPECT_EQ(c.GetLastError(), k.error);
    EXPECT_TRUE(Logged(k.line ? k.line : L"4 Open. Error File Format\r\n"));
    EXPECT_EQ(c.m_bstrInFileName, nullptr);
    EXPECT_EQ(c.m_bstrInFormatName, nullptr);
    // A refused file leaves 0; -1 is kept for files that open but whose duration is unknown.
    EXPECT_EQ(c.m_dDuration, 0.0);
    EXPECT_TRUE(c.m_InVideoStreams.empty());
    // The tags hold their cleared values.
    EXPECT_EQ(U8(c.m_bstrTitle), "");
    // The current year is filled in only when a file opens; a refused one leaves 0.
    EXPECT_EQ(c.m_nYear, 0);
  }

  // One byte less opens.
  EXPECT_EQ(Open(fits), S_OK);
}

// ---- Frame rates, unknown durations and pixel formats ----

// Turns the timestamps of every packet of an MPEG-1 program stream (as the
// "mpeg" muxer writes it) into stuffing, in place: a program stream whose
// packets carry no timestamps and whose duration the libraries cannot tell.
// Returns the number of packets changed.
int ClearProgramStreamTimestamps(std::string& bytes) {
  // The length is given because the text starts with zero bytes and would otherwise be empty.
  const std::string startCode("\0\0\1", 3);
  // Converts to unsigned first: where char is signed, a byte of 0xFF would be negative and the
  // comparisons below would fail.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  int cleared = 0;
  for (std::size_t i = bytes.find(startCode); i != std::string::npos && i + 20 < bytes.size();
       i = bytes.find(startCode, i + 3)) {
    // The byte after the start code tells what follows: 0xC0 to 0xDF are audio streams and 0xE0 to
    // 0xEF video. Pack headers and system headers lie outside this range and are left alone.
    const unsigned code = at(i + 3);
    if (code < 0xC0 || code > 0xEF) continue;  // not an audio or video packet
    // Skips the start code (3 bytes), the stream number (1) and the packet length (2).
    std::size_t j = i + 6;
    while (j < i + 22 && at(j) == 0xFF) ++j;  // stuffing
    // The two top bits 01 mark an optional buffer size field of two bytes; it stays as it is, and
    // the timestamps come after it.
    if ((at(j) & 0xC0) == 0x40) j += 2;       // buffer size
    // The upper four bits tell what is present: 2 means a presentation time in 5 bytes, 3 means
    // presentation and decoding times in 10. Anything else, such as a byte of 0x0F, means the
    // packet has no timestamps and is not counted.
    const std::size_t length = (at(j) >> 4) == 2 ? 5 : (at(j) >> 4) == 3 ? 10 : 0;
    if (length == 0 || j + length > bytes.size()) continue;
    // The replacement is exactly as long as the timestamps: 5 bytes become four 0xFF and the
    // closing 0x0F, 10 become nine and the closing one. Packet lengths and the positions of later
    // packets therefore stay valid.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(j), length - 1, '\xFF');
    bytes[j + length - 1] = '\x0F';  // no timestamps
    ++cleared;
  }
  return cleared;
}

// Each test makes only the media it reads, in a folder of its own.
class ProbeOwnMediaTest : public ConverterFixture {
 protected:
  void SetUp() override {
    // Skips before the folder is made, so m_folder stays empty and TearDown, which runs even after
    // a skip, has nothing to remove.
    if (FFmpegProgram().empty()) GTEST_SKIP() << "no FFmpeg program";
    char pattern[] = "/tmp/travenor-probe-media-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_folder = pattern;
    InstallLogger();
  }
  void TearDown() override {
    if (!m_folder.empty()) fs::remove_all(m_folder);
  }

  std::string Media(const std::string& name) const { return m_folder + "/" + name; }

  std::string m_folder;
};

// The rate is text so that a fraction such as 30000/1001 reaches FFmpeg exactly. The source lasts
// one second, so a rate of 10 gives ten frames.
std::vector<std::string> Source(const std::string& rate, const std::string& size = "160x120") {
  return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate + ":duration=1"};
}

// The frame rate is the stream's average rate. The FLV and the MOV carry
// millisecond timestamps that wander around their frames' places, as
// recorded files do; the libraries' r_frame_rate then comes out as the
// timestamps' 1000 fps, which alone would give 25.
TEST_F(ProbeOwnMediaTest, FrameRateIsTheAverageRate) {
  // FFmpeg has no VP6 encoder; FLV's own video codec stands in for it.
  const std::vector<std::string> jittered = {"-fps_mode", "passthrough", "-enc_time_base:v", "1:1000"};
  // The filters shift the inner frames and leave the first and last in place, so the average holds
  // while single steps vary. In the FLV, frame 1 moves from 100 to 107 ms and frame 2 from 200 to
  // 228 ms, as 2 * 2 * 7 = 28. The shift stays under 43 ms for steps of 100, and under 23 ms for
  // the MOV's steps of about 33, so timestamps still increase. The backslashes keep the commas
  // inside the expressions from ending the filter.
  const struct {
    const char* file;
    std::vector<std::string> options;
    const char* codecText;
    double rate;
    bool rFrameRateIsOff;
  } cases[] = {
      {"jittered.flv",
       Join({Source("10"),
             {"-vf", "settb=1/1000,setpts=N*100+if(between(N\\,1\\,8)\\,mod(N*N*7\\,43)\\,0)"},
             jittered,
             {"-c:v", "flv"}}),
       "flv", 10.0, true},
      {"jittered.mov",
       Join({Source("30"),
             {"-vf", "settb=1/1000,setpts=round(N*100/3)+if(between(N\\,1\\,28)\\,mod(N*37\\,23)\\,0)"},
             jittered,
             {"-c:v", "mjpeg", "-video_track_timescale", "1000"}}),
       "mjpeg", 30.0, true},
      {"ntsc.mp4", Join({Source("30000/1001"), {"-c:v", "mpeg4"}}), "mpeg4", 29.97, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = Media(k.file);
    ASSERT_TRUE(Generate(path, k.options));
    auto probe = FFprobe(path);
    // Checks that the generated file still has the misleading rate; with a regular file the test
    // would pass without showing which rate Open uses.
    if (k.rFrameRateIsOff) {
      EXPECT_EQ(probe["streams.stream.0.r_frame_rate"], "1000/1") << "the file no longer shows the case";
    }
    ASSERT_EQ(Open(path), S_OK);
    EXPECT_EQ(U8(c.m_bstrInVideoCodec), k.codecText);
    // 30000/1001 is 29.97003, so the tolerance of 0.01 accepts 29.97 but not 30.
    EXPECT_NEAR(c.m_dInFrameRate, k.rate, 0.01);
    ASSERT_EQ(c.m_InVideoStreams.size(), 1u);
    EXPECT_DOUBLE_EQ(c.m_InVideoStreams[0].Options.dFrameRate, c.m_dInFrameRate);
  }
}

// Files whose packets carry no timestamps have no duration to find: -1, as
// for any unknown duration, and not 0, which would say the file is empty.
// Files with a duration keep it.
TEST_F(ProbeOwnMediaTest, UnknownDurationStaysUnknown) {
  // Used for two cases, so the cleared timestamps are the only difference between the file with a
  // duration and the one without.
  const std::vector<std::string> mpeg = Join({Source("25"), {"-c:v", "mpeg2video", "-f", "mpeg"}});
  const struct {
    const char* file;
    std::vector<std::string> options;
    bool clearTimestamps;
    const char* codecText;
    bool unknown;
  } cases[] = {
      {"elementary.h264", Join({Source("25"), {"-c:v", "libx264", "-preset", "ultrafast", "-f", "h264"}}), false,
       "h264", true},
      {"no-timestamps.mpg", mpeg, true, "mpeg2video", true},
      {"timestamps.mpg", mpeg, false, "mpeg2video", false},
      {"elementary.m2v", Join({Source("25"), {"-c:v", "mpeg2video", "-f", "mpeg2video"}}), false, "mpeg2video", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = Media(k.file);
    ASSERT_TRUE(Generate(path, k.options));
    if (k.clearTimestamps) {
      std::string bytes = testprog::ReadFile(path);
      // At least one packet must have changed, or the file would still have its duration and not
      // show the case.
      ASSERT_GT(ClearProgramStreamTimestamps(bytes), 0);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    auto probe = FFprobe(path);
    // ffprobe has to agree that the duration is unknown, which ties the expectation to the file
    // and not to the converter.
    EXPECT_EQ(probe["format.duration"] == "N/A", k.unknown) << probe["format.duration"];
    // The cases share one log, and the line about -1 from an earlier file would spoil the check
    // that a later one does not write it.
    log->lines.clear();
    ASSERT_EQ(Open(path), S_OK);
    EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
    EXPECT_EQ(U8(c.m_bstrInVideoCodec), k.codecText);
    EXPECT_EQ(c.m_nInWidth, 160);
    if (k.unknown) {
      EXPECT_EQ(c.m_dDuration, -1.0);
      EXPECT_TRUE(Logged(L"4 Open. Duration was fixed to '-1'."));
    } else {
      EXPECT_NEAR(c.m_dDuration, std::stod(probe["format.duration"]), 1e-5);
      // The source lasts one second, so this also rules out a duration of nearly nothing that both
      // programs might report.
      EXPECT_GT(c.m_dDuration, 0.5);
      EXPECT_FALSE(Logged(L"4 Open. Duration was fixed to '-1'."));
    }
  }
}

// Pixel formats of every depth and layout keep the older generation's
// numbers.
TEST_F(ProbeOwnMediaTest, PixelFormatsKeepTheirNumbers) {
  const std::vector<std::string> small = Source("5", "64x48");
  // The numbers are written out and not taken from the libraries' headers, so a library that
  // numbers its formats differently cannot change the expectation unnoticed.
  const struct {
    const char* file;
    std::vector<std::string> options;
    const char* pixelFormat;
    std::int32_t number;
  } cases[] = {
      {"10-bit.mp4", Join({small, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le"}}),
       "yuv420p10le", 72},
      {"422.mp4", Join({small, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv422p"}}), "yuv422p", 4},
      {"planar-rgb.avi", Join({small, {"-c:v", "utvideo", "-pix_fmt", "gbrp"}}), "gbrp", 82},
      {"16-bit.nut", Join({small, {"-c:v", "rawvideo", "-pix_fmt", "rgba64le"}}), "rgba64le", 292},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = Media(k.file);
    ASSERT_TRUE(Generate(path, k.options));
    // An encoder may switch to another pixel format, so the file is checked before its number is.
    EXPECT_EQ(FFprobe(path)["streams.stream.0.pix_fmt"], k.pixelFormat);
    ASSERT_EQ(Open(path), S_OK);
    ASSERT_EQ(c.m_InVideoStreams.size(), 1u);
    EXPECT_EQ(c.m_InVideoStreams[0].Options.nPixelFormat, k.number);
  }
}

// A small Windows Media file opened after a protected one: only what was
// read from the small file counts, not what its read buffer held before.
TEST_F(ProbeOwnMediaTest, ProtectionIsLookedForInTheFileOnly) {
  const std::string protectedPath = Media("protected.asf");
  const std::string small = Media("small.asf");
  ASSERT_TRUE(Generate(protectedPath, Join({Source("25"), kAudio, {"-c:v", "wmv2", "-c:a", "wmav2"}})));
  ASSERT_TRUE(Generate(small, {"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "wmav2"}));
  const std::uintmax_t smallSize = fs::file_size(small);
  // Leaves more than 16000 bytes between the end of the small file and the 32768 that are
  // searched, which is room for the objects placed below.
  ASSERT_LT(smallSize, 16000u);
  {
    // Content Encryption objects through the protected file's first 32768
    // bytes, past its header and past the small file's length.
    std::string bytes = testprog::ReadFile(protectedPath);
    ASSERT_GT(bytes.size(), 40000u);
    const std::string guid = {'\xFB', '\xB3', '\x11', '\x22', '\x23', '\xBD', '\xD2', '\x11',
                              '\xB4', '\xB7', '\x00', '\xA0', '\xC9', '\x55', '\xFC', '\x6E'};
    // Starts where the small file ends and writes a copy every 512 bytes, at least 32 of them. If
    // the rest of a reused buffer were searched as well, one would be found. Each copy replaces as
    // many bytes as it has, so the file keeps its size.
    for (std::size_t at = smallSize; at + guid.size() < 32768; at += 512) bytes.replace(at, guid.size(), guid);
    std::ofstream(protectedPath, std::ios::binary | std::ios::trunc) << bytes;
  }
  // The order inside the round matters: the protected file fills the buffer, then the small one
  // covers only its beginning. Repeating it gives the memory more chances to be reused.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Open(protectedPath), E_FAIL);
    EXPECT_EQ(Open(small), S_OK);
    EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
    EXPECT_EQ(U8(c.m_bstrInAudioCodec), "wmav2");
  }
}

// A playlist is read as far as it names local regular files: one that names
// a named pipe is refused without the pipe ever being opened (the open would
// wait for a writer for good), and one that names a media file opens.
// Concatenation lists open their files past any such check and are refused.
TEST_F(ProbeOwnMediaTest, ReferencedFilesAreRegularFilesOnly) {
  ASSERT_TRUE(Generate(Media("clip.ts"), Join({Source("25"), {"-c:v", "mpeg2video"}})));
  const std::string pipe = Media("pipe.ts");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Returns the path as well, so the table of cases below writes its files while it is being
  // built.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(Media(name), std::ios::binary) << text;
    return Media(name);
  };
  // The segment is a bare name, looked up beside the playlist. The end marker declares the list
  // complete, so a reader does not wait for further segments.
  auto playlist = [](const std::string& segment) {
    return "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + segment + "\n#EXT-X-ENDLIST\n";
  };
  const struct {
    std::string path;
    HRESULT result;
  } cases[] = {
      {write("clip.ffconcat", "ffconcat version 1.0\nfile clip.ts\n"), E_FAIL},
      {write("pipe.ffconcat", "ffconcat version 1.0\nfile pipe.ts\n"), E_FAIL},
      {write("clip.m3u8", playlist("clip.ts")), S_OK},
      {write("pipe.m3u8", playlist("pipe.ts")), E_FAIL},
  };

  // A writer that would let a waiting reader go on: opening the pipe
  // without blocking succeeds only while a reader has it open.
  std::atomic<bool> done{false}, pipeOpened{false};
  // Runs beside Open, as an Open that waits on the pipe could not return to report it. The
  // watcher's own open releases such a reader, so a failure shows as a result and not as a hang.
  std::thread watcher([&] {
    while (!done.load()) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        pipeOpened = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Only EXPECT checks are used while the watcher runs. An ASSERT would leave the test before
  // join(), and destroying a running thread ends the whole program.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(Open(k.path), k.result);
    if (k.result == S_OK) {
      EXPECT_EQ(U8(c.m_bstrInVideoCodec), "mpeg2video");
    } else {
      EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_DECODE_FAILED);
    }
  }
  // Must be set before join(), since the watcher loops until it sees it. pipeOpened is read only
  // after the join, when its value is final.
  done = true;
  watcher.join();
  EXPECT_FALSE(pipeOpened.load()) << "a named pipe was opened";
}

// A lone surrogate cannot become a file name.
TEST_F(ProbeOpenTest, NameThatIsNotText) {
  // Written as single code units because 0xD800 is half of a pair, and the x after it is not the
  // other half. The final 0 ends the text.
  const char16_t name[] = {u'/', u't', u'm', u'p', u'/', 0xD800, u'x', 0};
  platform::Bstr bstr(name);
  // Calls the converter directly: the fixture's Open starts from UTF-8, which has no valid form
  // for this name.
  EXPECT_EQ(c.Open(bstr.get()), E_FAIL);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_DECODE_FAILED);
}

}  // namespace
