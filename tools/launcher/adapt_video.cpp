// The rules of the video stream: frame rates (the NTSC ones, the published
// lists, a variable rate), the bit-rate floor, H.263's picture sizes, stream
// copy without filters, attached pictures, alpha and high dynamic range.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapt.h"
#include "adapt_rules.h"

namespace launcher::rules {
namespace {

// The rates of NTSC video, which a -r rounded to two decimals misses.
constexpr struct { int num, den; } kNtscRates[] = {{24000, 1001}, {30000, 1001}, {60000, 1001}};
constexpr double kNtscTolerance = 0.02;

// H.263 codes only five picture sizes.
constexpr struct { int width, height; } kH263Sizes[] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};

// The muxers that keep a display rotation of a copied stream.
constexpr const char* kRotationMuxers[] = {"mp4", "mov", "3gp", "3g2", "psp", "ipod"};

// A frame rate a video can have: a number above 0 and at most a
// thousand frames a second (facts of a broken input may say nan or 1e308).
bool PlausibleFrameRate(double rate) { return std::isfinite(rate) && rate > 0 && rate <= 1000; }

// mpeg1video publishes after the eight rates of MPEG-1 the further ones of
// an extension that it takes only with -strict unofficial ("MPEG-1/2 does
// not support 15/1 fps"); FFmpeg would choose one of those for a slow clip.
constexpr struct {
  const char* encoder;
  std::size_t count;
} kStandardRateCounts[] = {{"mpeg1video", 8}};

std::string FloorText() {
  char text[16];
  std::snprintf(text, sizeof text, "%g", kVideoBitsPerPixelFloor);
  return text;
}

// The most a video bit rate is raised to (bits per second).
constexpr double kLargestVideoBitRate = 1e10;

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

// The muxers that keep each frame's timestamp, so that a variable frame rate
// passes as it is. Not Ogg: Theora counts frames at one fixed rate.
constexpr const char* kTimestampMuxers[] = {"mp4", "ipod",     "mov",  "3gp", "3g2",
                                            "psp", "matroska", "webm", "flv", "asf"};

// Pixel formats that carry an alpha plane.
bool HasAlpha(const std::string& format) {
  if (format.rfind("yuva", 0) == 0 || format.rfind("gbrap", 0) == 0 || format.rfind("ya", 0) == 0) return true;
  for (const char* name : {"rgba", "bgra", "argb", "abgr", "rgba64", "bgra64", "pal8", "rgb32", "bgr32"})
    if (format.rfind(name, 0) == 0) return true;
  return false;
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

}  // namespace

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

}  // namespace launcher::rules
