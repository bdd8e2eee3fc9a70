// What convert does with an output: its settings, as the options give them
// and as the opened input settles them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common.h"

namespace host {

struct ConvertSettings {
  std::int32_t videoFormat = -3, audioFormat = -3;
  bool formatGiven = false;    // --video-format or --audio-format
  LONG width = 0, height = 0;  // -1: follows the input's display aspect
  LONG videoBitrate = 0, audioBitrate = 0, sampleRate = 0, channels = 0;
  double fps = 0, start = 0, duration = -1;
  std::optional<LONG> rotation;
  std::optional<bool> accelerators;
  bool noVideo = false, noAudio = false, noOverwrite = false, verbose = false, removePartial = false;
  bool outputExisted = false;  // before the job: what an interrupted one wrote goes beside it
  std::string copy;            // the STREAM_COPY value: "" none, "yes", "only"
  std::vector<std::pair<LONG, TTSYVideoStreamOptions>> videoStreams;
  std::vector<std::pair<LONG, TTSYAudioStreamOptions>> audioStreams;
  std::vector<std::pair<std::string, std::string>> videoOptions, audioOptions;
  int pollMs = 20;
  std::string progress;
  // The component's ENCODING_POLICY (encoding.h); empty: none.
  std::string policy = "quality;speed=medium";
  bool explicitQuality = false;
};

// Reads the settings; an error text on a bad value.
std::string ReadSettings(const Args& a, ConvertSettings& s);
// The formats an output's extension stands for; an error text when the
// host has none for it, or the installed FFmpeg cannot write it.
std::string FormatsForOutput(const Args& a, const std::string& output, ConvertSettings& s);
// Settles what the user left open from the opened input.
void Settle(Converter& c, ConvertSettings& s);
void ApplySettings(Converter& c, const ConvertSettings& s);
// Sets the encoding policy (before the formats are checked against what the
// component offers: it offers the policy's formats only under it), then
// falls back to formats the component offers: MP4 H.264 -> MPEG-4, VP9 ->
// VP8, Opus -> Vorbis.
void SettleOffered(Converter& c, ConvertSettings& s);

}  // namespace host
