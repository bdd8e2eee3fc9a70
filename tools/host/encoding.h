// What `convert` asks of the encoders: the component's encoding policy
// (the video option ENCODING_POLICY) from --quality, --speed and
// --video-bitrate, and what an explicit quality cannot be asked of.
#pragma once

#include <optional>
#include <string>

namespace host {

// The policy's value: "quality;speed=medium", "quality=70;speed=fast",
// "bitrate;speed=slow"; empty for --quality off (the formats exactly as a
// COM host that never sets the policy gets them). An error text for a value
// that is not one.
std::string EncodingPolicyText(const std::optional<std::string>& quality, const std::optional<std::string>& speed,
                               bool bitrateGiven, std::string& policy);

// True when --quality gives a level (not off, not absent).
bool ExplicitQuality(const std::optional<std::string>& quality);

// Why an explicit quality cannot be honoured for the output (no video, a
// copied video, a GIF); empty when it can.
std::string QualityRefusal(int videoFormat, bool noVideo);

// The formats the host falls back to where the component does not offer the
// policy's (an FFmpeg without the encoder, or --quality off): VP9 -> VP8,
// Opus -> Vorbis; the format itself otherwise.
int FallbackVideoFormat(int videoFormat);
int FallbackAudioFormat(int audioFormat);

}  // namespace host
