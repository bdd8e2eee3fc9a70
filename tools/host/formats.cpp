// formats: the component's output formats, marked with what the installed
// FFmpeg program lacks for them.
#include <cstdio>
#include <map>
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
  // Null where the row names no single encoder; Missing then tests none and ReadableLabel keeps
  // the component's name.
  const char* encoder;
  const char* muxer;
};
constexpr Needs kVideoNeeds[] = {
    {0, "mpeg4", "mp4"},      {1, "mpeg4", "avi"},       {2, "mpeg2video", "vob"},    {3, "h263", "3gp"},
    {4, "mpeg4", "psp"},      {5, "flv", "swf"},         {6, "libx264", "flv"},       {7, "mjpeg", "image2"},
    {8, "libx264", "avi"},    {12, "mpeg2video", "dvd"}, {13, "mpeg2video", "dvd"},   {14, "mpeg1video", "mpeg"},
    {21, "libx264", "mp4"},   {22, "libx264", "mp4"},    {31, "libx264", "mp4"},      {41, "libx264", "mp4"},
    {42, "libx264", "mp4"},   {50, "mjpeg", "avi"},      {51, "mpeg4", "avi"},        {52, "mpeg4", "mov"},
    {53, "libvpx", "webm"},   {54, "wmv2", "asf"},       {55, "libx264", "matroska"}, {56, "mpeg2video", "mpegts"},
    {57, "libtheora", "ogg"}, {58, "libx265", "mp4"},    {59, "libx265", "matroska"}, {60, "libvpx-vp9", "webm"},
    {61, nullptr, "webm"},    {62, "gif", "gif"},
};
// The muxer is null in every row, so an audio format is judged by its encoder alone and labelled
// "AAC" rather than "AAC in ...".
constexpr Needs kAudioNeeds[] = {
    {0, "aac", nullptr},        {1, "libmp3lame", nullptr},
    {2, "mp2", nullptr},        {3, "libopencore_amrnb", nullptr},
    {4, "aac", nullptr},        {8, "libvorbis", nullptr},
    {9, "pcm_s16le", nullptr},  {10, "wmav2", nullptr},
    {11, "aac", nullptr},       {12, "flac", nullptr},
    {13, "alac", nullptr},      {14, "ac3", nullptr},
    {20, "pcm_s16le", nullptr}, {21, "pcm_s32le", nullptr},
    {22, "pcm_u8", nullptr},    {23, "libvorbis", nullptr},
    {24, "aac", nullptr},       {25, "libopus", nullptr},
};

// The formats the component offers under its encoding policy, with their
// names for those it leaves out (the installed FFmpeg lacks the encoder).
struct PolicyFormat {
  std::int32_t value;
  bool video;
  const char* name;
};
constexpr PolicyFormat kPolicyFormats[] = {
    {58, true, "HEVC (MP4)"}, {59, true, "HEVC (Matroska)"}, {60, true, "VP9 (WebM)"},
    {61, true, "AV1 (WebM)"}, {62, true, "Animated GIF"},    {25, false, "Opus"},
};

// Looks up the row for value and tests its names against what FFmpeg listed. An empty result reads
// as usable further on, and it also comes back for a value without a row.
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

// One line of the output. Formats fills it from the component or from kPolicyFormats, Label may
// lengthen the label, and WriteEntry and PrintEntries only read it.
struct FormatEntry {
  std::int32_t value;
  std::string name, codec, label;
  // Set by ExposeVideoFormat for formats the component lists; audio entries and added policy
  // formats keep the zero value.
  TTSYMediaContainerType container{};
  TTSYMediaCodecType codecType{};
  std::vector<std::string> extensions, missing;
  // Set for audio entries only, from the first row of the extension table that pairs the format
  // with a video format; Label uses it when neither name nor extension helps.
  std::string carriedBy;  // the extension of an output with video that carries it
};

// Readable names of the encoders' codecs and of the muxers' containers.
const char* CodecLabel(const std::string& encoder) {
  static const std::map<std::string, const char*> names = {
      {"mpeg4", "MPEG-4 Part 2"},
      {"libx264", "H.264"},
      {"mpeg2video", "MPEG-2"},
      {"mpeg1video", "MPEG-1"},
      {"h263", "H.263"},
      {"flv", "Sorenson H.263"},
      {"mjpeg", "Motion JPEG"},
      {"libvpx", "VP8"},
      {"wmv2", "WMV 8"},
      {"libtheora", "Theora"},
      {"aac", "AAC"},
      {"libmp3lame", "MP3"},
      {"mp2", "MP2"},
      {"libopencore_amrnb", "AMR NB"},
      {"libvorbis", "Vorbis"},
      {"pcm_s16le", "PCM 16-bit"},
      {"pcm_s32le", "PCM 32-bit"},
      {"pcm_u8", "PCM 8-bit"},
      {"wmav2", "WMA 2"},
      {"flac", "FLAC"},
      {"alac", "ALAC"},
      {"ac3", "AC-3"},
  };
  // Null is a normal answer: libx265, libvpx-vp9, gif and libopus have no label here, and
  // ReadableLabel then falls back to the component's name.
  const auto it = names.find(encoder);
  return it == names.end() ? nullptr : it->second;
}

const char* ContainerLabel(const std::string& muxer) {
  static const std::map<std::string, const char*> names = {
      {"mp4", "MP4"},     {"avi", "AVI"},           {"vob", "VOB"},        {"3gp", "3GP"},
      {"psp", "PSP MP4"}, {"swf", "SWF"},           {"flv", "FLV"},        {"image2", "JPEG pictures"},
      {"dvd", "DVD"},     {"mpeg", "MPEG-PS"},      {"mov", "QuickTime"},  {"webm", "WebM"},
      {"asf", "ASF"},     {"matroska", "Matroska"}, {"mpegts", "MPEG-TS"}, {"ogg", "Ogg"},
  };
  const auto it = names.find(muxer);
  return it == names.end() ? nullptr : it->second;
}

// A readable label from what each format writes: "H.264 in MP4", "Vorbis";
// the component's own name where there is nothing to tell.
template <std::size_t N>
std::string ReadableLabel(const Needs (&table)[N], std::int32_t value, const std::string& name) {
  // Value 21 maps to libx264 and mp4 and gives "H.264 in MP4"; value 23 in the audio table has no
  // muxer and gives "Vorbis"; value 58 has no codec label and gives the name passed in.
  for (const Needs& n : table)
    if (n.value == value) {
      const char* codec = n.encoder ? CodecLabel(n.encoder) : nullptr;
      const char* container = n.muxer ? ContainerLabel(n.muxer) : nullptr;
      if (codec && container) return std::string(codec) + " in " + container;
      if (codec) return codec;
    }
  return name;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for a negative char, which a byte of a non-ASCII name
  // can be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Labels that tell the entries apart: what they write, then the
// component's name, then the extensions mapped to them, then the number.
void Label(std::vector<FormatEntry>& entries) {
  auto counted = [&] {
    std::map<std::string, int> labels;
    for (const auto& e : entries) ++labels[e.label];
    return labels;
  };
  std::map<std::string, int> labels = counted();
  for (auto& e : entries) {
    // The counts date from before the loop, so each entry of a clashing group is considered for a
    // suffix, the last one too, although the earlier ones may have changed by then.
    if (labels[e.label] < 2) continue;
    // "H.264 (Main)" beside "H.264 in MP4" adds "(Main)".
    const std::string codec = e.label.substr(0, e.label.find(" in "));
    // Without " in " in the label, find gives npos and codec is the whole label.
    std::string name = e.name;
    // With codec "H.264" and name "H.264 (Main)", the first 7 characters match "H.264 (", and the
    // substring from 7 of length 12 - 5 - 3 = 4 is "Main". The size test ensures at least one
    // character between the parentheses.
    if (name.size() > codec.size() + 3 && name.compare(0, codec.size() + 2, codec + " (") == 0 && name.back() == ')')
      name = name.substr(codec.size() + 2, name.size() - codec.size() - 3);
    // The name is added only if it says something new: a name that is already in the label, or
    // equals the codec in another case, would not help a reader tell the entries apart. The
    // extension, then carriedBy, stand in for it.
    if (!name.empty() && name != "UNKNOWN" && e.label.find(name) == std::string::npos && !SameText(name, codec))
      e.label += " (" + name + ")";
    else if (!e.extensions.empty())
      e.label += " (." + e.extensions[0] + ")";
    else if (!e.carriedBy.empty())
      e.label += " (in ." + e.carriedBy + ")";
  }
  // Entries still alike get their number: two equal labels with values 21 and 22 end in " #21" and
  // " #22".
  labels = counted();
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
    std::printf("  %3d  %-36s %-16s %s\n", e.value, e.label.c_str(), ext.c_str(),
                e.missing.empty() ? "usable" : ("FFmpeg lacks " + Joined(e.missing, ", ")).c_str());
  }
}

}  // namespace

// Gathers everything first and writes afterwards, because Label must see a whole list before any
// label is final. Operands are refused before the component is created.
int Formats(const Args& a) {
  if (!a.operands.empty()) return Usage("formats takes no operand", "formats");
  Converter c;
  if (!Create(a, c)) return kExitCreate;
  const bool json = a.Has("json");
  IAVInformationExtractor2* info = c.info;
  // The encoding policy, which convert sets by default, offers more formats.
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  // Must come before the counts are read, as the policy widens what they cover. The code is kept
  // for the loop over kPolicyFormats.
  c.v6->SetExtendedVideoOptions(ToBstr("ENCODING_POLICY").get(), ToBstr("quality").get(), &code);
  // Starting at zero means that a count the component does not fill in gives an empty list.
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
    // Reset so that a GetCodecByFormat that sets nothing does not leave the name's pointer to be
    // taken a second time.
    s = nullptr;
    info->GetCodecByFormat(f, &s);
    e.codec = Take(s);
    info->ExposeVideoFormat(f, &e.container, &e.codecType);
    for (const ExtensionFormats& x : ExtensionTable())
      if (x.video == f) e.extensions.push_back(x.ext);
    e.missing = Missing(kVideoNeeds, f, encoders, muxers);
    e.label = ReadableLabel(kVideoNeeds, f, e.name);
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
    // A video of -1 marks a row without video, so an audio format gets only the extensions of pure
    // audio files; rows with video go to carriedBy.
    for (const ExtensionFormats& x : ExtensionTable())
      if (x.video == -1 && x.audio == f) e.extensions.push_back(x.ext);
    e.missing = Missing(kAudioNeeds, f, encoders, muxers);
    // An output with video that carries it tells where it goes.
    for (const ExtensionFormats& x : ExtensionTable())
      if (x.video >= 0 && x.audio == f && e.carriedBy.empty()) e.carriedBy = x.ext;
    e.label = ReadableLabel(kAudioNeeds, f, e.name);
    audio.push_back(e);
  }
  // The policy's formats the component left out: the installed FFmpeg lacks
  // their encoder.
  for (const PolicyFormat& p : kPolicyFormats) {
    std::vector<FormatEntry>& list = p.video ? video : audio;
    bool listed = false;
    for (const FormatEntry& e : list) listed = listed || e.value == p.value;
    // Without an accepted policy the component was not switched to offer these formats, so their
    // absence would say nothing about encoders.
    if (listed || code != TSY_CONVERTER_ERROR_SUCCESS) continue;
    FormatEntry e;
    e.value = p.value;
    e.name = p.name;
    for (const ExtensionFormats& x : ExtensionTable())
      if ((p.video && x.video == p.value) || (!p.video && x.video == -1 && x.audio == p.value))
        e.extensions.push_back(x.ext);
    e.missing =
        p.video ? Missing(kVideoNeeds, p.value, encoders, muxers) : Missing(kAudioNeeds, p.value, encoders, muxers);
    // Row 61 names no encoder, so Missing cannot report one; either of two would do, and the text
    // names both.
    if (p.value == 61) e.missing = {"encoder libsvtav1 or libaom-av1"};
    // The FFmpeg program may have the encoder although the component left the format out; an empty
    // list would mark the entry usable, so a reason is put in.
    if (e.missing.empty()) e.missing = {"an encoder the component's FFmpeg libraries have"};
    list.push_back(e);
  }
  // Each list is labelled by itself: a video and an audio format may share a label.
  Label(video);
  Label(audio);

  // The JSON is built in either mode and printed only at the end, while the text is printed along
  // the way; the prints between the j calls do not touch the writer.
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
