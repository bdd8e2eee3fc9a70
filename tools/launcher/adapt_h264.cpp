// The rules of libx264: a pixel format its profile codes, and a level and
// profile that carry the output's picture.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

#include "adapt_rules.h"

namespace launcher::rules {
namespace {

// Pixel formats that every H.264 profile takes (4:2:0, 8 bits).
constexpr const char* kH264BaseFormats[] = {"yuv420p", "yuvj420p", "nv12", "nv21"};

// The limits of the H.264 levels (Table A-1 of the standard): macroblocks a
// second, macroblocks a frame, and the bit rate in kbit/s of the Baseline
// and Main profiles (the other profiles allow a multiple of it).
struct TH264Level {
  int idc;  // 31 for level 3.1
  long long macroblocksPerSecond;
  long long macroblocksPerFrame;
  long long kilobitsPerSecond;
};
constexpr TH264Level kH264Levels[] = {
    {10, 1485, 99, 64},
    {11, 3000, 396, 192},
    {12, 6000, 396, 384},
    {13, 11880, 396, 768},
    {20, 11880, 396, 2000},
    {21, 19800, 792, 4000},
    {22, 20250, 1620, 4000},
    {30, 40500, 1620, 10000},
    {31, 108000, 3600, 14000},
    {32, 216000, 5120, 20000},
    {40, 245760, 8192, 20000},
    {41, 245760, 8192, 50000},
    {42, 522240, 8704, 50000},
    {50, 589824, 22080, 135000},
    {51, 983040, 36864, 240000},
    {52, 2073600, 36864, 240000},
    {60, 4177920, 139264, 240000},
    {61, 8355840, 139264, 480000},
    {62, 16711680, 139264, 800000},
};

// The H.264 profiles in the order in which each takes more than the one
// before, with the factor of their bit-rate limit and the chroma formats
// and bit depths they code.
struct TH264Profile {
  const char* name;  // as libx264 takes it
  double bitRateFactor;
  int chroma;  // 420, 422, 444
  int depth;
};
constexpr TH264Profile kH264Profiles[] = {
    {"baseline", 1.0, 420, 8}, {"main", 1.0, 420, 8},     {"high", 1.25, 420, 8},
    {"high10", 3.0, 420, 10},  {"high422", 4.0, 422, 10}, {"high444", 4.0, 444, 10},
};

// What a pixel format needs of a profile: its chroma format and bit depth.
// Formats not listed (packed RGB among them, which libx264 codes as 4:4:4)
// are not judged.
struct TPixelNeed {
  const char* format;
  int chroma;
  int depth;
};
constexpr TPixelNeed kPixelNeeds[] = {
    {"yuv420p", 420, 8},      {"yuvj420p", 420, 8},     {"nv12", 420, 8},    {"nv21", 420, 8},
    {"yuv420p10le", 420, 10}, {"nv20le", 422, 10},      {"yuv422p", 422, 8}, {"yuvj422p", 422, 8},
    {"nv16", 422, 8},         {"yuv422p10le", 422, 10}, {"yuv444p", 444, 8}, {"yuvj444p", 444, 8},
    {"nv24", 444, 8},         {"yuv444p10le", 444, 10}, {"gray", 420, 8},    {"gray10le", 420, 10},
};

// "31", "3.1", "4": the level as 31, 31, 40; 0 for none.
int ReadLevel(const std::string& text) {
  const std::optional<double> value = ReadDouble(text);
  if (!value || *value <= 0) return 0;
  if (text.find('.') != std::string::npos || *value < 10) return static_cast<int>(std::lround(*value * 10));
  return static_cast<int>(std::lround(*value));
}

// The level in the spelling of the given one: "40" for "31", "4.0" for "3.1".
std::string LevelText(int idc, const std::string& given) {
  if (given.find('.') == std::string::npos && ReadDouble(given).value_or(0) >= 10) return Int(idc);
  return Int(idc / 10) + "." + Int(idc % 10);
}

std::string LevelName(int idc) { return Int(idc / 10) + "." + Int(idc % 10); }

}  // namespace

// x264's profiles baseline, main and high code only 4:2:0 at 8 bits, and
// libx264 keeps the input's pixel format when none is given, which it also
// takes in 4:2:2, 4:4:4 and 10 bits ("high profile doesn't support 4:4:4").
Notes H264ProfilePixelFormat(CCommand& c) {
  if (c.VideoEncoder() != "libx264" || c.Find({"-pix_fmt"}) != kNone) return {};
  const std::optional<std::string> profile = c.Value({"-profile:v", "-profile"});
  if (!profile || (*profile != "baseline" && *profile != "main" && *profile != "high")) return {};
  if (!c.Facts() || c.Facts()->pixelFormat.empty()) return {};
  const std::string& format = c.Facts()->pixelFormat;
  if (std::find(std::begin(kH264BaseFormats), std::end(kH264BaseFormats), format) != std::end(kH264BaseFormats))
    return {};
  c.Set("-pix_fmt", "yuv420p");
  return {Note("libx264 pixel format", "-pix_fmt yuv420p added for input " + format,
               "profile " + *profile + " takes 4:2:0 at 8 bits only")};
}

// A composed H.264 level labels a stream the encoder does not keep to it: a
// player that trusts the label (a hardware decoder sized for the level)
// refuses or drops what exceeds it. The lowest level at or above the given
// one that carries the output's picture size, frame rate and bit rate is
// taken; a profile that cannot code the pixel format is raised to the first
// that can.
Notes H264LevelAndProfile(CCommand& c) {
  if (c.VideoEncoder() != "libx264") return {};
  Notes notes;
  // The profile: what the pixel format needs.
  const std::size_t profileAt = c.Find({"-profile:v", "-profile"});
  std::string profile = profileAt != kNone ? c.Arguments()[profileAt + 1] : "high";
  const TH264Profile* current = nullptr;
  for (const TH264Profile& p : kH264Profiles)
    if (profile == p.name) current = &p;
  std::string format = c.Value({"-pix_fmt"}).value_or(c.Facts() ? c.Facts()->pixelFormat : "");
  const TPixelNeed* need = nullptr;
  for (const TPixelNeed& n : kPixelNeeds)
    if (format == n.format) need = &n;
  if (current && need && profileAt != kNone && (current->chroma < need->chroma || current->depth < need->depth)) {
    for (const TH264Profile& p : kH264Profiles)
      if (p.chroma >= need->chroma && p.depth >= need->depth) {
        current = &p;
        break;
      }
    c.SetValueAt(profileAt, current->name);
    notes.push_back(Note("libx264 profile", profile + " -> " + current->name, profile + " does not code " + format));
    profile = current->name;
  }

  // The level: only one the job names. Without it libx264 labels the stream
  // with the level it needs.
  const std::size_t levelAt = c.Find({"-level", "-level:v"});
  if (levelAt == kNone) return notes;
  const std::string given = c.Arguments()[levelAt + 1];
  const int level = ReadLevel(given);
  int width = 0, height = 0;
  const double rate = c.FrameRate();
  if (level == 0 || !c.PictureSize(width, height) || rate <= 0) return notes;
  const long long across = (width + 15) / 16, down = (height + 15) / 16;
  const long long perFrame = across * down;
  const auto perSecond = static_cast<long long>(std::ceil(static_cast<double>(perFrame) * rate - 1e-6));
  const std::optional<std::string> bitRateText =
      c.Value({"-maxrate"}) ? c.Value({"-maxrate"}) : c.Value({"-b:v", "-vb"});
  const double bitRate = bitRateText ? ReadBitRate(*bitRateText).value_or(0) : 0;
  const double factor = current ? current->bitRateFactor : 1.25;
  auto fits = [&](const TH264Level& l) {
    // A side may not exceed the square root of eight frames' macroblocks.
    const double side = std::sqrt(8.0 * static_cast<double>(l.macroblocksPerFrame));
    return perFrame <= l.macroblocksPerFrame && perSecond <= l.macroblocksPerSecond && across <= side && down <= side &&
           bitRate <= static_cast<double>(l.kilobitsPerSecond) * 1000 * factor;
  };
  const TH264Level* chosen = nullptr;
  for (const TH264Level& l : kH264Levels)
    if (l.idc >= level && fits(l)) {
      chosen = &l;
      break;
    }
  // Beyond the highest level nothing fits; it is the nearest.
  if (!chosen) chosen = &kH264Levels[std::size(kH264Levels) - 1];
  if (chosen->idc <= level) return notes;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%g", std::round(rate * 1000) / 1000);
  c.SetValueAt(levelAt, LevelText(chosen->idc, given));
  notes.push_back(Note("libx264 level", given + " -> " + LevelText(chosen->idc, given),
                       Int(width) + "x" + Int(height) + " at " + shown + " fps" +
                           (bitRate > 0 ? ", " + Int(static_cast<long long>(bitRate / 1000)) + " kbit/s" : "") +
                           " needs level " + LevelName(chosen->idc) + " of " + profile));
  return notes;
}

}  // namespace launcher::rules
