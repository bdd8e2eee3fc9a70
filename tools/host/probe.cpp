// probe: what the component learns of an input, as text or JSON.
#include "probe.h"

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "json.h"
#include "system.h"

namespace host {

namespace {

// A field of the public records (LONG, or an enumeration) for printf's %d:
// LONG is long on Windows.
int Int(std::int64_t value) { return static_cast<int>(value); }

// Names of the contract's pixel formats (libavutil 51 numbers).
const char* PixelFormatName(std::int32_t value) {
  static const std::map<std::int32_t, const char*> names = {
#include "pixel_formats.inc"
  };
  auto it = names.find(value);
  return it == names.end() ? "?" : it->second;
}

// Names of the contract's sample formats (libavutil 51 numbers).
const char* SampleFormatName(std::int32_t value) {
  static const char* const names[] = {"u8", "s16", "s32", "flt", "dbl", "u8p", "s16p", "s32p", "fltp", "dblp"};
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

}  // namespace

INT InputRotation(Converter& c, int k) {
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

namespace {

long long Gcd(long long a, long long b) { return b == 0 ? (a < 0 ? -a : a) : Gcd(b, a % b); }

// The sample (pixel) aspect from the display aspect and the size.
std::string SampleAspect(const InputInfo& i) {
  if (i.darX <= 0 || i.darY <= 0 || i.width <= 0 || i.height <= 0) return "-";
  long long x = static_cast<long long>(i.darX) * i.height, y = static_cast<long long>(i.darY) * i.width;
  const long long g = Gcd(x, y);
  if (g > 0) x /= g, y /= g;
  return std::to_string(x) + ":" + std::to_string(y);
}

}  // namespace

namespace {

// ", shown turned 90 degrees clockwise (upright 1080x1920)" for a rotated
// picture, nothing otherwise.
std::string RotationText(const InputInfo& i) {
  if (i.rotation == 0) return {};
  const bool quarter = i.rotation == 90 || i.rotation == 270;
  return ", shown turned " + std::to_string(i.rotation) + " degrees clockwise (upright " +
         std::to_string(quarter ? i.height : i.width) + "x" + std::to_string(quarter ? i.width : i.height) + ")";
}

}  // namespace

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
      std::printf("  %-4d %-5d %-6d %-6d %-10d %-9.3f %-14s %-7d %-6d %d\n", Int(o.nId), Int(o.nIndex), Int(o.nWidth),
                  Int(o.nHeight), Int(o.nBitRate), o.dFrameRate, pf.c_str(), Int(o.nNativeFormatType),
                  Int(o.nFormatType), Int(i.videoRotations[k]));
    }
  }
  if (!i.audioStreams.empty()) {
    std::printf("\nAudio streams\n  %-4s %-5s %-10s %-7s %-3s %-9s %-7s %-6s\n", "id", "index", "bitrate", "rate", "ch",
                "smpfmt", "native", "format");
    for (const auto& o : i.audioStreams) {
      const std::string sf = std::to_string(o.nSampleFormat) + " " + SampleFormatName(o.nSampleFormat);
      std::printf("  %-4d %-5d %-10d %-7d %-3d %-9s %-7d %-6d\n", Int(o.nId), Int(o.nIndex), Int(o.nBitRate),
                  Int(o.nSampleRate), Int(o.nChannels), sf.c_str(), Int(o.nNativeFormatType), Int(o.nFormatType));
    }
  }
}

namespace {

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

}  // namespace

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

}  // namespace host
