// probe: what the component learns of an input, as text or JSON.
#include "probe.h"

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "commands.h"
#include "json.h"
#include "system.h"

namespace host {

namespace {

// Names of the contract's pixel formats (libavutil 51 numbers).
const char* PixelFormatName(std::int32_t value) {
  // The map is built on the first call and kept for later ones; its rows come from the included
  // table.
  static const std::map<std::int32_t, const char*> names = {
#include "pixel_formats.inc"
  };
  auto it = names.find(value);
  // A number outside the table gives "?" rather than a null pointer, because callers build a
  // std::string from the result.
  return it == names.end() ? "?" : it->second;
}

// Names of the contract's sample formats (libavutil 51 numbers).
const char* SampleFormatName(std::int32_t value) {
  static const char* const names[] = {"u8", "s16", "s32", "flt", "dbl", "u8p", "s16p", "s32p", "fltp", "dblp"};
  // The 10 must stay equal to the length of names, whose order is the numbering: 8 gives "fltp",
  // while -1 or 10 gives "?".
  return value >= 0 && value < 10 ? names[value] : "?";
}

// One fact of a stream, for both outputs: its key in the JSON record (none
// where only the table shows it) and its column in the text table (none
// where only the JSON gives it), the column's width, and the value.
struct StreamFact {
  const char* key;
  const char* column;
  int width;
  // Integers and enumerations are held as long long, frame rates as double, names as text.
  // PrintTable takes whatever is neither number for a string, so a further alternative needs a
  // branch of its own there.
  std::variant<long long, double, std::string> value;
  // Only values look at this; the column's heading is filled out to the width regardless.
  bool padded = true;  // the value filled out to the column's width
};

// The order of the list is both the order of the JSON fields and that of the table's columns. The
// rotation is passed in because it is not part of the stream record.
std::vector<StreamFact> VideoFacts(const TTSYVideoStreamOptions& o, INT rotation) {
  return {
      {"id", "id", 4, o.nId},
      {"index", "index", 5, o.nIndex},
      {"width", "width", 6, o.nWidth},
      {"height", "height", 6, o.nHeight},
      {"bitRate", "bitrate", 10, o.nBitRate},
      {"frameRate", "fps", 9, o.dFrameRate},
      {"pixelFormat", nullptr, 0, o.nPixelFormat},
      {"pixelFormatName", nullptr, 0, std::string(PixelFormatName(o.nPixelFormat))},
      {nullptr, "pixfmt", 14, std::to_string(o.nPixelFormat) + " " + PixelFormatName(o.nPixelFormat)},
      {"nativeFormatType", "native", 7, o.nNativeFormatType},
      {"formatType", "format", 6, o.nFormatType},
      {"containerType", nullptr, 0, o.nContainerType},
      {"videoCodecType", nullptr, 0, o.nVideoCodecType},
      {"rotation", "rotation", 8, rotation, false},
  };
}

std::vector<StreamFact> AudioFacts(const TTSYAudioStreamOptions& o) {
  // A format is listed three times: number and name as separate JSON fields, and both together as
  // one column. Sample format 8 gives the fields 8 and "fltp" and the column text "8 fltp".
  return {
      {"id", "id", 4, o.nId},
      {"index", "index", 5, o.nIndex},
      {"bitRate", "bitrate", 10, o.nBitRate},
      {"sampleRate", "rate", 7, o.nSampleRate},
      {"channels", "ch", 3, o.nChannels},
      {"sampleFormat", nullptr, 0, o.nSampleFormat},
      {"sampleFormatName", nullptr, 0, std::string(SampleFormatName(o.nSampleFormat))},
      {nullptr, "smpfmt", 9, std::to_string(o.nSampleFormat) + " " + SampleFormatName(o.nSampleFormat)},
      {"nativeFormatType", "native", 7, o.nNativeFormatType},
      {"formatType", "format", 6, o.nFormatType},
  };
}

// Writes one stream as an object; the caller must already have begun the array that holds it.
void WriteRecord(JsonWriter& j, const std::vector<StreamFact>& facts) {
  j.BeginObject();
  for (const StreamFact& f : facts) {
    if (!f.key) continue;
    // The visitor hands Field the value in its own type, so numbers reach the writer as numbers
    // and not as text.
    std::visit([&](const auto& value) { j.Field(f.key, value); }, f.value);
  }
  j.EndObject();
}

// A table of streams under its title: a line of column names, then a row a
// stream, each column filled out to its width.
void PrintTable(const char* title, const std::vector<std::vector<StreamFact>>& rows) {
  // Without streams not even the title is printed, and the heading below can rely on rows[0] being
  // there.
  if (rows.empty()) return;
  std::printf("\n%s\n ", title);
  // The first row supplies the headings for the whole table, so all rows must list the same
  // columns in the same order, as they do when one facts function makes them. The width is a
  // minimum: a longer value is not cut but pushes the rest of its row to the right.
  for (const StreamFact& f : rows[0])
    if (f.column) std::printf(" %-*s", f.width, f.column);
  std::printf("\n");
  for (const auto& row : rows) {
    std::printf(" ");
    for (const StreamFact& f : row) {
      if (!f.column) continue;
      // A width of 0 makes the formats below print the bare value, without trailing blanks.
      const int width = f.padded ? f.width : 0;
      // The public records' fields (LONG, long on Windows, or an
      // enumeration) are printed as int.
      if (const auto* n = std::get_if<long long>(&f.value))
        std::printf(" %-*d", width, static_cast<int>(*n));
      else if (const auto* d = std::get_if<double>(&f.value))
        std::printf(" %-*.3f", width, *d);
      else
        std::printf(" %-*s", width, std::get<std::string>(f.value).c_str());
    }
    std::printf("\n");
  }
}

}  // namespace

INT InputRotation(Converter& c, int k) {
  INT rotation = 0;
  // A negative k asks for the chosen stream's property, otherwise the stream's number is added to
  // the base: k = 2 reads 0x1102. A refused query counts as no rotation, which RotationText shows
  // as nothing.
  if (c.integrator->GetProperty(k < 0 ? 0x1000 : 0x1100 + k, &rotation) != S_OK) return 0;
  return rotation;
}

// Gathers what the component will tell and reports no failure of its own; whether the input opened
// is for the caller to judge from OpenInput's result.
InputInfo ReadInput(Converter& c) {
  InputInfo i;
  BSTR s = nullptr;
  IVideoConverter6* v = c.v6;
  // The string getters share s, so Take may run only after S_OK; otherwise s need not hold a
  // string of this field.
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
        // Stream and rotation are added as a pair, so one index serves both vectors when they are
        // printed. A stream the component refuses is left out of both; the rotation is therefore
        // asked for by the component's number k, not by the position in the vector.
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

// Euclid's algorithm; the result is not negative, and it is 0 only when both numbers are.
long long Gcd(long long a, long long b) { return b == 0 ? (a < 0 ? -a : a) : Gcd(b, a % b); }

// The sample (pixel) aspect from the display aspect and the size.
std::string SampleAspect(const InputInfo& i) {
  // With a size or display aspect missing there is no ratio to work out, and the zeros would give
  // a meaningless one.
  if (i.darX <= 0 || i.darY <= 0 || i.width <= 0 || i.height <= 0) return "-";
  // Display aspect is width:height times sample aspect, so the sample aspect is darX * height :
  // darY * width. For 720x576 shown at 16:9 that is 9216:6480, and dividing by 144 gives 64:45.
  // The casts widen before multiplying, so that large sizes do not overflow a 32-bit LONG.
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
  // Only a quarter turn swaps width and height; at 180 degrees 1920x1080 stays 1920x1080.
  const bool quarter = i.rotation == 90 || i.rotation == 270;
  return ", shown turned " + std::to_string(i.rotation) + " degrees clockwise (upright " +
         std::to_string(quarter ? i.height : i.width) + "x" + std::to_string(quarter ? i.width : i.height) + ")";
}

}  // namespace

void PrintProbeText(const std::string& file, const ProbeResult& r, const InputInfo& i) {
  std::printf("File        %s\n", file.c_str());
  std::printf("Open        %s, last error %d %s\n", Hex(r.openResult).c_str(), r.lastError, ErrorName(r.lastError));
  std::printf("Container   %s\n", i.format.c_str());
  // A negative duration stands for an unknown one; zero is printed as a length.
  if (i.duration >= 0)
    std::printf("Duration    %.3f s\n", i.duration);
  else
    std::printf("Duration    unknown\n");
  // The summary line's pixel format is that of the first stream listed, since the Original getters
  // supply none.
  const std::string pixfmt =
      i.videoStreams.empty() ? std::string("-") : PixelFormatName(i.videoStreams[0].nPixelFormat);
  const std::string smpfmt =
      i.audioStreams.empty() ? std::string("-") : SampleFormatName(i.audioStreams[0].nSampleFormat);
  // An empty codec name stands for no video, and the size and rate are then not printed at all.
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
  std::vector<std::vector<StreamFact>> video, audio;
  // Relies on videoRotations being as long as videoStreams, which ReadInput ensures.
  for (std::size_t k = 0; k < i.videoStreams.size(); ++k)
    video.push_back(VideoFacts(i.videoStreams[k], i.videoRotations[k]));
  for (const auto& o : i.audioStreams) audio.push_back(AudioFacts(o));
  PrintTable("Video streams", video);
  PrintTable("Audio streams", audio);
}

namespace {

// The object is collected in the writer and printed in one go at the end; each Begin needs its End
// in the right order, as the sections are nested by these calls alone.
void PrintProbeJson(const std::string& file, const ProbeResult& r, const InputInfo& i) {
  JsonWriter j;
  j.BeginObject()
      .Field("file", file)
      .Field("openResult", Hex(r.openResult))
      .Field("lastError", r.lastError)
      .Field("lastErrorName", std::string(ErrorName(r.lastError)))
      .Field("format", i.format)
      .Field("duration", i.duration);
  // This section is written even without a video stream, so readers find the same keys for any
  // input. Unlike the text output, it passes an empty codec name and a negative duration on as
  // they are.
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
  for (std::size_t k = 0; k < i.videoStreams.size(); ++k)
    WriteRecord(j, VideoFacts(i.videoStreams[k], i.videoRotations[k]));
  j.EndArray();
  j.Key("audioStreams").BeginArray();
  for (const auto& o : i.audioStreams) WriteRecord(j, AudioFacts(o));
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
  // Both answers must agree: an S_OK from Open with another last error still counts as not opened.
  const bool opened = r.openResult == S_OK && r.lastError == TSY_CONVERTER_ERROR_SUCCESS;
  // Read even after a failed open, because the JSON object is printed in that case too; the text
  // branch then leaves info unused.
  const InputInfo info = ReadInput(c);
  if (json) {
    PrintProbeJson(input, r, info);
    std::string reason;
    // The reason goes to stderr, which keeps stdout a single JSON object for a program that parses
    // it.
    if (!sys::ReadableFile(input, reason))
      std::fprintf(stderr, "travenor: cannot read %s: %s\n", input.c_str(), reason.c_str());
  } else if (opened) {
    PrintProbeText(input, r, info);
  } else {
    std::fprintf(stderr, "travenor: cannot open %s: %s\n", input.c_str(), OpenFailure(r, input).c_str());
  }
  // The status follows the open in both modes, so a caller can get a complete JSON object together
  // with kExitOpen.
  return opened ? kExitOk : kExitOpen;
}

}  // namespace host
