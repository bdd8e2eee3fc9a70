// The pieces the adaptation rules share: the numbers in option values, the
// argument list as the rules read and change it, the audio streams of the
// output, and the rules themselves, one family a file (adapt_audio.cpp,
// adapt_video.cpp, adapt_h264.cpp, adapt_encoders.cpp). Only the launcher's
// own rule files include this.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoder_caps.h"
#include "exec/input_facts.h"
#include "probe/orientation.h"

namespace launcher::rules {

inline constexpr std::size_t kNone = std::string::npos;

// ---- Numbers in option values ----

std::optional<double> ReadDouble(std::string_view text);
// "128000", "128k", "1.5M": bits per second.
std::optional<double> ReadBitRate(std::string_view text);
// "25", "29.97", "30000/1001".
std::optional<double> ReadRate(std::string_view text);
// "320x240".
bool ReadSize(std::string_view text, int& width, int& height);
std::string Int(long long value);
std::vector<std::string> Words(std::string_view text);

// What libavcodec publishes of an encoder (encoder_caps.h); null for one it
// does not know.
const caps::TEncoder* EncoderCaps(const std::string& name);

// ---- The argument list ----

// Options that take no value.
inline constexpr std::string_view kFlags[] = {"-y",          "-n",        "-vn",      "-an",          "-sn",
                                              "-dn",         "-shortest", "-nostdin", "-hide_banner", "-sameq",
                                              "-same_quant", "-nostats",  "-stats",   "-benchmark"};

inline bool IsFlag(std::string_view word) {
  return std::find(std::begin(kFlags), std::end(kFlags), word) != std::end(kFlags);
}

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

// The options without specifier, and those of stream N (":a:N").
TAudioTrack PlainTrack();
TAudioTrack SpecifiedTrack(int n);
// The audio streams of the output: one per specifier in use, else the plain
// one; none with -an.
std::vector<TAudioTrack> AudioTracks(const CCommand& c);
std::string AudioEncoder(const CCommand& c, const TAudioTrack& t);
// A track's sample rate and channel count: its own, else the input's for
// the first; 0 when unknown.
int TrackRate(const CCommand& c, const TAudioTrack& t);
int TrackChannels(const CCommand& c, const TAudioTrack& t);
// Where a track's option is set: its own name (the first of its names).
void SetTrackOption(CCommand& c, const std::vector<std::string>& names, const std::string& value);
// " of audio stream N", or "" for the plain options.
std::string TrackName(const TAudioTrack& t);

// The line a rule writes on standard error when it changes something.
std::string Note(const std::string& rule, const std::string& change, const std::string& why);

using Notes = std::vector<std::string>;

// ---- The rules, each changing the list in place and saying what it did ----

// adapt_audio.cpp
Notes AudioStreamSpecifiers(CCommand& c);
Notes AudioChannels(CCommand& c);
Notes AudioSampleRate(CCommand& c);
Notes AudioBitRate(CCommand& c);
Notes AudioChannelLayout(CCommand& c);

// adapt_video.cpp
Notes NtscFrameRate(CCommand& c);
Notes PublishedFrameRate(CCommand& c);
Notes H263PictureSize(CCommand& c);
Notes CopyWithoutFilters(CCommand& c);
Notes VideoBitRateFloor(CCommand& c);
Notes AttachedPicture(CCommand& c);
Notes VariableFrameRate(CCommand& c);
Notes VpxAlpha(CCommand& c);
Notes HighDynamicRange(CCommand& c);

// adapt_h264.cpp
Notes H264ProfilePixelFormat(CCommand& c);
Notes H264LevelAndProfile(CCommand& c);

// adapt_encoders.cpp
Notes OtherEncodersOptions(CCommand& c);
Notes Subtitles(CCommand& c);

}  // namespace launcher::rules
