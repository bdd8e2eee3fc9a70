// What the component knows of a conversion's input, handed to the FFmpeg
// launcher in the child's environment, so that the launcher can fit the
// argument list to the installed encoders without opening the input again.
//
// The variable TSY_FFMPEG_INPUT_FACTS holds "key=value" items separated by
// ';', the file last (it takes the rest of the text, so any name fits):
//   pix_fmt=yuv444p;width=320;height=240;frame_rate=29.97002997;
//   sample_rate=48000;channels=6;file=/media/in.mov
// and, where they apply: vfr=1 (the video's frames are unevenly spaced),
// cover=N (stream N is an attached picture), subtitles=2:subrip,3:ass (the
// subtitle streams), color_trc=smpte2084 (a high dynamic range transfer),
// layout=none (the audio has a channel count without a layout), rotation=90
// (the stored picture is shown turned 90 degrees clockwise).
// A key that is missing or 0 means "not known". The facts describe the
// input named by `file` only; the launcher ignores them for another input.
// Plain functions of text: used by the component and by the launcher.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace exec {

inline constexpr const char* kInputFactsVariable = "TSY_FFMPEG_INPUT_FACTS";

struct TInputFacts {
  std::string file;         // the input, as its -i argument names it
  std::string pixelFormat;  // the installed libraries' name ("yuv420p"); "" unknown
  int width = 0;
  int height = 0;
  double frameRate = 0;
  int sampleRate = 0;
  int channels = 0;
  // Degrees clockwise that the stored picture (of width x height) is turned
  // to be shown upright: 0, 90, 180 or 270.
  int rotation = 0;
  bool variableFrameRate = false;
  int coverStream = -1;       // an attached picture's stream index; -1 none
  std::string subtitles;      // "index:codec" items separated by ','
  std::string colorTransfer;  // "smpte2084", "arib-std-b67"; "" otherwise
  bool layoutUnknown = false;

  bool operator==(const TInputFacts&) const = default;
};

std::string FormatInputFacts(const TInputFacts& facts);

// nullopt when the text is not of the form above (a value that is not a
// number, an unknown key, no file).
std::optional<TInputFacts> ParseInputFacts(std::string_view text);

}  // namespace exec
