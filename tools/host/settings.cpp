// convert's settings: read from the options, settled against the opened
// input (sizes, bit rates), and given to the converter.
#include "settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "encoding.h"
#include "job_plan.h"
#include "probe.h"
#include "system.h"

namespace host {

namespace {

// "IN:key=value,..." into its stream id and pairs.
bool ParseStreamArgument(const std::string& text, LONG& input, std::map<std::string, std::string>& pairs) {
  // Cuts at the first colon, then at commas: "0:width=640,height=360" gives input 0 and two pairs.
  // On failure `input` and `pairs` may already be partly filled, so the caller must drop them.
  const auto colon = text.find(':');
  long long in = 0;
  if (colon == std::string::npos || !ParseInt(text.substr(0, colon), in)) return false;
  input = static_cast<LONG>(in);
  std::string rest = text.substr(colon + 1);
  // An empty rest ends the loop, so "0:" with no pairs and a trailing comma both pass. An empty
  // item between two commas has no '=' and fails.
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    const auto eq = item.find('=');
    if (eq == std::string::npos) return false;
    // A key given twice keeps its last value. Only the first '=' splits, so a value may contain
    // more of them.
    pairs[item.substr(0, eq)] = item.substr(eq + 1);
    if (comma == std::string::npos) break;
    rest = rest.substr(comma + 1);
  }
  return true;
}

// The keys of --add-video-stream and --add-audio-stream ("IN:key=value,..."),
// one table per kind of stream: how each value is read and which field of
// the stream's record it sets.
enum class KeyValue { kWhole, kRate, kDecimal };

// One row of a key table. Record is the video or the audio options structure, so ReadStreams can
// serve both kinds with the same code.
template <typename Record>
struct StreamKey {
  const char* name;
  KeyValue value;
  // A plain function pointer, so the lambdas in the tables must capture nothing. The value travels
  // as a double whatever its kind; a double holds every 32-bit whole number exactly, so codes and
  // rates lose nothing on the way.
  void (*set)(Record&, double);
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays good. ReadStreams takes a new key from a new row alone, without a change to its own code.
const std::vector<StreamKey<TTSYVideoStreamOptions>>& VideoKeys() {
  using R = TTSYVideoStreamOptions;
  static const std::vector<StreamKey<R>> keys = {
      {"fps", KeyValue::kDecimal, [](R& o, double v) { o.dFrameRate = v; }},
      {"bitrate", KeyValue::kRate, [](R& o, double v) { o.nBitRate = static_cast<LONG>(v); }},
      {"format", KeyValue::kWhole,
       [](R& o, double v) { o.nFormatType = static_cast<TTSYVideoFormatType>(static_cast<std::int32_t>(v)); }},
      {"container", KeyValue::kWhole,
       [](R& o, double v) { o.nContainerType = static_cast<EMediaContainerType>(static_cast<std::int32_t>(v)); }},
      {"codec", KeyValue::kWhole,
       [](R& o, double v) { o.nVideoCodecType = static_cast<EVideoCodecType>(static_cast<std::int32_t>(v)); }},
      {"width", KeyValue::kWhole, [](R& o, double v) { o.nWidth = static_cast<std::int32_t>(v); }},
      {"height", KeyValue::kWhole, [](R& o, double v) { o.nHeight = static_cast<std::int32_t>(v); }},
      {"pixfmt", KeyValue::kWhole, [](R& o, double v) { o.nPixelFormat = static_cast<std::int32_t>(v); }},
      {"native", KeyValue::kWhole, [](R& o, double v) { o.nNativeFormatType = static_cast<std::int32_t>(v); }},
  };
  return keys;
}

// The audio counterpart of VideoKeys. "rate" is read as kRate, so it takes a unit as a bit rate
// does, while "channels" must be a plain whole number.
const std::vector<StreamKey<TTSYAudioStreamOptions>>& AudioKeys() {
  using R = TTSYAudioStreamOptions;
  static const std::vector<StreamKey<R>> keys = {
      {"bitrate", KeyValue::kRate, [](R& o, double v) { o.nBitRate = static_cast<LONG>(v); }},
      {"rate", KeyValue::kRate, [](R& o, double v) { o.nSampleRate = static_cast<LONG>(v); }},
      {"format", KeyValue::kWhole,
       [](R& o, double v) { o.nFormatType = static_cast<TTSYAudioFormatType>(static_cast<std::int32_t>(v)); }},
      {"channels", KeyValue::kWhole, [](R& o, double v) { o.nChannels = static_cast<std::int32_t>(v); }},
      {"samplefmt", KeyValue::kWhole, [](R& o, double v) { o.nSampleFormat = static_cast<std::int32_t>(v); }},
      {"native", KeyValue::kWhole, [](R& o, double v) { o.nNativeFormatType = static_cast<std::int32_t>(v); }},
  };
  return keys;
}

// The record each --add-video-stream starts from. The format is set to unknown by name because 0,
// which the braces leave, is a format number of its own (BitsPerPixel lists it); an omitted
// "format" key would otherwise choose that one.
TTSYVideoStreamOptions VideoBlank() {
  TTSYVideoStreamOptions o{};
  o.nFormatType = TSY_VIDEO_FORMAT_UNKNOWN;
  return o;
}

// As VideoBlank, for --add-audio-stream: a record without a "format" key says unknown instead of
// whatever format 0 is.
TTSYAudioStreamOptions AudioBlank() {
  TTSYAudioStreamOptions o{};
  o.nFormatType = TSY_AUDIO_FORMAT_UNKNOWN;
  return o;
}

// Reads every --OPTION of one kind of stream into `streams`; an error text
// on a bad value. A key not in the table is named as unknown when its value
// is a whole number, and as bad otherwise.
template <typename Record>
std::string ReadStreams(const Args& a, const char* option, const std::vector<StreamKey<Record>>& keys,
                        const Record& blank, std::vector<std::pair<LONG, Record>>& streams) {
  const std::string where = std::string(" in --") + option;
  for (const std::string& text : a.All(option)) {
    LONG in = 0;
    // A map, so the pairs are handled in key order and not as typed; with several bad keys the
    // error names the alphabetically first.
    std::map<std::string, std::string> kv;
    if (!ParseStreamArgument(text, in, kv)) return std::string("bad --") + option + " " + text;
    // A fresh copy for each occurrence of the option, so keys set for one stream don't leak into
    // the next.
    Record o = blank;
    for (const auto& [k, v] : kv) {
      const auto key = std::find_if(keys.begin(), keys.end(), [&k](const StreamKey<Record>& e) { return k == e.name; });
      double value = 0;
      long long whole = 0;
      LONG rate = 0;
      // A key outside the table has no row to ask, so its value is read as a whole number and
      // `key` must not be followed before the end test below.
      const KeyValue kind = key == keys.end() ? KeyValue::kWhole : key->value;
      bool read = false;
      if (kind == KeyValue::kDecimal) {
        read = ParseDouble(v, value);
      } else if (kind == KeyValue::kRate) {
        read = ParseRate(v, rate);
        value = rate;
      } else {
        read = ParseInt(v, whole);
        value = static_cast<double>(whole);
      }
      if (!read) return "bad " + k + where;
      if (key == keys.end()) return "unknown key " + k + where;
      key->set(o, value);
    }
    // Occurrences are kept in the order typed, and the same input id may appear more than once.
    streams.emplace_back(in, o);
  }
  return {};
}

// The rotation codes of --rotate.
std::optional<LONG> RotationCode(const std::string& turn) {
  // ApplySettings hands these numbers unchanged to the integrator's property 6, so they must not
  // be renumbered by angle. 270 degrees is 0, a valid code; that is why "no such turn" needs an
  // empty optional and not a zero.
  if (turn == "90") return 2;
  if (turn == "180") return 1;
  if (turn == "270") return 0;
  if (turn == "vflip") return 3;
  if (turn == "hflip") return 4;
  return std::nullopt;
}

}  // namespace

// Reads the settings; an error text on a bad value.
std::string ReadSettings(const Args& a, ConvertSettings& s) {
  // The three helpers share one rule: an absent option returns true and leaves the field alone, so
  // the default already in it stands. False means only that the option was given and could not be
  // read.
  auto intOpt = [&](const char* name, LONG& field) -> bool {
    if (auto v = a.Get(name)) {
      long long n;
      if (!ParseInt(*v, n)) return false;
      field = static_cast<LONG>(n);
    }
    return true;
  };
  auto rateOpt = [&](const char* name, LONG& field) -> bool {
    if (auto v = a.Get(name)) return ParseRate(*v, field);
    return true;
  };
  auto timeOpt = [&](const char* name, double& field) -> bool {
    if (auto v = a.Get(name)) return ParseTime(*v, field);
    return true;
  };
  // These locals reach the settings even when neither option is given, so they carry the same -3
  // as the defaults in ConvertSettings. ExtensionFormatsFor may replace them later.
  LONG vf = -3, af = -3;
  if (!intOpt("video-format", vf)) return "bad --video-format (a format number from `travenor formats`)";
  if (!intOpt("audio-format", af)) return "bad --audio-format (a format number from `travenor formats`)";
  // True as soon as one of the two is given. From then on SettleOffered substitutes no format, not
  // even the one taken from the extension.
  s.formatGiven = a.Get("video-format") || a.Get("audio-format");
  s.videoFormat = vf;
  s.audioFormat = af;
  if (auto size = a.Get("size")) {
    const auto x = size->find_first_of("xX");
    long long w = 0, h = 0;
    // -1 is allowed on one side only, since the other is needed to work it out. A side of 0 passes
    // and counts in Settle as not given.
    if (x == std::string::npos || !ParseInt(size->substr(0, x), w) || !ParseInt(size->substr(x + 1), h) || w < -1 ||
        h < -1 || (w == -1 && h == -1))
      return "bad --size " + *size + " (WxH in pixels, one side -1 to keep the aspect: 1280x-1)";
    s.width = static_cast<LONG>(w);
    s.height = static_cast<LONG>(h);
  }
  // The single-side form of --size: the side not given becomes -1 and follows the aspect, so
  // --width 1280 alone means the same as --size 1280x-1. Unlike there, a typed value must be at
  // least 1.
  if (a.Get("width") || a.Get("height")) {
    if (a.Get("size")) return "--size and --width/--height exclude each other";
    LONG w = -1, h = -1;
    if (!intOpt("width", w) || (a.Get("width") && w < 1)) return "bad --width (pixels)";
    if (!intOpt("height", h) || (a.Get("height") && h < 1)) return "bad --height (pixels)";
    s.width = w;
    s.height = h;
  }
  if (auto fps = a.Get("fps"); fps && (!ParseDouble(*fps, s.fps) || s.fps <= 0))
    return "bad --fps " + *fps + " (frames per second)";
  // "--audio-bitrate 128" means 128k: a rate under 1000 bit/s without a
  // unit is a slip, never a wish.
  for (const char* name : {"video-bitrate", "audio-bitrate"})
    if (auto v = a.Get(name))
      if (const std::string k = BitRateWithoutUnit(*v); !k.empty())
        return std::string("--") + name + " " + *v + " would be " + *v + " bit/s; did you mean " + k +
               "? (bit/s, or with k or M)";
  if (!rateOpt("video-bitrate", s.videoBitrate)) return "bad --video-bitrate (bit/s, or with k or M: 800k, 2M)";
  if (!rateOpt("audio-bitrate", s.audioBitrate)) return "bad --audio-bitrate (bit/s, or with k or M: 128k)";
  if (!rateOpt("sample-rate", s.sampleRate)) return "bad --sample-rate (Hz, or with k: 44.1k)";
  if (!intOpt("channels", s.channels) || s.channels < 0) return "bad --channels";
  if (!timeOpt("start", s.start)) return "bad --start (seconds, or [HH:]MM:SS[.mmm])";
  if (!timeOpt("duration", s.duration)) return "bad --duration (seconds, or [HH:]MM:SS[.mmm])";
  // Two spellings of one setting: --rotation takes the component's code as a number, --rotate a
  // word that RotationCode translates. Both write s.rotation, so together one would silently win.
  if (a.Get("rotation") && a.Get("rotate")) return "--rotate and --rotation exclude each other";
  if (a.Get("rotation")) {
    LONG r = -1;
    if (!intOpt("rotation", r)) return "bad --rotation";
    s.rotation = r;
  }
  if (auto turn = a.Get("rotate")) {
    // An unknown word leaves the optional empty, which the next test turns into the error.
    s.rotation = RotationCode(*turn);
    if (!s.rotation) return "--rotate takes 90, 180, 270, hflip or vflip";
  }
  // The setting stays empty without the option, and ApplySettings then leaves the property
  // untouched; "off" is an explicit false and is sent.
  if (auto acc = a.Get("accelerators")) {
    if (*acc != "on" && *acc != "off") return "--accelerators takes on or off";
    s.accelerators = *acc == "on";
  }
  if (a.Has("copy") && a.Has("copy-only")) return "--copy and --copy-only exclude each other";
  if (a.Has("copy") || a.Has("copy-only")) {
    // These options change the picture or its rate, which a copied stream can't take on. They are
    // refused here so that they aren't quietly ignored.
    if (a.Get("video-bitrate") || a.Get("size") || a.Get("width") || a.Get("height") || a.Get("fps"))
      return "--copy keeps the streams as they are: no --video-bitrate, --size, --width, --height or --fps";
    s.copy = a.Has("copy-only") ? "only" : "yes";
  }
  s.noVideo = a.Has("no-video");
  s.noAudio = a.Has("no-audio");
  s.noOverwrite = a.Has("no-overwrite");
  s.verbose = a.Has("verbose");
  s.removePartial = a.Has("remove-partial");
  if (std::string error = ReadStreams(a, "add-video-stream", VideoKeys(), VideoBlank(), s.videoStreams); !error.empty())
    return error;
  if (std::string error = ReadStreams(a, "add-audio-stream", AudioKeys(), AudioBlank(), s.audioStreams); !error.empty())
    return error;
  for (const char* which : {"video-option", "audio-option"})
    for (const std::string& opt : a.All(which)) {
      // Split at the first '=' only: "a=b=c" gives the name "a" and the value "b=c". Repeats are
      // all kept, in order, and sent one after another by ApplySettings.
      const auto eq = opt.find('=');
      if (eq == std::string::npos) return std::string("--") + which + " takes NAME=VALUE";
      (std::strcmp(which, "video-option") == 0 ? s.videoOptions : s.audioOptions)
          .emplace_back(opt.substr(0, eq), opt.substr(eq + 1));
    }
  LONG poll = 20;
  if (!intOpt("poll-ms", poll) || poll < 1) return "bad --poll-ms (milliseconds, at least 1)";
  s.pollMs = poll;
  // Descriptor 2 is standard error: the bar is the default only when that is a terminal, so a
  // redirected log isn't filled with redraws. An explicit --progress overrides this.
  s.progress = a.Get("progress").value_or(sys::IsTerminal(2) ? "bar" : "none");
  if (s.progress != "bar" && s.progress != "json" && s.progress != "none") return "--progress takes bar, json or none";
  if (std::string error =
          EncodingPolicyText(a.Get("quality"), a.Get("speed"), a.Get("video-bitrate").has_value(), s.policy);
      !error.empty())
    return error;
  s.explicitQuality = ExplicitQuality(a.Get("quality"));
  return {};
}

// The formats an output's extension stands for; an error text when the
// host has none for it, or the installed FFmpeg cannot write it.
namespace {

// Picks the output's formats from its extension. The settings are changed only on the paths that
// return no error, so a refused output leaves them as they were.
std::string ExtensionFormatsFor(const Args& a, const std::string& output, ConvertSettings& s) {
  std::error_code ec;
  // The error_code form reports a missing path as "not a directory" instead of throwing. A name
  // that ends in a separator counts as a folder even when nothing exists there yet.
  if (std::filesystem::is_directory(sys::PathOf(output), ec) ||
      (!output.empty() && std::strchr(sys::kFolderSeparators, output.back())))
    return output + " is a folder: name the output file in it (" +
           (std::strchr(sys::kFolderSeparators, output.back()) ? output : output + "/") +
           "NAME.mp4), or give --output-dir for several inputs";
  const std::string ext = Extension(output);
  const ExtensionFormats* e = FindExtension(ext);
  // Only the format not given by number comes from the extension: --video-format alone with a
  // known extension keeps that number and takes the table's audio. An unknown extension is no
  // error here; the missing format then keeps its -3.
  if (s.formatGiven) {
    // Formats given by number: the extension only names the file.
    if (e) {
      if (!a.Get("video-format")) s.videoFormat = e->video;
      if (!a.Get("audio-format")) s.audioFormat = e->audio;
    }
    return {};
  }
  const std::string known = "known extensions: " + KnownExtensionList();
  // A copy goes into the container the output's name stands for, which the
  // component asks FFmpeg for.
  if (!s.copy.empty()) return {};
  if (!e)
    return (ext.empty() ? "the output " + output + " has no extension"
                        : "no output format for the extension ." + ext + " of " + output) +
           "; " + known + " (or give --video-format and --audio-format)";
  // Only extensions whose row names an encoder cost a look at FFmpeg's encoder list; a null name
  // skips it.
  if (e->optionalEncoder && !FFmpegEncoders(a).count(e->optionalEncoder))
    return "the installed FFmpeg has no encoder " + std::string(e->optionalEncoder) + " for ." + ext + "; " + known;
  s.videoFormat = e->video;
  s.audioFormat = e->audio;
  return {};
}

}  // namespace

// The quality check must come second, because it judges s.videoFormat, which the extension may
// only just have set.
std::string FormatsForOutput(const Args& a, const std::string& output, ConvertSettings& s) {
  if (std::string error = ExtensionFormatsFor(a, output, s); !error.empty()) return error;
  // An explicit quality that the output cannot honour: refused before
  // anything starts.
  if (s.explicitQuality) return QualityRefusal(s.videoFormat, s.noVideo || !s.videoStreams.empty());
  return {};
}

namespace {

// Bits per pixel of each video codec family, for a bit rate the user did
// not give: width x height x frame rate x this.
double BitsPerPixel(std::int32_t videoFormat) {
  switch (videoFormat) {
    case 8:
    case 21:
    case 22:
    case 31:
    case 41:
    case 42:
    case 52:
    case 55:
      return 0.08;  // H.264
    case 53:
    case 57:
      return 0.10;  // VP8, Theora
    case 0:
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 51:
    case 54:
      return 0.15;  // MPEG-4 part 2, H.263, FLV, WMV
    case 2:
    case 12:
    case 13:
    case 14:
    case 56:
      return 0.20;  // MPEG-1, MPEG-2
    case 7:
    case 50:
      return 0.60;  // Motion JPEG
    // Zero fails the bpp > 0 test in Settle, so videoBitrate stays 0 for these and for numbers not
    // listed above.
    default:
      return 0;  // same as the input, a copy, no video: the component's rule
  }
}

// Settle works out no audio bit rate for these formats, so a lossless format missing here would be
// given one.
bool LosslessAudio(std::int32_t audioFormat) {
  switch (audioFormat) {
    case 9:
    case 12:
    case 13:
    case 20:
    case 21:
    case 22:
      return true;
    default:
      return false;
  }
}

// Rounds to the nearest even number by rounding the half: 562.5 halves to 281.25, rounds to 281
// and gives 562, while 563 halves to 281.5, rounds up to 282 and gives 564.
LONG EvenRound(double v) { return static_cast<LONG>(std::lround(v / 2) * 2); }

}  // namespace

// Settles what the user left open from the opened input: a side of -1
// follows the input's display aspect; bit rates the user did not give.
void Settle(Converter& c, ConvertSettings& s) {
  // Needs an opened input, since everything the user left open is worked out from its properties.
  // The steps depend on their order: rotation before aspect, aspect before sizes, sizes before the
  // video bit rate.
  IVideoConverter6* v = c.v6;
  // The getters' results aren't checked; a value still 0 afterwards is treated as unknown and gets
  // a fallback below.
  LONG inW = 0, inH = 0, darX = 0, darY = 0, inChannels = 0;
  double inFps = 0;
  v->get_OriginalVideoWidth(&inW);
  v->get_OriginalVideoHeight(&inH);
  v->get_OriginalVideoDARx(&darX);
  v->get_OriginalVideoDARy(&darY);
  v->get_OriginalVideoFrameRate(&inFps);
  v->get_OriginalAudioChannels(&inChannels);
  // FFmpeg shows a quarter-turned input upright: its aspect is the upright
  // picture's.
  if (const INT turn = InputRotation(c); turn == 90 || turn == 270) {
    // Both pairs are swapped together: a 1920x1080 input turned by 90 degrees counts as 1080x1920,
    // and 16:9 as 9:16.
    std::swap(inW, inH);
    std::swap(darX, darY);
  }
  // The display aspect wins over the pixel ratio, as pixels need not be square: for a 720x576
  // input shown at 16:9, a width of 1280 gives height 720, where the pixel ratio would give 1024.
  // With neither known the aspect is 0 and no side is derived.
  double aspect = darX > 0 && darY > 0 ? static_cast<double>(darX) / darY : (inH > 0 ? double(inW) / inH : 0);
  if (aspect > 0) {
    // At 16:9 a width of 1000 gives 562.5, so height 562. The floor of 2 keeps an extreme aspect
    // from rounding a side to 0, which would read as not given.
    if (s.width > 0 && s.height == -1) s.height = std::max<LONG>(2, EvenRound(s.width / aspect));
    if (s.height > 0 && s.width == -1) s.width = std::max<LONG>(2, EvenRound(s.height * aspect));
  }
  // A -1 that is left here had no aspect to follow; it must not reach the component as a size.
  if (s.width < 0) s.width = 0;
  if (s.height < 0) s.height = 0;
  // An odd side typed by the user is lowered by one, 1281x721 to 1280x720. Derived sides are even
  // already.
  if (s.width > 0 && s.height > 0) {
    s.width -= s.width % 2;
    s.height -= s.height % 2;
  }
  const bool video = !s.noVideo && s.videoFormat >= 0;
  // An encoding policy governs the rate by itself, so a number is worked out only without one. A
  // rate the user gave is never replaced.
  if (video && s.videoBitrate == 0 && s.policy.empty()) {
    const double bpp = BitsPerPixel(s.videoFormat);
    // Each side falls back to the input's own, already swapped for a quarter turn.
    const double w = s.width > 0 ? s.width : inW, h = s.height > 0 ? s.height : inH;
    const double fps = s.fps > 0 ? s.fps : (inFps > 0 ? inFps : 25);
    if (bpp > 0 && w > 0 && h > 0) {
      // For example 1920 x 1080 x 25 x 0.08 gives 4147200 bit/s. The clamp keeps tiny pictures at
      // 32000 or more and huge ones at 50 million or less, which also keeps the cast within LONG.
      s.videoBitrate = static_cast<LONG>(std::clamp(w * h * fps * bpp, 32000.0, 50e6));
      if (s.verbose)
        Say("travenor: video bit rate %d bit/s (%.0fx%.0f at %.3f fps x %.2f bits per pixel)\n",
            static_cast<int>(s.videoBitrate), w, h, fps, bpp);
    }
  }
  const bool audio = !s.noAudio && s.audioFormat >= 0;
  if (audio && s.audioBitrate == 0 && !LosslessAudio(s.audioFormat) && s.policy.empty()) {
    const LONG channels = s.channels > 0 ? s.channels : (inChannels > 0 ? inChannels : 2);
    // 64000 for each channel up to a ceiling: stereo gets 128000, and six channels get 320000
    // instead of 384000. AMR-NB gets a fixed 12200 whatever the channel count.
    s.audioBitrate = s.audioFormat == TSY_AUDIO_FORMAT_AMR_NB ? 12200 : std::min<LONG>(64000 * channels, 320000);
    if (s.verbose)
      Say("travenor: audio bit rate %d bit/s (%d channel%s)\n", static_cast<int>(s.audioBitrate),
          static_cast<int>(channels), channels == 1 ? "" : "s");
  }
}

namespace {

// Called twice for a job's settings: from SettleOffered, so that the list of offered formats
// reflects the policy, and from ApplySettings, after the clearing calls. A component that refuses
// it is only reported, and the job goes on.
void SetEncodingPolicy(Converter& c, const ConvertSettings& s) {
  if (s.policy.empty()) return;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  c.v6->SetExtendedVideoOptions(ToBstr("ENCODING_POLICY").get(), ToBstr(s.policy).get(), &code);
  if (code != TSY_CONVERTER_ERROR_SUCCESS)
    Say("travenor: the component has no encoding policy; each format keeps its own rate control\n");
  else if (s.verbose)
    Say("travenor: encoding policy %s\n", s.policy.c_str());
}

// Walks the component's list by index. A failed count leaves n at 0, which reads as not offered,
// and an index that fails is passed over without ending the search.
bool OffersVideo(Converter& c, std::int32_t format) {
  ULONG n = 0;
  c.info->GetNumberOfSupportedVideoFormats(&n);
  for (ULONG i = 0; i < n; ++i) {
    TTSYVideoFormatType f{};
    if (c.info->GetSupportedVideoFormatByIndex(i, &f) == S_OK && f == format) return true;
  }
  return false;
}

// The audio twin of OffersVideo, with the same treatment of failures.
bool OffersAudio(Converter& c, std::int32_t format) {
  ULONG n = 0;
  c.info->GetNumberOfSupportedAudioFormats(&n);
  for (ULONG i = 0; i < n; ++i) {
    TTSYAudioFormatType f{};
    if (c.info->GetSupportedAudioFormatByIndex(i, &f) == S_OK && f == format) return true;
  }
  return false;
}

}  // namespace

void SettleOffered(Converter& c, ConvertSettings& s) {
  SetEncodingPolicy(c, s);
  // Formats given by number are the user's explicit choice, so they are left for the component to
  // accept or refuse. The policy above is set in either case.
  if (s.formatGiven) return;
  if ((s.videoFormat == TSY_VIDEO_FORMAT_MP4_H264_MAIN || s.videoFormat == TSY_VIDEO_FORMAT_MP4_H264_HIGH) &&
      !OffersVideo(c, s.videoFormat))
    s.videoFormat = TSY_VIDEO_FORMAT_MP4_MPEG4;  // H.264 only where the component offers it
  // Also sees the MPEG-4 format chosen just above, so that one gets a fallback too when it isn't
  // offered. Negative numbers are no format to look up and pass through unchanged.
  if (s.videoFormat >= 0 && !OffersVideo(c, s.videoFormat)) s.videoFormat = FallbackVideoFormat(s.videoFormat);
  if (s.audioFormat >= 0 && !OffersAudio(c, s.audioFormat)) s.audioFormat = FallbackAudioFormat(s.audioFormat);
}

// Hands the settled values to the component. The order matters: main formats first, then the
// clearing for --no-video and --no-audio, then added streams, and extended options last.
void ApplySettings(Converter& c, const ConvertSettings& s) {
  IVideoConverter6* v = c.v6;
  v->SetOutputVideoFormat(s.videoFormat, s.width, s.height, s.fps, s.videoBitrate);
  v->SetOutputAudioFormat(s.audioFormat, s.audioBitrate, s.sampleRate, s.channels);
  v->SetTimeInterval(s.start, s.duration);
  // Compares nothing with a default: an empty optional means no call at all, so the property keeps
  // the value the component has.
  if (s.accelerators) c.integrator->SetProperty(1, *s.accelerators ? 1 : 0);
  if (s.rotation) c.integrator->SetProperty(6, *s.rotation);
  // Clearing comes before the added streams, so --no-video with --add-video-stream drops the main
  // video and keeps the added one; the other way round would lose both.
  if (s.noVideo) c.v4->ClearOutputVideoFormats();
  if (s.noAudio) c.v4->ClearOutputAudioFormats();
  for (const auto& [in, o] : s.videoStreams) c.v4->AddOutputVideoFormat(in, o);
  for (const auto& [in, o] : s.audioStreams) c.v4->AddOutputAudioFormat(in, o);
  // Set after the clearing calls for the same reason as the policy below: --no-video would wipe
  // it.
  if (!s.copy.empty()) {
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    v->SetExtendedVideoOptions(ToBstr("STREAM_COPY").get(), ToBstr(s.copy).get(), &code);
  }
  // After ClearOutputVideoFormats, which empties the options; the user's own
  // --video-option ENCODING_POLICY=... comes after it.
  SetEncodingPolicy(c, s);
  // A refused option is reported by name and the loop goes on, so one bad option stops neither the
  // others nor the job.
  for (const auto& [name, value] : s.videoOptions) {
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    v->SetExtendedVideoOptions(ToBstr(name).get(), ToBstr(value).get(), &code);
    if (code != TSY_CONVERTER_ERROR_SUCCESS)
      Say("travenor: video option %s: %s\n", name.c_str(), Explained(code).c_str());
  }
  for (const auto& [name, value] : s.audioOptions) {
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    v->SetExtendedAudioOptions(ToBstr(name).get(), ToBstr(value).get(), &code);
    if (code != TSY_CONVERTER_ERROR_SUCCESS)
      Say("travenor: audio option %s: %s\n", name.c_str(), Explained(code).c_str());
  }
}

}  // namespace host
