// The rules that leave out what no encoder of the output takes: the options
// of other encoders, and the subtitles that the output's muxer cannot
// carry (those it can go along).

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "adapt_rules.h"

namespace launcher::rules {
namespace {

bool InList(const char* list, std::string_view word) {
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    if (rest.substr(0, blank) == word) return true;
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return false;
}

// Text subtitles, which become any text subtitle format.
constexpr const char* kTextSubtitles[] = {"subrip",   "ass",       "ssa",        "mov_text", "webvtt",   "text",
                                          "microdvd", "subviewer", "subviewer1", "sami",     "realtext", "jacosub",
                                          "mpl2",     "pjs",       "vplayer",    "stl"};
// Picture subtitles, which Matroska carries as they are.
constexpr const char* kPictureSubtitles[] = {"dvd_subtitle", "hdmv_pgs_subtitle", "dvb_subtitle"};

template <std::size_t N>
bool In(const char* const (&list)[N], const std::string& name) {
  return std::find_if(std::begin(list), std::end(list), [&name](const char* item) { return name == item; }) !=
         std::end(list);
}

// The subtitle encoder for a stream in a muxer: "copy", an encoder, or ""
// when the muxer cannot carry it.
std::string SubtitleEncoder(const std::string& muxer, const std::string& codec) {
  const bool text = In(kTextSubtitles, codec);
  if (muxer == "matroska") {
    if (codec == "subrip" || codec == "ass" || codec == "ssa" || codec == "webvtt" || In(kPictureSubtitles, codec))
      return "copy";
    return text ? "ass" : "";
  }
  if (muxer == "webm") return codec == "webvtt" ? "copy" : text ? "webvtt" : "";
  if (muxer == "mp4" || muxer == "mov" || muxer == "3gp" || muxer == "3g2" || muxer == "psp")
    return codec == "mov_text" ? "copy" : text ? "mov_text" : "";
  return "";
}

}  // namespace

// The argument texts carry options of one encoder family whatever the
// encoder (-brd_scale of the MPEG encoders beside libx264, x264's -wpredp
// beside mpeg4). FFmpeg ignores each such option, with a warning that the
// option "has not been used for any stream", and these warnings crowd out
// what concerns the file itself. An option that only some encoders take,
// and that none of the output's encoders takes, is left out: FFmpeg would
// not have used it, so nothing changes and nothing is said.
Notes OtherEncodersOptions(CCommand& c) {
  // An encoder the launcher knows nothing of (or FFmpeg's own choice for an
  // unknown muxer) may take anything.
  std::vector<std::string> encoders;
  const std::string video = c.VideoEncoder();
  if (video.empty() && !c.HasFlag("-vn")) return {};
  if (!video.empty() && video != "copy") encoders.push_back(video);
  for (const TAudioTrack& t : AudioTracks(c)) {
    const std::string audio = AudioEncoder(c, t);
    if (audio.empty()) return {};
    if (audio != "copy") encoders.push_back(audio);
  }
  for (const std::string& encoder : encoders)
    if (!EncoderCaps(encoder)) return {};
  const std::vector<std::size_t> options = c.Options();
  for (auto it = options.rbegin(); it != options.rend(); ++it) {
    const std::string& word = c.Arguments()[*it];
    if (IsFlag(word) || word.size() < 2 || word[0] != '-') continue;
    const std::string name =
        word.substr(1, word.find(':') == std::string::npos ? std::string::npos : word.find(':') - 1);
    if (!InList(caps::kEncoderOnlyOptions, name)) continue;
    bool taken = false;
    for (const std::string& encoder : encoders) taken = taken || InList(EncoderCaps(encoder)->privateOptions, name);
    if (!taken) c.Erase(*it);
  }
  return {};
}

// The component maps only a video and an audio stream. Subtitles go along
// into the containers that hold them (converted to a text format there),
// and are left out, with a line saying so, where they cannot be carried.
Notes Subtitles(CCommand& c) {
  if (!c.Facts() || c.Facts()->subtitles.empty() || c.HasFlag("-sn")) return {};
  // Only with a picture: a conversion to sound alone takes no subtitles.
  if (c.VideoEncoder().empty()) return {};
  const std::string muxer = c.Muxer();
  Notes notes;
  int output = 0;
  std::string_view list = c.Facts()->subtitles;
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    const std::string_view item = list.substr(0, comma);
    list.remove_prefix(std::min(comma + 1, list.size()));
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string index(item.substr(0, colon)), codec(item.substr(colon + 1));
    const std::string encoder = SubtitleEncoder(muxer, codec);
    if (encoder.empty()) {
      notes.push_back(Note("subtitles", "stream 0:" + index + " (" + codec + ") left out",
                           "the " + (muxer.empty() ? std::string("output's") : muxer) + " muxer cannot carry it"));
      continue;
    }
    c.Add("-map", "0:" + index);
    c.Add("-c:s:" + Int(output++), encoder);
    notes.push_back(Note("subtitles", "stream 0:" + index + " (" + codec + ") -> " + encoder,
                         "the " + muxer + " muxer holds subtitles"));
  }
  return notes;
}

}  // namespace launcher::rules
