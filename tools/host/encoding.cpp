/*
 * Turns the quality, speed and bit rate choices of the command line into one policy string, and
 * picks the formats to fall back to. EncodingPolicyText and QualityRefusal both answer with a text
 * that is empty on success, so a caller tests for emptiness. No state is kept between calls.
 */
#include "encoding.h"

#include <cstdlib>

namespace host {

namespace {

// Format numbers (the component's, as `travenor formats` lists them).
constexpr int kNoVideo = -1, kCopiedVideo = -2, kSameVideo = -3, kWebmVp8 = 53, kWebmVp9 = 60, kGif = 62;
constexpr int kVorbis = 23, kOpus = 25;

}  // namespace

bool ExplicitQuality(const std::optional<std::string>& quality) { return quality && *quality != "off"; }

std::string EncodingPolicyText(const std::optional<std::string>& quality, const std::optional<std::string>& speed,
                               bool bitrateGiven, std::string& policy) {
  // Cleared first, so after an error or for "off" the caller holds an empty policy, not an earlier
  // one.
  policy.clear();
  if (speed && *speed != "fast" && *speed != "medium" && *speed != "slow")
    return "bad --speed " + *speed + " (fast, medium or slow)";
  if (quality && *quality == "off") {
    if (speed) return "--speed needs the encoding policy, which --quality off turns off";
    return {};
  }
  std::string level;
  if (quality) {
    char* end = nullptr;
    const long n = std::strtol(quality->c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "70x" leaves *end at 'x' and is
    // refused; an empty text needs its own test because *end is then already 0.
    if (quality->empty() || *end != 0 || n < 0 || n > 100)
      return "bad --quality " + *quality + " (0, the smallest file, to 100, the best picture; or off)";
    if (bitrateGiven) return "--quality and --video-bitrate exclude each other";
    level = "=" + std::to_string(n);
  }
  policy = (bitrateGiven ? std::string("bitrate") : "quality" + level) + ";speed=" + speed.value_or("medium");
  return {};
}

std::string QualityRefusal(int videoFormat, bool noVideo) {
  if (noVideo || videoFormat == kNoVideo) return "--quality applies to video, and the output has none";
  if (videoFormat == kCopiedVideo) return "--quality cannot be set for a copied video";
  if (videoFormat == kSameVideo) return {};
  if (videoFormat == kGif) return "--quality cannot be set for a GIF: its palette has no quality scale";
  return {};
}

int FallbackVideoFormat(int videoFormat) { return videoFormat == kWebmVp9 ? kWebmVp8 : videoFormat; }

int FallbackAudioFormat(int audioFormat) { return audioFormat == kOpus ? kVorbis : audioFormat; }

}  // namespace host
