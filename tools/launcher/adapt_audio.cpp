// The rules of the audio streams: a specifier for each stream's options,
// and the channel counts, sample rates, bit rates and channel layouts that
// the encoders and muxers take.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapt_rules.h"

namespace launcher::rules {
namespace {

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

// A track's number option: its own, else the input's fact for the first.
int TrackNumber(const CCommand& c, const TAudioTrack& t, const std::vector<std::string>& names, int fact) {
  if (std::optional<std::string> given = c.Value(names)) return static_cast<int>(ReadDouble(*given).value_or(0));
  if (t.index >= 0)
    if (std::optional<std::string> plain = c.Value(t.rate == names ? PlainTrack().rate : PlainTrack().channels))
      return static_cast<int>(ReadDouble(*plain).value_or(0));
  return t.index <= 0 ? fact : 0;
}

}  // namespace

// ---- The audio streams of the output ----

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

}  // namespace launcher::rules
