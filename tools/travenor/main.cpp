// travenor: the command-line host of the conversion component.
//
//   travenor probe INPUT [--json]
//   travenor formats [--json]
//   travenor convert INPUT OUTPUT [settings]
//   travenor snapshot INPUT SECONDS OUTPUT.jpg
//   travenor register | unregister
//   travenor demo [FOLDER]
//
// Common options: --component PATH, --registered.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "component.h"
#include "json.h"
#include "platform/bstr.h"
#include "platform/text.h"

extern char** environ;

namespace host {
namespace {

enum ExitCode {
  kExitOk = 0,
  kExitUsage = 2,
  kExitCreate = 3,
  kExitOpen = 4,
  kExitSave = 5,
  kExitJob = 6,
  kExitInterrupted = 130
};

volatile sig_atomic_t g_interrupted = 0;
void OnSignal(int) { g_interrupted = 1; }

// ---- Text ----

platform::Bstr ToBstr(const std::string& utf8) {
  auto u16 = platform::Utf8ToUtf16(utf8);
  return platform::Bstr(u16 ? std::u16string_view(*u16) : std::u16string_view());
}

std::string ToUtf8(BSTR s) {
  if (!s) return {};
  auto u8 = platform::Utf16ToUtf8(std::u16string_view(s, SysStringLen(s)));
  return u8 ? *u8 : std::string("?");
}

// Takes ownership of a BSTR result and gives its text.
std::string Take(BSTR s) {
  std::string text = ToUtf8(s);
  SysFreeString(s);
  return text;
}

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

const char* ErrorName(std::int32_t code) {
#define TSY_HOST_ERROR_NAME(name, value) \
  case value:                            \
    return #name;
  switch (code) { TSY_CONVERTER_ERROR_LIST(TSY_HOST_ERROR_NAME) }
#undef TSY_HOST_ERROR_NAME
  return "UNKNOWN_CODE";
}

// ---- Arguments ----

struct Args {
  std::vector<std::string> positional;
  std::multimap<std::string, std::string> options;  // --name value / --name=value
  std::set<std::string> flags;
  std::string error;

  std::optional<std::string> Get(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> out;
    for (auto [it, end] = options.equal_range(name); it != end; ++it) out.push_back(it->second);
    return out;
  }
};

const std::set<std::string> kFlagNames = {"json", "registered", "no-video", "no-audio", "help"};

Args ParseArgs(int argc, char** argv, int first) {
  Args a;
  for (int i = first; i < argc; ++i) {
    std::string s = argv[i];
    if (s.size() > 2 && s.compare(0, 2, "--") == 0) {
      std::string name = s.substr(2);
      auto eq = name.find('=');
      if (eq != std::string::npos) {
        a.options.emplace(name.substr(0, eq), name.substr(eq + 1));
      } else if (kFlagNames.count(name)) {
        a.flags.insert(name);
      } else if (i + 1 < argc) {
        a.options.emplace(name, argv[++i]);  // the value may be negative: "-1"
      } else {
        a.error = "option --" + name + " needs a value";
      }
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

// A whole decimal number that fits the interfaces' 32-bit integers.
bool ParseInt(const std::string& s, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && out >= INT32_MIN && out <= INT32_MAX;
}

bool ParseDouble(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "travenor: %s\n", message.c_str());
  std::fprintf(stderr,
               "usage: travenor [--component PATH | --registered] COMMAND ...\n"
               "  probe INPUT [--json]\n"
               "  formats [--json]\n"
               "  convert INPUT OUTPUT [--video-format N] [--audio-format N] [--size WxH] [--fps F]\n"
               "          [--video-bitrate B] [--audio-bitrate B] [--sample-rate R] [--channels C]\n"
               "          [--start S] [--duration D] [--rotation R] [--accelerators on|off]\n"
               "          [--no-video] [--no-audio] [--add-video-stream IN:k=v,...]\n"
               "          [--add-audio-stream IN:k=v,...] [--video-option NAME=VALUE]\n"
               "          [--audio-option NAME=VALUE] [--poll-ms MS] [--progress bar|json|none]\n"
               "  snapshot INPUT SECONDS OUTPUT.jpg\n"
               "  register | unregister\n"
               "  demo [FOLDER]\n");
  return kExitUsage;
}

ActivationOptions ActivationFrom(const Args& a) {
  ActivationOptions o;
  if (auto c = a.Get("component")) o.componentPath = *c;
  o.registered = a.flags.count("registered") > 0;
  return o;
}

bool Create(const Args& a, Converter& c) {
  std::string reason;
  if (!CreateConverter(ActivationFrom(a), c, reason)) {
    std::fprintf(stderr, "travenor: cannot create the converter: %s\n", reason.c_str());
    return false;
  }
  return true;
}

// ---- probe ----

struct ProbeResult {
  HRESULT openResult = E_FAIL;
  TTSYConverterErrorCode lastError = TSY_CONVERTER_ERROR_SUCCESS;
};

ProbeResult OpenInput(Converter& c, const std::string& input) {
  ProbeResult r;
  platform::Bstr name = ToBstr(input);
  r.openResult = c.v6->Open(name.get());
  c.v5->GetConverterLastError(&r.lastError);
  return r;
}

void WriteVideoRecord(JsonWriter& j, const TTSYVideoStreamOptions& o) {
  j.BeginObject()
      .Field("id", o.nId)
      .Field("index", o.nIndex)
      .Field("width", o.nWidth)
      .Field("height", o.nHeight)
      .Field("bitRate", o.nBitRate)
      .Field("frameRate", o.dFrameRate)
      .Field("pixelFormat", o.nPixelFormat)
      .Field("nativeFormatType", o.nNativeFormatType)
      .Field("formatType", o.nFormatType)
      .Field("containerType", o.nContainerType)
      .Field("videoCodecType", o.nVideoCodecType)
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
      .Field("nativeFormatType", o.nNativeFormatType)
      .Field("formatType", o.nFormatType)
      .EndObject();
}

struct InputInfo {
  std::string format, videoCodec, audioCodec, title, artist, album, comment;
  double duration = 0, frameRate = 0;
  LONG width = 0, height = 0, videoBitrate = 0, darX = 0, darY = 0;
  LONG sampleRate = 0, channels = 0, audioBitrate = 0, year = 0, track = 0;
  std::vector<TTSYVideoStreamOptions> videoStreams;
  std::vector<TTSYAudioStreamOptions> audioStreams;
};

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
      if (c.info->GetInputVideoStream(k, &o) == S_OK) i.videoStreams.push_back(o);
    }
  n = 0;
  if (c.info->GetInputAudioStreamCount(&n) == S_OK)
    for (ULONG k = 0; k < n; ++k) {
      TTSYAudioStreamOptions o{};
      if (c.info->GetInputAudioStream(k, &o) == S_OK) i.audioStreams.push_back(o);
    }
  return i;
}

void PrintProbeText(const std::string& file, const ProbeResult& r, const InputInfo& i) {
  std::printf("File        %s\n", file.c_str());
  std::printf("Open        %s, last error %d %s\n", Hex(r.openResult).c_str(), r.lastError, ErrorName(r.lastError));
  std::printf("Container   %s\n", i.format.c_str());
  std::printf("Duration    %.3f s\n", i.duration);
  std::printf("Video       %s %dx%d %.3f fps %d b/s, aspect %d:%d\n", i.videoCodec.empty() ? "-" : i.videoCodec.c_str(),
              i.width, i.height, i.frameRate, i.videoBitrate, i.darX, i.darY);
  std::printf("Audio       %s %d Hz %d ch %d b/s\n", i.audioCodec.empty() ? "-" : i.audioCodec.c_str(), i.sampleRate,
              i.channels, i.audioBitrate);
  std::printf("Tags        title \"%s\", year %d, comment \"%s\"\n", i.title.c_str(), i.year, i.comment.c_str());
  if (!i.videoStreams.empty()) {
    std::printf("\nVideo streams\n  %-4s %-5s %-6s %-6s %-10s %-9s %-6s %-7s %-6s\n", "id", "index", "width", "height",
                "bitrate", "fps", "pixfmt", "native", "format");
    for (const auto& o : i.videoStreams)
      std::printf("  %-4d %-5d %-6d %-6d %-10d %-9.3f %-6d %-7d %-6d\n", o.nId, o.nIndex, o.nWidth, o.nHeight,
                  o.nBitRate, o.dFrameRate, o.nPixelFormat, o.nNativeFormatType, o.nFormatType);
  }
  if (!i.audioStreams.empty()) {
    std::printf("\nAudio streams\n  %-4s %-5s %-10s %-7s %-3s %-6s %-7s %-6s\n", "id", "index", "bitrate", "rate", "ch",
                "smpfmt", "native", "format");
    for (const auto& o : i.audioStreams)
      std::printf("  %-4d %-5d %-10d %-7d %-3d %-6d %-7d %-6d\n", o.nId, o.nIndex, o.nBitRate, o.nSampleRate,
                  o.nChannels, o.nSampleFormat, o.nNativeFormatType, o.nFormatType);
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
      .EndObject();
  j.Key("audio")
      .BeginObject()
      .Field("codec", i.audioCodec)
      .Field("sampleRate", i.sampleRate)
      .Field("channels", i.channels)
      .Field("bitrate", i.audioBitrate)
      .EndObject();
  j.Key("videoStreams").BeginArray();
  for (const auto& o : i.videoStreams) WriteVideoRecord(j, o);
  j.EndArray();
  j.Key("audioStreams").BeginArray();
  for (const auto& o : i.audioStreams) WriteAudioRecord(j, o);
  j.EndArray();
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
  if (a.positional.size() != 2) return Usage("probe needs one INPUT");
  Converter c;
  if (!Create(a, c)) return kExitCreate;
  const std::string& input = a.positional[1];
  const ProbeResult r = OpenInput(c, input);
  const InputInfo info = ReadInput(c);
  if (a.flags.count("json"))
    PrintProbeJson(input, r, info);
  else
    PrintProbeText(input, r, info);
  return (r.openResult == S_OK && r.lastError == TSY_CONVERTER_ERROR_SUCCESS) ? kExitOk : kExitOpen;
}

// ---- formats ----

// Runs a program and gives its standard output (empty on failure).
std::string Capture(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  return out;
}

int Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The FFmpeg program the component runs: the launcher beside it.
std::string FFmpegProgram(const ActivationOptions& o) {
  const std::string beside = ComponentFolder(o) + "/ffmpeg";
  struct stat st {};
  if (stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return beside;
  return "ffmpeg";
}

// Names listed by `ffmpeg -encoders` or `-muxers` (the second column).
std::set<std::string> ListedNames(const std::string& text) {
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
    if (std::sscanf(line.c_str(), " %15s %127s", flags, name) == 2) {
      std::string n = name;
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
  std::int32_t value;
  const char* encoder;
  const char* muxer;
};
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

template <std::size_t N>
std::string Lacks(const Needs (&table)[N], std::int32_t value, const std::set<std::string>& encoders,
                  const std::set<std::string>& muxers) {
  for (const Needs& n : table)
    if (n.value == value) {
      std::string missing;
      if (n.encoder && !encoders.count(n.encoder)) missing += std::string(" no encoder ") + n.encoder;
      if (n.muxer && !muxers.count(n.muxer)) missing += std::string(" no muxer ") + n.muxer;
      return missing;
    }
  return {};
}

int Formats(const Args& a) {
  Converter c;
  if (!Create(a, c)) return kExitCreate;
  const bool json = a.flags.count("json") > 0;
  IAVInformationExtractor2* info = c.info;
  ULONG nv = 0, na = 0, nc = 0, nk = 0;
  info->GetNumberOfSupportedVideoFormats(&nv);
  info->GetNumberOfSupportedAudioFormats(&na);
  info->GetNumberSupportedContainers(&nc);
  info->GetNumberSupportedVideoCodecs(&nk);
  std::set<std::string> encoders, muxers;
  if (!json) {
    const std::string ffmpeg = FFmpegProgram(ActivationFrom(a));
    encoders = ListedNames(Capture({ffmpeg, "-hide_banner", "-encoders"}));
    muxers = ListedNames(Capture({ffmpeg, "-hide_banner", "-muxers"}));
  }
  JsonWriter j;
  j.BeginObject().Key("videoFormats").BeginArray();
  if (!json) std::printf("Video formats (%u)\n", nv);
  for (ULONG i = 0; i < nv; ++i) {
    TTSYVideoFormatType f{};
    info->GetSupportedVideoFormatByIndex(i, &f);
    BSTR s = nullptr;
    info->GetVideoFormatName(f, &s);
    const std::string name = Take(s);
    s = nullptr;
    info->GetCodecByFormat(f, &s);
    const std::string codec = Take(s);
    TTSYMediaContainerType ec{};
    TTSYMediaCodecType ek{};
    info->ExposeVideoFormat(f, &ec, &ek);
    j.BeginObject()
        .Field("value", f)
        .Field("name", name)
        .Field("codec", codec)
        .Field("exposeContainer", ec)
        .Field("exposeCodec", ek)
        .EndObject();
    if (!json) {
      const std::string lacks = encoders.empty() ? std::string() : Lacks(kVideoNeeds, f, encoders, muxers);
      std::printf("  %3d  %-22s %-22s%s\n", f, name.c_str(), codec.c_str(),
                  lacks.empty() ? "" : ("  (FFmpeg lacks:" + lacks + ")").c_str());
    }
  }
  j.EndArray().Key("audioFormats").BeginArray();
  if (!json) std::printf("Audio formats (%u)\n", na);
  for (ULONG i = 0; i < na; ++i) {
    TTSYAudioFormatType f{};
    info->GetSupportedAudioFormatByIndex(i, &f);
    BSTR s = nullptr;
    info->GetAudioFormatName(f, &s);
    const std::string name = Take(s);
    j.BeginObject().Field("value", f).Field("name", name).EndObject();
    if (!json) {
      const std::string lacks = encoders.empty() ? std::string() : Lacks(kAudioNeeds, f, encoders, muxers);
      std::printf("  %3d  %-22s%s\n", f, name.c_str(), lacks.empty() ? "" : ("  (FFmpeg lacks:" + lacks + ")").c_str());
    }
  }
  j.EndArray().Key("containers").BeginArray();
  if (!json) std::printf("Containers (%u)\n", nc);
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
  if (!json) std::printf("Video codecs (%u)\n", nk);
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

// ---- convert ----

struct ExtensionDefault {
  const char* ext;
  std::int32_t video, audio;
};
constexpr ExtensionDefault kExtensionDefaults[] = {
    {"mp4", 21, 0},   {"m4v", 21, 0},  {"avi", 1, 1},   {"mkv", 55, 0},  {"webm", 53, 23}, {"mov", 52, 0},
    {"flv", 6, 1},    {"wmv", 54, 10}, {"asf", 54, 10}, {"ogv", 57, 23}, {"mpg", 14, 2},   {"mpeg", 14, 2},
    {"vob", 2, 2},    {"ts", 56, 0},   {"m2ts", 56, 0}, {"mts", 56, 0},  {"3gp", 3, 0},    {"swf", 5, 1},
    {"mp3", -1, 1},   {"m4a", -1, 24}, {"aac", -1, 0},  {"ogg", -1, 8},  {"oga", -1, 8},   {"wav", -1, 9},
    {"flac", -1, 12}, {"wma", -1, 10}, {"ac3", -1, 14}, {"jpg", 7, -1},
};

std::pair<std::int32_t, std::int32_t> FormatsForExtension(const std::string& path, Converter& c) {
  std::string ext;
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = path.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const ExtensionDefault& d : kExtensionDefaults)
    if (ext == d.ext) {
      std::int32_t video = d.video;
      if (video == 21) {  // H.264 only where the component offers it
        bool supported = false;
        ULONG n = 0;
        c.info->GetNumberOfSupportedVideoFormats(&n);
        for (ULONG i = 0; i < n; ++i) {
          TTSYVideoFormatType f{};
          c.info->GetSupportedVideoFormatByIndex(i, &f);
          if (f == 21) supported = true;
        }
        if (!supported) video = 0;
      }
      return {video, d.audio};
    }
  return {-3, -3};
}

// "IN:key=value,..." into its stream id and pairs.
bool ParseStreamArgument(const std::string& text, LONG& input, std::map<std::string, std::string>& pairs) {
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
    pairs[item.substr(0, eq)] = item.substr(eq + 1);
    if (comma == std::string::npos) break;
    rest = rest.substr(comma + 1);
  }
  return true;
}

struct ConvertSettings {
  std::int32_t videoFormat = -3, audioFormat = -3;
  LONG width = 0, height = 0, videoBitrate = 0, audioBitrate = 0, sampleRate = 0, channels = 0;
  double fps = 0, start = 0, duration = -1;
  std::optional<LONG> rotation;
  std::optional<bool> accelerators;
  bool noVideo = false, noAudio = false;
  std::vector<std::pair<LONG, TTSYVideoStreamOptions>> videoStreams;
  std::vector<std::pair<LONG, TTSYAudioStreamOptions>> audioStreams;
  std::vector<std::pair<std::string, std::string>> videoOptions, audioOptions;
  int pollMs = 100;
  std::string progress;
};

// Reads the settings; an error text on a bad value.
std::string ReadSettings(const Args& a, Converter& c, const std::string& output, ConvertSettings& s) {
  auto intOpt = [&](const char* name, LONG& field) -> bool {
    if (auto v = a.Get(name)) {
      long long n;
      if (!ParseInt(*v, n)) return false;
      field = static_cast<LONG>(n);
    }
    return true;
  };
  auto dblOpt = [&](const char* name, double& field) -> bool {
    if (auto v = a.Get(name)) return ParseDouble(*v, field);
    return true;
  };
  const auto [extVideo, extAudio] = FormatsForExtension(output, c);
  LONG vf = extVideo, af = extAudio;
  if (!intOpt("video-format", vf)) return "bad --video-format";
  if (!intOpt("audio-format", af)) return "bad --audio-format";
  s.videoFormat = vf;
  s.audioFormat = af;
  if (auto size = a.Get("size")) {
    const auto x = size->find_first_of("xX");
    long long w = 0, h = 0;
    if (x == std::string::npos || !ParseInt(size->substr(0, x), w) || !ParseInt(size->substr(x + 1), h) || w < 0 ||
        h < 0)
      return "bad --size";
    s.width = static_cast<LONG>(w);
    s.height = static_cast<LONG>(h);
  }
  if (!dblOpt("fps", s.fps)) return "bad --fps";
  if (!intOpt("video-bitrate", s.videoBitrate)) return "bad --video-bitrate";
  if (!intOpt("audio-bitrate", s.audioBitrate)) return "bad --audio-bitrate";
  if (!intOpt("sample-rate", s.sampleRate)) return "bad --sample-rate";
  if (!intOpt("channels", s.channels)) return "bad --channels";
  if (!dblOpt("start", s.start)) return "bad --start";
  if (!dblOpt("duration", s.duration)) return "bad --duration";
  if (a.Get("rotation")) {
    LONG r = -1;
    if (!intOpt("rotation", r)) return "bad --rotation";
    s.rotation = r;
  }
  if (auto acc = a.Get("accelerators")) {
    if (*acc != "on" && *acc != "off") return "--accelerators takes on or off";
    s.accelerators = *acc == "on";
  }
  s.noVideo = a.flags.count("no-video") > 0;
  s.noAudio = a.flags.count("no-audio") > 0;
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
      else if (k == "bitrate")
        o.nBitRate = i;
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
      long long n = 0;
      if (!ParseInt(v, n)) return "bad " + k + " in --add-audio-stream";
      const auto i = static_cast<std::int32_t>(n);
      if (k == "format")
        o.nFormatType = static_cast<TTSYAudioFormatType>(i);
      else if (k == "bitrate")
        o.nBitRate = i;
      else if (k == "rate")
        o.nSampleRate = i;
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
  LONG poll = 100;
  if (!intOpt("poll-ms", poll) || poll < 1) return "bad --poll-ms";
  s.pollMs = poll;
  s.progress = a.Get("progress").value_or(isatty(2) ? "bar" : "none");
  if (s.progress != "bar" && s.progress != "json" && s.progress != "none") return "--progress takes bar, json or none";
  return {};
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
  for (const auto& [name, value] : s.videoOptions) {
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    v->SetExtendedVideoOptions(ToBstr(name).get(), ToBstr(value).get(), &code);
    if (code != TSY_CONVERTER_ERROR_SUCCESS)
      std::fprintf(stderr, "travenor: video option %s: %s\n", name.c_str(), ErrorName(code));
  }
  for (const auto& [name, value] : s.audioOptions) {
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    v->SetExtendedAudioOptions(ToBstr(name).get(), ToBstr(value).get(), &code);
    if (code != TSY_CONVERTER_ERROR_SUCCESS)
      std::fprintf(stderr, "travenor: audio option %s: %s\n", name.c_str(), ErrorName(code));
  }
}

class ProgressBar {
 public:
  explicit ProgressBar(double duration) : m_duration(duration), m_start(Clock::now()) {}
  void Update(double position, bool force = false) {
    const auto now = Clock::now();
    if (!force && now - m_last < std::chrono::milliseconds(100)) return;
    m_last = now;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    const double fraction = m_duration > 0 ? std::min(1.0, std::max(0.0, position / m_duration)) : 0.0;
    const double speed = elapsed > 0 ? position / elapsed : 0.0;
    const double eta = speed > 0 && m_duration > position ? (m_duration - position) / speed : 0.0;
    const int width = 30, filled = static_cast<int>(fraction * width);
    std::fprintf(stderr, "\r[%.*s%*s] %5.1f%%  %7.2f / %.2f s  %5.2fx  ETA %4.0f s ", filled,
                 "##############################", width - filled, "", fraction * 100, position, m_duration, speed,
                 eta);
    std::fflush(stderr);
  }
  void Finish() { std::fprintf(stderr, "\n"); }

 private:
  using Clock = std::chrono::steady_clock;
  double m_duration;
  Clock::time_point m_start, m_last{};
};

// Runs Save and polls until the job ends; gives the exit status.
int RunJob(Converter& c, const std::string& output, const ConvertSettings& s, double duration) {
  IVideoConverter6* v = c.v6;
  const auto started = std::chrono::steady_clock::now();
  const HRESULT saveResult = v->Save(ToBstr(output).get());
  if (saveResult != S_OK) {
    TTSYConverterErrorCode err{};
    c.v5->GetConverterLastError(&err);
    std::fprintf(stderr, "travenor: Save refused (%s): %s\n", Hex(saveResult).c_str(), ErrorName(err));
    v->Close();
    return kExitSave;
  }
  ProgressBar bar(duration);
  double position = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  HRESULT pollResult = S_OK;
  bool interrupted = false;
  for (;;) {
    if (g_interrupted) {
      interrupted = true;
      break;
    }
    code = TSY_CONVERTER_ERROR_SUCCESS;
    pollResult = c.v5->GetTimeProcessedEx(&position, &code);
    if (s.progress == "json") {
      JsonWriter j;
      j.BeginObject().Field("position", position).Field("duration", duration).Field("code", code).EndObject();
      std::printf("%s\n", j.str().c_str());
      std::fflush(stdout);
    } else if (s.progress == "bar" && position >= 0) {
      bar.Update(position);
    }
    if (pollResult != S_OK || code != TSY_CONVERTER_ERROR_SUCCESS || position < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(s.pollMs));
  }
  if (s.progress == "bar") {
    if (!interrupted && pollResult == S_OK && code == 0) bar.Update(duration, true);
    bar.Finish();
  }
  v->Close();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (s.progress == "json") {
    JsonWriter j;
    j.BeginObject()
        .Field("done", true)
        .Field("code", code)
        .Field("codeName", std::string(ErrorName(code)))
        .Field("saveResult", Hex(saveResult))
        .Field("seconds", seconds)
        .EndObject();
    std::printf("%s\n", j.str().c_str());
  }
  if (interrupted) {
    std::fprintf(stderr, "travenor: interrupted\n");
    return kExitInterrupted;
  }
  if (pollResult != S_OK || code != TSY_CONVERTER_ERROR_SUCCESS) {
    std::fprintf(stderr, "travenor: conversion failed (%s): %s\n", Hex(pollResult).c_str(), ErrorName(code));
    return kExitJob;
  }
  return kExitOk;
}

int Convert(const Args& a) {
  if (a.positional.size() != 3) return Usage("convert needs INPUT and OUTPUT");
  Converter c;
  if (!Create(a, c)) return kExitCreate;
  const std::string& input = a.positional[1];
  const std::string& output = a.positional[2];
  ConvertSettings s;
  const std::string error = ReadSettings(a, c, output, s);
  if (!error.empty()) return Usage(error);
  const ProbeResult r = OpenInput(c, input);
  if (r.openResult != S_OK || r.lastError != TSY_CONVERTER_ERROR_SUCCESS) {
    std::fprintf(stderr, "travenor: cannot open %s (%s): %s\n", input.c_str(), Hex(r.openResult).c_str(),
                 ErrorName(r.lastError));
    return kExitOpen;
  }
  ApplySettings(c, s);
  double duration = 0;
  c.v6->get_Duration(&duration);
  if (s.duration > 0) duration = std::min(duration, s.duration);
  return RunJob(c, output, s, duration);
}

// ---- snapshot ----

int Snapshot(const Args& a) {
  if (a.positional.size() != 4) return Usage("snapshot needs INPUT SECONDS OUTPUT.jpg");
  double at = 0;
  if (!ParseDouble(a.positional[2], at)) return Usage("bad SECONDS");
  Converter c;
  if (!Create(a, c)) return kExitCreate;
  const ProbeResult r = OpenInput(c, a.positional[1]);
  if (r.openResult != S_OK || r.lastError != TSY_CONVERTER_ERROR_SUCCESS) {
    std::fprintf(stderr, "travenor: cannot open %s: %s\n", a.positional[1].c_str(), ErrorName(r.lastError));
    return kExitOpen;
  }
  const HRESULT hr = c.v6->SaveFrame(ToBstr(a.positional[3]).get(), at);
  struct stat st {};
  if (hr != S_OK || stat(a.positional[3].c_str(), &st) != 0 || st.st_size == 0) {
    std::fprintf(stderr, "travenor: no frame written (%s)\n", Hex(hr).c_str());
    return kExitJob;
  }
  std::printf("%s\n", a.positional[3].c_str());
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
  std::printf("%s: %s\n", registering ? "DllRegisterServer" : "DllUnregisterServer", Hex(hr).c_str());
  return hr == S_OK ? kExitOk : kExitJob;
}

// ---- demo ----

int Demo(const Args& a) {
  const std::string folder = a.positional.size() > 1 ? a.positional[1] : "./travenor-demo";
  mkdir(folder.c_str(), 0755);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "travenor: cannot use folder %s\n", folder.c_str());
    return kExitUsage;
  }
  const std::string clip = folder + "/sample.mp4";
  const std::string webm = folder + "/sample.webm";
  const std::string mp3 = folder + "/sample.mp3";
  const std::string jpg = folder + "/sample.jpg";
  std::printf("Generating a 10-second sample clip: %s\n", clip.c_str());
  const int gen = Run({FFmpegProgram(ActivationFrom(a)), "-hide_banner", "-y", "-f", "lavfi", "-i",
                       "testsrc=duration=10:size=320x240:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=10:sample_rate=44100", "-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac",
                       "-shortest", clip});
  if (gen != 0) {
    std::fprintf(stderr, "travenor: could not generate the sample clip\n");
    return kExitJob;
  }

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
    s.progress = isatty(2) ? "bar" : "none";
    ApplySettings(c, s);
    double duration = 0;
    c.v6->get_Duration(&duration);
    const auto started = std::chrono::steady_clock::now();
    const int rc = RunJob(c, out, s, duration);
    struct stat st {};
    if (rc == kExitOk && stat(out.c_str(), &st) == 0)
      std::printf("wrote %s: %lld bytes in %.2f s\n", out.c_str(), static_cast<long long>(st.st_size),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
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
    const HRESULT hr = c.v6->SaveFrame(ToBstr(jpg).get(), 5.0);
    if (hr != S_OK) {
      std::fprintf(stderr, "travenor: snapshot failed (%s)\n", Hex(hr).c_str());
      return kExitJob;
    }
  }
  std::printf("\nFiles:\n  sample   %s\n  WebM     %s\n  MP3      %s\n  snapshot %s\n", clip.c_str(), webm.c_str(),
              mp3.c_str(), jpg.c_str());
  return kExitOk;
}

}  // namespace
}  // namespace host

int main(int argc, char** argv) {
  using namespace host;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  Args a = ParseArgs(argc, argv, 1);
  if (!a.error.empty()) return Usage(a.error);
  if (a.positional.empty() || a.flags.count("help")) return Usage("no command given");
  const std::string& command = a.positional[0];
  if (command == "probe") return Probe(a);
  if (command == "formats") return Formats(a);
  if (command == "convert") return Convert(a);
  if (command == "snapshot") return Snapshot(a);
  if (command == "register") return Register(a, true);
  if (command == "unregister") return Register(a, false);
  if (command == "demo") return Demo(a);
  return Usage("unknown command " + command);
}
