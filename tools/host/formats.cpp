// formats: the component's output formats, marked with what the installed
// FFmpeg program lacks for them.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "commands.h"
#include "common.h"
#include "json.h"

namespace host {

namespace {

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
std::vector<std::string> Missing(const Needs (&table)[N], std::int32_t value, const std::set<std::string>& encoders,
                                 const std::set<std::string>& muxers) {
  std::vector<std::string> missing;
  if (encoders.empty()) return missing;  // FFmpeg did not answer: nothing is known
  for (const Needs& n : table)
    if (n.value == value) {
      if (n.encoder && !encoders.count(n.encoder)) missing.push_back(std::string("encoder ") + n.encoder);
      if (n.muxer && !muxers.count(n.muxer)) missing.push_back(std::string("muxer ") + n.muxer);
    }
  return missing;
}

struct FormatEntry {
  std::int32_t value;
  std::string name, codec, label;
  TTSYMediaContainerType container{};
  TTSYMediaCodecType codecType{};
  std::vector<std::string> extensions, missing;
};

// Labels that tell entries of one name apart: the codec, then the number.
void Label(std::vector<FormatEntry>& entries) {
  std::map<std::string, int> names, labels;
  for (const auto& e : entries) ++names[e.name];
  for (auto& e : entries) {
    e.label = e.name;
    if (names[e.name] > 1 && !e.extensions.empty())
      e.label += " (." + e.extensions[0] + ")";
    else if (names[e.name] > 1 && !e.codec.empty() && e.codec != e.name)
      e.label += " (" + e.codec + ")";
  }
  for (const auto& e : entries) ++labels[e.label];
  for (auto& e : entries)
    if (labels[e.label] > 1) e.label += " #" + std::to_string(e.value);
}

void WriteEntry(JsonWriter& j, const FormatEntry& e, bool video) {
  j.BeginObject().Field("value", e.value).Field("name", e.name);
  if (video) j.Field("codec", e.codec).Field("exposeContainer", e.container).Field("exposeCodec", e.codecType);
  j.Field("label", e.label).Key("extensions").BeginArray();
  for (const auto& x : e.extensions) j.String(x);
  j.EndArray().Field("usable", e.missing.empty()).Key("missing").BeginArray();
  for (const auto& m : e.missing) j.String(m);
  j.EndArray().EndObject();
}

std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : separator) + s;
  return out;
}

void PrintEntries(const char* title, const std::vector<FormatEntry>& entries) {
  std::printf("%s (%zu)\n", title, entries.size());
  for (const auto& e : entries) {
    const std::string ext = e.extensions.empty() ? "-" : "." + Joined(e.extensions, " .");
    std::printf("  %3d  %-32s %-16s %s\n", e.value, e.label.c_str(), ext.c_str(),
                e.missing.empty() ? "usable" : ("FFmpeg lacks " + Joined(e.missing, ", ")).c_str());
  }
}

}  // namespace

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
  const std::string ffmpeg = FFmpegProgram(ActivationFrom(a));
  const std::set<std::string> encoders = ListedNames(sys::Capture({ffmpeg, "-hide_banner", "-encoders"}));
  const std::set<std::string> muxers = ListedNames(sys::Capture({ffmpeg, "-hide_banner", "-muxers"}));

  std::vector<FormatEntry> video, audio;
  for (ULONG i = 0; i < nv; ++i) {
    TTSYVideoFormatType f{};
    info->GetSupportedVideoFormatByIndex(i, &f);
    FormatEntry e;
    e.value = f;
    BSTR s = nullptr;
    info->GetVideoFormatName(f, &s);
    e.name = Take(s);
    s = nullptr;
    info->GetCodecByFormat(f, &s);
    e.codec = Take(s);
    info->ExposeVideoFormat(f, &e.container, &e.codecType);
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
    for (const ExtensionFormats& x : ExtensionTable())
      if (x.video == -1 && x.audio == f) e.extensions.push_back(x.ext);
    e.missing = Missing(kAudioNeeds, f, encoders, muxers);
    audio.push_back(e);
  }
  Label(video);
  Label(audio);

  JsonWriter j;
  j.BeginObject().Key("videoFormats").BeginArray();
  for (const auto& e : video) WriteEntry(j, e, true);
  j.EndArray().Key("audioFormats").BeginArray();
  for (const auto& e : audio) WriteEntry(j, e, false);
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

}  // namespace host
