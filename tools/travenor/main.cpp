// travenor: the command-line host of the conversion component. Its commands
// and options are described by one table (options.cpp); `travenor help`
// prints them.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "component.h"
#include "joblog.h"
#include "json.h"
#include "options.h"
#include "platform/bstr.h"
#include "platform/module.h"
#include "platform/text.h"
#include "system.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#ifndef TRAVENOR_VERSION
// Used when the build defines no version. It goes into the manual page and the version command,
// where it also stands in for a component whose file name carries no version.
#define TRAVENOR_VERSION "0"
#endif

namespace host {
namespace {

// The process's exit statuses. ConvertBatch reads them back from its child processes, where
// anything but 0 counts as a failed job. 130 follows the shell convention of 128 plus the number
// of SIGINT, which is 2.
enum ExitCode {
  kExitOk = 0,
  kExitUsage = 2,
  kExitCreate = 3,
  kExitOpen = 4,
  kExitSave = 5,
  kExitJob = 6,
  kExitInterrupted = 130
};

// The private log; made by main before any converter exists.
JobLog* g_log = nullptr;

// ---- Text ----

platform::Bstr ToBstr(const std::string& utf8) {
  // Text that is not valid UTF-8 gives an empty string instead of an error, so a call made with it
  // reports the failure in its own way.
  auto u16 = platform::Utf8ToUtf16(utf8);
  return platform::Bstr(u16 ? std::u16string_view(*u16) : std::u16string_view());
}

std::string ToUtf8(BSTR s) {
  if (!s) return {};
  // The length comes from the BSTR's own prefix, not from a search for a terminator, so embedded
  // zero characters are kept. A string that cannot be converted is shown as a question mark.
  auto u8 = platform::Utf16ToUtf8(std::u16string_view(s, SysStringLen(s)));
  return u8 ? *u8 : std::string("?");
}

// Takes ownership of a BSTR result and gives its text.
std::string Take(BSTR s) {
  // The text is copied before the BSTR is freed, so the pointer must not be used after this call.
  // A null BSTR gives an empty text, and SysFreeString accepts null.
  std::string text = ToUtf8(s);
  SysFreeString(s);
  return text;
}

// The cast to unsigned shows failures as the usual eight hex digits: E_FAIL prints as 0x80004005.
// That is ten characters and a terminator, which fits the buffer.
std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

const char* ErrorName(std::int32_t code) {
// The error list is a macro that applies its argument to each name and value; here each pair
// becomes a case that returns the name as text. A new code in the list is therefore named without
// a change here, and two codes with one value would not compile.
#define TSY_HOST_ERROR_NAME(name, value) \
  case value:                            \
    return #name;
  switch (code) { TSY_CONVERTER_ERROR_LIST(TSY_HOST_ERROR_NAME) }
#undef TSY_HOST_ERROR_NAME
  return "UNKNOWN_CODE";
}

// What a failure code means, in words.
const char* ErrorMeaning(std::int32_t code) {
  switch (code) {
    case TSY_CONVERTER_ERROR_SUCCESS:
      return "no failure";
    case TSY_CONVERTER_ERROR_INTERNAL:
      return "FFmpeg could not be started, or the component failed inside";
    case TSY_CONVERTER_ERROR_INVALID_PRESET:
      return "FFmpeg could not set up the encoder or write the output's header";
    case TSY_CONVERTER_ERROR_INVALID_INPUT_FILE_NAME:
      return "the input's name is not valid";
    case TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME:
      return "the output's name is not valid";
    case TSY_CONVERTER_ERROR_UNDEFINED_INPUT_FILE:
      return "no input was opened";
    case TSY_CONVERTER_ERROR_UNDEFINED_OUTPUT_FILE:
      return "no output was named";
    case TSY_CONVERTER_ERROR_OPEN_FAILED:
      return "the input could not be opened as a media file";
    case TSY_CONVERTER_ERROR_DECODE_FAILED:
      return "the input could not be decoded";
    case TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC:
      return "the output format, or the input's codec, is not supported";
    case TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_VIDEO_OPTIONS:
      return "the component has no video option of that name";
    case TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_AUDIO_OPTIONS:
      return "the component has no audio option of that name";
    case TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS:
      return "a video option has a value the component refuses";
    case TSY_CONVERTER_ERROR_INVALID_EXT_AUDIO_OPTIONS:
      return "an audio option has a value the component refuses";
    case TSY_CONVERTER_ERROR_DAMAGED_INPUT_FILE:
      return "the input file is damaged";
    case TSY_CONVERTER_ERROR_CODEC_MISSING:
      return "the installed FFmpeg lacks an encoder this output needs";
    case TSY_CONVERTER_ERROR_ENCODE_FAILED:
      return "FFmpeg stopped with an error before the output was complete";
    default:
      return "an unknown failure";
  }
}

// The code name of the last progress record of an interrupted job.
constexpr const char* kInterruptedName = "INTERRUPTED";

std::string Explained(std::int32_t code) {
  return std::string(ErrorMeaning(code)) + " (" + ErrorName(code) + ", " + std::to_string(code) + ")";
}

// Prints FFmpeg's last lines of the job, as the component logged them.
void PrintFFmpegLines() {
  // LastFFmpegLines reads the log once more first, so lines written just before the failure are
  // included. Five lines are shown at most, and the heading is left out when there are none.
  if (!g_log) return;
  const std::vector<std::string> lines = g_log->LastFFmpegLines(5);
  if (lines.empty()) return;
  std::fprintf(stderr, "FFmpeg's last lines:\n");
  for (const std::string& line : lines) std::fprintf(stderr, "  %s\n", line.c_str());
}

// Gives the extension without its dot and in its original case. A dot in a folder name does not
// count ("a.b/clip" has none), nor does one at the end of the path or at the start of the file
// name, so ".profile" has no extension either.
std::string Extension(const std::string& path) {
  const auto dot = path.rfind('.');
  const auto slash = path.find_last_of(sys::kFolderSeparators);
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size() ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return {};
  return path.substr(dot + 1);
}

// ---- Values ----

// A whole decimal number that fits the interfaces' 32-bit integers.
bool ParseInt(const std::string& s, long long& out) {
  // errno is cleared first because strtoll only sets it on overflow and never resets it. The test
  // of the end pointer refuses trailing text such as "12px", and the range test makes the later
  // casts to LONG lossless. On failure out may already have been changed.
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && out >= INT32_MIN && out <= INT32_MAX;
}

// strtod would skip leading white space and accept "inf" and "nan"; the first test and isfinite
// refuse these. The whole text must be used up, so "2.5x" fails.
bool ParseDouble(const std::string& s, double& out) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

// A rate: a number with an optional k (thousand) or M (million): "128k",
// "2M", "2.5M", "44.1k", "800000".
bool ParseRate(const std::string& s, LONG& out) {
  // The suffix is stripped and the rest must start with a digit, which keeps out signs and a bare
  // "k". The product is rounded to a whole number: "44.1k" becomes 44.1 x 1000 = 44100. Values
  // above the 32-bit range are refused, and out is written only on success.
  if (s.empty()) return false;
  double factor = 1;
  std::string number = s;
  const char last = s.back();
  if (last == 'k' || last == 'K') factor = 1e3;
  if (last == 'm' || last == 'M') factor = 1e6;
  if (factor != 1) number.pop_back();
  double value = 0;
  if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0])) || !ParseDouble(number, value))
    return false;
  value = std::round(value * factor);
  if (value < 0 || value > INT32_MAX) return false;
  out = static_cast<LONG>(value);
  return true;
}

// A time: seconds ("90", "1.5") or [HH:]MM:SS[.mmm] ("1:30", "00:01:02.5").
bool ParseTime(const std::string& s, double& out) {
  // The text is cut at its colons into at most three parts, and each part multiplies the total so
  // far by 60 before it is added. "00:01:02.5" goes 0, then 0 x 60 + 1 = 1, then 1 x 60 + 2.5 =
  // 62.5 seconds.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t colon; (colon = s.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(s.substr(start, colon - start));
  parts.push_back(s.substr(start));
  if (parts.size() > 3) return false;
  double total = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    // Asking for a digit in front refuses empty parts, as in "1::2", and signs, so the result is
    // never negative.
    if (p.empty() || !std::isdigit(static_cast<unsigned char>(p[0]))) return false;
    const bool last = i + 1 == parts.size();
    double value = 0;
    // Only the last part may have a fraction; hours and minutes must be whole numbers.
    if (last) {
      if (!ParseDouble(p, value)) return false;
    } else {
      long long whole = 0;
      if (!ParseInt(p, whole)) return false;
      value = static_cast<double>(whole);
    }
    // Minutes and seconds after a colon stay below 60.
    if (i > 0 && value >= 60) return false;
    total = total * 60 + value;
  }
  out = total;
  return true;
}

// ---- Activation ----

ActivationOptions ActivationFrom(const Args& a) {
  ActivationOptions o;
  if (auto c = a.Get("component")) o.componentPath = *c;
  o.registered = a.Has("registered");
  o.perUser = a.Has("user");
  return o;
}

bool Create(const Args& a, Converter& c) {
  // The launcher runs the program TSY_FFMPEG names; one that cannot run
  // fails every job, so it is said at once.
  if (const char* given = std::getenv("TSY_FFMPEG"); given && *given) {
    std::error_code ec;
    bool runnable = std::filesystem::is_regular_file(given, ec);
#ifndef _WIN32
    runnable = runnable && ::access(given, X_OK) == 0;
#endif
    if (!runnable) {
      std::fprintf(stderr, "travenor: TSY_FFMPEG names %s, which is not an executable file\n", given);
      return false;
    }
  }
  std::string reason;
  if (!CreateConverter(ActivationFrom(a), c, reason)) {
    std::fprintf(stderr, "travenor: cannot create the converter: %s\n", reason.c_str());
    return false;
  }
  return true;
}

// Prints one line and a hint, and returns the status so that a command can end with "return
// Usage(...)". An empty command leads the hint to the general help.
int Usage(const std::string& message, const std::string& command = {}) {
  std::fprintf(stderr, "travenor: %s\n", message.c_str());
  std::fprintf(stderr, "Try 'travenor help%s' for the options.\n", command.empty() ? "" : (" " + command).c_str());
  return kExitUsage;
}

// Checks that an input can be read, before the converter is asked.
bool InputReadable(const std::string& input) {
  std::string reason;
  if (sys::ReadableFile(input, reason)) return true;
  std::fprintf(stderr, "travenor: cannot read %s: %s\n", input.c_str(), reason.c_str());
  return false;
}

// The FFmpeg program the component runs: the launcher beside it.
std::string FFmpegProgram(const ActivationOptions& o) {
  // When no program lies beside the component, the bare name is returned and the lookup is left to
  // the system's search path.
  const std::string beside = ComponentFolder(o) + "/" + sys::ProgramFile("ffmpeg");
  return sys::Exists(beside) ? beside : "ffmpeg";
}

// Names listed by `ffmpeg -encoders` or `-muxers` (the second column).
std::set<std::string> ListedNames(const std::string& text) {
  // Everything up to the first line containing "--" is a legend and is skipped. Without such a
  // line, as when FFmpeg gave no output, the set stays empty.
  std::set<std::string> names;
  std::size_t pos = 0;
  bool body = false;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.find("--") != std::string::npos && !body) {
      body = true;
      continue;
    }
    if (!body) continue;
    char flags[16], name[128];
    // The widths keep sscanf inside both buffers, leaving room for the terminator. Lines with
    // fewer than two words are passed over.
    if (std::sscanf(line.c_str(), " %15s %127s", flags, name) == 2) {
      std::string n = name;
      // One muxer may be listed under several names joined by commas: "mov,mp4" would give the
      // entries "mov" and "mp4".
      for (std::size_t c; (c = n.find(',')) != std::string::npos;) {
        names.insert(n.substr(0, c));
        n = n.substr(c + 1);
      }
      names.insert(n);
    }
  }
  return names;
}

// What each output needs of the FFmpeg program, for marking what it lacks.
struct Needs {
  // The format number that this row describes, compared with the numbers the component lists in
  // Formats.
  std::int32_t value;
  const char* encoder;
  // Null when no muxer is checked, as in all the audio rows.
  const char* muxer;
};
// Formats looks its video formats up here by number. A number with no row has no known needs and
// is shown as usable, so a format added to the component needs a row here before a missing encoder
// or muxer can be noticed.
constexpr Needs kVideoNeeds[] = {
    {0, "mpeg4", "mp4"},      {1, "mpeg4", "avi"},       {2, "mpeg2video", "vob"},    {3, "h263", "3gp"},
    {4, "mpeg4", "psp"},      {5, "flv", "swf"},         {6, "flv", "flv"},           {7, "mjpeg", "image2"},
    {8, "libx264", "avi"},    {12, "mpeg2video", "dvd"}, {13, "mpeg2video", "dvd"},   {14, "mpeg1video", "mpeg"},
    {21, "libx264", "mp4"},   {22, "libx264", "mp4"},    {31, "libx264", "mp4"},      {41, "libx264", "psp"},
    {42, "libx264", "psp"},   {50, "mjpeg", "avi"},      {51, "mpeg4", "avi"},        {52, "libx264", "mov"},
    {53, "libvpx", "webm"},   {54, "wmv2", "asf"},       {55, "libx264", "matroska"}, {56, "mpeg2video", "mpegts"},
    {57, "libtheora", "ogg"},
};
constexpr Needs kAudioNeeds[] = {
    {0, "aac", nullptr},        {1, "libmp3lame", nullptr},
    {2, "mp2", nullptr},        {3, "libopencore_amrnb", nullptr},
    {4, "aac", nullptr},        {8, "libvorbis", nullptr},
    {9, "pcm_s16le", nullptr},  {10, "wmav2", nullptr},
    {11, "aac", nullptr},       {12, "flac", nullptr},
    {13, "alac", nullptr},      {14, "ac3", nullptr},
    {20, "pcm_s16le", nullptr}, {21, "pcm_s32le", nullptr},
    {22, "pcm_u8", nullptr},    {23, "libvorbis", nullptr},
    {24, "aac", nullptr},
};

// Starts the FFmpeg program each time it is called; nothing is kept between calls. An empty set
// means that no encoder list could be read.
std::set<std::string> FFmpegEncoders(const Args& a) {
  return ListedNames(sys::Capture({FFmpegProgram(ActivationFrom(a)), "-hide_banner", "-encoders"}));
}

// Open answers in two ways, a call result and the converter's last error, and callers count the
// input as opened only when both are good. The initial E_FAIL keeps an unused result from looking
// like success.
struct ProbeResult {
  HRESULT openResult = E_FAIL;
  TTSYConverterErrorCode lastError = TSY_CONVERTER_ERROR_SUCCESS;
};

// The last error is asked for right after Open, before another call on the converter could change
// it. Both values are returned unjudged, since probe prints them even when opening failed.
ProbeResult OpenInput(Converter& c, const std::string& input) {
  ProbeResult r;
  platform::Bstr name = ToBstr(input);
  r.openResult = c.v6->Open(name.get());
  c.v5->GetConverterLastError(&r.lastError);
  return r;
}

// Why Open failed, in the words of its cause: a name the component cannot
// take says so rather than a decoding failure.
std::string OpenFailure(const ProbeResult& r, const std::string& input) {
  constexpr HRESULT kNameTooLong = static_cast<HRESULT>(0x8007007Au);
  constexpr HRESULT kNameNotConvertible = static_cast<HRESULT>(0x80070459u);
  if (!platform::Utf8ToUtf16(input) || r.openResult == kNameNotConvertible)
    return "the input's name cannot be represented as text (it is not valid UTF-8)";
  // The component takes input names of up to 1039 bytes.
  constexpr std::size_t kLongestInputName = 1039;
  if (r.openResult == kNameTooLong || input.size() > kLongestInputName)
    return "the input's path is too long for the component (" + std::to_string(input.size()) + " bytes, at most " +
           std::to_string(kLongestInputName) + ")";
  return Explained(r.lastError);
}

// A name that cannot be handed to the component as text: empty when it can.
std::string NameProblem(const std::string& name, const char* role) {
  if (platform::Utf8ToUtf16(name)) return {};
  return std::string("the ") + role + "'s name " + name + " cannot be represented as text (it is not valid UTF-8)";
}

// Names of the contract's pixel formats (libavutil 51 numbers).
const char* PixelFormatName(std::int32_t value) {
  // A static map, built on the first call only. Its entries come from the included file, and a
  // number that is not among them is shown as a question mark.
  static const std::map<std::int32_t, const char*> names = {
#include "pixel_formats.inc"
  };
  auto it = names.find(value);
  return it == names.end() ? "?" : it->second;
}

// Names of the contract's sample formats (libavutil 51 numbers).
const char* SampleFormatName(std::int32_t value) {
  static const char* const names[] = {"u8", "s16", "s32", "flt", "dbl", "u8p", "s16p", "s32p", "fltp", "dblp"};
  // The names stand in the order of their numbers, so the array index is the format number; the
  // range test must match the count of names.
  return value >= 0 && value < 10 ? names[value] : "?";
}

void WriteVideoRecord(JsonWriter& j, const TTSYVideoStreamOptions& o, INT rotation) {
  j.BeginObject()
      .Field("id", o.nId)
      .Field("index", o.nIndex)
      .Field("width", o.nWidth)
      .Field("height", o.nHeight)
      .Field("bitRate", o.nBitRate)
      .Field("frameRate", o.dFrameRate)
      .Field("pixelFormat", o.nPixelFormat)
      .Field("pixelFormatName", std::string(PixelFormatName(o.nPixelFormat)))
      .Field("nativeFormatType", o.nNativeFormatType)
      .Field("formatType", o.nFormatType)
      .Field("containerType", o.nContainerType)
      .Field("videoCodecType", o.nVideoCodecType)
      .Field("rotation", rotation)
      .EndObject();
}

void WriteAudioRecord(JsonWriter& j, const TTSYAudioStreamOptions& o) {
  j.BeginObject()
      .Field("id", o.nId)
      .Field("index", o.nIndex)
      .Field("bitRate", o.nBitRate)
      .Field("sampleRate", o.nSampleRate)
      .Field("channels", o.nChannels)
      .Field("sampleFormat", o.nSampleFormat)
      .Field("sampleFormatName", std::string(SampleFormatName(o.nSampleFormat)))
      .Field("nativeFormatType", o.nNativeFormatType)
      .Field("formatType", o.nFormatType)
      .EndObject();
}

struct InputInfo {
  std::string format, videoCodec, audioCodec, title, artist, album, comment;
  double duration = 0, frameRate = 0;
  LONG width = 0, height = 0, videoBitrate = 0, darX = 0, darY = 0;
  INT rotation = 0;                 // degrees clockwise, for display
  std::vector<INT> videoRotations;  // of each video stream
  LONG sampleRate = 0, channels = 0, audioBitrate = 0, year = 0, track = 0;
  std::vector<TTSYVideoStreamOptions> videoStreams;
  std::vector<TTSYAudioStreamOptions> audioStreams;
};

// The display rotation of the chosen input video stream (degrees
// clockwise), or of input video stream k.
INT InputRotation(Converter& c, int k = -1) {
  INT rotation = 0;
  if (c.integrator->GetProperty(k < 0 ? 0x1000 : 0x1100 + k, &rotation) != S_OK) return 0;
  return rotation;
}

InputInfo ReadInput(Converter& c) {
  InputInfo i;
  BSTR s = nullptr;
  IVideoConverter6* v = c.v6;
  if (v->get_OriginalFileFormat(&s) == S_OK) i.format = Take(s);
  v->get_Duration(&i.duration);
  if (v->get_OriginalVideoCodec(&s) == S_OK) i.videoCodec = Take(s);
  v->get_OriginalVideoWidth(&i.width);
  v->get_OriginalVideoHeight(&i.height);
  v->get_OriginalVideoFrameRate(&i.frameRate);
  v->get_OriginalVideoBitrate(&i.videoBitrate);
  v->get_OriginalVideoDARx(&i.darX);
  v->get_OriginalVideoDARy(&i.darY);
  if (v->get_OriginalAudioCodec(&s) == S_OK) i.audioCodec = Take(s);
  v->get_OriginalAudioSampleRate(&i.sampleRate);
  v->get_OriginalAudioChannels(&i.channels);
  v->get_OriginalAudioBitrate(&i.audioBitrate);
  if (v->get_Title(&s) == S_OK) i.title = Take(s);
  if (v->get_Artist(&s) == S_OK) i.artist = Take(s);
  if (v->get_Album(&s) == S_OK) i.album = Take(s);
  if (v->get_Comment(&s) == S_OK) i.comment = Take(s);
  v->get_Year(&i.year);
  v->get_Track(&i.track);
  ULONG n = 0;
  if (c.info->GetInputVideoStreamCount(&n) == S_OK)
    for (ULONG k = 0; k < n; ++k) {
      TTSYVideoStreamOptions o{};
      if (c.info->GetInputVideoStream(k, &o) == S_OK) {
        i.videoStreams.push_back(o);
        i.videoRotations.push_back(InputRotation(c, static_cast<int>(k)));
      }
    }
  i.rotation = InputRotation(c);
  n = 0;
  if (c.info->GetInputAudioStreamCount(&n) == S_OK)
    for (ULONG k = 0; k < n; ++k) {
      TTSYAudioStreamOptions o{};
      if (c.info->GetInputAudioStream(k, &o) == S_OK) i.audioStreams.push_back(o);
    }
  return i;
}

// Euclid's algorithm on 64-bit values. It ends when the remainder is 0, and a negative result is
// turned positive.
long long Gcd(long long a, long long b) { return b == 0 ? (a < 0 ? -a : a) : Gcd(b, a % b); }

// The sample (pixel) aspect from the display aspect and the size.
std::string SampleAspect(const InputInfo& i) {
  // The sample aspect is the display aspect divided by width over height, reduced by the greatest
  // common divisor. For 16:9 at 720x576 that is 16 x 576 = 9216 to 9 x 720 = 6480, and dividing
  // both by 144 gives 64:45. The products are taken in 64 bits so that large sizes cannot
  // overflow, and a dash tells that a part is unknown.
  if (i.darX <= 0 || i.darY <= 0 || i.width <= 0 || i.height <= 0) return "-";
  long long x = static_cast<long long>(i.darX) * i.height, y = static_cast<long long>(i.darY) * i.width;
  const long long g = Gcd(x, y);
  if (g > 0) x /= g, y /= g;
  return std::to_string(x) + ":" + std::to_string(y);
}

// ", shown turned 90 degrees clockwise (upright 1080x1920)" for a rotated
// picture, nothing otherwise.
std::string RotationText(const InputInfo& i) {
  if (i.rotation == 0) return {};
  const bool quarter = i.rotation == 90 || i.rotation == 270;
  return ", shown turned " + std::to_string(i.rotation) + " degrees clockwise (upright " +
         std::to_string(quarter ? i.height : i.width) + "x" + std::to_string(quarter ? i.width : i.height) + ")";
}

void PrintProbeText(const std::string& file, const ProbeResult& r, const InputInfo& i) {
  std::printf("File        %s\n", file.c_str());
  std::printf("Open        %s, last error %d %s\n", Hex(r.openResult).c_str(), r.lastError, ErrorName(r.lastError));
  std::printf("Container   %s\n", i.format.c_str());
  if (i.duration >= 0)
    std::printf("Duration    %.3f s\n", i.duration);
  else
    std::printf("Duration    unknown\n");
  const std::string pixfmt =
      i.videoStreams.empty() ? std::string("-") : PixelFormatName(i.videoStreams[0].nPixelFormat);
  const std::string smpfmt =
      i.audioStreams.empty() ? std::string("-") : SampleFormatName(i.audioStreams[0].nSampleFormat);
  if (i.videoCodec.empty())
    std::printf("Video       -\n");
  else
    std::printf("Video       %s %s %dx%d %.3f fps %d b/s, display aspect %d:%d, sample aspect %s%s\n",
                i.videoCodec.c_str(), pixfmt.c_str(), static_cast<int>(i.width), static_cast<int>(i.height),
                i.frameRate, static_cast<int>(i.videoBitrate), static_cast<int>(i.darX), static_cast<int>(i.darY),
                SampleAspect(i).c_str(), RotationText(i).c_str());
  if (i.audioCodec.empty())
    std::printf("Audio       -\n");
  else
    std::printf("Audio       %s %s %d Hz %d ch %d b/s\n", i.audioCodec.c_str(), smpfmt.c_str(),
                static_cast<int>(i.sampleRate), static_cast<int>(i.channels), static_cast<int>(i.audioBitrate));
  std::printf("Set by Open title \"%s\" (from the file name), year %d (this year), comment \"%s\"\n", i.title.c_str(),
              static_cast<int>(i.year), i.comment.c_str());
  if (!i.videoStreams.empty()) {
    std::printf("\nVideo streams\n  %-4s %-5s %-6s %-6s %-10s %-9s %-14s %-7s %-6s %-8s\n", "id", "index", "width",
                "height", "bitrate", "fps", "pixfmt", "native", "format", "rotation");
    for (std::size_t k = 0; k < i.videoStreams.size(); ++k) {
      const auto& o = i.videoStreams[k];
      const std::string pf = std::to_string(o.nPixelFormat) + " " + PixelFormatName(o.nPixelFormat);
      std::printf("  %-4d %-5d %-6d %-6d %-10d %-9.3f %-14s %-7d %-6d %d\n", o.nId, o.nIndex, o.nWidth, o.nHeight,
                  o.nBitRate, o.dFrameRate, pf.c_str(), o.nNativeFormatType, o.nFormatType,
                  static_cast<int>(i.videoRotations[k]));
    }
  }
  if (!i.audioStreams.empty()) {
    std::printf("\nAudio streams\n  %-4s %-5s %-10s %-7s %-3s %-9s %-7s %-6s\n", "id", "index", "bitrate", "rate", "ch",
                "smpfmt", "native", "format");
    for (const auto& o : i.audioStreams) {
      const std::string sf = std::to_string(o.nSampleFormat) + " " + SampleFormatName(o.nSampleFormat);
      std::printf("  %-4d %-5d %-10d %-7d %-3d %-9s %-7d %-6d\n", o.nId, o.nIndex, o.nBitRate, o.nSampleRate,
                  o.nChannels, sf.c_str(), o.nNativeFormatType, o.nFormatType);
    }
  }
}

void PrintProbeJson(const std::string& file, const ProbeResult& r, const InputInfo& i) {
  JsonWriter j;
  j.BeginObject()
      .Field("file", file)
      .Field("openResult", Hex(r.openResult))
      .Field("lastError", r.lastError)
      .Field("lastErrorName", std::string(ErrorName(r.lastError)))
      .Field("format", i.format)
      .Field("duration", i.duration);
  j.Key("video")
      .BeginObject()
      .Field("codec", i.videoCodec)
      .Field("width", i.width)
      .Field("height", i.height)
      .Field("frameRate", i.frameRate)
      .Field("bitrate", i.videoBitrate)
      .Field("darX", i.darX)
      .Field("darY", i.darY)
      .Field("sampleAspect", SampleAspect(i))
      .Field("rotation", i.rotation)
      .EndObject();
  j.Key("audio")
      .BeginObject()
      .Field("codec", i.audioCodec)
      .Field("sampleRate", i.sampleRate)
      .Field("channels", i.channels)
      .Field("bitrate", i.audioBitrate)
      .EndObject();
  j.Key("videoStreams").BeginArray();
  for (std::size_t k = 0; k < i.videoStreams.size(); ++k) WriteVideoRecord(j, i.videoStreams[k], i.videoRotations[k]);
  j.EndArray();
  j.Key("audioStreams").BeginArray();
  for (const auto& o : i.audioStreams) WriteAudioRecord(j, o);
  j.EndArray();
  // What Open sets: the title from the file name, the current year.
  j.Key("tags")
      .BeginObject()
      .Field("title", i.title)
      .Field("artist", i.artist)
      .Field("album", i.album)
      .Field("year", i.year)
      .Field("comment", i.comment)
      .Field("track", i.track)
      .EndObject();
  j.EndObject();
  std::printf("%s\n", j.str().c_str());
}

int Probe(const Args& a) {
  if (a.operands.size() != 1) return Usage("probe takes one INPUT", "probe");
  const std::string& input = a.operands[0];
  const bool json = a.Has("json");
  // A file that cannot be read is said so in one line, not as a table of
  // zeros; the JSON object still tells what Open answered.
  if (!json && !InputReadable(input)) return kExitOpen;
  Converter c;
  if (!Create(a, c)) return kExitCreate;
  const ProbeResult r = OpenInput(c, input);
  const bool opened = r.openResult == S_OK && r.lastError == TSY_CONVERTER_ERROR_SUCCESS;
  const InputInfo info = ReadInput(c);
  if (json) {
    PrintProbeJson(input, r, info);
    std::string reason;
    if (!sys::ReadableFile(input, reason))
      std::fprintf(stderr, "travenor: cannot read %s: %s\n", input.c_str(), reason.c_str());
  } else if (opened) {
    PrintProbeText(input, r, info);
  } else {
    std::fprintf(stderr, "travenor: cannot open %s: %s\n", input.c_str(), OpenFailure(r, input).c_str());
  }
  return opened ? kExitOk : kExitOpen;
}

// ---- formats ----

template <std::size_t N>
std::vector<std::string> Missing(const Needs (&table)[N], std::int32_t value, const std::set<std::string>& encoders,
                                 const std::set<std::string>& muxers) {
  // Lists what the format needs and the program lacks, with the kind in front, such as "encoder
  // libx264". Null entries of the table are not looked up.
  std::vector<std::string> missing;
  if (encoders.empty()) return missing;  // FFmpeg did not answer: nothing is known
  for (const Needs& n : table)
    if (n.value == value) {
      if (n.encoder && !encoders.count(n.encoder)) missing.push_back(std::string("encoder ") + n.encoder);
      if (n.muxer && !muxers.count(n.muxer)) missing.push_back(std::string("muxer ") + n.muxer);
    }
  return missing;
}

// One row of the formats command. label is filled in by Label once all the rows are known, and an
// empty missing list is what makes the row usable.
struct FormatEntry {
  std::int32_t value;
  std::string name, codec, label;
  TTSYMediaContainerType container{};
  TTSYMediaCodecType codecType{};
  std::vector<std::string> extensions, missing;
};

// Labels that tell entries of one name apart: the codec, then the number.
void Label(std::vector<FormatEntry>& entries) {
  // The first pass counts the names. Those that occur more than once get their first extension, or
  // else their codec, so two entries "MP4" could become "MP4 (.mp4)" and "MP4 (.m4v)". Names that
  // occur once stay as they are.
  std::map<std::string, int> names, labels;
  for (const auto& e : entries) ++names[e.name];
  for (auto& e : entries) {
    e.label = e.name;
    if (names[e.name] > 1 && !e.extensions.empty())
      e.label += " (." + e.extensions[0] + ")";
    else if (names[e.name] > 1 && !e.codec.empty() && e.codec != e.name)
      e.label += " (" + e.codec + ")";
  }
  // The labels are counted again because two entries may share both name and extension. These get
  // their format number, which sets them apart. The counting must be finished before any label is
  // changed, or the counts would no longer match the texts.
  for (const auto& e : entries) ++labels[e.label];
  for (auto& e : entries)
    if (labels[e.label] > 1) e.label += " #" + std::to_string(e.value);
}

// The codec fields are written for video only, since Formats does not fill them for audio entries.
// "usable" repeats whether "missing" is empty, to spare readers the test.
void WriteEntry(JsonWriter& j, const FormatEntry& e, bool video) {
  j.BeginObject().Field("value", e.value).Field("name", e.name);
  if (video) j.Field("codec", e.codec).Field("exposeContainer", e.container).Field("exposeCodec", e.codecType);
  j.Field("label", e.label).Key("extensions").BeginArray();
  for (const auto& x : e.extensions) j.String(x);
  j.EndArray().Field("usable", e.missing.empty()).Key("missing").BeginArray();
  for (const auto& m : e.missing) j.String(m);
  j.EndArray().EndObject();
}

// The separator goes in front of each item once there is text, so an empty list gives an empty
// text and there is none at the end. Leading empty items add nothing, not even a separator.
std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : separator) + s;
  return out;
}

// The dot in front of the first extension is added here and the others come with the separator, so
// "mpg" and "mpeg" print as ".mpg .mpeg".
void PrintEntries(const char* title, const std::vector<FormatEntry>& entries) {
  std::printf("%s (%zu)\n", title, entries.size());
  for (const auto& e : entries) {
    const std::string ext = e.extensions.empty() ? "-" : "." + Joined(e.extensions, " .");
    std::printf("  %3d  %-32s %-16s %s\n", e.value, e.label.c_str(), ext.c_str(),
                e.missing.empty() ? "usable" : ("FFmpeg lacks " + Joined(e.missing, ", ")).c_str());
  }
}

// Joins three sources: the formats the component lists, the encoders and muxers the FFmpeg program
// lists, and the host's own extension table. The JSON text is built in both modes, side by side
// with the tables, and printed only when it was asked for.
int Formats(const Args& a) {
  if (!a.operands.empty()) return Usage("formats takes no operand", "formats");
  Converter c;
  if (!Create(a, c)) return kExitCreate;
  const bool json = a.Has("json");
  IAVInformationExtractor2* info = c.info;
  ULONG nv = 0, na = 0, nc = 0, nk = 0;
  info->GetNumberOfSupportedVideoFormats(&nv);
  info->GetNumberOfSupportedAudioFormats(&na);
  info->GetNumberSupportedContainers(&nc);
  info->GetNumberSupportedVideoCodecs(&nk);
  // One path is used for both listings, so that encoders and muxers come from the same program.
  const std::string ffmpeg = FFmpegProgram(ActivationFrom(a));
  const std::set<std::string> encoders = ListedNames(sys::Capture({ffmpeg, "-hide_banner", "-encoders"}));
  const std::set<std::string> muxers = ListedNames(sys::Capture({ffmpeg, "-hide_banner", "-muxers"}));

  std::vector<FormatEntry> video, audio;
  for (ULONG i = 0; i < nv; ++i) {
    TTSYVideoFormatType f{};
    info->GetSupportedVideoFormatByIndex(i, &f);
    FormatEntry e;
    e.value = f;
    // The BSTR is set to null before each call, so a call that leaves it alone gives an empty text
    // and not a second free of the previous one.
    BSTR s = nullptr;
    info->GetVideoFormatName(f, &s);
    e.name = Take(s);
    s = nullptr;
    info->GetCodecByFormat(f, &s);
    e.codec = Take(s);
    info->ExposeVideoFormat(f, &e.container, &e.codecType);
    // The extension table maps extensions to formats, so it is searched backwards here. A format
    // may have several extensions, or none.
    for (const ExtensionFormats& x : ExtensionTable())
      if (x.video == f) e.extensions.push_back(x.ext);
    e.missing = Missing(kVideoNeeds, f, encoders, muxers);
    video.push_back(e);
  }
  for (ULONG i = 0; i < na; ++i) {
    TTSYAudioFormatType f{};
    info->GetSupportedAudioFormatByIndex(i, &f);
    FormatEntry e;
    e.value = f;
    BSTR s = nullptr;
    info->GetAudioFormatName(f, &s);
    e.name = Take(s);
    // Only entries without video count for an audio format. Otherwise each video extension that
    // carries this kind of sound would be listed as well.
    for (const ExtensionFormats& x : ExtensionTable())
      if (x.video == -1 && x.audio == f) e.extensions.push_back(x.ext);
    e.missing = Missing(kAudioNeeds, f, encoders, muxers);
    audio.push_back(e);
  }
  // Can only run once each list is complete, since a label depends on how many entries share a
  // name.
  Label(video);
  Label(audio);

  JsonWriter j;
  j.BeginObject().Key("videoFormats").BeginArray();
  for (const auto& e : video) WriteEntry(j, e, true);
  j.EndArray().Key("audioFormats").BeginArray();
  for (const auto& e : audio) WriteEntry(j, e, false);
  // Both tables are printed here, while the audio array is still open in the JSON text. The two
  // outputs do not mix, because the writer only gathers its text.
  if (!json) {
    PrintEntries("Video formats", video);
    PrintEntries("Audio formats", audio);
  }
  j.EndArray().Key("containers").BeginArray();
  if (!json) std::printf("Containers (%u)\n", static_cast<unsigned>(nc));
  for (ULONG i = 0; i < nc; ++i) {
    EMediaContainerType f{};
    info->GetSupportedContainerByIndex(i, &f);
    BSTR s = nullptr;
    info->GetContainerName(f, &s);
    const std::string name = Take(s);
    j.BeginObject().Field("value", f).Field("name", name).EndObject();
    if (!json) std::printf("  %3d  %s\n", f, name.c_str());
  }
  j.EndArray().Key("videoCodecs").BeginArray();
  if (!json) std::printf("Video codecs (%u)\n", static_cast<unsigned>(nk));
  for (ULONG i = 0; i < nk; ++i) {
    EVideoCodecType f{};
    info->GetSupportedVideoCodecByIndex(i, &f);
    BSTR s = nullptr;
    info->GetVideoCodecName(f, &s);
    const std::string name = Take(s);
    j.BeginObject().Field("value", f).Field("name", name).EndObject();
    if (!json) std::printf("  %3d  %s\n", f, name.c_str());
  }
  j.EndArray().EndObject();
  if (json) std::printf("%s\n", j.str().c_str());
  return kExitOk;
}

// ---- convert: settings ----

// "IN:key=value,..." into its stream id and pairs.
bool ParseStreamArgument(const std::string& text, LONG& input, std::map<std::string, std::string>& pairs) {
  // "0:width=640,bitrate=2M" gives input 0 and two pairs. A missing colon, a stream id that is not
  // a number or an item without an equals sign fails. Nothing after the colon is accepted and
  // gives no pairs.
  const auto colon = text.find(':');
  long long in = 0;
  if (colon == std::string::npos || !ParseInt(text.substr(0, colon), in)) return false;
  input = static_cast<LONG>(in);
  std::string rest = text.substr(colon + 1);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    const auto eq = item.find('=');
    if (eq == std::string::npos) return false;
    // A key given twice keeps its last value. Only the first equals sign splits, so a value may
    // contain another.
    pairs[item.substr(0, eq)] = item.substr(eq + 1);
    if (comma == std::string::npos) break;
    rest = rest.substr(comma + 1);
  }
  return true;
}

struct ConvertSettings {
  std::int32_t videoFormat = -3, audioFormat = -3;
  bool formatGiven = false;    // --video-format or --audio-format
  LONG width = 0, height = 0;  // -1: follows the input's display aspect
  LONG videoBitrate = 0, audioBitrate = 0, sampleRate = 0, channels = 0;
  double fps = 0, start = 0, duration = -1;
  std::optional<LONG> rotation;
  std::optional<bool> accelerators;
  bool noVideo = false, noAudio = false, noOverwrite = false, verbose = false;
  std::string copy;  // the STREAM_COPY value: "" none, "yes", "only"
  std::vector<std::pair<LONG, TTSYVideoStreamOptions>> videoStreams;
  std::vector<std::pair<LONG, TTSYAudioStreamOptions>> audioStreams;
  std::vector<std::pair<std::string, std::string>> videoOptions, audioOptions;
  int pollMs = 20;
  std::string progress;
};

// The rotation codes of --rotate.
std::optional<LONG> RotationCode(const std::string& turn) {
  // The codes do not follow the angle. Text that is not listed gives an empty result, which
  // ReadSettings reports.
  if (turn == "90") return 2;
  if (turn == "180") return 1;
  if (turn == "270") return 0;
  if (turn == "vflip") return 3;
  if (turn == "hflip") return 4;
  return std::nullopt;
}

// Reads the settings; an error text on a bad value.
std::string ReadSettings(const Args& a, ConvertSettings& s) {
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
  LONG vf = -3, af = -3;
  if (!intOpt("video-format", vf)) return "bad --video-format (a format number from `travenor formats`)";
  if (!intOpt("audio-format", af)) return "bad --audio-format (a format number from `travenor formats`)";
  s.formatGiven = a.Get("video-format") || a.Get("audio-format");
  s.videoFormat = vf;
  s.audioFormat = af;
  if (auto size = a.Get("size")) {
    const auto x = size->find_first_of("xX");
    long long w = 0, h = 0;
    if (x == std::string::npos || !ParseInt(size->substr(0, x), w) || !ParseInt(size->substr(x + 1), h) || w < -1 ||
        h < -1 || (w == -1 && h == -1))
      return "bad --size " + *size + " (WxH in pixels, one side -1 to keep the aspect: 1280x-1)";
    s.width = static_cast<LONG>(w);
    s.height = static_cast<LONG>(h);
  }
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
  if (!rateOpt("video-bitrate", s.videoBitrate)) return "bad --video-bitrate (bit/s, or with k or M: 800k, 2M)";
  if (!rateOpt("audio-bitrate", s.audioBitrate)) return "bad --audio-bitrate (bit/s, or with k or M: 128k)";
  if (!rateOpt("sample-rate", s.sampleRate)) return "bad --sample-rate (Hz, or with k: 44.1k)";
  if (!intOpt("channels", s.channels) || s.channels < 0) return "bad --channels";
  if (!timeOpt("start", s.start)) return "bad --start (seconds, or [HH:]MM:SS[.mmm])";
  if (!timeOpt("duration", s.duration)) return "bad --duration (seconds, or [HH:]MM:SS[.mmm])";
  if (a.Get("rotation") && a.Get("rotate")) return "--rotate and --rotation exclude each other";
  if (a.Get("rotation")) {
    LONG r = -1;
    if (!intOpt("rotation", r)) return "bad --rotation";
    s.rotation = r;
  }
  if (auto turn = a.Get("rotate")) {
    s.rotation = RotationCode(*turn);
    if (!s.rotation) return "--rotate takes 90, 180, 270, hflip or vflip";
  }
  if (auto acc = a.Get("accelerators")) {
    if (*acc != "on" && *acc != "off") return "--accelerators takes on or off";
    s.accelerators = *acc == "on";
  }
  if (a.Has("copy") && a.Has("copy-only")) return "--copy and --copy-only exclude each other";
  if (a.Has("copy") || a.Has("copy-only")) {
    if (a.Get("video-bitrate") || a.Get("size") || a.Get("width") || a.Get("height") || a.Get("fps"))
      return "--copy keeps the streams as they are: no --video-bitrate, --size, --width, --height or --fps";
    s.copy = a.Has("copy-only") ? "only" : "yes";
  }
  s.noVideo = a.Has("no-video");
  s.noAudio = a.Has("no-audio");
  s.noOverwrite = a.Has("no-overwrite");
  s.verbose = a.Has("verbose");
  for (const std::string& text : a.All("add-video-stream")) {
    LONG in = 0;
    std::map<std::string, std::string> kv;
    if (!ParseStreamArgument(text, in, kv)) return "bad --add-video-stream " + text;
    TTSYVideoStreamOptions o{};
    o.nFormatType = TSY_VIDEO_FORMAT_UNKNOWN;
    for (const auto& [k, v] : kv) {
      long long n = 0;
      double d = 0;
      if (k == "fps") {
        if (!ParseDouble(v, d)) return "bad fps in --add-video-stream";
        o.dFrameRate = d;
        continue;
      }
      LONG rate = 0;
      if (k == "bitrate") {
        if (!ParseRate(v, rate)) return "bad bitrate in --add-video-stream";
        o.nBitRate = rate;
        continue;
      }
      if (!ParseInt(v, n)) return "bad " + k + " in --add-video-stream";
      const auto i = static_cast<std::int32_t>(n);
      if (k == "format")
        o.nFormatType = static_cast<TTSYVideoFormatType>(i);
      else if (k == "container")
        o.nContainerType = static_cast<EMediaContainerType>(i);
      else if (k == "codec")
        o.nVideoCodecType = static_cast<EVideoCodecType>(i);
      else if (k == "width")
        o.nWidth = i;
      else if (k == "height")
        o.nHeight = i;
      else if (k == "pixfmt")
        o.nPixelFormat = i;
      else if (k == "native")
        o.nNativeFormatType = i;
      else
        return "unknown key " + k + " in --add-video-stream";
    }
    s.videoStreams.emplace_back(in, o);
  }
  for (const std::string& text : a.All("add-audio-stream")) {
    LONG in = 0;
    std::map<std::string, std::string> kv;
    if (!ParseStreamArgument(text, in, kv)) return "bad --add-audio-stream " + text;
    TTSYAudioStreamOptions o{};
    o.nFormatType = TSY_AUDIO_FORMAT_UNKNOWN;
    for (const auto& [k, v] : kv) {
      LONG rate = 0;
      if (k == "bitrate" || k == "rate") {
        if (!ParseRate(v, rate)) return "bad " + k + " in --add-audio-stream";
        (k == "bitrate" ? o.nBitRate : o.nSampleRate) = rate;
        continue;
      }
      long long n = 0;
      if (!ParseInt(v, n)) return "bad " + k + " in --add-audio-stream";
      const auto i = static_cast<std::int32_t>(n);
      if (k == "format")
        o.nFormatType = static_cast<TTSYAudioFormatType>(i);
      else if (k == "channels")
        o.nChannels = i;
      else if (k == "samplefmt")
        o.nSampleFormat = i;
      else if (k == "native")
        o.nNativeFormatType = i;
      else
        return "unknown key " + k + " in --add-audio-stream";
    }
    s.audioStreams.emplace_back(in, o);
  }
  for (const char* which : {"video-option", "audio-option"})
    for (const std::string& opt : a.All(which)) {
      const auto eq = opt.find('=');
      if (eq == std::string::npos) return std::string("--") + which + " takes NAME=VALUE";
      (std::strcmp(which, "video-option") == 0 ? s.videoOptions : s.audioOptions)
          .emplace_back(opt.substr(0, eq), opt.substr(eq + 1));
    }
  LONG poll = 20;
  if (!intOpt("poll-ms", poll) || poll < 1) return "bad --poll-ms (milliseconds, at least 1)";
  s.pollMs = poll;
  s.progress = a.Get("progress").value_or(sys::IsTerminal(2) ? "bar" : "none");
  if (s.progress != "bar" && s.progress != "json" && s.progress != "none") return "--progress takes bar, json or none";
  return {};
}

// The formats an output's extension stands for; an error text when the
// host has none for it, or the installed FFmpeg cannot write it.
std::string FormatsForOutput(const Args& a, const std::string& output, ConvertSettings& s) {
  const std::string ext = Extension(output);
  const ExtensionFormats* e = FindExtension(ext);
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
  if (e->optionalEncoder && !FFmpegEncoders(a).count(e->optionalEncoder))
    return "the installed FFmpeg has no encoder " + std::string(e->optionalEncoder) + " for ." + ext + "; " + known;
  s.videoFormat = e->video;
  s.audioFormat = e->audio;
  return {};
}

// Bits per pixel of each video codec family, for a bit rate the user did
// not give: width x height x frame rate x this.
double BitsPerPixel(std::int32_t videoFormat) {
  // The numbers are the component's video formats, grouped by how well their codec compresses.
  // Settle multiplies: 1280x720 at 25 fps with 0.08 gives 921600 x 25 x 0.08, about 1.84 Mbit/s,
  // while Motion JPEG at 0.60 gets 7.5 times that. A format that is not listed gets 0, and Settle
  // then leaves its bit rate at 0.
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
    default:
      return 0;  // same as the input, a copy, no video: the component's rule
  }
}

// For these formats the size follows from the samples, so Settle sets no bit rate for them.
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

// Rounds to the nearest even number by rounding the half: 281.25 / 2 = 140.6 rounds to 141, which
// gives 282. Encoders that store colour at half size need even sides.
LONG EvenRound(double v) { return static_cast<LONG>(std::lround(v / 2) * 2); }

// Settles what the user left open from the opened input: a side of -1
// follows the input's display aspect; bit rates the user did not give.
void Settle(Converter& c, ConvertSettings& s) {
  IVideoConverter6* v = c.v6;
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
    std::swap(inW, inH);
    std::swap(darX, darY);
  }
  double aspect = darX > 0 && darY > 0 ? static_cast<double>(darX) / darY : (inH > 0 ? double(inW) / inH : 0);
  if (aspect > 0) {
    if (s.width > 0 && s.height == -1) s.height = std::max<LONG>(2, EvenRound(s.width / aspect));
    if (s.height > 0 && s.width == -1) s.width = std::max<LONG>(2, EvenRound(s.height * aspect));
  }
  if (s.width < 0) s.width = 0;
  if (s.height < 0) s.height = 0;
  if (s.width > 0 && s.height > 0) {
    s.width -= s.width % 2;
    s.height -= s.height % 2;
  }
  const bool video = !s.noVideo && s.videoFormat >= 0;
  if (video && s.videoBitrate == 0) {
    const double bpp = BitsPerPixel(s.videoFormat);
    const double w = s.width > 0 ? s.width : inW, h = s.height > 0 ? s.height : inH;
    const double fps = s.fps > 0 ? s.fps : (inFps > 0 ? inFps : 25);
    if (bpp > 0 && w > 0 && h > 0) {
      s.videoBitrate = static_cast<LONG>(std::clamp(w * h * fps * bpp, 32000.0, 50e6));
      if (s.verbose)
        std::fprintf(stderr, "travenor: video bit rate %d bit/s (%.0fx%.0f at %.3f fps x %.2f bits per pixel)\n",
                     static_cast<int>(s.videoBitrate), w, h, fps, bpp);
    }
  }
  const bool audio = !s.noAudio && s.audioFormat >= 0;
  if (audio && s.audioBitrate == 0 && !LosslessAudio(s.audioFormat)) {
    const LONG channels = s.channels > 0 ? s.channels : (inChannels > 0 ? inChannels : 2);
    s.audioBitrate = s.audioFormat == TSY_AUDIO_FORMAT_AMR_NB ? 12200 : std::min<LONG>(64000 * channels, 320000);
    if (s.verbose)
      std::fprintf(stderr, "travenor: audio bit rate %d bit/s (%d channel%s)\n", static_cast<int>(s.audioBitrate),
                   static_cast<int>(channels), channels == 1 ? "" : "s");
  }
}

void ApplySettings(Converter& c, const ConvertSettings& s) {
  IVideoConverter6* v = c.v6;
  v->SetOutputVideoFormat(s.videoFormat, s.width, s.height, s.fps, s.videoBitrate);
  v->SetOutputAudioFormat(s.audioFormat, s.audioBitrate, s.sampleRate, s.channels);
  v->SetTimeInterval(s.start, s.duration);
  if (s.accelerators) c.integrator->SetProperty(1, *s.accelerators ? 1 : 0);
  if (s.rotation) c.integrator->SetProperty(6, *s.rotation);
  if (s.noVideo) c.v4->ClearOutputVideoFormats();
  if (s.noAudio) c.v4->ClearOutputAudioFormats();
  for (const auto& [in, o] : s.videoStreams) c.v4->AddOutputVideoFormat(in, o);
  for (const auto& [in, o] : s.audioStreams) c.v4->AddOutputAudioFormat(in, o);
  if (!s.copy.empty()) {
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    v->SetExtendedVideoOptions(ToBstr("STREAM_COPY").get(), ToBstr(s.copy).get(), &code);
  }
  for (const auto& [name, value] : s.videoOptions) {
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    v->SetExtendedVideoOptions(ToBstr(name).get(), ToBstr(value).get(), &code);
    if (code != TSY_CONVERTER_ERROR_SUCCESS)
      std::fprintf(stderr, "travenor: video option %s: %s\n", name.c_str(), Explained(code).c_str());
  }
  for (const auto& [name, value] : s.audioOptions) {
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    v->SetExtendedAudioOptions(ToBstr(name).get(), ToBstr(value).get(), &code);
    if (code != TSY_CONVERTER_ERROR_SUCCESS)
      std::fprintf(stderr, "travenor: audio option %s: %s\n", name.c_str(), Explained(code).c_str());
  }
}

// ---- convert: progress ----

// The "[####    ] 45.0%  4/10 s  1.2x  ETA 5 s" line, fitted to the
// terminal's width (and to its new width after a resize). When the
// position passes the duration, the duration was wrong: the line then
// shows the position, the elapsed time and the speed.
class ProgressBar {
 public:
  // The clock starts here, so the bar is to be made when the job starts. A width that cannot be
  // found is taken as 80 columns.
  explicit ProgressBar(double duration) : m_duration(duration), m_start(Clock::now()) {
    m_columns = sys::TerminalColumns(2);
    if (m_columns <= 0) m_columns = 80;
  }

  // A pure function of its arguments. At 5 of 10 seconds after 5 seconds the speed is 1.00x, the
  // remaining 5 seconds take 5 more, and the percentage is 50.0. Before any time has passed the
  // speed is 0, which avoids a division by zero here and in the ETA.
  static std::string Line(double position, double duration, double elapsed, int columns) {
    const double speed = elapsed > 0 ? position / elapsed : 0.0;
    char tail[160];
    if (duration > 0 && position <= duration) {
      const double fraction = std::clamp(position / duration, 0.0, 1.0);
      const double eta = speed > 0 ? (duration - position) / speed : 0.0;
      std::snprintf(tail, sizeof tail, " %5.1f%%  %.0f/%.0f s  %.2fx  ETA %.0f s", fraction * 100, position, duration,
                    speed, eta);
      // The room for the bar is the width less the text, the two brackets and one spare column,
      // since writing in the last column may wrap the line. With 80 columns and a text of 31
      // characters that is 80 - 1 - 31 - 2 = 46, of which 23 are filled at 50 percent.
      const int room = columns - 1 - static_cast<int>(std::strlen(tail)) - 2;
      // Below five columns a bar says nothing, so only the text is shown, without its leading
      // blanks and cut to the width.
      if (room >= 5) {
        const int width = std::min(room, 60);
        const int filled = static_cast<int>(fraction * width);
        return "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(width - filled), ' ') + "]" + tail;
      }
    } else {
      std::snprintf(tail, sizeof tail, "%.0f s converted  %.1f s elapsed  %.2fx", position, elapsed, speed);
    }
    std::string line = tail;
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    if (static_cast<int>(line.size()) > columns - 1) line.resize(static_cast<std::size_t>(std::max(0, columns - 1)));
    return line;
  }

  void Update(double position, bool force = false) {
    const auto now = Clock::now();
    // A resize forces a redraw at once, since the old line may no longer fit. The width is kept at
    // 1 or more because Line subtracts from it.
    if (sys::TakeResized()) {
      m_columns = std::max(1, sys::TerminalColumns(2));
      force = true;
    }
    // Draws at most about ten times a second however often the job is polled. RunJob forces the
    // last call so that the final state is not dropped.
    if (!force && now - m_last < std::chrono::milliseconds(100)) return;
    m_last = now;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    // "\x1b[K" clears what a longer line left behind.
    std::fprintf(stderr, "\r%s\x1b[K", Line(position, m_duration, elapsed, m_columns).c_str());
    std::fflush(stderr);
    m_shown = true;
  }
  // The duration turned out wrong: from now on the line shows the position,
  // the elapsed time and the speed.
  void DurationWrong() { m_duration = 0; }
  // Makes room for other lines (--verbose) above the bar.
  void Clear() {
    // Does nothing before the first drawing, so no control codes reach an output on which the bar
    // was never shown.
    if (m_shown) std::fprintf(stderr, "\r\x1b[K");
  }
  void Finish() {
    if (m_shown) std::fprintf(stderr, "\n");
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Set to 0 when it proves wrong, which leads Line to its form without percentage and ETA.
  double m_duration;
  int m_columns = 80;
  bool m_shown = false;
  Clock::time_point m_start, m_last{};
};

// Prints what was logged since the last read, so repeated calls do not repeat lines. With a bar on
// the screen its line is cleared first, and only when there is something to print; the next Update
// draws it again. The argument texts come before the output, even when both arrive in one read.
void ShowVerbose(ProgressBar* bar) {
  if (!g_log) return;
  const JobLog::News news = g_log->Read();
  const std::vector<std::string> lines = OutputLines(news.ffmpegOutput);
  if (news.arguments.empty() && lines.empty()) return;
  if (bar) bar->Clear();
  for (const std::string& text : news.arguments) std::fprintf(stderr, "travenor: FFmpeg: %s\n", text.c_str());
  for (const std::string& line : lines) std::fprintf(stderr, "  %s\n", line.c_str());
}

// Why Save refused: an audio output of an input without sound says so
// plainly, the rest by the last error.
// Less free space than this on the output's disk is a full disk: FFmpeg and
// the encoders stop when a write fails, so the last bytes are never there.
constexpr std::uintmax_t kFullDiskBytes = 1024 * 1024;

// What keeps the output from being written, as far as its folder tells:
// empty when nothing does. A failed job gives its code; the true cause (a
// full disk, a missing or read-only folder) says more than the code.
std::string OutputFolderProblem(const std::string& output) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::path(output).parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec)) return "the output's folder " + folder.string() + " does not exist";
#ifndef _WIN32
  if (::access(folder.c_str(), W_OK) != 0)
    return "the output's folder " + folder.string() + " is not writable (" + std::strerror(errno) + ")";
#endif
  const fs::space_info space = fs::space(folder, ec);
  if (!ec && space.available < kFullDiskBytes) return "no space left on the output's disk";
  return {};
}

std::string RefusalReason(Converter& c, TTSYConverterErrorCode err, const ConvertSettings& s,
                          const std::string& output) {
  if (const std::string problem = output.empty() ? std::string() : OutputFolderProblem(output); !problem.empty())
    return problem + " (" + ErrorName(err) + ", " + std::to_string(err) + ")";
  ULONG audioStreams = 0;
  if (err == TSY_CONVERTER_ERROR_DECODE_FAILED && s.videoFormat == TSY_VIDEO_FORMAT_UNKNOWN &&
      c.info->GetInputAudioStreamCount(&audioStreams) == S_OK && audioStreams == 0)
    return "the input has no audio stream for an audio output";
  return Explained(err);
}

// Runs Save and polls until the job ends; gives the exit status.
int RunJob(Converter& c, const std::string& input, const std::string& output, const ConvertSettings& s,
           double duration) {
  IVideoConverter6* v = c.v6;
  const auto started = std::chrono::steady_clock::now();
  if (g_log) g_log->Mark();
  const HRESULT saveResult = v->Save(ToBstr(output).get());
  if (!s.copy.empty() && g_log)
    for (const std::string& note : g_log->StreamCopyNotes()) std::fprintf(stderr, "travenor: %s\n", note.c_str());
  if (saveResult != S_OK) {
    TTSYConverterErrorCode err{};
    c.v5->GetConverterLastError(&err);
    if (s.verbose) ShowVerbose(nullptr);
    std::fprintf(stderr, "travenor: Save refused to convert %s to %s (%s): %s\n", input.c_str(), output.c_str(),
                 host::ResultText(saveResult).c_str(), RefusalReason(c, err, s, output).c_str());
    v->Close();
    return kExitSave;
  }
  ProgressBar bar(duration);
  double position = 0, lastPosition = 0, reported = 0, passed = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  HRESULT pollResult = S_OK;
  bool interrupted = false;
  for (;;) {
    if (sys::Interrupted()) {
      interrupted = true;
      break;
    }
    code = TSY_CONVERTER_ERROR_SUCCESS;
    pollResult = c.v5->GetTimeProcessedEx(&position, &code);
    // The component starts its count again when the position passes the
    // duration; a count that goes back means the duration was wrong, and
    // what went before is added up.
    if (position >= 0) {
      if (position + 0.5 < reported) {
        passed += std::max(reported, duration);
        bar.DurationWrong();
      }
      reported = position;
      lastPosition = passed + position;
    }
    if (s.verbose) ShowVerbose(s.progress == "bar" ? &bar : nullptr);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (s.progress == "json" && position >= 0) {
      JsonWriter j;
      j.BeginObject()
          .Field("position", position)
          .Field("duration", duration)
          .Field("elapsed", std::round(elapsed * 1000) / 1000)
          .Field("code", code)
          .EndObject();
      std::printf("%s\n", j.str().c_str());
      std::fflush(stdout);
    } else if (s.progress == "bar" && position >= 0) {
      bar.Update(lastPosition);
    }
    if (pollResult != S_OK || code != TSY_CONVERTER_ERROR_SUCCESS || position < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(s.pollMs));
  }
  if (s.progress == "bar") {
    // The end: all of the duration, or the position reached past a wrong one.
    if (!interrupted && pollResult == S_OK && code == 0) bar.Update(std::max(duration, lastPosition), true);
    bar.Finish();
  }
  v->Close();
  if (s.verbose) ShowVerbose(nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (s.progress == "json") {
    // An interrupted job has no converter code: its record says so with a
    // code of its own, the exit status.
    JsonWriter j;
    j.BeginObject()
        .Field("done", true)
        .Field("code", interrupted ? static_cast<std::int32_t>(kExitInterrupted) : static_cast<std::int32_t>(code))
        .Field("codeName", interrupted ? std::string(kInterruptedName) : std::string(ErrorName(code)))
        .Field("saveResult", Hex(saveResult))
        .Field("seconds", std::round(seconds * 1000) / 1000);
    if (interrupted) j.Field("interrupted", true);
    j.EndObject();
    std::printf("%s\n", j.str().c_str());
    std::fflush(stdout);
  }
  if (interrupted) {
    std::fprintf(stderr, "travenor: interrupted; the job was closed\n");
    return kExitInterrupted;
  }
  if (pollResult != S_OK || code != TSY_CONVERTER_ERROR_SUCCESS) {
    std::string why = RefusalReason(c, code, s, {});
    double length = 0;
    c.v6->get_Duration(&length);
    // The codes of a job that could not write (or, on the MP3 path, not
    // open) its output; the others name their own cause.
    const bool writing = code == TSY_CONVERTER_ERROR_ENCODE_FAILED || code == TSY_CONVERTER_ERROR_INTERNAL ||
                         code == TSY_CONVERTER_ERROR_OPEN_FAILED;
    std::string problem = writing ? OutputFolderProblem(output) : std::string();
    if (problem.empty() && s.start > 0 && length > 0 && s.start >= length) {
      char text[160];
      std::snprintf(text, sizeof text, "--start %g is past the input's end (%g s long): nothing to convert", s.start,
                    length);
      problem = text;
    }
    if (!problem.empty()) why = problem + " (" + ErrorName(code) + ", " + std::to_string(code) + ")";
    std::fprintf(stderr, "travenor: converting %s to %s failed: %s\n", input.c_str(), output.c_str(), why.c_str());
    PrintFFmpegLines();
    return kExitJob;
  }
  return kExitOk;
}

// Whether the component lists a video format as supported.
bool Offers(Converter& c, std::int32_t videoFormat) {
  // Counts and indexes through the component instead of a table of the host, so the answer fits
  // the component that was loaded. If the count cannot be read it stays 0 and the answer is false.
  ULONG n = 0;
  c.info->GetNumberOfSupportedVideoFormats(&n);
  for (ULONG i = 0; i < n; ++i) {
    TTSYVideoFormatType f{};
    if (c.info->GetSupportedVideoFormatByIndex(i, &f) == S_OK && f == videoFormat) return true;
  }
  return false;
}

int ConvertOne(const Args& a, const std::string& input, const std::string& output) {
  ConvertSettings s;
  std::string error = ReadSettings(a, s);
  if (error.empty()) error = FormatsForOutput(a, output, s);
  if (!error.empty()) return Usage(error, "convert");
  for (const std::string& problem : {NameProblem(input, "input"), NameProblem(output, "output")})
    if (!problem.empty()) {
      std::fprintf(stderr, "travenor: %s\n", problem.c_str());
      return problem.find("input") != std::string::npos ? kExitOpen : kExitSave;
    }
  if (s.noOverwrite && sys::Exists(output)) {
    std::fprintf(stderr, "travenor: %s exists; not overwritten (--no-overwrite)\n", output.c_str());
    return kExitSave;
  }
  if (!InputReadable(input)) return kExitOpen;
  Converter c;
  if (!Create(a, c)) return kExitCreate;
  const ProbeResult r = OpenInput(c, input);
  if (r.openResult != S_OK || r.lastError != TSY_CONVERTER_ERROR_SUCCESS) {
    std::fprintf(stderr, "travenor: cannot open %s (%s): %s\n", input.c_str(), host::ResultText(r.openResult).c_str(),
                 OpenFailure(r, input).c_str());
    return kExitOpen;
  }
  if (!s.formatGiven && s.videoFormat == TSY_VIDEO_FORMAT_MP4_H264_MAIN && !Offers(c, s.videoFormat))
    s.videoFormat = TSY_VIDEO_FORMAT_MP4_MPEG4;  // H.264 only where the component offers it
  Settle(c, s);
  ApplySettings(c, s);
  double duration = 0;
  c.v6->get_Duration(&duration);
  if (s.start > 0) duration = std::max(0.0, duration - s.start);
  if (s.duration > 0) duration = std::min(duration, s.duration);
  return RunJob(c, input, output, s, duration);
}

// ---- convert: several inputs ----

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the pattern is not
  // replaced again. The pattern must not be empty, or the loop would not end.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// One input of a batch and the process that converts it. A job goes from waiting to started to
// done.
struct BatchJob {
  std::string input, output;
  // Set only while the process runs. The loops in ConvertBatch use it as the test for a live job,
  // so it is reset as soon as the status and the error text have been taken over.
  std::unique_ptr<sys::Child> child;
  double position = 0, duration = 0;
  // reported means that the final line has been printed, which must happen once per job.
  bool started = false, done = false, reported = false;
  int status = 0;
  std::chrono::steady_clock::time_point begin, end;
  std::string reason;  // why it failed, from the job's standard error
};

// Whether two paths name one file, also when it does not exist yet: by the
// file's identity when it exists (links, hard links, other spellings), by
// its folder's identity and its name otherwise.
bool SameTarget(const std::string& first, const std::string& second) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(fs::absolute(first, ec), ec);
  const fs::path b = fs::weakly_canonical(fs::absolute(second, ec), ec);
  const bool aExists = fs::exists(a, ec), bExists = fs::exists(b, ec);
  if (aExists || bExists) return aExists && bExists && fs::equivalent(a, b, ec);
  if (a.filename() != b.filename()) return false;
  return a.parent_path() == b.parent_path() ||
         (fs::exists(a.parent_path(), ec) && fs::equivalent(a.parent_path(), b.parent_path(), ec));
}

// Outputs that would overwrite an input of the batch, or each other: FFmpeg
// would truncate an input before reading it, and two jobs writing one file
// both "succeed" with a mixed file. An error text naming them, or empty.
std::string BatchClash(const std::vector<BatchJob>& jobs) {
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    for (const BatchJob& other : jobs)
      if (SameTarget(jobs[i].output, other.input))
        return "the output " + jobs[i].output + " of " + jobs[i].input + " is the input " + other.input;
    for (std::size_t k = i + 1; k < jobs.size(); ++k)
      if (SameTarget(jobs[i].output, jobs[k].output))
        return jobs[i].input + " and " + jobs[k].input + " would both be written to " + jobs[i].output +
               (jobs[i].output == jobs[k].output ? "" : " (as " + jobs[k].output + ")");
  }
  return {};
}

// The outputs of the inputs: an error text when they cannot be named.
std::string BatchOutputs(const Args& a, std::vector<BatchJob>& jobs) {
  // Names the output of each job and refuses the whole batch at the first conflict, before any job
  // has started.
  const auto pattern = a.Get("output");
  const auto dir = a.Get("output-dir");
  auto format = a.Get("format");
  // Accepts ".mp3" as well as "mp3"; the dot is added again when the name is put together.
  if (format && !format->empty() && (*format)[0] == '.') format = format->substr(1);
  if (pattern && (dir || format)) return "-o PATTERN excludes --output-dir and --format";
  // With a single input a fixed name is fine, so the test applies from two inputs on.
  if (pattern && jobs.size() > 1 && pattern->find("{name}") == std::string::npos)
    return "-o PATTERN needs {name} for several inputs, or every output would have one name";
  std::set<std::string> outputs;
  for (BatchJob& job : jobs) {
    const std::string& in = job.input;
    const auto slash = in.find_last_of(sys::kFolderSeparators);
    const std::string folder = slash == std::string::npos ? "." : in.substr(0, slash);
    std::string name = slash == std::string::npos ? in : in.substr(slash + 1);
    const std::string ext = Extension(name);
    // Removes the extension and its dot only: "trip.day1.avi" becomes "trip.day1". A name without
    // an extension stays whole.
    if (!ext.empty()) name.resize(name.size() - ext.size() - 1);
    if (pattern)
      job.output = Replace(Replace(*pattern, "{name}", name), "{ext}", ext);
    else
      job.output = (dir ? *dir : folder) + "/" + name + "." + (format ? *format : ext);
    // insert reports whether the name is new. "a.avi" and "a.mov" with --format mp4 would both
    // become "a.mp4", and two processes would write to one file.
    if (!outputs.insert(job.output).second) return "two inputs would both be written to " + job.output;
    // An input given without a folder gets "." as its folder, so "clip.mp4" would turn into
    // "./clip.mp4". The second comparison recognizes that this is the same file under another
    // spelling.
    if (job.output == in || (folder == "." && job.output == "./" + in))
      return "the output of " + in + " would be the input itself";
    ConvertSettings s;
    // Catches an unknown extension or a missing encoder now, once, and not separately in each
    // child process.
    if (const std::string error = FormatsForOutput(a, job.output, s); !error.empty()) return error;
  }
  return {};
}

// Reads "name":number from a JSON line.
double JsonNumber(const std::string& line, const std::string& name) {
  // A plain text search that fits the compact form of JsonWriter, which puts no blank around the
  // colon. The 3 skips the two quotes and the colon. A missing name or a null gives 0.
  const auto at = line.find("\"" + name + "\":");
  if (at == std::string::npos) return 0;
  return std::strtod(line.c_str() + at + name.size() + 3, nullptr);
}

// Shows the time taken or FAILED for a finished job, a percentage for a running one, and plain
// seconds when the duration is unknown or already passed.
std::string JobLine(const BatchJob& job, int columns) {
  std::string state;
  char buf[64];
  if (job.done) {
    const double s = std::chrono::duration<double>(job.end - job.begin).count();
    std::snprintf(buf, sizeof buf, "%.2f s", s);
    state = job.status == 0 ? std::string("done ") + buf : "FAILED";
  } else if (job.duration > 0 && job.position <= job.duration) {
    std::snprintf(buf, sizeof buf, "%3.0f%%", 100 * job.position / job.duration);
    state = buf;
  } else {
    std::snprintf(buf, sizeof buf, "%.0f s", job.position);
    state = buf;
  }
  std::string line = "  " + job.input + " -> " + job.output + "  " + state;
  // 0 columns means no terminal and no limit. On a terminal the line stays one short of the width,
  // because a wrapped line would take two rows and upset the cursor movement in ConvertBatch.
  if (columns > 0 && static_cast<int>(line.size()) > columns - 1) line.resize(static_cast<std::size_t>(columns - 1));
  return line;
}

int ConvertBatch(const Args& a, const std::vector<std::string>& inputs) {
  std::vector<BatchJob> jobs(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) jobs[i].input = inputs[i];
  {
    ConvertSettings s;
    std::string error = ReadSettings(a, s);
    if (error.empty()) error = BatchOutputs(a, jobs);
    if (error.empty()) error = BatchClash(jobs);
    if (!error.empty()) return Usage(error, "convert");
  }
  // FFmpeg's encoders use about one thread per core.
  const unsigned cores = sys::ProcessorCount();
  long limit = std::max(1u, cores / std::min(cores, 16u));
  if (auto j = a.Get("jobs")) {
    long long n = 0;
    if (!ParseInt(*j, n) || n < 1) return Usage("bad --jobs " + *j + " (at least 1)", "convert");
    limit = static_cast<long>(n);
  }
  // Each job is this program again, on one input, reporting in JSON.
  std::vector<std::string> base = {platform::ExecutablePath()};
  for (const auto& [name, value] : a.options)
    if (name != "output" && name != "output-dir" && name != "format" && name != "jobs" && name != "progress")
      base.push_back("--" + name + "=" + value);
  for (const std::string& flag : a.flags)
    if (flag != "verbose") base.push_back("--" + flag);
  base.insert(base.begin() + 1, "convert");
  base.push_back("--progress=json");

  const bool terminal = sys::IsTerminal(2);
  int columns = terminal ? sys::TerminalColumns(2) : 0;
  int drawn = 0;  // lines of the live block on the terminal
  const auto begin = std::chrono::steady_clock::now();
  auto lastDraw = begin - std::chrono::seconds(1);
  bool interrupted = false;
  std::size_t next = 0, running = 0, finished = 0, failed = 0;
  while (finished < jobs.size()) {
    if (sys::Interrupted() && !interrupted) {
      interrupted = true;
      for (BatchJob& job : jobs)
        if (job.child) job.child->Interrupt();
    }
    while (!interrupted && running < static_cast<std::size_t>(limit) && next < jobs.size()) {
      BatchJob& job = jobs[next++];
      std::vector<std::string> argv = base;
      argv.push_back("--");
      argv.push_back(job.input);
      argv.push_back(job.output);
      job.child = std::make_unique<sys::Child>();
      job.begin = std::chrono::steady_clock::now();
      job.started = true;
      std::string reason;
      if (!job.child->Start(argv, reason)) {
        job.child.reset();
        job.done = true;
        job.status = kExitCreate;
        job.reason = "cannot start " + argv[0] + ": " + reason;
        job.end = job.begin;
        ++finished;
        ++failed;
        continue;
      }
      ++running;
    }
    if (interrupted && next < jobs.size()) {
      // Jobs not started are not run.
      finished += jobs.size() - next;
      next = jobs.size();
    }
    std::vector<sys::Child*> live;
    for (BatchJob& job : jobs)
      if (job.child) live.push_back(job.child.get());
    sys::Child::ReadSome(live, 50);
    for (BatchJob& job : jobs) {
      if (!job.child) continue;
      std::string& out = job.child->out;
      for (std::size_t nl; (nl = out.find('\n')) != std::string::npos; out.erase(0, nl + 1)) {
        const std::string line = out.substr(0, nl);
        if (line.find("\"position\":") != std::string::npos) {
          job.position = JsonNumber(line, "position");
          job.duration = JsonNumber(line, "duration");
        }
      }
      if (!job.child->Finished()) continue;
      job.status = job.child->Status();
      job.reason = job.child->err;
      job.child.reset();
      job.done = true;
      job.end = std::chrono::steady_clock::now();
      --running;
      ++finished;
      if (job.status != 0) ++failed;
    }
    const auto now = std::chrono::steady_clock::now();
    if (terminal && (now - lastDraw > std::chrono::milliseconds(200) || finished == jobs.size())) {
      lastDraw = now;
      if (sys::TakeResized()) columns = sys::TerminalColumns(2);
      std::string text;
      if (drawn > 0) text += "\x1b[" + std::to_string(drawn) + "A";
      drawn = 0;
      for (BatchJob& job : jobs)
        if (job.done && !job.reported) {
          text += "\r" + JobLine(job, columns) + "\x1b[K\n";
          job.reported = true;
        }
      for (BatchJob& job : jobs)
        if (job.started && !job.done) {
          text += "\r" + JobLine(job, columns) + "\x1b[K\n";
          ++drawn;
        }
      char total[128];
      std::snprintf(total, sizeof total, "total: %zu of %zu done, %zu failed, %zu running", finished - failed,
                    jobs.size(), failed, running);
      std::string totalLine = total;
      if (columns > 0 && static_cast<int>(totalLine.size()) > columns - 1)
        totalLine.resize(static_cast<std::size_t>(columns - 1));
      // "\x1b[J" clears what a taller block left below.
      text += "\r" + totalLine + "\x1b[K\n\x1b[J";
      ++drawn;
      std::fputs(text.c_str(), stderr);
      std::fflush(stderr);
    } else if (!terminal) {
      for (BatchJob& job : jobs)
        if (job.done && !job.reported) {
          std::fprintf(stderr, "%s\n", JobLine(job, 0).c_str());
          job.reported = true;
        }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::size_t converted = 0;
  for (const BatchJob& job : jobs)
    if (job.done && job.status == 0) ++converted;
  std::fprintf(stderr, "travenor: %zu of %zu converted, %zu failed, in %.2f s (up to %ld at once)\n", converted,
               jobs.size(), failed, seconds, limit);
  for (const BatchJob& job : jobs) {
    if (!job.done || job.status == 0) continue;
    std::fprintf(stderr, "failed: %s (exit status %d)\n", job.input.c_str(), job.status);
    std::size_t pos = 0;
    while (pos < job.reason.size()) {
      std::size_t end = job.reason.find('\n', pos);
      if (end == std::string::npos) end = job.reason.size();
      if (end > pos) std::fprintf(stderr, "  %s\n", job.reason.substr(pos, end - pos).c_str());
      pos = end + 1;
    }
  }
  if (interrupted) {
    std::fprintf(stderr, "travenor: interrupted; every job was closed\n");
    return kExitInterrupted;
  }
  return failed > 0 ? kExitJob : kExitOk;
}

int Convert(const Args& a) {
  const std::vector<std::string>& ops = a.operands;
  // Any option that derives output names makes a batch, even with a single input. An -o value does
  // so only if it contains a brace; otherwise it names one file.
  const bool batch =
      a.Get("output-dir") || a.Get("format") || (a.Get("output") && a.Get("output")->find('{') != std::string::npos);
  if (!batch && a.Get("output")) {
    if (ops.size() != 1) return Usage("-o OUTPUT names one output; for several inputs use {name} in it", "convert");
    return ConvertOne(a, ops[0], *a.Get("output"));
  }
  if (!batch) {
    // Without naming options exactly two operands are taken, the second being the output. Three or
    // more would leave open which of them are inputs.
    if (ops.size() != 2)
      return Usage("convert takes INPUT OUTPUT, or several inputs with --output-dir, --format or -o PATTERN",
                   "convert");
    return ConvertOne(a, ops[0], ops[1]);
  }
  if (ops.empty()) return Usage("convert needs at least one INPUT", "convert");
  return ConvertBatch(a, ops);
}

// ---- snapshot ----

int Snapshot(const Args& a) {
  if (a.operands.size() != 3) return Usage("snapshot takes INPUT TIME OUTPUT.jpg", "snapshot");
  const std::string& input = a.operands[0];
  const std::string& output = a.operands[2];
  double at = 0;
  if (!ParseTime(a.operands[1], at))
    return Usage("bad TIME " + a.operands[1] + " (seconds, or [HH:]MM:SS[.mmm])", "snapshot");
  std::string ext = Extension(output);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext != "jpg" && ext != "jpeg")
    return Usage("a snapshot is a JPEG picture: " + output + " must end in .jpg or .jpeg", "snapshot");
  if (a.Has("no-overwrite") && sys::Exists(output)) {
    std::fprintf(stderr, "travenor: %s exists; not overwritten (--no-overwrite)\n", output.c_str());
    return kExitSave;
  }
  if (const std::string problem = NameProblem(output, "output"); !problem.empty()) {
    std::fprintf(stderr, "travenor: %s\n", problem.c_str());
    return kExitSave;
  }
  if (!InputReadable(input)) return kExitOpen;
  Converter c;
  if (!Create(a, c)) return kExitCreate;
  const ProbeResult r = OpenInput(c, input);
  if (r.openResult != S_OK || r.lastError != TSY_CONVERTER_ERROR_SUCCESS) {
    std::fprintf(stderr, "travenor: cannot open %s: %s\n", input.c_str(), OpenFailure(r, input).c_str());
    return kExitOpen;
  }
  if (g_log) g_log->Mark();
  const HRESULT hr = c.v6->SaveFrame(ToBstr(output).get(), at);
  if (a.Has("verbose")) ShowVerbose(nullptr);
  std::ifstream written(sys::PathOf(output), std::ios::binary | std::ios::ate);
  const long long size = written ? static_cast<long long>(written.tellg()) : 0;
  if (hr != S_OK || size <= 0) {
    // The likely cause, from what is known of the input and the output.
    ULONG videoStreams = 0;
    double length = 0;
    TTSYConverterErrorCode err{};
    c.v5->GetConverterLastError(&err);
    c.v6->get_Duration(&length);
    std::string why;
    if (c.info->GetInputVideoStreamCount(&videoStreams) == S_OK && videoStreams == 0)
      why = "the input has no video stream";
    else if (const std::string problem = OutputFolderProblem(output); !problem.empty())
      why = problem;
    else if (err == TSY_CONVERTER_ERROR_ENCODE_FAILED)
      why = "the picture could not be written whole";
    else if (length > 0 && at >= length)
      why = "the time is past the input's end (" + std::to_string(length) + " s)";
    else if (err != TSY_CONVERTER_ERROR_SUCCESS)
      why = Explained(err);
    else
      why = "FFmpeg wrote no picture";
    std::fprintf(stderr, "travenor: no frame written to %s (%s): %s\n", output.c_str(), host::ResultText(hr).c_str(),
                 why.c_str());
    PrintFFmpegLines();
    return kExitJob;
  }
  std::printf("%s\n", output.c_str());
  return kExitOk;
}

// ---- register ----

int Register(const Args& a, bool registering) {
  HRESULT hr = E_FAIL;
  std::string reason;
  if (!CallRegistration(ActivationFrom(a), registering, hr, reason)) {
    std::fprintf(stderr, "travenor: %s\n", reason.c_str());
    return kExitCreate;
  }
  const char* entry = a.Has("user") ? "DllInstall" : registering ? "DllRegisterServer" : "DllUnregisterServer";
  std::printf("%s: %s\n", entry, host::ResultText(hr).c_str());
  if (hr != S_OK) {
    std::string why = host::ResultSentence(hr);
    if (why.empty()) why = "the component gave no reason";
#ifndef _WIN32
    if (hr == E_ACCESSDENIED) why = "permission denied: run as root or set TSY_REGISTRY to a store you can write";
#endif
    std::fprintf(stderr, "travenor: %s failed: %s\n", registering ? "registration" : "unregistration", why.c_str());
  }
  return hr == S_OK ? kExitOk : kExitJob;
}

// ---- version ----

int Version(const Args& a) {
  std::printf("travenor %s\n", TRAVENOR_VERSION);
  const ActivationOptions o = ActivationFrom(a);
  const std::string component = o.componentPath.empty() ? DefaultComponentPath() : o.componentPath;
  // The component says its version; "unknown" when it cannot be loaded.
  const std::string version = host::ComponentVersion(o);
  std::printf("component %s (%s)\n", version.empty() ? "unknown" : version.c_str(), component.c_str());
  const std::string ffmpeg = FFmpegProgram(o);
  std::string first = sys::Capture({ffmpeg, "-hide_banner", "-version"});
  first = first.substr(0, first.find('\n'));
  if (const auto copyright = first.find(" Copyright"); copyright != std::string::npos) first.resize(copyright);
  if (first.compare(0, 15, "ffmpeg version ") == 0) first.erase(0, 15);
  std::printf("FFmpeg %s (%s)\n", first.empty() ? "not found" : first.c_str(), ffmpeg.c_str());
  return kExitOk;
}

// ---- demo ----

int Demo(const Args& a) {
  if (a.operands.size() > 1) return Usage("demo takes at most one FOLDER", "demo");
  const std::string folder = a.operands.empty() ? "./travenor-demo" : a.operands[0];
  std::error_code ignored;
  std::filesystem::create_directories(sys::PathOf(folder), ignored);
  if (!std::filesystem::is_directory(sys::PathOf(folder), ignored)) {
    std::fprintf(stderr, "travenor: cannot use folder %s\n", folder.c_str());
    return kExitUsage;
  }
  const std::string clip = folder + "/sample.mp4";
  const std::string webm = folder + "/sample.webm";
  const std::string mp3 = folder + "/sample.mp3";
  const std::string jpg = folder + "/sample.jpg";
  std::printf("Generating a 10-second sample clip: %s\n", clip.c_str());
  const int gen = sys::Run({FFmpegProgram(ActivationFrom(a)), "-hide_banner", "-y", "-f", "lavfi", "-i",
                            "testsrc=duration=10:size=320x240:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=10:sample_rate=44100", "-c:v", "mpeg4", "-q:v", "5", "-c:a",
                            "aac", "-shortest", clip});
  if (gen != 0) {
    std::fprintf(stderr, "travenor: could not generate the sample clip\n");
    return kExitJob;
  }
  auto wrote = [](const std::string& file, double seconds) {
    std::ifstream in(sys::PathOf(file), std::ios::binary | std::ios::ate);
    std::printf("wrote %s: %lld bytes in %.2f s\n", file.c_str(), in ? static_cast<long long>(in.tellg()) : 0LL,
                seconds);
  };

  std::printf("\n== probe ==\n");
  {
    Converter c;
    if (!Create(a, c)) return kExitCreate;
    const ProbeResult r = OpenInput(c, clip);
    PrintProbeText(clip, r, ReadInput(c));
    if (r.openResult != S_OK) return kExitOpen;
  }

  auto convert = [&](const std::string& out, std::int32_t video, std::int32_t audio) -> int {
    Converter c;
    if (!Create(a, c)) return kExitCreate;
    const ProbeResult r = OpenInput(c, clip);
    if (r.openResult != S_OK) return kExitOpen;
    ConvertSettings s;
    s.videoFormat = video;
    s.audioFormat = audio;
    s.progress = sys::IsTerminal(2) ? "bar" : "none";
    Settle(c, s);
    ApplySettings(c, s);
    double duration = 0;
    c.v6->get_Duration(&duration);
    const auto started = std::chrono::steady_clock::now();
    const int rc = RunJob(c, clip, out, s, duration);
    if (rc == kExitOk) wrote(out, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return rc;
  };
  std::printf("\n== convert to WebM ==\n");
  if (int rc = convert(webm, TSY_VIDEO_FORMAT_WEBM, TSY_AUDIO_FORMAT_VORBIS); rc != kExitOk) return rc;
  std::printf("\n== convert the sound to MP3 ==\n");
  if (int rc = convert(mp3, TSY_VIDEO_FORMAT_UNKNOWN, TSY_AUDIO_FORMAT_MP3); rc != kExitOk) return rc;

  std::printf("\n== snapshot at 5 s ==\n");
  {
    Converter c;
    if (!Create(a, c)) return kExitCreate;
    OpenInput(c, clip);
    const auto started = std::chrono::steady_clock::now();
    const HRESULT hr = c.v6->SaveFrame(ToBstr(jpg).get(), 5.0);
    if (hr != S_OK) {
      std::fprintf(stderr, "travenor: snapshot failed (%s)\n", host::ResultText(hr).c_str());
      return kExitJob;
    }
    wrote(jpg, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  std::printf("\nFiles:\n  sample   %s\n  WebM     %s\n  MP3      %s\n  snapshot %s\n", clip.c_str(), webm.c_str(),
              mp3.c_str(), jpg.c_str());
  return kExitOk;
}

// Without an operand the general text is printed. An unknown command, or more than one, is a usage
// error.
int Help(const Args& a) {
  if (a.operands.empty()) {
    std::fputs(GeneralHelp().c_str(), stdout);
    return kExitOk;
  }
  const CommandSpec* command = FindCommand(a.operands[0]);
  if (!command || a.operands.size() > 1) return Usage("help takes one COMMAND");
  std::fputs(CommandHelp(*command).c_str(), stdout);
  return kExitOk;
}

}  // namespace
}  // namespace host

int main(int argc, char** argv) {
  using namespace host;
  // The texts own the arguments from here on, and argv is pointed at them. The vector must not be
  // changed after the pointers are taken, since that could move the strings.
  std::vector<std::string> texts = sys::Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  // Keeps the rule of C that argv ends with a null pointer, which is not counted in argc.
  pointers.push_back(nullptr);
  argc = static_cast<int>(texts.size());
  argv = pointers.data();
  // Texts made from the option table at build time.
  if (argc == 2 && std::strcmp(argv[1], "--print-manual-page") == 0) {
    std::fputs(ManualPage(TRAVENOR_VERSION).c_str(), stdout);
    return kExitOk;
  }
  if (argc == 2 && std::strcmp(argv[1], "--print-bash-completion") == 0) {
    std::fputs(BashCompletion().c_str(), stdout);
    return kExitOk;
  }
  Args a;
  std::string error;
  if (!ParseArgs(argc, argv, a, error)) return Usage(error, a.command);
  // Comes after the parsing, so a bad option is reported even next to --help. With a known command
  // its own help is shown.
  if (a.Has("help")) {
    const CommandSpec* command = FindCommand(a.command);
    std::fputs((command && a.command != "help" ? CommandHelp(*command) : GeneralHelp()).c_str(), stdout);
    return kExitOk;
  }
  if (a.Has("version")) return Version(a);
  if (a.command.empty()) return Usage("no command given");
  if (a.command == "help") return Help(a);
  // Both are handled before the log and the signal handlers are set up, as they create no
  // converter and start no job.
  if (a.command == "register") return Register(a, true);
  if (a.command == "unregister") return Register(a, false);

  sys::InstallSignalHandlers();
  JobLog log;  // before the first converter: it configures the logging module
  g_log = &log;
  // Remains the answer if the command matches none of the names below.
  int rc = kExitUsage;
  if (a.command == "probe")
    rc = Probe(a);
  else if (a.command == "formats")
    rc = Formats(a);
  else if (a.command == "convert")
    rc = Convert(a);
  else if (a.command == "snapshot")
    rc = Snapshot(a);
  else if (a.command == "demo")
    rc = Demo(a);
  // Pushes out buffered results before the log is taken down and the program ends.
  std::fflush(stdout);
  // The log is destroyed when main returns, and its private folder goes with it; clearing the
  // pointer first leaves none that dangles.
  g_log = nullptr;
  return rc;
}
