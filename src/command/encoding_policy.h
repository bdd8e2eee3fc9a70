// The encoding policy: a setting a host may give (the video option
// ENCODING_POLICY) so that the encoders run in their constant-quality mode
// at a chosen speed, with their own tuning, instead of the fixed bit rate and
// the hand-tuned options of each output format. Without it every format is
// composed exactly as before.
//
// The value is a list of words separated by ';' (blanks around them are
// ignored, letter case too):
//   quality        constant quality at the default level (50)
//   quality=N      constant quality at level N, 0 (smallest) to 100 (best)
//   bitrate        the video bit rate the host set, with the policy's tuning
//   speed=S        fast, medium (the default) or slow
// "quality" and "bitrate" exclude each other; without either, quality.
//
// Under the policy the formats numbered after the type library's own are
// offered too (HEVC, VP9, AV1, GIF video; Opus audio).
#pragma once

#include <cstdint>
#include <string>

namespace command {

enum class TRateControl { kQuality, kBitrate };
enum class TEncodingSpeed { kFast, kMedium, kSlow };

inline constexpr std::int32_t kDefaultQualityLevel = 50;

struct TEncodingPolicy {
  bool bOn = false;  // the setting was given
  TRateControl rate = TRateControl::kQuality;
  // 0..100, or -1: the default level, which never makes a format fail.
  std::int32_t nQuality = -1;
  TEncodingSpeed speed = TEncodingSpeed::kMedium;

  bool Quality() const { return bOn && rate == TRateControl::kQuality; }
  bool ExplicitQuality() const { return Quality() && nQuality >= 0; }
  std::int32_t Level() const { return nQuality >= 0 ? nQuality : kDefaultQualityLevel; }
};

// Parses the setting's value; an empty value (blanks only) is "off". False,
// with a reason naming the word, for a word it does not know or a quality
// out of range.
bool ParseEncodingPolicy(const std::wstring& text, TEncodingPolicy& out, std::wstring& reason);

// The video encoder a format's codec fragment selects: the value of its
// "-vcodec", else the encoder FFmpeg's muxer of that format picks ("flv1"
// for SWF, "mpeg2video" for M2TS); empty for none.
std::wstring VideoEncoderOf(const std::wstring& codecFragment, std::int32_t videoFormat);

// The encoder's constant-quality options for a level of 0..100 at a speed
// (" -crf 23 -preset medium"); false for an encoder without a quality scale.
bool QualityOptions(const std::wstring& encoder, std::int32_t level, TEncodingSpeed speed, std::wstring& options);

// The codec fragment of a video format under the policy. libx264 keeps only
// the constraints a device needs (-profile:v, -pix_fmt, and -level where the
// format is made for a device) and drops the hand tuning; every encoder then
// gets its speed option and, for the quality mode, its quality options in
// place of the fragment's own fixed quantiser. False with a reason when the
// encoder cannot honour an explicit quality.
bool ApplyEncodingPolicy(const std::wstring& codecFragment, std::int32_t videoFormat, const TEncodingPolicy& policy,
                         std::wstring& out, std::wstring& reason);

// The video option's name.
inline constexpr const wchar_t* kEncodingPolicyOption = L"ENCODING_POLICY";

}  // namespace command
