#include "rewrite.h"

#include <cstring>

namespace launcher {
namespace {

// Everything the installed FFmpeg no longer accepts, measured against it with
// every option, encoder, muxer and filter the component composes. All the
// rest (-me_method, -wpredp, -subq, -async, -qscale, ...) is still accepted
// and passes unchanged.

// Encoders that were renamed. An encoder that is simply missing from this
// build (libopencore_amrnb, for one) is not here: FFmpeg reports it as an
// "Unknown encoder", and no other codec is put in its place.
struct EncoderRename {
  const char* old_name;
  const char* new_name;
};
constexpr EncoderRename kEncoderRenames[] = {
    // The VisualOn AAC encoder was dropped; FFmpeg's own AAC encoder is the
    // one left, and it no longer needs -strict experimental.
    {"libvo_aacenc", "aac"},
};

// Options that name the audio encoder.
constexpr const char* kAudioCodecOptions[] = {"-acodec", "-c:a", "-codec:a"};
// Options that name the video encoder.
constexpr const char* kVideoCodecOptions[] = {"-vcodec", "-c:v", "-codec:v"};

// -sameq (long form -same_quant) kept the source's quantisers. It was dropped
// because a quantiser means something different for every codec. In its
// place goes the setting of the chosen video encoder that comes nearest to
// keeping the source's quality:
struct SameQualitySetting {
  const char* encoder;      // the value of -vcodec; "" for none given
  const char* replacement;  // blank-separated options; "" for nothing
};
constexpr SameQualitySetting kSameQuality[] = {
    // Stream copy keeps the source as it is.
    {"copy", ""},
    // x264's constant rate factor 18: visually lossless by its own guide.
    {"libx264", "-crf 18"},
    // VP8's constant quality, near the best end of its usable range (4-63);
    // the bitrate given stays its ceiling.
    {"libvpx", "-crf 10"},
    // Theora's quality scale 0-10: the best.
    {"libtheora", "-q:v 10"},
    // The quantiser-driven encoders (mpeg4, mpeg2video, mpeg1video, h263,
    // mjpeg, wmv2, and flv1 and mpeg2video that the swf and mpegts muxers
    // choose when no encoder is given): a fixed quantiser of 2, the finest
    // that their rate control uses by default.
    {nullptr, "-q:v 2"},
};

constexpr const char* kSameQualityOptions[] = {"-sameq", "-same_quant"};

template <std::size_t N>
bool IsOneOf(const std::string& word, const char* const (&names)[N]) {
  for (const char* name : names)
    if (word == name) return true;
  return false;
}

std::vector<std::string> SplitWords(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text;; ++p) {
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

std::vector<std::string> SameQualityReplacement(const std::vector<std::string>& arguments) {
  std::string encoder;
  bool noVideo = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "-vn") noVideo = true;
    if (IsOneOf(arguments[i], kVideoCodecOptions) && i + 1 < arguments.size()) encoder = arguments[i + 1];
  }
  if (noVideo) return {};
  for (const SameQualitySetting& setting : kSameQuality) {
    if (!setting.encoder || encoder == setting.encoder) return SplitWords(setting.replacement);
  }
  return {};
}

}  // namespace

std::vector<std::string> RewriteArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  out.reserve(arguments.size() + 2);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // A file name is never an option, whatever it is called.
    if (word == "-i" && i + 1 < arguments.size()) {
      out.push_back(word);
      out.push_back(arguments[++i]);
      continue;
    }
    if (IsOneOf(word, kAudioCodecOptions) && i + 1 < arguments.size()) {
      out.push_back(word);
      std::string encoder = arguments[++i];
      for (const EncoderRename& rename : kEncoderRenames)
        if (encoder == rename.old_name) encoder = rename.new_name;
      out.push_back(encoder);
      continue;
    }
    if (IsOneOf(word, kSameQualityOptions)) {
      for (std::string& replacement : SameQualityReplacement(arguments)) out.push_back(std::move(replacement));
      continue;
    }
    out.push_back(word);
  }
  return out;
}

}  // namespace launcher
