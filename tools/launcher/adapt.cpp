/*
 * Runs the adaptation rules over one argument list and holds the helpers they share for reading
 * option values, finding encoders and wording notes. AdaptArguments parses the list into a single
 * command and hands it to each rule in table order, so a rule sees what the earlier ones changed.
 * The changed list is read back only after the last rule, together with the collected notes.
 */
#include "adapt.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "adapt_rules.h"

namespace launcher {
namespace rules {

// ---- Numbers in option values ----

std::optional<double> ReadDouble(std::string_view text) {
  // from_chars ignores the locale, so the decimal sign is a point everywhere. It skips no leading
  // blanks and accepts no plus sign; such texts give nullopt.
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// "128000", "128k", "1.5M": bits per second.
std::optional<double> ReadBitRate(std::string_view text) {
  // The suffix is cut off first and multiplied back in at the end: "1.5M" leaves 1.5 and gives
  // 1500000.
  double scale = 1;
  if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) scale = 1000, text.remove_suffix(1);
  if (!text.empty() && text.back() == 'M') scale = 1000000, text.remove_suffix(1);
  const std::optional<double> value = ReadDouble(text);
  if (!value) return std::nullopt;
  return *value * scale;
}

// "25", "29.97", "30000/1001".
std::optional<double> ReadRate(std::string_view text) {
  const std::size_t slash = text.find_first_of("/:");
  if (slash == std::string_view::npos) return ReadDouble(text);
  const std::optional<double> num = ReadDouble(text.substr(0, slash)), den = ReadDouble(text.substr(slash + 1));
  // A zero denominator, as in "0/0", counts as unreadable, so no caller divides by it.
  // "30000/1001" gives about 29.97.
  if (!num || !den || *den == 0) return std::nullopt;
  return *num / *den;
}

// "320x240".
bool ReadSize(std::string_view text, int& width, int& height) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  const std::optional<double> w = ReadDouble(text.substr(0, x)), h = ReadDouble(text.substr(x + 1));
  // Both outputs stay untouched unless both numbers are positive.
  if (!w || !h || *w <= 0 || *h <= 0) return false;
  width = static_cast<int>(*w);
  height = static_cast<int>(*h);
  return true;
}

std::string Int(long long value) { return std::to_string(value); }

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t begin = 0;
  while (begin < text.size()) {
    // Without a further space the end is the text's size, and the next begin lies past it, which
    // ends the loop. Repeated spaces yield no empty words.
    const std::size_t end = std::min(text.find(' ', begin), text.size());
    if (end > begin) words.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return words;
}

// ---- What libavcodec publishes (encoder_caps.h), and what it does not ----

const caps::TEncoder* EncoderCaps(const std::string& name) {
  // Names must match exactly. Null means that the table has no such encoder, so callers check
  // before they read a limit.
  for (const caps::TEncoder& encoder : caps::kEncoders)
    if (name == encoder.name) return &encoder;
  return nullptr;
}

std::string Note(const std::string& rule, const std::string& change, const std::string& why) {
  return "ffmpeg launcher: " + rule + ": " + change + " (" + why + ")";
}

namespace {

// A rule edits the command in place and returns a note per change, or none when it leaves the
// command alone. The name serves the list of rules; notes carry wording of their own.
struct TRule {
  const char* name;
  Notes (*apply)(CCommand&);
};

// In this order: the stream specifiers first, so that every later rule
// sees each stream's own options; channels before sample rates and both
// before bit rates, whose range depends on them; the H.264 level last, once
// the picture's size, rate, pixel format and bit rate are settled.
constexpr TRule kRules[] = {
    {"audio stream options", AudioStreamSpecifiers},
    {"attached picture", AttachedPicture},
    {"variable frame rate", VariableFrameRate},
    {"NTSC frame rate", NtscFrameRate},
    {"published frame rate", PublishedFrameRate},
    {"libx264 pixel format", H264ProfilePixelFormat},
    {"h263 picture size", H263PictureSize},
    {"stream copy filters", CopyWithoutFilters},
    {"libvpx alpha", VpxAlpha},
    {"high dynamic range", HighDynamicRange},
    {"subtitles", Subtitles},
    {"audio channels", AudioChannels},
    {"audio channel layout", AudioChannelLayout},
    {"audio sample rate", AudioSampleRate},
    {"audio bit rate", AudioBitRate},
    {"video bit rate floor", VideoBitRateFloor},
    {"H.264 level and profile", H264LevelAndProfile},
    {"other encoders' options", OtherEncodersOptions},
};

}  // namespace
}  // namespace rules

TAdapted AdaptArguments(const std::vector<std::string>& arguments, const exec::TInputFacts* facts) {
  rules::CCommand command(arguments, facts);
  TAdapted adapted;
  // A command that does not count as valid passes through unchanged and without notes.
  if (!command.Valid()) {
    adapted.arguments = arguments;
    return adapted;
  }
  // The loop keeps the returned notes alive while it runs, so their texts can be moved out.
  for (const rules::TRule& rule : rules::kRules)
    for (std::string& note : rule.apply(command)) adapted.notes.push_back(std::move(note));
  adapted.arguments = command.Arguments();
  return adapted;
}

std::vector<std::string> AdaptationRuleNames() {
  std::vector<std::string> names;
  // Taken from the table that AdaptArguments walks, so the listed order is the order applied.
  for (const rules::TRule& rule : rules::kRules) names.push_back(rule.name);
  return names;
}

}  // namespace launcher
