/*
 * Writes a TInputFacts as one string and reads such a string back. FormatInputFacts leaves out
 * unknown values, and ParseInputFacts starts from a default TInputFacts, so an omitted item comes
 * back as its default. The file must be written last, because the parser returns as soon as it
 * meets that key. Parsing is all or nothing: one refused item discards everything read before it.
 */
#include "exec/input_facts.h"

#include <charconv>

namespace exec {
namespace {

constexpr std::string_view kFileKey = "file=";

template <typename T>
bool ReadNumber(std::string_view text, T& out) {
  if (text.empty()) return false;
  // Never the locale's: a host may run in one whose decimal point is ','.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The number must fill the whole value: "48000x" stops at the 'x' and is refused, as is a number
  // too large for T.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string FormatInputFacts(const TInputFacts& facts) {
  std::string text;
  auto add = [&text](const char* key, const std::string& value) {
    if (value.empty() || value == "0") return;
    text += key;
    text += '=';
    text += value;
    text += ';';
  };
  add("pix_fmt", facts.pixelFormat);
  add("width", std::to_string(facts.width));
  add("height", std::to_string(facts.height));
  if (facts.frameRate > 0) {
    char rate[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same double; 32
    // bytes hold the longest.
    const auto result = std::to_chars(rate, rate + sizeof rate, facts.frameRate);
    add("frame_rate", std::string(rate, result.ptr));
  }
  add("sample_rate", std::to_string(facts.sampleRate));
  add("channels", std::to_string(facts.channels));
  add("rotation", std::to_string(facts.rotation));
  if (facts.variableFrameRate) add("vfr", "1");
  // Stream 0 is a real index, which add would drop as "0", so this item is appended directly.
  if (facts.coverStream >= 0) {
    text += "cover=" + std::to_string(facts.coverStream) + ";";
  }
  add("subtitles", facts.subtitles);
  add("color_trc", facts.colorTransfer);
  if (facts.layoutUnknown) add("layout", "none");
  text += kFileKey;
  text += facts.file;
  return text;
}

std::optional<TInputFacts> ParseInputFacts(std::string_view text) {
  TInputFacts facts;
  for (;;) {
    // Tested before the search for ';', so "width=320;file=a;b.mov" yields the file "a;b.mov".
    if (text.substr(0, kFileKey.size()) == kFileKey) {
      facts.file = std::string(text.substr(kFileKey.size()));
      return facts;
    }
    const std::size_t end = text.find(';');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view item = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
    bool ok = true;
    // Items may come in any order, and a repeated key overwrites the earlier value. A rotation of
    // 450 is refused, not wrapped to 90.
    if (key == "pix_fmt")
      facts.pixelFormat = std::string(value);
    else if (key == "width")
      ok = ReadNumber(value, facts.width);
    else if (key == "height")
      ok = ReadNumber(value, facts.height);
    else if (key == "frame_rate")
      ok = ReadNumber(value, facts.frameRate);
    else if (key == "sample_rate")
      ok = ReadNumber(value, facts.sampleRate);
    else if (key == "channels")
      ok = ReadNumber(value, facts.channels);
    else if (key == "rotation")
      ok = ReadNumber(value, facts.rotation) && facts.rotation >= 0 && facts.rotation < 360 && facts.rotation % 90 == 0;
    else if (key == "vfr")
      facts.variableFrameRate = value == "1";
    else if (key == "cover")
      ok = ReadNumber(value, facts.coverStream) && facts.coverStream >= 0;
    else if (key == "subtitles")
      facts.subtitles = std::string(value);
    else if (key == "color_trc")
      facts.colorTransfer = std::string(value);
    else if (key == "layout")
      facts.layoutUnknown = value == "none";
    else
      ok = false;
    if (!ok) return std::nullopt;
  }
}

}  // namespace exec
