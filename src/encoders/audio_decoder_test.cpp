#include "encoders/audio_decoder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/mp3_media_testing.h"

namespace {

using mp3test::MakeMedia;
namespace fs = std::filesystem;

class AudioDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // FFmpeg's own messages go to the log bridge, not to the console.
    GetAVLibrarySetup();
    s_scratch = new mp3test::ScratchFolder;
  }
  static void TearDownTestSuite() {
    delete s_scratch;
    s_scratch = nullptr;
  }
  static const fs::path& Scratch() { return s_scratch->Path(); }

  static fs::path Make(const std::string& file, const std::vector<std::string>& args) {
    std::string error;
    fs::path path = MakeMedia(Scratch(), file, args, &error);
    EXPECT_FALSE(path.empty()) << file << ": " << error;
    return path;
  }

  static std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
  }

  // Every sample the decoder gives, channels interleaved.
  static std::vector<std::int16_t> DecodeAll(CAudioDecoder& decoder) {
    std::vector<std::int16_t> all, part;
    while (decoder.Decode(&part)) {
      EXPECT_FALSE(part.empty());
      all.insert(all.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(part.empty());
    EXPECT_FALSE(decoder.Decode(&part));  // the end stays the end
    return all;
  }

  // The peak of one channel of interleaved samples.
  static int Peak(const std::vector<std::int16_t>& samples, int channels, int channel) {
    int peak = 0;
    for (std::size_t i = channel; i < samples.size(); i += channels) peak = std::max(peak, std::abs(samples[i]));
    return peak;
  }

  static inline mp3test::ScratchFolder* s_scratch = nullptr;
};

TEST_F(AudioDecoderTest, SixteenBitStereoPassesUnchanged) {
#ifdef _WIN32
  // (The Windows FFmpeg has no amerge: the same two tones written here.)
  const fs::path wav = mp3test::WriteTones(Scratch() / "stereo.wav", 44100, 2, 1.0, [](int c, double t) {
    return 0.125 * std::sin(2 * M_PI * (c == 0 ? 440 : 660) * t);
  });
#else
  const fs::path wav = Make("stereo.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-f",
                                           "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration=1",
                                           "-filter_complex", "[0][1]amerge=inputs=2", "-c:a", "pcm_s16le"});
#endif
  CAudioDecoder decoder;
  ASSERT_TRUE(decoder.OpenInput(wav.string()));
  TAudioStreamInfo info;
  ASSERT_TRUE(decoder.SelectStream(-1, &info));
  EXPECT_EQ(info.nStreamIndex, 0);
  EXPECT_EQ(info.nSampleRate, 44100);
  EXPECT_EQ(info.nChannels, 2);
  EXPECT_NEAR(static_cast<double>(info.nDurationMs), 1000.0, 1.0);
  ASSERT_TRUE(decoder.OpenDecoder(2, 44100));

  const std::vector<std::int16_t> samples = DecodeAll(decoder);
  // The samples of the file's data chunk.
  const std::string bytes = mp3test::ReadFile(wav);
  const std::size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  std::vector<std::int16_t> expected((bytes.size() - data - 8) / 2);
  std::memcpy(expected.data(), bytes.data() + data + 8, expected.size() * 2);
  EXPECT_EQ(samples.size(), 2u * 44100u);
  EXPECT_TRUE(samples == expected);
}

TEST_F(AudioDecoderTest, EveryInputBecomesSixteenBitOfTheChannelsAsked) {
  // A 440 Hz tone at half scale in the front-left channel only.
#ifdef _WIN32
  // (The Windows FFmpeg has no aevalsrc: the same 5.1 tone written here.)
  const std::string leftOnly51 =
      "-i " +
      mp3test::WriteTones(Scratch() / "left51.wav", 48000, 6, 1.0,
                          [](int c, double t) { return c == 0 ? 0.5 * std::sin(2 * M_PI * 440 * t) : 0.0; })
          .string() +
      " -c:a flac";
#else
  const std::string leftOnly51 = "-f lavfi -i aevalsrc=0.5*sin(440*2*PI*t)|0|0|0|0|0:c=5.1:s=48000:d=1 -c:a flac";
#endif
  const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ";
  struct Range {
    int min, max;
  };
  struct Case {
    const char* name;
    const char* file;
    std::string args;
    int channels, sampleRate;  // asked of the decoder
    Range left, right;         // peaks; right {-1, -1}: not checked
  };
  // lavfi's sine has an amplitude of 1/8, 4096 in 16 bits; spreading one
  // channel over two, or two over one, lowers it by 3 dB (about 2900).
  const Range full{4000, 4200}, spread{2600, 3300}, none{-1, -1};
  const std::vector<Case> cases = {
      {"planar float AAC, stereo", "tone.m4a", tone + "-ac 2 -c:a aac", 2, 44100, spread, spread},
#ifndef _WIN32  // the Windows FFmpeg has no Vorbis encoder
      {"planar float Vorbis to mono", "tone.ogg", tone + "-ac 2 -c:a libvorbis", 1, 44100, spread, none},
#endif
      {"32-bit FLAC", "tone.flac", tone + "-c:a flac -sample_fmt s32", 1, 44100, full, none},
      {"mono MP3 to stereo", "tone.mp3", tone + "-c:a libmp3lame", 2, 44100, spread, spread},
      {"5.1 to stereo keeps left on the left", "left51.flac", leftOnly51, 2, 48000, {5000, 16384}, {0, 50}},
      {"5.1 to mono", "left51-mono.flac", leftOnly51, 1, 48000, {2000, 16384}, none},
      {"rate conversion", "tone48k.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:a pcm_s16le",
       1, 22050, full, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Make(c.file, Words(c.args));
    CAudioDecoder decoder;
    ASSERT_TRUE(decoder.OpenInput(input.string()));
    TAudioStreamInfo info;
    ASSERT_TRUE(decoder.SelectStream(-1, &info));
    ASSERT_TRUE(decoder.OpenDecoder(c.channels, c.sampleRate));
    EXPECT_EQ(decoder.Channels(), c.channels);
    const std::vector<std::int16_t> samples = DecodeAll(decoder);
    ASSERT_EQ(samples.size() % c.channels, 0u);
    // Within the encoders' padding of a few frames.
    EXPECT_NEAR(static_cast<double>(samples.size() / c.channels), c.sampleRate, 3000.0);
    const int left = Peak(samples, c.channels, 0);
    EXPECT_GE(left, c.left.min);
    EXPECT_LE(left, c.left.max);
    if (c.right.max >= 0) {
      const int right = Peak(samples, c.channels, 1);
      EXPECT_GE(right, c.right.min);
      EXPECT_LE(right, c.right.max);
    }
  }
}

TEST_F(AudioDecoderTest, StreamChoice) {
  const fs::path clip =
      Make("clip.mkv", {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=22050:duration=1", "-c:v", "mpeg4", "-c:a", "flac"});
  const fs::path silent =
      Make("silent.mkv", {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-c:v", "mpeg4"});
  struct Case {
    const char* name;
    fs::path file;
    std::int32_t requested;
    bool found;
    std::int32_t index;
  };
  const Case cases[] = {
      {"best audio stream after the video", clip, -1, true, 1}, {"the stream asked for", clip, 1, true, 1},
      {"a video stream is not audio", clip, 0, false, -1},      {"past the last stream", clip, 2, false, -1},
      {"a file without sound", silent, -1, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioDecoder decoder;
    ASSERT_TRUE(decoder.OpenInput(c.file.string()));
    TAudioStreamInfo info;
    EXPECT_EQ(decoder.SelectStream(c.requested, &info), c.found);
    if (!c.found) {
      EXPECT_FALSE(decoder.OpenDecoder(2, 44100));
      continue;
    }
    EXPECT_EQ(info.nStreamIndex, c.index);
    EXPECT_EQ(info.nSampleRate, 22050);
    EXPECT_EQ(info.nChannels, 1);
    EXPECT_NEAR(static_cast<double>(info.nDurationMs), 1000.0, 50.0);
    ASSERT_TRUE(decoder.OpenDecoder(1, 22050));
    // Only the audio stream's packets are decoded.
    EXPECT_NEAR(static_cast<double>(DecodeAll(decoder).size()), 22050.0, 100.0);
  }
}

TEST_F(AudioDecoderTest, InputsThatCannotBeOpened) {
  const fs::path text = Scratch() / "notes.mp3";
  std::ofstream(text) << "not a media file at all\n";
  // A tone small enough to sit whole in a pipe's buffer.
  const std::string tone =
      Make("short.wav", Words("-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.1 -c:a pcm_s16le")).string();
#ifndef _WIN32
  // A named pipe that a writer would feed with the tone once a reader opens it.
  const fs::path fifo = Scratch() / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    if (fd < 0) return;
    const std::string bytes = mp3test::ReadFile(tone);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  });
#endif

  const std::string names[] = {(Scratch() / "missing.wav").string(), text.string(), std::string(),
                               // Only local regular files: neither a protocol's address nor a pipe.
                               "concat:" + tone + "|" + tone,
#ifndef _WIN32
                               fifo.string()
#endif
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CAudioDecoder decoder;
    EXPECT_FALSE(decoder.OpenInput(name));
    TAudioStreamInfo info;
    EXPECT_FALSE(decoder.SelectStream(-1, &info));
    std::vector<std::int16_t> samples{1, 2};
    EXPECT_FALSE(decoder.Decode(&samples));
    EXPECT_TRUE(samples.empty());
  }

#ifndef _WIN32
  // A writer still waiting for its reader is let go.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
#endif
}

}  // namespace
