// What probe reads of an opened input, for probe and demo.
#pragma once

#include <string>
#include <vector>

#include "common.h"

namespace host {

struct InputInfo {
  std::string format, videoCodec, audioCodec, title, artist, album, comment;
  double duration = 0, frameRate = 0;
  LONG width = 0, height = 0, videoBitrate = 0, darX = 0, darY = 0;
  INT rotation = 0;                 // degrees clockwise, for display
  std::vector<INT> videoRotations;  // of each video stream
  LONG sampleRate = 0, channels = 0, audioBitrate = 0, year = 0, track = 0;
  std::vector<TTSYVideoStreamOptions> videoStreams;
  std::vector<TTSYAudioStreamOptions> audioStreams;
};

// The display rotation of the chosen input video stream (degrees
// clockwise), or of input video stream k.
INT InputRotation(Converter& c, int k = -1);
InputInfo ReadInput(Converter& c);
void PrintProbeText(const std::string& file, const ProbeResult& r, const InputInfo& i);

}  // namespace host
