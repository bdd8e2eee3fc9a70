// The stream-copy plan and its argument text, with a stand-in for what the
// output's muxer holds: which streams are copied, which are encoded again
// and why, and the options each gets.
#include "command/stream_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/argument_text.h"
#include "command/output_settings.h"

namespace {

constexpr std::int32_t kH264 = 27, kHevc = 173, kAac = 86018, kPcm = 65536;  // the installed libraries' ids

// An input video entry. A `rotation` of 0 is an upright picture; the id 0 with an empty name is
// how a case describes a codec the libraries do not know.
TVideoStreamEntry Video(std::int32_t index, std::int32_t codecId, const char* codec, std::int32_t rotation = 0) {
  TVideoStreamEntry e;
  e.Options.nIndex = index;
  e.nCodecId = codecId;
  e.strCodecName = codec;
  e.nRotation = rotation;
  return e;
}

// Serves for both input and output entries. As an output entry it gets the id 0 and an empty name,
// because only the index matters there: the expected plans still name pcm_s16le and aac, which
// come from the input entry with the same index.
TAudioStreamEntry Audio(std::int32_t index, std::int32_t codecId, const char* codec) {
  TAudioStreamEntry e;
  e.Options.nIndex = index;
  e.nCodecId = codecId;
  e.strCodecName = codec;
  return e;
}

// An input of H.264 video (stream 0) and two audio streams: AAC (1) and
// PCM (2), the first chosen.
void Input(command::TConversion& c) {
  // These are stream numbers across the whole input, not positions in the two vectors: audio
  // stream 1 is the first element of m_InAudioStreams.
  c.m_nInVideoStream = 0;
  c.m_nInAudioStream = 1;
  c.m_InVideoStreams = {Video(0, kH264, "h264")};
  c.m_InAudioStreams = {Audio(1, kAac, "aac"), Audio(2, kPcm, "pcm_s16le")};
  // Both formats start as something other than UNKNOWN, so both kinds of stream are in the plan
  // until a case sets one to UNKNOWN to drop it.
  c.m_nVideoFormat = TSY_VIDEO_FORMAT_SAME_AS_INPUT;
  c.m_nAudioFormat = TSY_AUDIO_FORMAT_SAME_AS_INPUT;
}

// MP4 as the installed muxer answers for these codecs.
command::TMuxerAbilities Mp4() {
  // PCM is the one id of the four that this muxer refuses, which the cases with stream 2 rely on.
  // The final true lets a turned picture stay a copy.
  return {"mp4", [](std::int32_t id) { return id == kH264 || id == kHevc || id == kAac; }, true};
}
// Holds everything except the unknown id 0. It keeps no rotation, so with H.264 input only a turn
// can force the video to be encoded again.
command::TMuxerAbilities Matroska() {
  return {"matroska", [](std::int32_t id) { return id != 0; }, false};
}

// Flattens a plan into one string, so that a single comparison covers the order of the streams,
// their names, the decision and the reason. Each stream ends in "; ", the last one too, and the
// expected texts must do the same.
std::string Plan(const command::TCopyPlan& plan) {
  std::string text;
  for (const command::TCopiedStream& s : plan.streams)
    text += command::StreamName(s) + (s.bCopied ? " copied" : " encoded: " + s.strReason) + "; ";
  return text;
}

// Each case changes one thing in the common input and compares the whole plan, so a change that
// spills over to the other stream fails as well.
TEST(StreamCopyTest, WhichStreamsAreCopied) {
  // `setup` is a plain function pointer, so the lambdas in the table cannot capture anything.
  struct Case {
    const char* what;
    void (*setup)(command::TConversion&);
    command::TMuxerAbilities muxer;
    std::string plan;
  };
  // With extra output audio streams, the plan follows their order and not the input's: 2 then 1
  // gives PCM first and AAC second. Rotation 4 is a mirror and is refused even by the muxer that
  // keeps a turn, while rotation 2 is refused only by the one that does not.
  const Case cases[] = {
      {"all held", [](command::TConversion&) {}, Mp4(), "video stream 0 (h264) copied; audio stream 1 (aac) copied; "},
      {"a codec the muxer cannot hold", [](command::TConversion& c) { c.m_nInAudioStream = 2; }, Mp4(),
       "video stream 0 (h264) copied; audio stream 2 (pcm_s16le) encoded: the mp4 muxer cannot hold pcm_s16le; "},
      {"the extra output audio streams",
       [](command::TConversion& c) {
         c.m_OutAudioStreams = {Audio(2, 0, ""), Audio(1, 0, "")};
       },
       Mp4(),
       "video stream 0 (h264) copied; audio stream 2 (pcm_s16le) encoded: the mp4 muxer cannot hold pcm_s16le; "
       "audio stream 1 (aac) copied; "},
      {"no video", [](command::TConversion& c) { c.m_nVideoFormat = TSY_VIDEO_FORMAT_UNKNOWN; }, Mp4(),
       "audio stream 1 (aac) copied; "},
      {"no audio", [](command::TConversion& c) { c.m_nAudioFormat = TSY_AUDIO_FORMAT_UNKNOWN; }, Mp4(),
       "video stream 0 (h264) copied; "},
      {"mirrored", [](command::TConversion& c) { c.m_nRotation = 4; }, Mp4(),
       "video stream 0 (h264) encoded: a copied picture cannot be mirrored; audio stream 1 (aac) copied; "},
      {"a turn asked for, into a muxer that keeps one", [](command::TConversion& c) { c.m_nRotation = 2; }, Mp4(),
       "video stream 0 (h264) copied; audio stream 1 (aac) copied; "},
      {"a turn asked for, into one that keeps none", [](command::TConversion& c) { c.m_nRotation = 2; }, Matroska(),
       "video stream 0 (h264) encoded: the matroska muxer keeps no display rotation; audio stream 1 (aac) copied; "},
      {"the input's own turn, into one that keeps none",
       [](command::TConversion& c) { c.m_InVideoStreams[0].nRotation = 90; }, Matroska(),
       "video stream 0 (h264) encoded: the matroska muxer keeps no display rotation; audio stream 1 (aac) copied; "},
      {"a codec the libraries do not know", [](command::TConversion& c) { c.m_InVideoStreams[0] = Video(0, 0, ""); },
       Matroska(), "video stream 0 encoded: the matroska muxer cannot hold it; audio stream 1 (aac) copied; "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    command::TConversion c;
    // The common input goes in first because a setup overrides parts of it, and some index
    // m_InVideoStreams[0], which must exist by then.
    Input(c);
    k.setup(c);
    EXPECT_EQ(Plan(command::PlanStreamCopy(c, k.muxer)), k.plan);
  }
}

// Two numberings meet in this text: -map counts the input's streams, while -c:a:1 counts the audio
// outputs. Input stream 1 is mapped second among the audio, so its copy option carries output
// number 1.
TEST(StreamCopyTest, TheArgumentTextCopiesEachStreamByItsSpecifier) {
  command::TConversion c;
  Input(c);
  c.m_OutAudioStreams = {Audio(2, 0, ""), Audio(1, 0, "")};
  // A start of 5 and a duration of 10 become -ss 5.00 before -i and -t 10.00 after the maps. The
  // place matters, since ffmpeg applies an option to the file named next.
  c.m_dStartOffset = 5;
  c.m_dIntervalDuration = 10;
  c.m_nRotation = 2;
  command::CArgumentText text;
  command::ComposeCopyArguments(text, c, command::PlanStreamCopy(c, Mp4()), L"in.mkv", L"out.mp4",
                                L"-movflags +faststart");
  // The start seeks the input; the PCM track (the first audio output) is
  // left to the muxer's encoder, the AAC one copied; the turn goes to the
  // launcher as the filter it makes display metadata of.
  EXPECT_EQ(text.Text(),
            L" -y -strict experimental -ss 5.00 -i \"in.mkv\" -map 0:0 -map 0:2 -map 0:1 -t 10.00 -c:v copy "
            L"-vf transpose=1 -c:a:1 copy -f mp4 -movflags +faststart \"out.mp4\"");
}

// Letter case is ignored, and a word outside the known ones is invalid instead of counting as off.
TEST(StreamCopyTest, ModeOfTheOptionValue) {
  const std::pair<std::wstring, command::ECopyMode> cases[] = {
      {L"", command::ECopyMode::kOff},
      {L"no", command::ECopyMode::kOff},
      {L"False", command::ECopyMode::kOff},
      {L"yes", command::ECopyMode::kWherePossible},
      {L"TRUE", command::ECopyMode::kWherePossible},
      {L"ok", command::ECopyMode::kWherePossible},
      {L"Only", command::ECopyMode::kOnly},
      {L"always", command::ECopyMode::kInvalid},
  };
  for (const auto& [value, mode] : cases) {
    // Narrowing character by character is enough here because the values are plain ASCII.
    SCOPED_TRACE(std::string(value.begin(), value.end()));
    EXPECT_EQ(command::StreamCopyMode(value), mode);
  }
}

}  // namespace
