/*
 * These tests drive the LAME-based MP3 encoder end to end: media made by FFmpeg goes in, and the
 * MP3 that comes out is parsed frame by frame, decoded and probed. A typical test sets the job's
 * fields on the converter, starts the job with two file names, polls until a negative position
 * marks the end, and then checks the closed file. The encoder takes its settings from the
 * converter it was initialized with, so those fields have to be set before the start. Inputs and
 * the scratch folder are shared by the suite, while converter and encoder are new for each test.
 */
#include "encoders/lame_transcoder.h"

#include <gtest/gtest.h>
#include <lame/lame.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "converter/video_converter.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "probe/av_library.h"
#include "support/mp3_media_testing.h"

namespace {

namespace fs = std::filesystem;
using mp3test::TMp3Frame;

// Gives the path as a UTF-16 string for the encoder's BSTR parameters; a path that does not
// convert becomes an empty name. In a call such as startConversion(Name(a).get(), ...) the
// temporary lives only to the end of that statement, while the job runs on after it.
platform::Bstr Name(const fs::path& path) {
  return platform::Bstr(platform::Utf8ToUtf16(path.string()).value_or(std::u16string()));
}

// True when the first 0.3 s of the file are loud (the tone, not silence).
bool StartsLoud(const fs::path& file, const fs::path& scratch) {
  // A name of its own for each call: under Wine a file the last FFmpeg wrote
  // may still be held for a moment after its end, and a stale one would read
  // as the previous job's start.
  static int s_nCalls = 0;
  const fs::path raw = scratch / ("start-" + std::to_string(++s_nCalls) + ".raw");
  // FFmpeg applies options to the file named next, so -t and -ac after -i limit and mix the
  // output: 0.3 s, one channel. -nostdin keeps it from reading the terminal of the test run.
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v",  "error", "-y",
                                   "-i",     file.string(),  "-t",       "0.3", "-ac",   "1"};
  // These have to go in before the raw file's name, because FFmpeg would not apply options that
  // follow the last output to it.
  for (const std::string& a : mp3test::SixteenBitOutput()) argv.push_back(a);
  argv.push_back(raw.string());
  const mp3test::RunResult run = mp3test::Run(argv, scratch);
  EXPECT_EQ(run.status, 0) << "decoding the start of " << file << ": " << run.err;
  const std::string bytes = mp3test::SixteenBitSamples(mp3test::ReadFile(raw));
  fs::remove(raw);
  int peak = 0;
  // The i + 1 bound skips an odd byte at the end and makes the loop do nothing on empty output,
  // which leaves the peak at 0 and the answer false.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Low byte first. Without the casts to unsigned char, a low byte of 0x80 or more could be
    // sign-extended and its ones would overwrite the high byte. The bytes 00 80 give 0x8000, which
    // reads as -32768.
    const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
    // The magnitude is taken as an int, since 32768, the magnitude of the lowest sample, does not
    // fit in 16 bits.
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  // The source tone swings to half of full scale, about 16384, and silence stays near 0. A limit
  // of 4000 leaves room on both sides for what mixing and lossy coding change.
  return peak > 4000;
}

// The answers of the polls of one job, up to the first that says it ended.
struct TPolls {
  std::vector<double> positions;  // while running
  bool lastAnswer = false;
  TTSYConverterErrorCode lastCode = TSY_CONVERTER_ERROR_SUCCESS;
};

// Polls about once a millisecond until the position turns negative. The end is read from the
// position and not from the return value, so a failed job ends the loop in the same way as a good
// one. There is no time limit: an encoder that never reports an end would hold the test here.
TPolls PollToEnd(ITranscoderExt& encoder) {
  TPolls polls;
  for (;;) {
    // Set anew before each poll, so that a getProgress that writes no position counts as the end
    // and does not repeat the last value.
    double position = -1.0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    polls.lastAnswer = encoder.getProgress(&position, &code);
    polls.lastCode = code;
    // Answer and code are stored before this return, so they belong to the ending poll; its
    // negative position is not added to the list.
    if (position < 0) return polls;
    polls.positions.push_back(position);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Inputs made once for the whole suite.
class Mp3PathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GetAVLibrarySetup();
    s_scratch = new mp3test::ScratchFolder;
  }
  static void TearDownTestSuite() {
    delete s_scratch;
    s_scratch = nullptr;
    // The cached paths lie in the scratch folder just given up. Clearing them makes a repeated run
    // of the suite in the same process create its inputs again in the new folder.
    s_media.clear();
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, as the pointer is null outside them.
  static const fs::path& Scratch() { return s_scratch->Path(); }

  // The named input, made at its first use.
  static fs::path Input(const std::string& file) {
    // Returning here also avoids building the recipe table below, which does real work on Windows.
    if (auto it = s_media.find(file); it != s_media.end()) return it->second;
    const std::string tone = "sine=frequency=440:sample_rate=44100:duration=";
    // Each entry holds the FFmpeg arguments for one input; tone + "10" completes the source
    // description to a 10 s sine of 440 Hz. On Windows, building the table writes the source files
    // of both WriteTones entries, whichever input was asked for.
    const std::map<std::string, std::vector<std::string>> recipes = {
        {"stereo10.wav", {"-f", "lavfi", "-i", tone + "10", "-ac", "2", "-c:a", "pcm_s16le"}},
        {"stereo60.wav", {"-f", "lavfi", "-i", tone + "60", "-ac", "2", "-c:a", "pcm_s16le"}},
        {"stereo1.wav", {"-f", "lavfi", "-i", tone + "1", "-ac", "2", "-c:a", "pcm_s16le"}},
#ifdef _WIN32
        // (The Windows FFmpeg has no aevalsrc: the same sources written here.)
        {"silence-then-tone.wav",
         { "-i",
           mp3test::WriteTones(Scratch() / "silence-then-tone.src.wav", 44100, 1, 10.0,
                               [](int, double t) { return t >= 1 ? 0.5 * std::sin(440 * 2 * M_PI * t) : 0.0; })
               .string(),
           "-ac",
           "2",
           "-c:a",
           "pcm_s16le" }},
        {"surround.flac",
         { "-i",
           mp3test::WriteTones(
               Scratch() / "surround.src.wav", 48000, 6, 2.0,
               [](int c, double t) { return c < 2 ? 0.3 * std::sin((c ? 550 : 440) * 2 * M_PI * t) : 0.0; })
               .string(),
           "-c:a",
           "flac" }},
#else
        {"silence-then-tone.wav",
         {"-f", "lavfi", "-i", "aevalsrc=if(gte(t\\,1)\\,0.5*sin(440*2*PI*t)\\,0):s=44100:d=10", "-ac", "2", "-c:a",
          "pcm_s16le"}},
        {"surround.flac",
         {"-f", "lavfi", "-i", "aevalsrc=0.3*sin(440*2*PI*t)|0.3*sin(550*2*PI*t)|0|0|0|0:c=5.1:s=48000:d=2", "-c:a",
          "flac"}},
#endif
        {"tone.mp3", {"-f", "lavfi", "-i", tone + "1", "-ac", "2", "-c:a", "libmp3lame"}},
        {"tone.m4a", {"-f", "lavfi", "-i", tone + "1", "-ac", "2", "-c:a", "aac"}},
        {"tone.ogg", {"-f", "lavfi", "-i", tone + "1", "-ac", "2", "-c:a", "libvorbis"}},
        {"tone.flac", {"-f", "lavfi", "-i", tone + "1", "-c:a", "flac"}},
        {"clip.mp4",
         {"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=25", "-f", "lavfi", "-i", tone + "1", "-c:v",
          "mpeg4", "-c:a", "aac", "-shortest"}},
        {"silent.mkv", {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-c:v", "mpeg4"}},
    };
    std::string error;
    // at() throws for a name without a recipe, so a mistyped input name fails the test at once.
    const fs::path path = mp3test::MakeMedia(Scratch(), file, recipes.at(file), &error);
    EXPECT_FALSE(path.empty()) << file << ": " << error;
    s_media[file] = path;
    return path;
  }

  // An encoder refuses to start before it has a converter, so this has to come before the first
  // job of each test.
  void SetUp() override { encoder.initialize(&converter); }

  // The bit rate is in bits per second, with -1 for LAME's standard variable preset and 0 for the
  // default of 128 kbit/s. A sample rate of 0 keeps the input's, and 0 channels gives stereo for
  // both the stereo and the 5.1 input. Leaving out the duration sets it back to 0. The time
  // interval and the chosen audio stream are not touched, so tests that need them set them
  // directly.
  void Configure(std::int32_t bitrate, std::int32_t sampleRate, std::int32_t channels, double duration = 0.0) {
    converter.m_nAudioBitrate = bitrate;
    converter.m_nSampleRate = sampleRate;
    converter.m_nChannels = channels;
    converter.m_dDuration = duration;
  }

  // Runs one job to its end.
  TPolls Convert(const fs::path& input, const fs::path& output) {
    // True says only that the job was started. An input that cannot be opened or decoded shows up
    // later, in the polls.
    EXPECT_TRUE(encoder.startConversion(Name(input).get(), Name(output).get()));
    return PollToEnd(encoder);
  }

  // Checks that `file` is a complete MP3 stream that begins with LAME's tag
  // frame, and gives its frames (the tag frame first).
  // *samples (optional) receives the count of samples per channel decoded.
  static std::vector<TMp3Frame> CheckComplete(const fs::path& file, std::string* data = nullptr,
                                              std::int64_t* samples = nullptr) {
    // With no frames found, *data and *samples are left as the caller set them. Callers that index
    // the result therefore check it for being empty first.
    const std::string bytes = mp3test::ReadFile(file);
    const std::vector<TMp3Frame> frames = mp3test::Mp3Frames(bytes);
    // The tag frame and at least one frame of sound; callers use frames[1] as the first real one.
    // This is an EXPECT because gtest's ASSERT macros return without a value and cannot be used in
    // a function that returns one.
    EXPECT_GE(frames.size(), 2u);
    if (frames.empty()) return frames;
    // Frames from the first byte to the last: no ID3 tag, no torn frame.
    EXPECT_EQ(frames.back().offset + frames.back().length, bytes.size());
    EXPECT_TRUE(mp3test::ReadLameTag(bytes, frames.front()).found);
    EXPECT_TRUE(mp3test::DecodesCleanly(file, Scratch(), samples));
    if (data) *data = bytes;
    return frames;
  }

  static inline mp3test::ScratchFolder* s_scratch = nullptr;
  static inline std::map<std::string, fs::path> s_media;

  // Declared before the encoder and so destroyed after it: the encoder was given this object's
  // address, which must stay valid until the encoder's destructor has run.
  CVideoConverter converter;
  CLameTranscoder encoder;
};

// Only an unknown video format, meaning no video, together with MP3 is taken. "Same as input" is
// declined as well, because it still asks for a video stream.
TEST_F(Mp3PathTest, TakesOnlyMp3WithoutVideo) {
  struct Case {
    TTSYVideoFormatType video;
    TTSYAudioFormatType audio;
    bool taken;
  };
  const Case cases[] = {
      {TSY_VIDEO_FORMAT_UNKNOWN, TSY_AUDIO_FORMAT_MP3, true},
      {TSY_VIDEO_FORMAT_AVI_XVID, TSY_AUDIO_FORMAT_MP3, false},
      {TSY_VIDEO_FORMAT_MP4_MPEG4, TSY_AUDIO_FORMAT_MP3, false},
      {TSY_VIDEO_FORMAT_MP4_H264_MAIN, TSY_AUDIO_FORMAT_MP3, false},
      {TSY_VIDEO_FORMAT_UNKNOWN, TSY_AUDIO_FORMAT_AAC, false},
      {TSY_VIDEO_FORMAT_UNKNOWN, TSY_AUDIO_FORMAT_MP2, false},
      {TSY_VIDEO_FORMAT_UNKNOWN, TSY_AUDIO_FORMAT_OGG, false},
      {TSY_VIDEO_FORMAT_UNKNOWN, TSY_AUDIO_FORMAT_UNKNOWN, false},
      {TSY_VIDEO_FORMAT_SAME_AS_INPUT, TSY_AUDIO_FORMAT_MP3, false},
  };
  platform::Bstr input(u"/no/such/file.wav");  // the name is not looked at
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.video) + " / " + std::to_string(c.audio));
    EXPECT_EQ(encoder.isConversionPossible(input.get(), c.video, c.audio), c.taken);
  }
}

// A missing converter is refused by startConversion itself, unlike bad files, which fail in the
// polls. Stopping without a job counts as success, and an encoder that is already initialized can
// be initialized again.
TEST_F(Mp3PathTest, WorksOnlyWithAConverter) {
  CLameTranscoder lonely;
  EXPECT_FALSE(lonely.initialize(nullptr));
  platform::Bstr in(u"in.wav"), out(u"out.mp3");
  EXPECT_FALSE(lonely.startConversion(in.get(), out.get()));
  EXPECT_TRUE(lonely.stopConversion());
  EXPECT_TRUE(encoder.initialize(&converter));
}

// Save offers an MP3-only job to the slots; the graphics-card slots decline
// it, this encoder takes it and no FFmpeg program is started.
TEST_F(Mp3PathTest, SaveHandsTheMp3JobToThisEncoder) {
  // Initializes successfully but turns down each job, so its slot is available and the refusal
  // comes from isConversionPossible. The count lives outside because the slot owns the object
  // through its unique_ptr.
  class Declining : public ITranscoderExt {
   public:
    explicit Declining(int* asked) : m_asked(asked) {}
    bool initialize(encoders::TEncoderJob*) override { return true; }
    bool isConversionPossible(BSTR, TTSYVideoFormatType, TTSYAudioFormatType) override {
      ++*m_asked;
      return false;
    }
    bool startConversion(BSTR, BSTR) override { return false; }
    bool getProgress(double*, TTSYConverterErrorCode*) override { return true; }
    bool stopConversion() override { return true; }

   private:
    int* m_asked;
  };
  struct Case {
    const char* name;
    fs::path input;
    HRESULT pollResult;
    TTSYConverterErrorCode code;
  };
  const Case cases[] = {
      {"a good job", Input("stereo1.wav"), S_OK, TSY_CONVERTER_ERROR_SUCCESS},
      {"an input that cannot be opened", Scratch() / "missing.wav", E_FAIL, TSY_CONVERTER_ERROR_OPEN_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVideoConverter host;
    int asked = 0;
    host.m_Encoders[kNvidiaEncoderSlot].pInstance = std::make_unique<Declining>(&asked);
    host.m_Encoders[kAtiEncoderSlot].pInstance = std::make_unique<Declining>(&asked);
    host.m_Encoders[kLameEncoderSlot].pInstance = std::make_unique<CLameTranscoder>();
    // The loop dereferences pInstance of each slot, so a slot added to the converter needs an
    // instance above too.
    for (TEncoderSlot& slot : host.m_Encoders) slot.bAvailable = slot.pInstance->initialize(&host);
    host.m_SupportedAudioFormats = {TSY_AUDIO_FORMAT_MP3};
    const platform::Bstr input = Name(c.input);
    platform::AssignBstr(&host.m_bstrInFileName, input.get());
    host.m_nVideoFormat = TSY_VIDEO_FORMAT_UNKNOWN;
    host.m_nAudioFormat = TSY_AUDIO_FORMAT_MP3;
    host.m_nAudioBitrate = 128000;
    host.m_dDuration = 1.0;
    const fs::path output = Scratch() / "saved.mp3";

    // Save succeeds for the missing input as well, since it only hands the job over; the open
    // failure arrives through GetTimeProcessedEx as E_FAIL.
    ASSERT_EQ(host.Save(Name(output).get()), S_OK);
    // One question to each of the two declining slots: both were tried, and neither twice.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(host.m_nActiveEncoder, kLameEncoderSlot);
    EXPECT_EQ(host.m_pExe, nullptr);
    double position = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    HRESULT hr = S_OK;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      hr = host.GetTimeProcessedEx(&position, &code);
    } while (hr == S_OK && position >= 0);
    EXPECT_EQ(hr, c.pollResult);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(position, -1.0);
    // Starts at a code that neither case expects, so a call that writes nothing is noticed.
    TTSYConverterErrorCode last = TSY_CONVERTER_ERROR_UNKNOWN;
    host.GetConverterLastError(&last);
    EXPECT_EQ(last, c.code);
    EXPECT_EQ(host.m_pExe, nullptr);
    EXPECT_EQ(host.Close(), S_OK);
    EXPECT_EQ(host.m_nActiveEncoder, kNoEncoder);
    if (c.code == TSY_CONVERTER_ERROR_SUCCESS) {
      CheckComplete(output);
    }
  }
}

TEST_F(Mp3PathTest, OutputFollowsTheSettings) {
  struct Case {
    const char* name;
    const char* input;
    std::int32_t bitrate, sampleRate, channels;
    int outChannels, outRate;
    int constantKbps;  // 0: a variable bit rate
    const char* header;
    int vbrMethod;  // LAME's tag: 1 constant, 4 its newest variable mode
    int preset;     // -1: not checked
    double seconds;
  };
  // For example, "5.1 becomes mono" asks for 96000 bit/s, the input's rate and one channel, and
  // expects one channel at 48000 Hz with 96 kbit/s in the frames. LAME names its tag "Info" for a
  // constant bit rate and "Xing" for a variable one, which is why only the -1 case expects "Xing".
  const Case cases[] = {
      {"192 kbit/s stereo", "stereo10.wav", 192000, 0, 0, 2, 44100, 192, "Info", 1, -1, 10.0},
      {"mono asked of a stereo input", "stereo10.wav", 128000, 0, 1, 1, 44100, 128, "Info", 1, -1, 10.0},
      {"5.1 becomes stereo", "surround.flac", 192000, 0, 0, 2, 48000, 192, "Info", 1, -1, 2.0},
      {"5.1 becomes mono", "surround.flac", 96000, 0, 1, 1, 48000, 96, "Info", 1, -1, 2.0},
      {"-1 is the STANDARD preset", "stereo10.wav", -1, 0, 0, 2, 44100, 0, "Xing", 4, V2, 10.0},
      {"0 is the encoder's default", "stereo10.wav", 0, 0, 0, 2, 44100, 128, "Info", 1, -1, 10.0},
      {"22050 Hz resamples", "stereo10.wav", 64000, 22050, 0, 2, 22050, 64, "Info", 1, -1, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.bitrate, c.sampleRate, c.channels);
    const fs::path output = Scratch() / "settings.mp3";
    const TPolls polls = Convert(Input(c.input), output);
    EXPECT_TRUE(polls.lastAnswer);
    EXPECT_EQ(polls.lastCode, TSY_CONVERTER_ERROR_SUCCESS);

    std::string data;
    // Compared below with seconds times output rate, to within one frame. For 10 s at 44100 Hz
    // that is 441000 give or take 1152; at 22050 Hz a frame holds 576 samples, so it is 220500
    // give or take 576.
    std::int64_t samples = 0;
    const std::vector<TMp3Frame> frames = CheckComplete(output, &data, &samples);
    ASSERT_FALSE(frames.empty());
    const mp3test::TLameTag tag = mp3test::ReadLameTag(data, frames.front());
    EXPECT_EQ(tag.header, c.header);
    EXPECT_EQ(tag.vbrMethod, c.vbrMethod);
    if (c.preset >= 0) {
      EXPECT_EQ(tag.preset, c.preset);
    }
    bool allAtOneRate = true;
    for (const TMp3Frame& f : frames) {
      EXPECT_EQ(f.sampleRate, c.outRate);
      EXPECT_EQ(f.channels, c.outChannels);
      // The first frame after the tag frame sets the rate to compare with. The loop includes the
      // tag frame, so in a constant job that one must have the same rate too.
      if (f.bitrateKbps != frames[1].bitrateKbps) allAtOneRate = false;
    }
    if (c.constantKbps) {
      EXPECT_TRUE(allAtOneRate);
      EXPECT_EQ(frames[1].bitrateKbps, c.constantKbps);
    } else {
      EXPECT_FALSE(allAtOneRate);
    }

    const auto probe = mp3test::Probe(output, Scratch());
    // count() comes before at() so that a missing field compares as an empty string and fails with
    // a readable message instead of an exception.
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "mp3");
    EXPECT_EQ(probe.count("sample_rate") ? probe.at("sample_rate") : "", std::to_string(c.outRate));
    EXPECT_EQ(probe.count("channels") ? probe.at("channels") : "", std::to_string(c.outChannels));
    // The input's length to within one frame.
    EXPECT_NEAR(static_cast<double>(samples), c.seconds * c.outRate, frames[1].samples);
  }
}

// The samples of a last chunk that is not full are encoded too: the decoded
// output keeps every input sample.
TEST_F(Mp3PathTest, KeepsTheLastPartialChunk) {
  Configure(192000, 0, 0);
  const fs::path output = Scratch() / "partial.mp3";
  Convert(Input("stereo1.wav"), output);  // 44100 samples: 38 chunks of 1152 and 324 more
  std::int64_t samples = 0;
  CheckComplete(output, nullptr, &samples);
  // The tolerance has to stay below the 324 samples of the last chunk: if they were dropped, 43776
  // would remain and the check would fail.
  EXPECT_NEAR(static_cast<double>(samples), 44100.0, 100.0);
}

TEST_F(Mp3PathTest, ReadsEveryKindOfInput) {
#ifdef _WIN32  // the Windows FFmpeg makes no Vorbis
  const char* const inputs[] = {"tone.mp3", "tone.m4a", "tone.flac", "stereo1.wav", "clip.mp4"};
#else
  const char* const inputs[] = {"tone.mp3", "tone.m4a", "tone.ogg", "tone.flac", "stereo1.wav", "clip.mp4"};
#endif
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    Configure(128000, 0, 0);
    // Appended to the full name, so "tone.mp3" becomes "tone.mp3.mp3". Replacing the extension
    // would name the input itself, which lies in the same folder.
    const fs::path output = Scratch() / (std::string(input) + ".mp3");
    const TPolls polls = Convert(Input(input), output);
    EXPECT_TRUE(polls.lastAnswer);
    EXPECT_EQ(polls.lastCode, TSY_CONVERTER_ERROR_SUCCESS);
    std::int64_t samples = 0;
    CheckComplete(output, nullptr, &samples);
    // The input's own codec may add up to a frame of padding.
    EXPECT_NEAR(static_cast<double>(samples), 44100.0, 2 * 1152.0);
  }
}

TEST_F(Mp3PathTest, ProgressGrowsTowardsTheDuration) {
  Configure(128000, 0, 0, 60.0);
  const TPolls polls = Convert(Input("stereo60.wav"), Scratch() / "progress.mp3");
  EXPECT_TRUE(polls.lastAnswer);
  EXPECT_EQ(polls.lastCode, TSY_CONVERTER_ERROR_SUCCESS);
  // Needs at least one poll that met the job still running, which is why the input is a long one.
  // front() and back() below are undefined on an empty list.
  ASSERT_FALSE(polls.positions.empty());
  // Equal neighbours are allowed, because two polls can fall between two steps of the encoder.
  for (std::size_t i = 1; i < polls.positions.size(); ++i) EXPECT_GE(polls.positions[i], polls.positions[i - 1]);
  EXPECT_GE(polls.positions.front(), 0.0);
  EXPECT_LE(polls.positions.back(), 60.0);
  // Seconds of the converter's duration, not a share.
  EXPECT_GT(polls.positions.back(), 1.0);
}

TEST_F(Mp3PathTest, StopGivesAShorterCompleteFile) {
  const fs::path input = Input("stereo60.wav");
  for (const bool byDestruction : {false, true}) {
    SCOPED_TRACE(byDestruction ? "the encoder is deleted" : "stopConversion");
    Configure(128000, 0, 0, 60.0);
    // An encoder of its own, not the fixture's, so that it can be destroyed in the middle of the
    // job.
    auto job = std::make_unique<CLameTranscoder>();
    job->initialize(&converter);
    const fs::path output = Scratch() / "stopped.mp3";
    ASSERT_TRUE(job->startConversion(Name(input).get(), Name(output).get()));
    double position = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    // Waits until a second of sound is done, so there is something to keep. The loop also ends on
    // a negative position, and the assertion after it tells a job that finished too early from one
    // ready to be stopped.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      position = -1.0;
      ASSERT_TRUE(job->getProgress(&position, &code));
    } while (position >= 0 && position < 1.0);
    ASSERT_GE(position, 1.0) << "the job ended before it could be stopped";

    if (byDestruction) {
      // The destructor has to end the job and complete the file before it returns, for the file is
      // read straight afterwards.
      job.reset();
    } else {
      EXPECT_TRUE(job->stopConversion());
      // Set to 0 so that the -1.0 checked below must come from getProgress. The success code shows
      // that a stop is not reported as a failure.
      position = 0;
      EXPECT_TRUE(job->getProgress(&position, &code));
      EXPECT_EQ(position, -1.0);
      EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
    }
    CheckComplete(output);
    const auto probe = mp3test::Probe(output, Scratch());
    ASSERT_TRUE(probe.count("format_duration"));
    // At least the second already reported must be in the file, and clearly less than the 60 s of
    // the input.
    EXPECT_GE(std::stod(probe.at("format_duration")), 1.0);
    EXPECT_LT(std::stod(probe.at("format_duration")), 59.0);
  }
}

// The job's time interval holds as for FFmpeg: the seconds asked, from the
// offset asked. The input is a second of silence and then a tone, so the
// start shows in the loudness of the output's beginning.
TEST_F(Mp3PathTest, KeepsTheTimeInterval) {
  // A duration of -1 means up to the end. "More than is left" starts at 7.5 s of a 10 s input and
  // asks for 10 s, so 2.5 s are expected. A start at 12 s leaves nothing to encode.
  const struct {
    const char* name;
    double start, duration;
    double seconds;  // -1: nothing to encode
    bool loudStart;
  } cases[] = {
      {"4 s from the start", 0.0, 4.0, 4.0, false},   {"4 s from 2 s", 2.0, 4.0, 4.0, true},
      {"from 8 s to the end", 8.0, -1.0, 2.0, true},  {"more than is left", 7.5, 10.0, 2.5, true},
      {"a start past the end", 12.0, 4.0, -1, false},
  };
  const fs::path input = Input("silence-then-tone.wav");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(128000, 0, 0, 10.0);
    converter.m_dStartOffset = c.start;
    converter.m_dIntervalDuration = c.duration;
    const fs::path output = Scratch() / "interval.mp3";
    const TPolls polls = Convert(input, output);
    // An interval without any sound is reported as an encoding failure and not as a good, empty
    // file, so there is no output to check.
    if (c.seconds < 0) {
      EXPECT_FALSE(polls.lastAnswer);
      EXPECT_EQ(polls.lastCode, TSY_CONVERTER_ERROR_ENCODE_FAILED);
      continue;
    }
    EXPECT_TRUE(polls.lastAnswer);
    EXPECT_EQ(polls.lastCode, TSY_CONVERTER_ERROR_SUCCESS);
    // Positions count from the start of the interval: for the job from 8 s to the end they stay at
    // or below 2, where positions in the input would begin at 8.
    for (double position : polls.positions) EXPECT_LE(position, c.seconds);
    std::int64_t samples = 0;
    CheckComplete(output, nullptr, &samples);
    EXPECT_NEAR(static_cast<double>(samples), c.seconds * 44100, 2 * 1152.0);
    // Only the interval starting at 0 begins in the silent second; a start offset that was ignored
    // would make the later ones quiet as well.
    EXPECT_EQ(StartsLoud(output, Scratch()), c.loudStart);
  }
  converter.m_dStartOffset = 0;
  converter.m_dIntervalDuration = -1;
}

// A stopped encoder takes the next job from the start.
TEST_F(Mp3PathTest, StartsAgainAfterAStop) {
  Configure(128000, 0, 0);
  const fs::path input = Input("stereo1.wav");
  // Stopped right after the start, so how much of first.mp3 gets written depends on timing and its
  // content is not checked. The second job uses the same encoder without a new initialize.
  ASSERT_TRUE(encoder.startConversion(Name(input).get(), Name(Scratch() / "first.mp3").get()));
  EXPECT_TRUE(encoder.stopConversion());
  const TPolls polls = Convert(input, Scratch() / "second.mp3");
  EXPECT_TRUE(polls.lastAnswer);
  EXPECT_EQ(polls.lastCode, TSY_CONVERTER_ERROR_SUCCESS);
  std::int64_t samples = 0;
  CheckComplete(Scratch() / "second.mp3", nullptr, &samples);
  EXPECT_NEAR(static_cast<double>(samples), 44100.0, 100.0);
}

TEST_F(Mp3PathTest, FailuresReachThePoll) {
  const fs::path text = Scratch() / "text.wav";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a job reads it.
  std::ofstream(text) << "not a media file at all\n";
  struct Case {
    const char* name;
    fs::path input;
    fs::path output;
    std::int32_t stream;
    TTSYConverterErrorCode code;
  };
  const fs::path good = Input("stereo1.wav");
  const std::string goodBytes = mp3test::ReadFile(good);
  // A second name for the input's own data. Comparing the two path strings would not notice that
  // writing the output here overwrites the input.
  const fs::path link = Scratch() / "link.mp3";
#ifdef _WIN32
  // (Symbolic links need a privilege on Windows; a hard link is the same file.)
  fs::create_hard_link(good, link);
#else
  fs::create_symlink(good, link);
#endif
  const fs::path out = Scratch() / "failed.mp3";
  // A stream of -1 names no particular one; 0 is the video of clip.mp4, which has sound but not in
  // that stream. The "concat:" name is FFmpeg's syntax for joining files, and the expected open
  // failure shows that the encoder does not follow it even though the files it names exist.
  const Case cases[] = {
      {"missing input", Scratch() / "missing.wav", out, -1, TSY_CONVERTER_ERROR_OPEN_FAILED},
      {"not a media file", text, out, -1, TSY_CONVERTER_ERROR_OPEN_FAILED},
      {"a protocol's address", "concat:" + good.string() + "|" + good.string(), out, -1,
       TSY_CONVERTER_ERROR_OPEN_FAILED},
      {"output folder missing", good, Scratch() / "no-folder" / "out.mp3", -1, TSY_CONVERTER_ERROR_OPEN_FAILED},
      {"output is the input", good, good, -1, TSY_CONVERTER_ERROR_OPEN_FAILED},
      {"output is a link to the input", good, link, -1, TSY_CONVERTER_ERROR_OPEN_FAILED},
      {"no sound in the input", Input("silent.mkv"), out, -1, TSY_CONVERTER_ERROR_DECODE_FAILED},
      {"the stream asked for is not audio", Input("clip.mp4"), out, 0, TSY_CONVERTER_ERROR_DECODE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    converter.m_nInAudioStream = c.stream;
    // The start is accepted in each of these cases, even with a missing input, so the polls are
    // where a host learns of the failure.
    ASSERT_TRUE(encoder.startConversion(Name(c.input).get(), Name(c.output).get()));
    const TPolls polls = PollToEnd(encoder);
    EXPECT_FALSE(polls.lastAnswer);
    EXPECT_EQ(polls.lastCode, c.code);
    // The failure stays until the next job.
    double position = 0;
    // Begins as success, so the code checked below has to be written by this extra poll.
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    EXPECT_FALSE(encoder.getProgress(&position, &code));
    EXPECT_EQ(position, -1.0);
    EXPECT_EQ(code, c.code);
    // The input is never harmed.
    EXPECT_EQ(mp3test::ReadFile(good), goodBytes);
  }
}

}  // namespace
