#include "adapt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>

#include "encoder_caps.h"
#include "probe/orientation.h"

namespace launcher {
namespace {

constexpr std::size_t kNone = std::string::npos;

// ---- Numbers in option values ----

std::optional<double> ReadDouble(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// "128000", "128k", "1.5M": bits per second.
std::optional<double> ReadBitRate(std::string_view text) {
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
  if (!num || !den || *den == 0) return std::nullopt;
  return *num / *den;
}

// "320x240".
bool ReadSize(std::string_view text, int& width, int& height) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  const std::optional<double> w = ReadDouble(text.substr(0, x)), h = ReadDouble(text.substr(x + 1));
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
    const std::size_t end = std::min(text.find(' ', begin), text.size());
    if (end > begin) words.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return words;
}

// ---- What libavcodec publishes (encoder_caps.h), and what it does not ----

const caps::TEncoder* EncoderCaps(const std::string& name) {
  for (const caps::TEncoder& encoder : caps::kEncoders)
    if (name == encoder.name) return &encoder;
  return nullptr;
}

// Channel counts the encoders check themselves without publishing a list.
struct TChannelLimit {
  const char* encoder;
  int maxChannels;
};
constexpr TChannelLimit kChannelLimits[] = {
    // wmaenc: "too many channels" above its MAX_CHANNELS of 2.
    {"wmav2", 2},
    // libvorbis maps the channel layouts of 1 to 8 channels, no more.
    {"libvorbis", 8},
    // FFmpeg's AAC encoder has channel maps for 1 to 8 channels.
    {"aac", 8},
};

int MaxChannels(const std::string& encoder) {
  if (const caps::TEncoder* c = EncoderCaps(encoder); c && c->maxChannels > 0) return c->maxChannels;
  for (const TChannelLimit& limit : kChannelLimits)
    if (encoder == limit.encoder) return limit.maxChannels;
  return 0;
}

// The sample rates an encoder takes: its published list, else none known.
std::vector<int> EncoderSampleRates(const std::string& encoder) {
  std::vector<int> rates;
  if (const caps::TEncoder* c = EncoderCaps(encoder))
    for (const std::string& word : Words(c->sampleRates)) rates.push_back(std::atoi(word.c_str()));
  return rates;
}

// Sample rates a muxer takes for an encoder, which no library publishes:
// the FLV and SWF muxers write MP3 only at 44100, 22050 and 11025 Hz ("FLV
// does not support sample rate", "swf does not support that sample rate").
std::vector<int> MuxerSampleRates(const std::string& muxer, const std::string& encoder) {
  if ((muxer == "flv" || muxer == "swf") && encoder == "libmp3lame") return {44100, 22050, 11025};
  return {};
}

// The highest sample rate an encoder takes: wmaenc refuses a rate above
// 48000 Hz ("sample rate is too high"); libvorbis has average-bit-rate
// modes only up to 48000 Hz and fails its setup above that when a bit rate
// is asked ("encoder setup failed").
int MaxSampleRate(const std::string& encoder, bool bitRateGiven) {
  if (encoder == "wmav2") return 48000;
  if (encoder == "libvorbis" && bitRateGiven) return 48000;
  return 0;
}

// Bit-rate ranges, which libavcodec does not publish.
struct TBitRateRange {
  int minimum;
  int maximum;
};

// libvorbis (1.3.7) refuses an average bit rate outside its modes' range for
// the sample rate and channel count ("encoder setup failed"). Measured
// against the installed encoder, rounded inwards to the kilobit; rates
// between the rows take the nearest row.
struct TVorbisRange {
  int sampleRate;
  int channels;
  TBitRateRange range;
};
constexpr TVorbisRange kVorbisRanges[] = {
    {8000, 1, {8000, 41000}},     {11025, 1, {12000, 49000}},   {16000, 1, {16000, 99000}},
    {22050, 1, {16000, 89000}},   {32000, 1, {31000, 189000}},  {44100, 1, {33000, 239000}},
    {48000, 1, {33000, 239000}},  {8000, 2, {12000, 83000}},    {11025, 2, {16000, 99000}},
    {16000, 2, {24000, 199000}},  {22050, 2, {31000, 179000}},  {32000, 2, {37000, 379000}},
    {44100, 2, {46000, 499000}},  {48000, 2, {46000, 499000}},  {32000, 6, {181000, 1139000}},
    {44100, 6, {85000, 1439000}}, {48000, 6, {85000, 1439000}},
};

// The bit rates of MPEG audio layer II (kbit/s): mp2 takes only these,
// "bitrate ... is not allowed in mp2"; the lower set at the half rates.
constexpr int kMp2FullRates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kMp2HalfRates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// The nearest bit rate an encoder takes at this sample rate and channel
// count; nullopt when it takes `bitRate` or nothing is known.
std::optional<int> AcceptedAudioBitRate(const std::string& encoder, double bitRate, int sampleRate, int channels) {
  auto clamp = [bitRate](TBitRateRange r) -> std::optional<int> {
    if (bitRate < r.minimum) return r.minimum;
    if (bitRate > r.maximum) return r.maximum;
    return std::nullopt;
  };
  if (encoder == "libvorbis" && sampleRate > 0 && channels > 0) {
    // Above two channels the 5.1 range, in proportion to the channels with
    // a margin of 5 per cent on either side.
    const int lookup = channels > 2 ? 6 : channels;
    const TVorbisRange* best = nullptr;
    for (const TVorbisRange& r : kVorbisRanges)
      if (r.channels == lookup &&
          (!best || std::abs(r.sampleRate - sampleRate) < std::abs(best->sampleRate - sampleRate)))
        best = &r;
    if (!best) return std::nullopt;
    if (lookup != 6) return clamp(best->range);
    const double share = channels / 6.0;
    return clamp({static_cast<int>(best->range.minimum * share * 1.05 / 1000 + 1) * 1000,
                  static_cast<int>(best->range.maximum * share * 0.95 / 1000) * 1000});
  }
  // wmaenc: "bitrate too low ... need 24000 or higher".
  if (encoder == "wmav2") return clamp({24000, 1 << 30});
  if (encoder == "mp2" && sampleRate > 0) {
    const bool half = sampleRate < 32000;
    const int* begin = half ? std::begin(kMp2HalfRates) : std::begin(kMp2FullRates);
    const int* end = half ? std::end(kMp2HalfRates) : std::end(kMp2FullRates);
    // mp2 reads the bit rate in whole kilobits.
    const int kbits = static_cast<int>(bitRate / 1000);
    if (std::find(begin, end, kbits) != end) return std::nullopt;
    const int* nearest = std::min_element(
        begin, end, [bitRate](int a, int b) { return std::abs(a * 1000 - bitRate) < std::abs(b * 1000 - bitRate); });
    return *nearest * 1000;
  }
  return std::nullopt;
}

// The rates of NTSC video, which a -r rounded to two decimals misses.
constexpr struct { int num, den; } kNtscRates[] = {{24000, 1001}, {30000, 1001}, {60000, 1001}};
constexpr double kNtscTolerance = 0.02;

// H.263 codes only five picture sizes.
constexpr struct { int width, height; } kH263Sizes[] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};

// The muxers that keep a display rotation of a copied stream.
constexpr const char* kRotationMuxers[] = {"mp4", "mov", "3gp", "3g2", "psp", "ipod"};

// Pixel formats that every H.264 profile takes (4:2:0, 8 bits).
constexpr const char* kH264BaseFormats[] = {"yuv420p", "yuvj420p", "nv12", "nv21"};

// ---- The argument list ----

// Options that take no value.
constexpr std::string_view kFlags[] = {"-y",          "-n",        "-vn",      "-an",          "-sn",
                                       "-dn",         "-shortest", "-nostdin", "-hide_banner", "-sameq",
                                       "-same_quant", "-nostats",  "-stats",   "-benchmark"};

bool IsFlag(std::string_view word) { return std::find(std::begin(kFlags), std::end(kFlags), word) != std::end(kFlags); }

class CCommand {
 public:
  CCommand(std::vector<std::string> words, const exec::TInputFacts* facts) : m_words(std::move(words)), m_facts(facts) {
    // The output file is the last word; the output's options follow the
    // last input.
    for (std::size_t i = 0; i + 1 < m_words.size(); i += IsFlag(m_words[i]) ? 1 : 2) {
      if (m_words[i] == "-i" && i + 1 < m_words.size()) {
        if (m_input.empty()) m_input = m_words[i + 1];
        m_outputBegin = i + 2;
        m_valid = true;
      }
    }
    if (m_words.empty() || m_outputBegin >= m_words.size() || m_words.back().empty() || m_words.back()[0] == '-')
      m_valid = false;
  }

  bool Valid() const { return m_valid; }
  const std::vector<std::string>& Arguments() const { return m_words; }
  const exec::TInputFacts* Facts() const { return m_facts; }

  // The output's options, as the indices of their names.
  std::vector<std::size_t> Options() const {
    std::vector<std::size_t> at;
    for (std::size_t i = m_outputBegin; i + 1 < m_words.size(); i += IsFlag(m_words[i]) ? 1 : 2) at.push_back(i);
    return at;
  }

  // The last output option of one of the names; kNone when none.
  std::size_t Find(std::initializer_list<std::string_view> names) const {
    std::size_t found = kNone;
    for (std::size_t i : Options())
      if (!IsFlag(m_words[i]) && std::find(names.begin(), names.end(), m_words[i]) != names.end()) found = i;
    return found;
  }
  std::size_t Find(const std::vector<std::string>& names) const {
    std::size_t found = kNone;
    for (std::size_t i : Options())
      if (!IsFlag(m_words[i]) && std::find(names.begin(), names.end(), m_words[i]) != names.end()) found = i;
    return found;
  }
  bool HasFlag(std::string_view flag) const {
    for (std::size_t i : Options())
      if (m_words[i] == flag) return true;
    return false;
  }
  template <typename Names>
  std::optional<std::string> Value(const Names& names) const {
    const std::size_t at = Find(names);
    if (at == kNone) return std::nullopt;
    return m_words[at + 1];
  }
  std::optional<std::string> Value(std::initializer_list<std::string_view> names) const {
    const std::size_t at = Find(names);
    if (at == kNone) return std::nullopt;
    return m_words[at + 1];
  }

  // Gives the last option of `name` the value, or adds it before the output.
  void Set(const std::string& name, const std::string& value) {
    const std::size_t at = Find({std::string_view(name)});
    if (at != kNone) {
      m_words[at + 1] = value;
      return;
    }
    m_words.insert(m_words.end() - 1, {name, value});
  }
  // Adds an option before the output, after any of the same name.
  void Add(const std::string& name, const std::string& value) { m_words.insert(m_words.end() - 1, {name, value}); }
  void AddFlag(const std::string& flag) { m_words.insert(m_words.end() - 1, flag); }
  void SetValueAt(std::size_t at, const std::string& value) { m_words[at + 1] = value; }
  void Rename(std::size_t at, const std::string& name) { m_words[at] = name; }
  void Erase(std::size_t at) {
    m_words.erase(m_words.begin() + static_cast<std::ptrdiff_t>(at),
                  m_words.begin() + static_cast<std::ptrdiff_t>(at + (IsFlag(m_words[at]) ? 1 : 2)));
  }

  std::string Muxer() const {
    if (std::optional<std::string> format = Value({"-f"})) return *format;
    const std::string& name = m_words.back();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return "";
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    for (const caps::TExtension& e : caps::kExtensions)
      if (extension == e.extension) return e.muxer;
    return "";
  }
  const caps::TMuxer* MuxerDefaults() const {
    const std::string muxer = Muxer();
    for (const caps::TMuxer& m : caps::kMuxers)
      if (muxer == m.name) return &m;
    return nullptr;
  }

  // The video encoder of the output: "" for none; "copy" for stream copy.
  std::string VideoEncoder() const {
    if (HasFlag("-vn")) return "";
    if (std::optional<std::string> given = Value({"-vcodec", "-c:v", "-codec:v"})) return *given;
    const caps::TMuxer* m = MuxerDefaults();
    return m ? m->video : "";
  }

  // The output picture's size: -s, else the input's.
  // FFmpeg turns an input with a quarter-turn display rotation upright
  // before it filters and encodes: the picture is the upright one, unless
  // the stream is copied.
  bool PictureSize(int& width, int& height) const {
    if (std::optional<std::string> size = Value({"-s"})) return ReadSize(*size, width, height);
    if (!m_facts || m_facts->width <= 0 || m_facts->height <= 0) return false;
    width = m_facts->width;
    height = m_facts->height;
    if (probe::IsQuarterTurn(m_facts->rotation) && VideoEncoder() != "copy") std::swap(width, height);
    return true;
  }
  double FrameRate() const {
    if (std::optional<std::string> rate = Value({"-r"})) return ReadRate(*rate).value_or(0);
    return m_facts ? m_facts->frameRate : 0;
  }

 private:
  std::vector<std::string> m_words;
  const exec::TInputFacts* m_facts;
  std::string m_input;
  std::size_t m_outputBegin = 0;
  bool m_valid = false;
};

// One audio stream of the output, by the names of its options: the plain
// ones for one stream, or those with the stream specifier ":a:N".
struct TAudioTrack {
  int index = -1;  // -1: the options without specifier
  std::vector<std::string> codec, bitRate, rate, channels;
};

TAudioTrack PlainTrack() { return {-1, {"-acodec", "-c:a", "-codec:a"}, {"-b:a", "-ab"}, {"-ar"}, {"-ac"}}; }

TAudioTrack SpecifiedTrack(int n) {
  const std::string s = ":a:" + Int(n);
  return {n, {"-c" + s}, {"-b" + s}, {"-ar" + s}, {"-ac" + s}};
}

std::vector<TAudioTrack> AudioTracks(const CCommand& c) {
  if (c.HasFlag("-an")) return {};
  std::vector<TAudioTrack> tracks;
  for (int n = 0;; ++n) {
    const TAudioTrack t = SpecifiedTrack(n);
    if (c.Find(t.codec) == kNone && c.Find(t.bitRate) == kNone && c.Find(t.rate) == kNone &&
        c.Find(t.channels) == kNone)
      break;
    tracks.push_back(t);
  }
  if (tracks.empty()) tracks.push_back(PlainTrack());
  return tracks;
}

std::string AudioEncoder(const CCommand& c, const TAudioTrack& t) {
  if (std::optional<std::string> given = c.Value(t.codec)) return *given;
  // A track without a codec of its own gets the plain one, or the muxer's.
  if (t.index >= 0)
    if (std::optional<std::string> plain = c.Value(PlainTrack().codec)) return *plain;
  const caps::TMuxer* m = c.MuxerDefaults();
  return m ? m->audio : "";
}

// A track's number option: its own, else the input's fact for the first.
int TrackNumber(const CCommand& c, const TAudioTrack& t, const std::vector<std::string>& names, int fact) {
  if (std::optional<std::string> given = c.Value(names)) return static_cast<int>(ReadDouble(*given).value_or(0));
  if (t.index >= 0)
    if (std::optional<std::string> plain = c.Value(t.rate == names ? PlainTrack().rate : PlainTrack().channels))
      return static_cast<int>(ReadDouble(*plain).value_or(0));
  return t.index <= 0 ? fact : 0;
}
int TrackRate(const CCommand& c, const TAudioTrack& t) {
  return TrackNumber(c, t, t.rate, c.Facts() ? c.Facts()->sampleRate : 0);
}
int TrackChannels(const CCommand& c, const TAudioTrack& t) {
  return TrackNumber(c, t, t.channels, c.Facts() ? c.Facts()->channels : 0);
}

// Where a track's option is set: its own name (the first of its names).
void SetTrackOption(CCommand& c, const std::vector<std::string>& names, const std::string& value) {
  const std::size_t at = c.Find(names);
  if (at != kNone)
    c.SetValueAt(at, value);
  else
    c.Set(names.front(), value);
}

std::string TrackName(const TAudioTrack& t) { return t.index < 0 ? "" : " of audio stream " + Int(t.index); }

std::string Note(const std::string& rule, const std::string& change, const std::string& why) {
  return "ffmpeg launcher: " + rule + ": " + change + " (" + why + ")";
}

using Notes = std::vector<std::string>;

// ---- The rules ----

// Further audio streams repeat -acodec, -ab, -ar and -ac without a stream
// specifier, so FFmpeg gives every stream the last one. Each stream's
// options get their own specifier. A stream's block begins at a codec
// option (when the block before has options), or at an option its block
// already has; options after -f belong to the container and stay as they
// are. Only when the blocks are as many as the audio streams mapped.
Notes AudioStreamSpecifiers(CCommand& c) {
  const TAudioTrack plain = PlainTrack();
  enum Kind { kCodec, kBitRate, kRate, kChannels };
  auto kindOf = [&plain](const std::string& word) -> int {
    auto in = [&word](const std::vector<std::string>& names) {
      return std::find(names.begin(), names.end(), word) != names.end();
    };
    if (in(plain.codec)) return kCodec;
    if (in(plain.bitRate)) return kBitRate;
    if (in(plain.rate)) return kRate;
    if (in(plain.channels)) return kChannels;
    return -1;
  };
  std::vector<std::pair<std::size_t, int>> assigned;  // option index, stream
  int stream = 0;
  bool seen[4] = {false, false, false, false};
  bool any = false;
  for (std::size_t i : c.Options()) {
    const std::string& word = c.Arguments()[i];
    if (word == "-f") break;
    const int kind = kindOf(word);
    if (kind < 0) continue;
    if ((kind == kCodec && any) || seen[kind]) {
      ++stream;
      std::fill(std::begin(seen), std::end(seen), false);
      any = false;
    }
    seen[kind] = true;
    any = true;
    assigned.emplace_back(i, stream);
  }
  // The streams are counted by their -map options: the video's comes
  // first when the output has video and the input has a picture.
  std::size_t maps = 0;
  for (std::size_t i : c.Options()) maps += c.Arguments()[i] == "-map";
  const bool video = !c.HasFlag("-vn") && (!c.Facts() || c.Facts()->width > 0);
  const std::size_t audioStreams = maps - (video && maps > 0 ? 1 : 0);
  // Blocks that do not match the streams (a codec the container block adds
  // for all of them) are left as they are.
  if (stream == 0 || static_cast<std::size_t>(stream + 1) != audioStreams) return {};
  for (const auto& [at, n] : assigned) {
    const TAudioTrack t = SpecifiedTrack(n);
    const int kind = kindOf(c.Arguments()[at]);
    c.Rename(at, kind == kCodec     ? t.codec[0]
                 : kind == kBitRate ? t.bitRate[0]
                 : kind == kRate    ? t.rate[0]
                                    : t.channels[0]);
  }
  return {Note("audio stream options",
               "options of " + Int(stream + 1) + " audio streams given per stream as -c:a:N, -b:a:N, -ar:a:N, -ac:a:N",
               "without a stream specifier every audio stream gets the last codec and settings")};
}

// A frame rate a video can have: a number above 0 and at most a
// thousand frames a second (facts of a broken input may say nan or 1e308).
bool PlausibleFrameRate(double rate) { return std::isfinite(rate) && rate > 0 && rate <= 1000; }

// A rate rounded up to two decimals (29.98 for 30000/1001) is not the NTSC
// rate and makes the output's rate an odd fraction; the exact one is meant.
Notes NtscFrameRate(CCommand& c) {
  const std::size_t at = c.Find({"-r"});
  if (at == kNone || c.VideoEncoder().empty() || c.VideoEncoder() == "copy") return {};
  const std::string given = c.Arguments()[at + 1];
  const std::optional<double> rate = ReadRate(given);
  if (!rate) return {};
  for (const auto& ntsc : kNtscRates) {
    const double exact = static_cast<double>(ntsc.num) / ntsc.den;
    const std::string text = Int(ntsc.num) + "/" + Int(ntsc.den);
    if (std::abs(*rate - exact) <= kNtscTolerance && given != text) {
      c.SetValueAt(at, text);
      return {Note("NTSC frame rate", "-r " + given + " -> " + text, "within 0.02 of the NTSC rate")};
    }
  }
  return {};
}

// mpeg1video publishes after the eight rates of MPEG-1 the further ones of
// an extension that it takes only with -strict unofficial ("MPEG-1/2 does
// not support 15/1 fps"); FFmpeg would choose one of those for a slow clip.
constexpr struct {
  const char* encoder;
  std::size_t count;
} kStandardRateCounts[] = {{"mpeg1video", 8}};

// Encoders that publish their frame rates (MPEG-1 and MPEG-2 video) take no
// other: the nearest one.
Notes PublishedFrameRate(CCommand& c) {
  const std::string encoder = c.VideoEncoder();
  const caps::TEncoder* caps = EncoderCaps(encoder);
  if (!caps || !*caps->frameRates) return {};
  const double rate = c.FrameRate();
  // A rate that is no number, or none a video has, cannot be judged: the
  // option stays as composed.
  if (!PlausibleFrameRate(rate)) return {};
  std::vector<std::string> rates = Words(caps->frameRates);
  for (const auto& standard : kStandardRateCounts)
    if (encoder == standard.encoder && rates.size() > standard.count) rates.resize(standard.count);
  std::string best;
  double bestDistance = 1e9;
  for (const std::string& word : rates) {
    const double distance = std::abs(ReadRate(word).value_or(0) - rate);
    if (distance < 1e-6) return {};
    if (distance < bestDistance) bestDistance = distance, best = word;
  }
  if (best.empty()) return {};
  const std::optional<std::string> given = c.Value({"-r"});
  c.Set("-r", best);
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.3f", rate);
  return {Note(encoder + " frame rate",
               (given ? "-r " + *given : std::string("input rate ") + shown) + " -> -r " + best,
               encoder + " takes only its standard frame rates")};
}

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

// H.263 codes only its five picture sizes. The nearest one (by area) is
// taken, the picture scaled into it with its aspect kept, and padded.
Notes H263PictureSize(CCommand& c) {
  if (c.VideoEncoder() != "h263") return {};
  int width = 0, height = 0;
  if (!c.PictureSize(width, height)) return {};
  for (const auto& s : kH263Sizes)
    if (s.width == width && s.height == height) return {};
  const auto* best = &kH263Sizes[0];
  auto distance = [&](const auto& s) {
    return std::abs(std::log(static_cast<double>(s.width) * s.height / (static_cast<double>(width) * height)));
  };
  for (const auto& s : kH263Sizes)
    if (distance(s) < distance(*best)) best = &s;
  double aspect = static_cast<double>(width) / height;
  const std::optional<std::string> given = c.Value({"-aspect"});
  if (given)
    if (const std::optional<double> a = ReadRate(*given); a && *a > 0) aspect = *a;
  int pictureWidth = best->width, pictureHeight = best->height;
  if (aspect >= static_cast<double>(best->width) / best->height)
    pictureHeight = std::max(2, static_cast<int>(std::lround(best->width / aspect / 2)) * 2);
  else
    pictureWidth = std::max(2, static_cast<int>(std::lround(best->height * aspect / 2)) * 2);
  const std::string size = Int(best->width) + "x" + Int(best->height);
  const std::string filter = "scale=" + Int(pictureWidth) + ":" + Int(pictureHeight) + ",pad=" + Int(best->width) +
                             ":" + Int(best->height) + ":" + Int((best->width - pictureWidth) / 4 * 2) + ":" +
                             Int((best->height - pictureHeight) / 4 * 2) + ":black,setsar=1";
  const std::optional<std::string> chain = c.Value({"-vf"});
  c.Set("-vf", chain ? *chain + "," + filter : filter);
  c.Set("-s", size);
  if (given) {
    const int divisor = std::gcd(best->width, best->height);
    c.Set("-aspect", Int(best->width / divisor) + ":" + Int(best->height / divisor));
  }
  return {Note("h263 picture size",
               Int(width) + "x" + Int(height) + " -> " + size + ", the picture " + Int(pictureWidth) + "x" +
                   Int(pictureHeight) + " padded",
               "h263 codes only 128x96, 176x144, 352x288, 704x576 and 1408x1152")};
}

// FFmpeg filters no stream it copies ("Filtering and streamcopy cannot be
// used together"). A rotation becomes the display rotation where the muxer
// keeps one; any other filter is dropped.
Notes CopyWithoutFilters(CCommand& c) {
  if (c.VideoEncoder() != "copy") return {};
  const std::size_t at = c.Find({"-vf"});
  if (at == kNone) return {};
  const std::string chain = c.Arguments()[at + 1];
  int degrees = 0;
  if (chain == "transpose=1") degrees = 90;
  if (chain == "hflip,vflip" || chain == "vflip,hflip") degrees = 180;
  if (chain == "transpose=2") degrees = 270;
  const std::string muxer = c.Muxer();
  const bool keeps =
      std::find(std::begin(kRotationMuxers), std::end(kRotationMuxers), muxer) != std::end(kRotationMuxers);
  c.Erase(at);
  // A size given with copy is only a side effect of the rotation.
  if (const std::size_t size = c.Find({"-s"}); size != kNone) c.Erase(size);
  if (degrees && keeps) {
    // The copied stream keeps the input's own rotation, which the turn asked
    // for adds to: the tag replaces it.
    const int input = c.Facts() ? c.Facts()->rotation : 0;
    const int total = (input + degrees) % 360;
    // With stream copy, FFmpeg 5.1 turns a "rotate" tag of N into a display
    // matrix of N degrees counter-clockwise (ffprobe's "rotation=N"), the
    // other way round from the tag it writes when it encodes: the clockwise
    // turn of the filter is the tag 360 - N.
    c.Set("-metadata:s:v:0", "rotate=" + Int((360 - total) % 360));
    return {Note("stream copy rotation",
                 "-vf " + chain + " -> display rotation " + Int(total) + " degrees clockwise" +
                     (input ? " (the input's " + Int(input) + " and " + Int(degrees) + ")" : std::string()),
                 "a copied stream cannot be filtered")};
  }
  return {Note("stream copy filters", "-vf " + chain + " dropped",
               "a copied stream cannot be filtered" +
                   std::string(degrees ? " and the " + muxer + " muxer keeps no display rotation" : ""))};
}

// Channel counts above what an encoder takes are mixed down to its most.
Notes AudioChannels(CCommand& c) {
  Notes notes;
  for (const TAudioTrack& t : AudioTracks(c)) {
    const std::string encoder = AudioEncoder(c, t);
    const int most = MaxChannels(encoder);
    const int channels = TrackChannels(c, t);
    if (most <= 0 || channels <= most) continue;
    SetTrackOption(c, t.channels, Int(most));
    notes.push_back(Note(encoder + " channels", Int(channels) + " -> " + Int(most) + " channels" + TrackName(t),
                         encoder + " takes at most " + Int(most)));
  }
  return notes;
}

// Sample rates that an encoder or the muxer refuses: the nearest accepted.
Notes AudioSampleRate(CCommand& c) {
  Notes notes;
  for (const TAudioTrack& t : AudioTracks(c)) {
    const std::string encoder = AudioEncoder(c, t);
    if (encoder.empty() || encoder == "copy") continue;
    const int rate = TrackRate(c, t);
    if (rate <= 0) continue;
    std::vector<int> accepted = EncoderSampleRates(encoder);
    const std::vector<int> muxer = MuxerSampleRates(c.Muxer(), encoder);
    std::string who = encoder;
    if (!muxer.empty()) {
      if (!accepted.empty())
        std::erase_if(accepted, [&muxer](int r) { return std::find(muxer.begin(), muxer.end(), r) == muxer.end(); });
      else
        accepted = muxer;
      who = "the " + c.Muxer() + " muxer with " + encoder;
    }
    int chosen = rate;
    if (!accepted.empty() && std::find(accepted.begin(), accepted.end(), rate) == accepted.end())
      chosen = *std::min_element(accepted.begin(), accepted.end(),
                                 [rate](int a, int b) { return std::abs(a - rate) < std::abs(b - rate); });
    if (const int most = MaxSampleRate(encoder, c.Find(t.bitRate) != kNone); most > 0 && chosen > most) chosen = most;
    if (chosen == rate) continue;
    SetTrackOption(c, t.rate, Int(chosen));
    notes.push_back(Note(encoder + " sample rate", Int(rate) + " -> " + Int(chosen) + " Hz" + TrackName(t),
                         who + " does not take " + Int(rate) + " Hz"));
  }
  return notes;
}

// Bit rates outside what an encoder takes at the stream's sample rate and
// channel count: the nearest accepted.
Notes AudioBitRate(CCommand& c) {
  Notes notes;
  for (const TAudioTrack& t : AudioTracks(c)) {
    const std::size_t at = c.Find(t.bitRate);
    if (at == kNone) continue;
    const std::string encoder = AudioEncoder(c, t);
    const std::string given = c.Arguments()[at + 1];
    const std::optional<double> bitRate = ReadBitRate(given);
    if (!bitRate || encoder.empty() || encoder == "copy") continue;
    const int rate = TrackRate(c, t), channels = TrackChannels(c, t);
    const std::optional<int> accepted = AcceptedAudioBitRate(encoder, *bitRate, rate, channels);
    if (!accepted) continue;
    c.SetValueAt(at, Int(*accepted));
    notes.push_back(Note(encoder + " bit rate", given + " -> " + Int(*accepted) + TrackName(t),
                         encoder + " does not take " + given + " at " + Int(rate) + " Hz, " + Int(channels) +
                             (channels == 1 ? " channel" : " channels")));
  }
  return notes;
}

std::string FloorText() {
  char text[16];
  std::snprintf(text, sizeof text, "%g", kVideoBitsPerPixelFloor);
  return text;
}

// The most a video bit rate is raised to (bits per second).
constexpr double kLargestVideoBitRate = 1e10;

// A video bit rate taken from a broken estimate (a container that claims a
// far longer duration) would make the picture unwatchable: no video bit rate
// falls below kVideoBitsPerPixelFloor bits per pixel per frame. A job that
// fixes its rate with -minrate/-maxrate keeps what it asked, and so does one
// in a constant-quality mode (-crf, or -q:v), where a bit rate of 0 means
// no target at all and any other is a ceiling.
Notes VideoBitRateFloor(CCommand& c) {
  const std::string encoder = c.VideoEncoder();
  const std::size_t at = c.Find({"-b:v", "-vb"});
  if (at == kNone || encoder.empty() || encoder == "copy") return {};
  if (c.Find({"-maxrate"}) != kNone || c.Find({"-minrate"}) != kNone) return {};
  if (c.Find({"-crf"}) != kNone || c.Find({"-q:v"}) != kNone) return {};
  int width = 0, height = 0;
  const double rate = c.FrameRate();
  if (!c.PictureSize(width, height) || !PlausibleFrameRate(rate)) return {};
  const std::string given = c.Arguments()[at + 1];
  const std::optional<double> bitRate = ReadBitRate(given);
  const double floor = kVideoBitsPerPixelFloor * width * height * rate;
  // A floor beyond any encoder's rate comes from facts that are not true.
  if (!bitRate || !std::isfinite(*bitRate) || !(floor <= kLargestVideoBitRate) || *bitRate >= floor) return {};
  const long long raised = static_cast<long long>(std::ceil(floor / 1000)) * 1000;
  c.SetValueAt(at, Int(raised));
  return {Note("video bit rate floor", "-b:v " + given + " -> " + Int(raised),
               "below " + FloorText() + " bits per pixel per frame at " + Int(width) + "x" + Int(height))};
}

// ---- Options of other encoders ----

bool InList(const char* list, std::string_view word) {
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    if (rest.substr(0, blank) == word) return true;
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return false;
}

// The argument texts carry options of one encoder family whatever the
// encoder (-brd_scale of the MPEG encoders beside libx264, x264's -wpredp
// beside mpeg4). FFmpeg ignores each such option, with a warning that the
// option "has not been used for any stream", and these warnings crowd out
// what concerns the file itself. An option that only some encoders take,
// and that none of the output's encoders takes, is left out: FFmpeg would
// not have used it, so nothing changes and nothing is said.
Notes OtherEncodersOptions(CCommand& c) {
  // An encoder the launcher knows nothing of (or FFmpeg's own choice for an
  // unknown muxer) may take anything.
  std::vector<std::string> encoders;
  const std::string video = c.VideoEncoder();
  if (video.empty() && !c.HasFlag("-vn")) return {};
  if (!video.empty() && video != "copy") encoders.push_back(video);
  for (const TAudioTrack& t : AudioTracks(c)) {
    const std::string audio = AudioEncoder(c, t);
    if (audio.empty()) return {};
    if (audio != "copy") encoders.push_back(audio);
  }
  for (const std::string& encoder : encoders)
    if (!EncoderCaps(encoder)) return {};
  const std::vector<std::size_t> options = c.Options();
  for (auto it = options.rbegin(); it != options.rend(); ++it) {
    const std::string& word = c.Arguments()[*it];
    if (IsFlag(word) || word.size() < 2 || word[0] != '-') continue;
    const std::string name =
        word.substr(1, word.find(':') == std::string::npos ? std::string::npos : word.find(':') - 1);
    if (!InList(caps::kEncoderOnlyOptions, name)) continue;
    bool taken = false;
    for (const std::string& encoder : encoders) taken = taken || InList(EncoderCaps(encoder)->privateOptions, name);
    if (!taken) c.Erase(*it);
  }
  return {};
}

// ---- H.264 levels ----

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

// ---- Attached pictures, frame timing, alpha, subtitles, high dynamic range ----

// The muxers that keep an attached picture (a cover) as one: MP4 and its
// audio form write it as "covr", MP3 as an ID3v2 APIC frame, FLAC as a
// PICTURE block. The others would write it as a video stream of one frame,
// or refuse it ("Could not find tag for codec" for MOV and 3GP).
constexpr const char* kCoverMuxers[] = {"mp4", "ipod", "mp3", "flac"};

bool HoldsCover(const std::string& muxer) {
  return std::find(std::begin(kCoverMuxers), std::end(kCoverMuxers), muxer) != std::end(kCoverMuxers);
}

// Options of a video encoder, which a copied cover does without.
constexpr const char* kVideoEncodingOptions[] = {
    "-c:v",       "-codec:v",     "-profile:v",  "-profile", "-level", "-preset",  "-tune",       "-pix_fmt",
    "-s",         "-r",           "-b:v",        "-vb",      "-vf",    "-aspect",  "-partitions", "-me_method",
    "-b-pyramid", "-wpredp",      "-mixed-refs", "-bf",      "-refs",  "-trellis", "-subq",       "-brd_scale",
    "-me_range",  "-keyint_min",  "-qcomp",      "-g",       "-crf",   "-maxrate", "-minrate",    "-bufsize",
    "-x264opts",  "-x264-params", "-qmin",       "-qmax"};

// A cover stays an attached picture (copied, marked as such) where the
// muxer keeps one, and is left out where it does not, never encoded as a
// video stream.
Notes AttachedPicture(CCommand& c) {
  if (!c.Facts() || c.Facts()->coverStream < 0) return {};
  const std::string cover = "0:" + Int(c.Facts()->coverStream);
  std::size_t mapped = kNone;
  for (std::size_t i : c.Options())
    if (c.Arguments()[i] == "-map" && c.Arguments()[i + 1] == cover) mapped = i;
  const std::string muxer = c.Muxer();
  if (mapped != kNone) {
    if (HoldsCover(muxer)) {
      c.Set("-vcodec", "copy");
      // The encoder's options mean nothing to a copy, and some (a named
      // profile) are refused without an encoder.
      for (const char* name : kVideoEncodingOptions)
        for (std::size_t at; (at = c.Find({std::string_view(name)})) != kNone;) c.Erase(at);
      c.Set("-disposition:v:0", "attached_pic");
      return {Note("attached picture", "stream " + cover + " copied as the cover", "the " + muxer + " muxer keeps it")};
    }
    // The component maps one video stream at most: this was it.
    c.Erase(mapped);
    if (!c.HasFlag("-vn")) c.AddFlag("-vn");
    return {Note(
        "attached picture", "stream " + cover + " left out",
        "the " + (muxer.empty() ? std::string("output's") : muxer) + " muxer keeps no cover, and a cover is no video")};
  }
  // An output of sound only: its cover goes along where the muxer keeps one.
  if (!c.HasFlag("-vn") || !HoldsCover(muxer)) return {};
  for (std::size_t i : c.Options())
    if (c.Arguments()[i] == "-vn") {
      c.Erase(i);
      break;
    }
  c.Add("-map", cover);
  c.Set("-vcodec", "copy");
  c.Set("-disposition:v:0", "attached_pic");
  return {Note("attached picture", "stream " + cover + " added as the cover", "the " + muxer + " muxer keeps it")};
}

// The muxers that keep each frame's timestamp, so that a variable frame rate
// passes as it is. Not Ogg: Theora counts frames at one fixed rate.
constexpr const char* kTimestampMuxers[] = {"mp4", "ipod",     "mov",  "3gp", "3g2",
                                            "psp", "matroska", "webm", "flv", "asf"};

// A -r of the input's average rate (what the component composes when no
// rate was asked) drops and repeats frames of an input whose frames are
// unevenly spaced: the timestamps are kept instead, where the muxer holds
// them; elsewhere FFmpeg's own choice repeats frames without dropping any.
Notes VariableFrameRate(CCommand& c) {
  if (!c.Facts() || !c.Facts()->variableFrameRate || c.Facts()->frameRate <= 0) return {};
  const std::string encoder = c.VideoEncoder();
  if (encoder.empty() || encoder == "copy") return {};
  // Encoders with a fixed list of rates need one of them.
  if (const caps::TEncoder* e = EncoderCaps(encoder); e && *e->frameRates) return {};
  const std::size_t at = c.Find({"-r"});
  if (at == kNone) return {};
  const std::string given = c.Arguments()[at + 1];
  const std::optional<double> rate = ReadRate(given);
  // The component rounds the rate to two decimals.
  if (!rate || std::abs(*rate - c.Facts()->frameRate) > 0.011) return {};
  c.Erase(at);
  const std::string muxer = c.Muxer();
  const bool keeps =
      std::find(std::begin(kTimestampMuxers), std::end(kTimestampMuxers), muxer) != std::end(kTimestampMuxers);
  if (keeps && c.Find({"-fps_mode", "-vsync"}) == kNone) c.Set("-fps_mode", "passthrough");
  return {Note("variable frame rate", "-r " + given + (keeps ? " -> -fps_mode passthrough" : " dropped"),
               "the input's frames are unevenly spaced; a constant rate would drop some")};
}

// Pixel formats that carry an alpha plane.
bool HasAlpha(const std::string& format) {
  if (format.rfind("yuva", 0) == 0 || format.rfind("gbrap", 0) == 0 || format.rfind("ya", 0) == 0) return true;
  for (const char* name : {"rgba", "bgra", "argb", "abgr", "rgba64", "bgra64", "pal8", "rgb32", "bgr32"})
    if (format.rfind(name, 0) == 0) return true;
  return false;
}

// libvpx codes alpha only without alternate reference frames ("Transparency
// encoding with auto_alt_ref does not work"), and only WebM and Matroska
// carry the alpha plane: there the alternate references go, elsewhere the
// alpha.
Notes VpxAlpha(CCommand& c) {
  const std::string encoder = c.VideoEncoder();
  if ((encoder != "libvpx" && encoder != "libvpx-vp9") || !c.Facts() || !HasAlpha(c.Facts()->pixelFormat)) return {};
  if (const std::optional<std::string> format = c.Value({"-pix_fmt"}); format && !HasAlpha(*format)) return {};
  const std::string muxer = c.Muxer();
  if (muxer == "webm" || muxer == "matroska") {
    if (c.Value({"-auto-alt-ref"}) == std::optional<std::string>("0")) return {};
    c.Set("-auto-alt-ref", "0");
    return {Note(encoder + " alpha", "-auto-alt-ref 0 for input " + c.Facts()->pixelFormat,
                 encoder + " codes transparency only without alternate reference frames")};
  }
  c.Set("-pix_fmt", "yuv420p");
  return {Note(encoder + " alpha", "-pix_fmt yuv420p for input " + c.Facts()->pixelFormat,
               "the " + muxer + " muxer carries no alpha plane")};
}

// A decoder that gives a channel count without a layout (Speex, some WAV
// files) leaves encoders that check the layout without one ("Unsupported
// channel layout \"1 channels\""): -ac gives them the usual layout of that
// many channels.
Notes AudioChannelLayout(CCommand& c) {
  if (!c.Facts() || !c.Facts()->layoutUnknown || c.Facts()->channels <= 0) return {};
  const TAudioTrack t = PlainTrack();
  const std::string encoder = AudioEncoder(c, t);
  if (AudioTracks(c).size() != 1 || encoder.empty() || encoder == "copy" || c.Find(t.channels) != kNone) return {};
  c.Set("-ac", Int(c.Facts()->channels));
  return {Note(encoder + " channel layout", "-ac " + Int(c.Facts()->channels),
               "the input gives " + Int(c.Facts()->channels) + (c.Facts()->channels == 1 ? " channel" : " channels") +
                   " without a layout")};
}

// Text subtitles, which become any text subtitle format.
constexpr const char* kTextSubtitles[] = {"subrip",   "ass",       "ssa",        "mov_text", "webvtt",   "text",
                                          "microdvd", "subviewer", "subviewer1", "sami",     "realtext", "jacosub",
                                          "mpl2",     "pjs",       "vplayer",    "stl"};
// Picture subtitles, which Matroska carries as they are.
constexpr const char* kPictureSubtitles[] = {"dvd_subtitle", "hdmv_pgs_subtitle", "dvb_subtitle"};

template <std::size_t N>
bool In(const char* const (&list)[N], const std::string& name) {
  return std::find_if(std::begin(list), std::end(list), [&name](const char* item) { return name == item; }) !=
         std::end(list);
}

// The subtitle encoder for a stream in a muxer: "copy", an encoder, or ""
// when the muxer cannot carry it.
std::string SubtitleEncoder(const std::string& muxer, const std::string& codec) {
  const bool text = In(kTextSubtitles, codec);
  if (muxer == "matroska") {
    if (codec == "subrip" || codec == "ass" || codec == "ssa" || codec == "webvtt" || In(kPictureSubtitles, codec))
      return "copy";
    return text ? "ass" : "";
  }
  if (muxer == "webm") return codec == "webvtt" ? "copy" : text ? "webvtt" : "";
  if (muxer == "mp4" || muxer == "mov" || muxer == "3gp" || muxer == "3g2" || muxer == "psp")
    return codec == "mov_text" ? "copy" : text ? "mov_text" : "";
  return "";
}

// The component maps only a video and an audio stream. Subtitles go along
// into the containers that hold them (converted to a text format there),
// and are left out, with a line saying so, where they cannot be carried.
Notes Subtitles(CCommand& c) {
  if (!c.Facts() || c.Facts()->subtitles.empty() || c.HasFlag("-sn")) return {};
  // Only with a picture: a conversion to sound alone takes no subtitles.
  if (c.VideoEncoder().empty()) return {};
  const std::string muxer = c.Muxer();
  Notes notes;
  int output = 0;
  std::string_view list = c.Facts()->subtitles;
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    const std::string_view item = list.substr(0, comma);
    list.remove_prefix(std::min(comma + 1, list.size()));
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string index(item.substr(0, colon)), codec(item.substr(colon + 1));
    const std::string encoder = SubtitleEncoder(muxer, codec);
    if (encoder.empty()) {
      notes.push_back(Note("subtitles", "stream 0:" + index + " (" + codec + ") left out",
                           "the " + (muxer.empty() ? std::string("output's") : muxer) + " muxer cannot carry it"));
      continue;
    }
    c.Add("-map", "0:" + index);
    c.Add("-c:s:" + Int(output++), encoder);
    notes.push_back(Note("subtitles", "stream 0:" + index + " (" + codec + ") -> " + encoder,
                         "the " + muxer + " muxer holds subtitles"));
  }
  return notes;
}

// Bits per sample of a pixel format, from its name ("yuv420p10le": 10).
int BitDepth(const std::string& format) {
  for (const char* depth : {"16", "14", "12", "10", "9"})
    if (const std::size_t at = format.find(depth, 3); at != std::string::npos && format.find('p', 0) < at)
      return std::atoi(depth);
  return 8;
}

bool EncoderTakes(const std::string& encoder, const std::string& format) {
  const caps::TEncoder* e = EncoderCaps(encoder);
  if (!e) return false;
  for (const std::string& word : Words(e->pixelFormats))
    if (word == format) return true;
  return false;
}

// From linear light of a high dynamic range to SDR BT.709, tagged so.
constexpr const char* kToneMap =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";

// A picture of 10 bits or more with a high dynamic range transfer (PQ, HLG)
// stays at 10 bits where the encoder codes it (VP9 profile 2, HEVC Main 10);
// otherwise it is tone-mapped to SDR and tagged BT.709. Never 8 bits tagged
// as PQ.
Notes HighDynamicRange(CCommand& c) {
  if (!c.Facts() || c.Facts()->colorTransfer.empty()) return {};
  const std::string encoder = c.VideoEncoder();
  if (encoder.empty() || encoder == "copy") return {};
  const std::optional<std::string> format = c.Value({"-pix_fmt"});
  const std::string& input = c.Facts()->pixelFormat;
  if (!format && BitDepth(input) >= 10 && (encoder == "libvpx-vp9" || encoder == "libx265") &&
      EncoderTakes(encoder, "yuv420p10le")) {
    c.Set("-pix_fmt", "yuv420p10le");
    return {Note("high dynamic range", "-pix_fmt yuv420p10le for input " + input,
                 encoder + " codes 10 bits and keeps the " + c.Facts()->colorTransfer + " transfer")};
  }
  const std::optional<std::string> chain = c.Value({"-vf"});
  c.Set("-vf", chain ? std::string(kToneMap) + "," + *chain : std::string(kToneMap));
  c.Set("-color_primaries", "bt709");
  c.Set("-color_trc", "bt709");
  c.Set("-colorspace", "bt709");
  return {Note("high dynamic range", c.Facts()->colorTransfer + " tone-mapped to bt709",
               encoder + (format ? " at " + *format : std::string(" here")) + " codes no 10-bit picture")};
}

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

TAdapted AdaptArguments(const std::vector<std::string>& arguments, const exec::TInputFacts* facts) {
  CCommand command(arguments, facts);
  TAdapted adapted;
  if (!command.Valid()) {
    adapted.arguments = arguments;
    return adapted;
  }
  for (const TRule& rule : kRules)
    for (std::string& note : rule.apply(command)) adapted.notes.push_back(std::move(note));
  adapted.arguments = command.Arguments();
  return adapted;
}

std::vector<std::string> AdaptationRuleNames() {
  std::vector<std::string> names;
  for (const TRule& rule : kRules) names.push_back(rule.name);
  return names;
}

}  // namespace launcher
