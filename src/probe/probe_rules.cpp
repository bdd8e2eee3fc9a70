/*
 * Turns names and numbers reported for a media file into values of fixed range, with fallbacks
 * where something is unknown. The functions share constant tables and no changing state, so order
 * matters just where one result feeds another. The number from LegacyCodecId is the kind of codec
 * id that the bit rate, format type and codec text rules expect, and the ratio from
 * CodecTimeBaseFromAverageRate is the first argument of FrameRate. File values may be extreme, so
 * wide integers and doubles are clamped before they are narrowed.
 */
#include "probe/probe_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "probe_legacy_tables.h"

namespace probe {

namespace {

// The libraries' no-timestamp value.
constexpr std::int64_t kNoTimestamp = std::numeric_limits<std::int64_t>::min();

// Saturates instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
std::int32_t ToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// A double cut toward zero into 64 bits; values beyond the range are held at
// its ends, NaN gives 0.
std::int64_t TruncateToInt64(double value) {
  // NaN has no order for the clamp to use, and converting it to an integer is undefined, so it
  // leaves first.
  if (std::isnan(value)) return 0;
  // Lies below 2^63 (about 9.223e18). The largest 64-bit integer would round up to 2^63 as a
  // double and overflow in the cast.
  constexpr double kLimit = 9.2e18;
  return static_cast<std::int64_t>(std::clamp(std::trunc(value), -kLimit, kLimit));
}

// NaN and infinity fail this test too, which FrameRate relies on after its divisions.
bool UsableRate(double rate) { return rate > 0.001 && rate < 200; }

// The 0.0 for a zero denominator is a rate UsableRate rejects, so an unknown ratio leads FrameRate
// to its default.
double RatioValue(TRatio r) { return r.den != 0 ? static_cast<double>(r.num) / static_cast<double>(r.den) : 0.0; }

// Compares whole names, case included, and gives the first match or null; callers must test for
// null before reading the value.
template <std::size_t N>
const legacy::TNamedNumber* FindName(const legacy::TNamedNumber (&table)[N], std::string_view name) {
  for (const legacy::TNamedNumber& entry : table)
    if (name == entry.name) return &entry;
  return nullptr;
}

// The three ASF object identifiers in their binary form: the first three
// fields little-endian, the last eight bytes as written.
constexpr unsigned char kProtectionGuids[3][16] = {
    // Content Encryption 2211B3FB-BD23-11D2-B4B7-00A0C955FC6E
    {0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E},
    // Extended Content Encryption 298AE614-2622-4C17-B935-DAE07EE9289C
    {0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26, 0x17, 0x4C, 0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C},
    // Digital Signature 2211B3FC-BD23-11D2-B4B7-00A0C955FC6E
    {0xFC, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E},
};

}  // namespace

std::int32_t LegacyCodecId(std::string_view codecName) {
  const legacy::TNamedNumber* entry = FindName(legacy::kCodecIds, codecName);
  return entry ? entry->value : 0;
}

std::int32_t LegacyPixelFormat(std::string_view pixelFormatName) {
  const legacy::TNamedNumber* entry = FindName(legacy::kPixelFormats, pixelFormatName);
  return entry ? entry->value : -1;
}

std::int32_t LegacySampleFormat(std::int32_t sampleFormat) {
  return sampleFormat >= 0 && sampleFormat <= 9 ? sampleFormat : -1;
}

// A time base of 1/50 with 2 ticks per frame gives 1 / (0.02 * 2) = 25. One of 1/90000 with 1 tick
// gives 90000, which is out of range, so rFrameRate is used.
double FrameRate(TRatio codecTimeBase, std::int64_t ticksPerFrame, TRatio rFrameRate) {
  double rate = 0;
  if (codecTimeBase.num != 0) {
    const double tick = static_cast<double>(codecTimeBase.num) / static_cast<double>(codecTimeBase.den);
    rate = 1.0 / (tick * static_cast<double>(ticksPerFrame));
    if (!UsableRate(rate)) rate = RatioValue(rFrameRate);
  } else {
    rate = RatioValue(rFrameRate);
  }
  return UsableRate(rate) ? rate : 25.0;
}

// Swaps the terms: 30000/1001 frames per second becomes 1001/30000 seconds. The zero numerator of
// {0, 1} is what sends FrameRate to rFrameRate.
TRatio CodecTimeBaseFromAverageRate(TRatio avgFrameRate) {
  if (avgFrameRate.num > 0 && avgFrameRate.den > 0) return {avgFrameRate.den, avgFrameRate.num};
  return {0, 1};
}

bool IsVariableFrameRate(TRatio avgFrameRate, TRatio rFrameRate) {
  if (avgFrameRate.num <= 0 || avgFrameRate.den <= 0 || rFrameRate.num <= 0 || rFrameRate.den <= 0) return false;
  const double average = static_cast<double>(avgFrameRate.num) / static_cast<double>(avgFrameRate.den);
  const double timestamps = static_cast<double>(rFrameRate.num) / static_cast<double>(rFrameRate.den);
  // The 2 per cent band is measured from the second argument. An average of 24 against 30 is
  // variable; 25 against 50 is not, as 50 is twice the average.
  auto near = [](double a, double b) { return a > b * 0.98 && a < b * 1.02; };
  return !near(average, timestamps) && !near(timestamps, 2 * average);
}

TVideoBitRate VideoBitRate(std::int64_t codecBitRate, std::int64_t containerBitRate, std::int64_t fileSize,
                           double duration) {
  TVideoBitRate result;
  std::int64_t rate = codecBitRate;
  if (rate == 0) {
    // Stays set even when the container has no rate either and the file size supplies the
    // estimate.
    result.bFromContainer = true;
    rate = containerBitRate;
  }
  // The cap covers the codec's rate as well as the container's. The estimate comes after it and is
  // limited by ToInt32 alone: 15000000 bytes over 60 seconds give 2000000.
  if (rate > 10000000) rate = 10000000;
  if (rate == 0 && duration > 0 && fileSize > 0) rate = TruncateToInt64(static_cast<double>(fileSize) * 8.0 / duration);
  result.nBitRate = ToInt32(rate);
  return result;
}

std::int32_t AudioBitRate(std::int32_t codecId, std::int64_t channels, std::int64_t sampleRate,
                          std::int64_t codecBitRate) {
  // Zero means the id is in none of the ranges below, and the codec's own rate is used. Id 0x10000
  // with 2 channels at 44100 gives 2 * 44100 * 16 = 1411200.
  std::int64_t bits = 0;
  if (codecId >= 0x10000 && codecId <= 0x10003)
    bits = 16;
  else if (codecId >= 0x10004 && codecId <= 0x10007)
    bits = 8;
  else if (codecId >= 0x10008 && codecId <= 0x1000B)
    bits = 32;
  else if (codecId >= 0x1000C && codecId <= 0x10010)
    bits = 24;
  if (bits == 0) return ToInt32(codecBitRate);
  // Both factors come from a file; keep the product inside 64 bits.
  channels = std::clamp<std::int64_t>(channels, -65536, 65536);
  // At the limits the product is 2^16 * 2^32 * 2^5 = 2^53.
  sampleRate = std::clamp<std::int64_t>(sampleRate, -(INT64_C(1) << 32), INT64_C(1) << 32);
  return ToInt32(channels * sampleRate * bits);
}

TAspect Aspect(TRatio codecSampleAspect, TRatio streamSampleAspect, std::int64_t width, std::int64_t height) {
  // The numerator alone decides the choice, so a codec aspect with a zero denominator ends as 1:1
  // on the next line and does not fall back to the stream's.
  TRatio sar = codecSampleAspect.num != 0 ? codecSampleAspect : streamSampleAspect;
  if (sar.num == 0 || sar.den == 0) sar = {1, 1};
  TAspect aspect;
  aspect.nSARx = ToInt32(sar.num);
  aspect.nSARy = ToInt32(sar.den);
  // Sizes and aspect terms are 32-bit values, so the products fit.
  std::int64_t x = static_cast<std::int64_t>(aspect.nSARx) * std::clamp<std::int64_t>(width, INT32_MIN, INT32_MAX);
  std::int64_t y = static_cast<std::int64_t>(aspect.nSARy) * std::clamp<std::int64_t>(height, INT32_MIN, INT32_MAX);
  // 720x576 at 16:15 gives 11520 and 8640, whose divisor 2880 leaves 4:3. The divisor is 0 when
  // both products are 0, and dividing must then be skipped.
  if (const std::int64_t divisor = std::gcd(x, y); divisor != 0) {
    x /= divisor;
    y /= divisor;
  }
  // A ratio that still does not fit is kept approximately.
  while (x > INT32_MAX || x < -INT32_MAX || y > INT32_MAX || y < -INT32_MAX) {
    // Halving both terms together keeps their proportion apart from rounding.
    x /= 2;
    y /= 2;
  }
  aspect.nDARx = static_cast<std::int32_t>(x);
  aspect.nDARy = static_cast<std::int32_t>(y);
  return aspect;
}

TTSYVideoFormatType VideoFormatType(std::int32_t codecId) {
  switch (codecId) {
    case kCodecMpeg2Video:
      return TSY_VIDEO_FORMAT_VOB_MPEG2;
    case kCodecH263:
      return TSY_VIDEO_FORMAT_3GP_H263;
    case kCodecMjpeg:
      return TSY_VIDEO_FORMAT_MJPEG;
    case kCodecMpeg4:
      return TSY_VIDEO_FORMAT_MP4_MPEG4;
    case kCodecH264:
      return TSY_VIDEO_FORMAT_MP4_H264_MAIN;
    default:
      return TSY_VIDEO_FORMAT_UNKNOWN;
  }
}

// PCM ids that AudioBitRate can compute may still be unknown here, such as 0x10004.
TTSYAudioFormatType AudioFormatType(std::int32_t codecId) {
  switch (codecId) {
    case 0x10000:
      return TSY_AUDIO_FORMAT_PCM_S16LE;
    case 0x10005:
      return TSY_AUDIO_FORMAT_PCM_U8;
    case 0x10008:
      return TSY_AUDIO_FORMAT_PCM_S32LE;
    case 0x11001:
      return TSY_AUDIO_FORMAT_WAV;
    case 0x12000:
      return TSY_AUDIO_FORMAT_AMR_NB;
    case 0x15000:
      return TSY_AUDIO_FORMAT_MP2;
    case 0x15001:
      return TSY_AUDIO_FORMAT_MP3;
    case 0x15002:
      return TSY_AUDIO_FORMAT_AAC;
    case 0x15003:
      return TSY_AUDIO_FORMAT_AC3;
    case 0x15008:
      return TSY_AUDIO_FORMAT_WMAV2;
    case 0x1500C:
      return TSY_AUDIO_FORMAT_FLAC;
    case 0x15010:
      return TSY_AUDIO_FORMAT_ALAC;
    default:
      return TSY_AUDIO_FORMAT_UNKNOWN;
  }
}

std::string CodecText(const char* decoderName, std::int32_t codecId, std::string_view codecName,
                      std::uint32_t codecTag) {
  // The order of these tests sets the priority: a decoder's name wins even for the
  // transport-stream id.
  if (decoderName) return decoderName;
  if (codecId == kCodecMpeg2Ts) return "mpeg2ts";
  if (!codecName.empty()) return std::string(codecName);
  // Taken from the low byte up by shifts, so the machine's byte order has no effect: 0x30355844
  // reads as D, X, 5, 0.
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(codecTag & 0xFF), static_cast<unsigned char>((codecTag >> 8) & 0xFF),
      static_cast<unsigned char>((codecTag >> 16) & 0xFF), static_cast<unsigned char>((codecTag >> 24) & 0xFF)};
  const bool printable =
      std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b >= 0x20 && b < 0x7F; });
  // Zero-filled, so tag 0, which neither branch prints, returns the empty text. The longest result
  // has 17 characters and fits.
  char text[32] = {};
  if (printable)
    std::snprintf(text, sizeof text, "%c%c%c%c / 0x%04X", bytes[0], bytes[1], bytes[2], bytes[3], codecTag);
  else if (codecTag != 0)
    std::snprintf(text, sizeof text, "0x%04x", codecTag);
  return text;
}

bool IsUnsupportedCodec(std::u16string_view text) {
  // Lowers a copy, ASCII letters alone, so the locale plays no part; the marks are then found
  // anywhere in the text.
  std::u16string lower(text);
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return lower.find(u"drm") != std::u16string::npos || lower.find(u"wvp2") != std::u16string::npos;
}

double ContainerDuration(std::int64_t duration, bool* fixed) {
  if (fixed) *fixed = false;
  const double seconds = static_cast<double>(duration) / 1000000.0;
  // Zero counts as a known duration here and is not replaced by StreamDurationFallback, which acts
  // on negative values.
  if (seconds >= 0) return seconds;
  if (fixed) *fixed = true;
  return -1.0;
}

double StreamDurationFallback(double current, std::int64_t streamDuration, TRatio timeBase) {
  if (!(current < 0) || streamDuration <= 0 || timeBase.den == 0) return current;
  // 900000 ticks of 1/90000 give 10 seconds. Passing the result into the next call keeps the first
  // positive duration found.
  return static_cast<double>(streamDuration) * static_cast<double>(timeBase.num) / static_cast<double>(timeBase.den);
}

// With a count of 0 the container decides alone and the array is not read.
bool AnnouncesNoDuration(std::int64_t containerDuration, const std::int64_t* streamDurations, std::size_t count) {
  auto none = [](std::int64_t duration) { return duration == 0 || duration == kNoTimestamp; };
  if (!none(containerDuration)) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (!none(streamDurations[i])) return false;
  return true;
}

// Subtracts in doubles because extreme 64-bit timestamps could overflow. A last timestamp of
// 12700000 with start 500000 leaves 12.2 seconds, returned as 12000000.
std::int64_t ScannedDuration(std::int64_t lastTimestampMicroseconds, std::int64_t startTime) {
  double microseconds = static_cast<double>(lastTimestampMicroseconds);
  if (startTime != kNoTimestamp) microseconds -= static_cast<double>(startTime);
  // Whole seconds, held where the product with 1000000 still fits.
  const std::int64_t seconds = std::clamp<std::int64_t>(TruncateToInt64(microseconds / 1000000.0),
                                                        -INT64_C(9000000000000), INT64_C(9000000000000));
  return seconds * 1000000;
}

// Searches at any byte offset without parsing the data; a block shorter than 16 bytes cannot
// match.
bool ContainsProtectionGuid(const unsigned char* data, std::size_t size) {
  if (!data) return false;
  const unsigned char* end = data + size;
  for (const auto& guid : kProtectionGuids)
    if (std::search(data, end, std::begin(guid), std::end(guid)) != end) return true;
  return false;
}

std::u16string TitleFromPath(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u'/');
  std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  // The folder is removed first, so a dot in it is not taken for the extension: "/v1.2/clip" gives
  // "clip". Just the last extension goes: "clip.tar.gz" gives "clip.tar".
  if (const std::size_t dot = name.find_last_of(u'.'); dot != std::u16string_view::npos) name = name.substr(0, dot);
  // Counts UTF-16 units. If the cut falls after the first half of a pair, the title gets 254.
  std::size_t length = std::min<std::size_t>(name.size(), 255);
  // A surrogate pair is kept whole or not at all.
  if (length < name.size() && length > 0 && name[length - 1] >= 0xD800 && name[length - 1] <= 0xDBFF) --length;
  return std::u16string(name.substr(0, length));
}

}  // namespace probe
