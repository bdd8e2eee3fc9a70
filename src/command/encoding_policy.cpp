/*
 * Reads the host's encoding policy from a short text and rewrites a video codec fragment to follow
 * it. The rewrite finds the encoder in the fragment or from the video format, asks for that
 * encoder's quality options, drops the words the policy replaces and adds speed and quality at the
 * end. Failures are reported as false with a reason, and the result parameter is written only on
 * success, so a caller keeps its earlier value after a refusal.
 */
#include "command/encoding_policy.h"

#include <cmath>
#include <cwctype>
#include <set>
#include <vector>

#include "command/argument_text.h"
#include "contract/types.h"

namespace command {

namespace {

std::wstring Lower(std::wstring s) {
  for (wchar_t& ch : s) ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
  return s;
}

std::wstring Trim(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::iswspace(static_cast<wint_t>(s[b]))) ++b;
  while (e > b && std::iswspace(static_cast<wint_t>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Splits at spaces alone and knows no quoting, so an option value with a blank in it would come
// out as two words. Runs of spaces produce no empty words.
std::vector<std::wstring> Words(const std::wstring& fragment) {
  std::vector<std::wstring> words;
  std::size_t i = 0;
  while (i < fragment.size()) {
    while (i < fragment.size() && fragment[i] == L' ') ++i;
    const std::size_t start = i;
    while (i < fragment.size() && fragment[i] != L' ') ++i;
    if (i > start) words.push_back(fragment.substr(start, i - start));
  }
  return words;
}

// A level of 0..100 mapped onto an encoder's scale through three anchors:
// the worst (0), the default (50) and the best (100), linear between them.
std::int32_t Scale(std::int32_t level, double worst, double middle, double best) {
  // Works whether the better end of the scale is lower or higher. Level 75 on 38, 23, 12 gives t =
  // 0.5 and 23 - 5.5 = 17.5, rounded away from zero to 18; on 3, 6, 10 it gives 8. Level 50 gives
  // the middle anchor exactly.
  const double t = level <= 50 ? level / 50.0 : (level - 50) / 50.0;
  const double v = level <= 50 ? worst + (middle - worst) * t : middle + (best - middle) * t;
  return static_cast<std::int32_t>(std::lround(v));
}

const wchar_t* Pick(TEncodingSpeed speed, const wchar_t* fast, const wchar_t* medium, const wchar_t* slow) {
  return speed == TEncodingSpeed::kFast ? fast : speed == TEncodingSpeed::kSlow ? slow : medium;
}

// The speed option of an encoder; empty for one without a speed choice.
std::wstring SpeedOptions(const std::wstring& encoder, TEncodingSpeed speed) {
  if (encoder == L"libx264" || encoder == L"libx265")
    return std::wstring(L" -preset ") + Pick(speed, L"veryfast", L"medium", L"slow");
  if (encoder == L"libvpx-vp9" || encoder == L"libvpx")
    return std::wstring(L" -deadline good -cpu-used ") + Pick(speed, L"4", L"1", L"0");
  // For both AV1 encoders a larger number means faster, so the fast choice carries the largest
  // one.
  if (encoder == L"libaom-av1") return std::wstring(L" -cpu-used ") + Pick(speed, L"8", L"6", L"4");
  if (encoder == L"libsvtav1") return std::wstring(L" -preset ") + Pick(speed, L"10", L"8", L"5");
  return {};
}

// The formats libx264 serves with a level a device needs.
bool DeviceLevel(std::int32_t videoFormat) {
  // For these formats ApplyEncodingPolicy keeps the fragment's "-level"; for the others libx264
  // picks the level itself.
  switch (videoFormat) {
    case TSY_VIDEO_FORMAT_MP4_H264_BASELINE:
    case TSY_VIDEO_FORMAT_PSP_H264_HARD:
    case TSY_VIDEO_FORMAT_PSP_H264_LITE:
    case TSY_VIDEO_FORMAT_FLV:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ParseEncodingPolicy(const std::wstring& text, TEncodingPolicy& out, std::wstring& reason) {
  // Filled separately and copied to the result at the end, so a text refused halfway leaves the
  // caller's policy as it was.
  TEncodingPolicy p;
  bool quality = false, bitrate = false;
  std::size_t start = 0;
  // The comparison includes the end: after a trailing ";" start equals the size, and one more pass
  // sees an empty word and skips it. The last pass sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring word = Lower(Trim(text.substr(start, end - start)));
    start = end + 1;
    if (word.empty()) continue;
    p.bOn = true;
    const std::size_t eq = word.find(L'=');
    const std::wstring key = Trim(word.substr(0, eq));
    const std::wstring value = eq == std::wstring::npos ? std::wstring() : Trim(word.substr(eq + 1));
    if (key == L"quality") {
      quality = true;
      // A bare "quality" asks for quality control without changing the level held so far.
      if (eq == std::wstring::npos) continue;
      std::size_t used = 0;
      long n = -1;
      try {
        n = std::stol(value, &used);
      } catch (...) {
        used = 0;
      }
      // std::stol accepts a leading number, so the count of characters used is compared with the
      // length: "80x" uses 2 of 3 and is refused. The empty value needs its own test, because
      // after the exception the count and the length are both 0.
      if (value.empty() || used != value.size() || n < 0 || n > 100) {
        reason = L"quality \"" + value + L"\" is not a level from 0 to 100";
        return false;
      }
      p.nQuality = static_cast<std::int32_t>(n);
    } else if (key == L"bitrate" && eq == std::wstring::npos) {
      bitrate = true;
    } else if (key == L"speed" && (value == L"fast" || value == L"medium" || value == L"slow")) {
      p.speed = value == L"fast"   ? TEncodingSpeed::kFast
                : value == L"slow" ? TEncodingSpeed::kSlow
                                   : TEncodingSpeed::kMedium;
    } else if (key == L"speed") {
      reason = L"speed \"" + value + L"\" is not fast, medium or slow";
      return false;
    } else {
      // A "bitrate" with a value also ends here, since that word is accepted only without "=".
      reason = L"\"" + word + L"\" is not quality[=N], bitrate or speed=fast|medium|slow";
      return false;
    }
  }
  // Checked after the loop so that the order of the words does not matter.
  if (quality && bitrate) {
    reason = L"quality and bitrate exclude each other";
    return false;
  }
  // Quality is the default: "speed=slow" alone also selects quality control.
  p.rate = bitrate ? TRateControl::kBitrate : TRateControl::kQuality;
  out = p;
  return true;
}

std::wstring VideoEncoderOf(const std::wstring& codecFragment, std::int32_t videoFormat) {
  const std::vector<std::wstring> words = Words(codecFragment);
  // The bound leaves out the last word, so an option without a value after it is never read past
  // the end. The first encoder named wins.
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == L"-vcodec" || words[i] == L"-c:v") return words[i + 1];
  // Reached when the fragment names no encoder. An empty result matches no encoder name, so it
  // yields neither a quality scale nor speed options.
  switch (videoFormat) {
    case TSY_VIDEO_FORMAT_SWF:
      return L"flv1";
    case TSY_VIDEO_FORMAT_M2TS:
      return L"mpeg2video";
    default:
      return {};
  }
}

bool QualityOptions(const std::wstring& encoder, std::int32_t level, TEncodingSpeed speed, std::wstring& options) {
  (void)speed;
  // These encoders take a fixed quantiser, where lower is better: level 0 gives 24, 50 gives 4 and
  // 100 gives 2.
  static const std::set<std::wstring> kQuantiser = {L"mpeg4", L"mpeg1video", L"mpeg2video", L"h263",
                                                    L"h263p", L"flv1",       L"flv",        L"wmv1",
                                                    L"wmv2",  L"msmpeg4",    L"msmpeg4v2",  L"mjpeg"};
  if (encoder == L"libx264")
    options = L" -crf " + Int(Scale(level, 38, 23, 12));
  else if (encoder == L"libx265")
    options = L" -crf " + Int(Scale(level, 40, 28, 16));
  else if (encoder == L"libvpx-vp9")
    options = L" -crf " + Int(Scale(level, 52, 32, 15)) + L" -b:v 0 -row-mt 1";
  else if (encoder == L"libvpx")
    // VP8's constant-quality mode needs a bit rate: a ceiling that never binds.
    options = L" -crf " + Int(Scale(level, 50, 16, 6)) + L" -b:v 50M";
  else if (encoder == L"libaom-av1")
    options = L" -crf " + Int(Scale(level, 50, 32, 18)) + L" -b:v 0 -row-mt 1";
  else if (encoder == L"libsvtav1")
    options = L" -crf " + Int(Scale(level, 50, 35, 20));
  else if (encoder == L"libtheora")
    options = L" -q:v " + Int(Scale(level, 3, 6, 10));
  else if (kQuantiser.count(encoder))
    options = L" -q:v " + Int(Scale(level, 24, 4, 2));
  else
    return false;
  return true;
}

bool ApplyEncodingPolicy(const std::wstring& codecFragment, std::int32_t videoFormat, const TEncodingPolicy& policy,
                         std::wstring& out, std::wstring& reason) {
  if (!policy.bOn) {
    out = codecFragment;
    return true;
  }
  const std::wstring encoder = VideoEncoderOf(codecFragment, videoFormat);
  std::wstring quality;
  const bool hasScale = QualityOptions(encoder, policy.Level(), policy.speed, quality);
  // Only an explicitly set quality is refused for want of a scale. Otherwise the work goes on, and
  // the fragment's own quality or rate options are kept.
  if (policy.ExplicitQuality() && !hasScale) {
    reason = encoder.empty() ? L"this output format has no quality to set"
                             : L"the " + encoder + L" encoder has no quality scale";
    return false;
  }
  const std::vector<std::wstring> words = Words(codecFragment);
  std::wstring kept;
  const bool x264 = encoder == L"libx264";
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::wstring& w = words[i];
    // An option takes whatever word follows as its value, even one that begins with "-", so the
    // fragment must consist of option and value pairs; a flag without a value can only stand last.
    const bool hasValue = i + 1 < words.size() && w.size() > 1 && w[0] == L'-';
    const std::wstring value = hasValue ? words[i + 1] : std::wstring();
    bool keep = true;
    // For libx264 this is a list of what stays, and everything else goes. At level 50 and medium
    // speed, " -vcodec libx264 -refs 3" becomes " -vcodec libx264 -preset medium -crf 23".
    if (x264) {
      // x264's own tuning at the chosen speed replaces the format's.
      keep = w == L"-vcodec" || w == L"-profile:v" || w == L"-pix_fmt" || (w == L"-level" && DeviceLevel(videoFormat));
    } else if (policy.Quality() && hasScale) {
      keep = w != L"-qscale" && w != L"-q:v";  // the policy's quality replaces a fixed quantiser
    }
    if (!hasValue) {
      if (keep) kept += L" " + w;
      continue;
    }
    if (keep) kept += L" " + w + L" " + value;
    // Steps over the value, which is kept or dropped together with its option.
    ++i;
  }
  // The speed options are added under bitrate control as well; only the quality options depend on
  // the kind of rate control.
  kept += SpeedOptions(encoder, policy.speed);
  if (policy.Quality() && hasScale) kept += quality;
  out = kept;
  return true;
}

}  // namespace command
