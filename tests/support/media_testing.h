// Generated test media for the end-to-end tests: one-second clips and sounds
// made with ffmpeg from lavfi sources, what the component's probe finds in
// each, and reading a converted file back with ffprobe.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exec/input_facts.h"
#include "programs_testing.h"

namespace testmedia {

// Cuts at the space character only and knows no quoting, so no single argument in an Input's
// `make` may contain a space. Runs of spaces give no empty words: "-ac  1" becomes "-ac" and "1".
inline std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> words;
  std::size_t begin = 0;
  while (begin < text.size()) {
    // After the last space find returns npos; min turns that into the text's size, so the last
    // word is kept and `begin` then passes the end, which stops the loop.
    const std::size_t end = std::min(text.find(' ', begin), text.size());
    if (end > begin) words.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return words;
}

// A generated input: how to make it, and what the component's probe finds.
struct Input {
  // Split at spaces by Make, with no shell in between, so characters such as | and * in a filter
  // need no quoting.
  std::string make;  // ffmpeg options before the output file
  exec::TInputFacts facts;
};

// An input without a picture passes "" and zeros for the picture's values, as the .wav entries do.
inline exec::TInputFacts Facts(const char* pixelFormat, int width, int height, double rate, int sampleRate,
                               int channels) {
  exec::TInputFacts f;
  f.pixelFormat = pixelFormat;
  f.width = width;
  f.height = height;
  f.frameRate = rate;
  f.sampleRate = sampleRate;
  f.channels = channels;
  return f;
}

// The trailing space matters here and in kTone: entries are joined by plain concatenation, and
// without it two options would run into one word.
inline const std::string kPicture = "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 ";
inline const std::string kTone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ";

// Keyed by file name, whose extension also picks the container, since no entry names an output
// format. The facts are written by hand, so a changed `make` needs its facts changed too: sine
// gives one channel, and only entries with "-ac 2" expect two from it. Stays below kPicture and
// kTone, which must be initialised first.
inline const std::map<std::string, Input> kInputs = {
    {"444.mkv",
     {kPicture + kTone + "-pix_fmt yuv444p -c:v libx264 -preset ultrafast -c:a aac -ac 2 -shortest",
      Facts("yuv444p", 176, 144, 25, 44100, 2)}},
    {"10bit.mkv",
     {kPicture + kTone + "-pix_fmt yuv420p10le -c:v libx264 -preset ultrafast -c:a aac -ac 2 -shortest",
      Facts("yuv420p10le", 176, 144, 25, 44100, 2)}},
    {"mono48.wav", {"-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 1", Facts("", 0, 0, 0, 48000, 1)}},
    {"stereo48.mkv",
     {kPicture + "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:v mpeg4 -c:a "
                 "pcm_s16le -ac 2 -shortest",
      Facts("yuv420p", 176, 144, 25, 48000, 2)}},
    {"hires.wav", {"-f lavfi -i sine=frequency=440:sample_rate=96000:duration=1 -ac 2", Facts("", 0, 0, 0, 96000, 2)}},
    {"surround.wav",
     {"-f lavfi -i aevalsrc=0.1*sin(440*2*PI*t)|0.1*sin(550*2*PI*t)|0|0|0|0:c=5.1:s=48000:d=1",
      Facts("", 0, 0, 0, 48000, 6)}},
    {"qvga.avi",
     {"-f lavfi -i testsrc=size=320x240:rate=25:duration=1 " + kTone + "-c:v mpeg4 -c:a mp2 -shortest",
      Facts("yuv420p", 320, 240, 25, 44100, 1)}},
    {"ntsc.avi",
     {"-f lavfi -i testsrc=size=176x144:rate=30000/1001:duration=1 " + kTone + "-c:v mpeg4 -c:a mp2 -shortest",
      Facts("yuv420p", 176, 144, 30000.0 / 1001, 44100, 1)}},
    {"webcam.avi",
     {"-f lavfi -i testsrc=size=176x144:rate=15:duration=1 " + kTone + "-c:v mpeg4 -c:a mp2 -shortest",
      Facts("yuv420p", 176, 144, 15, 44100, 1)}},
    {"tracks.mkv",
     {kPicture + kTone +
          "-f lavfi -i sine=frequency=660:sample_rate=44100:duration=1 -map 0 -map 1 "
          "-map 2 -c:v mpeg4 -c:a mp2 -shortest",
      Facts("yuv420p", 176, 144, 25, 44100, 1)}},
    {"clip.mp4", {kPicture + kTone + "-c:v mpeg4 -c:a aac -shortest", Facts("yuv420p", 176, 144, 25, 44100, 1)}},
    {"vga.avi",
     {"-f lavfi -i testsrc=size=320x240:rate=25:duration=1 " + kTone + "-c:v mpeg4 -c:a mp2 -shortest",
      Facts("yuv420p", 320, 240, 25, 44100, 1)}},
};

// Makes input `name` of kInputs in `dir` once; later calls find it there.
inline std::filesystem::path Make(const std::filesystem::path& dir, const std::string& name) {
  const std::filesystem::path file = dir / name;
  if (std::filesystem::exists(file)) return file;
  std::vector<std::string> argv = {testprog::FFmpegProgram(), "-nostdin", "-v", "error", "-y"};
  // at() throws for a name that is not in kInputs.
  for (const std::string& w : Split(kInputs.at(name).make)) argv.push_back(w);
  argv.push_back(file.string());
  const testprog::Result r = testprog::Run(argv);
  // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failure the
  // path is still returned.
  EXPECT_EQ(r.status, 0) << r.err;
  return file;
}

// One key=value a line without section headers, streams before the format. Within a section
// ffprobe keeps its own field order, not the one asked for here, and lines expected by Shows must
// follow it.
inline std::string ProbeText(const std::filesystem::path& file) {
  const testprog::Result r = testprog::Run(
      {testprog::FFprobeProgram(), "-v", "error", "-show_entries",
       "stream=codec_type,codec_name,width,height,r_frame_rate,channels,sample_rate,bit_rate:stream_side_data="
       "rotation:format=format_name,duration",
       "-of", "default=nw=1", file.string()});
  // Empty text after a failed run makes Shows false for any expected line, BitRate 0 and Duration
  // nullopt.
  return r.status == 0 ? r.out : "";
}

// True when every expected line shows, in order.
inline bool Shows(const std::string& probed, const std::vector<std::string>& lines) {
  // The added newline lets the first line match as a whole line too.
  const std::string text = "\n" + probed;
  std::size_t at = 0;
  for (const std::string& line : lines) {
    // Newlines on both sides force whole lines: "width=17" does not match "width=176".
    const std::size_t found = text.find("\n" + line + "\n", at);
    if (found == std::string::npos) return false;
    // Stops on the newline that closes the match, as it also opens the next line: "width=176"
    // found at 0 gives 10. A line expected twice must therefore show twice.
    at = found + line.size() + 1;
  }
  return true;
}

// The first stream's bit rate (the video's, where there is video).
inline double BitRate(const std::string& probed) {
  const std::size_t at = probed.find("bit_rate=");
  // 9 is the length of "bit_rate=". A first stream with "N/A" gives 0, as atof reads no number
  // there; later streams are not tried.
  return at == std::string::npos ? 0 : std::atof(probed.c_str() + at + 9);
}

// The container's duration; nullopt where it keeps none (SWF).
inline std::optional<double> Duration(const std::string& probed) {
  // ProbeText asks for the duration of the format only, so the first match is the container's, in
  // seconds.
  const std::size_t at = probed.find("duration=");
  // "N/A" is caught before atof, which would turn it into a duration of 0.
  if (at == std::string::npos || probed.compare(at + 9, 3, "N/A") == 0) return std::nullopt;
  return std::atof(probed.c_str() + at + 9);
}

}  // namespace testmedia
