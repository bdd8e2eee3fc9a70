/*
 * Checks the handshake and the property calls of a converter against tables of cases. Every test
 * runs on a fixture whose converter writes its log into a vector, so a case can state the exact
 * records it expects along with the result. The converter's fields are set directly instead of
 * opening a file or starting a job. One converter serves all cases of a test, so the loops put
 * back the state they depend on before each call.
 */
#include "converter/integrator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/video_converter.h"
#include "platform/bstr.h"

namespace {

// The defaulted comparison lets a whole vector of records be checked with a single EXPECT_EQ.
struct Line {
  std::int32_t level;
  std::wstring text;
  bool operator==(const Line&) const = default;
};

// Reports level 5, the level at which the property calls write their records, and appends each
// record to a vector that it does not own.
class RecordingLogger : public logs::CLogger {
 public:
  explicit RecordingLogger(std::vector<Line>* lines) : m_lines(lines) {}
  std::int32_t GetLevel() override { return 5; }
  void Write(const wchar_t* tag, std::int32_t level, const wchar_t* text) override {
    // The tag is checked for every record here, so the expected lines of the cases leave it out.
    EXPECT_STREQ(tag, L"CVT");
    m_lines->push_back({level, text});
  }

 private:
  std::vector<Line>* m_lines;
};

class IntegratorTest : public ::testing::Test {
 protected:
  // The converter's own logger is deleted before the pointer is replaced, since nothing else would
  // free it afterwards.
  IntegratorTest() {
    delete converter.m_pLogger;
    converter.m_pLogger = new RecordingLogger(&lines);
  }

  // Only the stream index and the codec matter to the source format lookup; the other fields stay
  // zero.
  TAudioStreamEntry Audio(std::int32_t index, std::int32_t codec) {
    TAudioStreamEntry entry{};
    entry.Options.nIndex = index;
    entry.Options.nNativeFormatType = codec;
    return entry;
  }
  TVideoStreamEntry Video(std::int32_t index, std::int32_t codec) {
    TVideoStreamEntry entry{};
    entry.Options.nIndex = index;
    entry.Options.nNativeFormatType = codec;
    return entry;
  }

  CVideoConverter converter;
  std::vector<Line> lines;
};

// The comparison is exact, so each near miss in the table differs from the agreed text in one
// respect: letter case, braces or a trailing space.
TEST_F(IntegratorTest, HandshakeAnswersOnlyTheAgreedRequest) {
  EXPECT_EQ(IntegratorHandshakeRequest(), u"{6C1E9A52-3F0B-4D8E-9A27-51C4B8E0D3F6}");
  struct Case {
    const char* name;
    const char16_t* request;  // null for none
    std::u16string answer;
  };
  const std::vector<Case> cases = {
      {"the agreed request", u"{6C1E9A52-3F0B-4D8E-9A27-51C4B8E0D3F6}", u"Y"},
      {"no request", nullptr, u""},
      {"another letter case", u"{6c1e9a52-3f0b-4d8e-9a27-51c4b8e0d3f6}", u""},
      {"without braces", u"6C1E9A52-3F0B-4D8E-9A27-51C4B8E0D3F6", u""},
      {"a longer text", u"{6C1E9A52-3F0B-4D8E-9A27-51C4B8E0D3F6} ", u""},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null request has to arrive as a null BSTR, which is a different case from the empty text
    // at the end of the table.
    platform::Bstr request = c.request ? platform::Bstr(c.request) : platform::Bstr();
    platform::Bstr response;
    EXPECT_EQ(converter.Initialize(request.get(), response.Receive()), S_OK);
    // A refusal also returns an allocated string. The check is an ASSERT because the next line
    // reads that string.
    ASSERT_FALSE(response.IsNull());
    EXPECT_EQ(response.View(), c.answer);
  }
  // The request is the right one here, so the error can only come from the missing response
  // pointer.
  platform::Bstr request(IntegratorHandshakeRequest());
  EXPECT_EQ(converter.Initialize(request.get(), nullptr), E_POINTER);
}

TEST_F(IntegratorTest, SetPropertySwitchesTheGraphicsCardsAndSetsTheRotation) {
  struct Case {
    INT param;
    INT value;
    bool gpuEnabled;
    std::int32_t rotation;
    std::vector<Line> lines;
  };
  // The values 3 and -2 show that the sign decides, not the number 1. Property 4 can only be read
  // and 42 does not exist; both succeed without changing or logging anything.
  const std::vector<Case> cases = {
      {kUseAcceleratorConvProp, 0, false, -1, {{5, L"SetProperty() // 1, 0"}}},
      {kUseAcceleratorConvProp, 3, true, -1, {{5, L"SetProperty() // 1, 3"}}},
      {kUseAcceleratorConvProp, -2, false, -1, {{5, L"SetProperty() // 1, -2"}}},
      {kRotationProp, 2, true, 2, {}},
      {kSourceAudioFormatProp, 7, true, -1, {}},
      {42, 1, true, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("property " + std::to_string(c.param) + " = " + std::to_string(c.value));
    lines.clear();
    // No case sets -1, so a rotation other than -1 after the call was written by it.
    converter.m_nRotation = -1;
    for (TEncoderSlot& slot : converter.m_Encoders) slot.bEnabled = true;
    // The MP3 slot starts disabled while the others are enabled, so a call that enabled every slot
    // would be noticed.
    converter.m_Encoders[kLameEncoderSlot].bEnabled = false;

    EXPECT_EQ(converter.SetProperty(c.param, c.value), S_OK);
    EXPECT_EQ(converter.m_Encoders[kNvidiaEncoderSlot].bEnabled, c.gpuEnabled);
    EXPECT_EQ(converter.m_Encoders[kAtiEncoderSlot].bEnabled, c.gpuEnabled);
    EXPECT_FALSE(converter.m_Encoders[kLameEncoderSlot].bEnabled) << "the MP3 slot is not switched";
    EXPECT_EQ(converter.m_nRotation, c.rotation);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(IntegratorTest, GetPropertyAnswersTheAcceleratorState) {
  struct Case {
    INT param;
    bool nvidiaAvailable, atiAvailable;
    std::int32_t active;
    HRESULT hr;
    INT value;  // 77: left as it was
    std::vector<Line> lines;
  };
  // With both cards available the answer is 1, as NVIDIA goes first. The active encoder is
  // reported by its slot alone, so the MP3 slot gives 0 although both cards are available. The
  // last rows probe the edges of the stream rotation range: its first number fails for want of a
  // stream, and the number 0x100 above it is unknown.
  const std::vector<Case> cases = {
      {kInitializedAcceleratorConvProp,
       true,
       true,
       kNoEncoder,
       S_OK,
       1,
       {{5, L"GetProperty() // kInitializedAcceleratorConvProp: 1"}}},
      {kInitializedAcceleratorConvProp,
       false,
       true,
       kNoEncoder,
       S_OK,
       2,
       {{5, L"GetProperty() // kInitializedAcceleratorConvProp: 2"}}},
      {kInitializedAcceleratorConvProp,
       false,
       false,
       kNoEncoder,
       S_OK,
       0,
       {{5, L"GetProperty() // kInitializedAcceleratorConvProp: 0"}}},
      {kActiveAcceleratorConvProp,
       true,
       true,
       kNvidiaEncoderSlot,
       S_OK,
       1,
       {{5, L"GetProperty() // kActiveAcceleratorConvProp: 1"}}},
      {kActiveAcceleratorConvProp,
       true,
       true,
       kAtiEncoderSlot,
       S_OK,
       2,
       {{5, L"GetProperty() // kActiveAcceleratorConvProp: 2"}}},
      {kActiveAcceleratorConvProp,
       true,
       true,
       kLameEncoderSlot,
       S_OK,
       0,
       {{5, L"GetProperty() // kActiveAcceleratorConvProp: 0"}}},
      {kActiveAcceleratorConvProp,
       true,
       true,
       kNoEncoder,
       S_OK,
       0,
       {{5, L"GetProperty() // kActiveAcceleratorConvProp: 0"}}},
      {0, true, true, kNoEncoder, S_OK, 77, {}},
      {kUseAcceleratorConvProp, true, true, kNoEncoder, S_FALSE, 77, {}},
      {kRotationProp, true, true, kNoEncoder, S_FALSE, 77, {}},
      {7, true, true, kNoEncoder, S_FALSE, 77, {}},
      // Numbered apart for hosts that ask: the input's display rotation
      // (none opened: 0), and that of input video stream k (none: refused).
      {kInputRotationProp, true, true, kNoEncoder, S_OK, 0, {}},
      {kInputStreamRotationProp, true, true, kNoEncoder, E_INVALIDARG, 77, {}},
      {kInputStreamRotationProp + 0x100, true, true, kNoEncoder, S_FALSE, 77, {}},
      {-1, true, true, kNoEncoder, S_FALSE, 77, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("property " + std::to_string(c.param) + ", active slot " + std::to_string(c.active));
    lines.clear();
    // Availability is set by hand, so the expected answers come from the table and not from the
    // cards of the machine running the test.
    converter.m_Encoders[kNvidiaEncoderSlot].bAvailable = c.nvidiaAvailable;
    converter.m_Encoders[kAtiEncoderSlot].bAvailable = c.atiAvailable;
    converter.m_nActiveEncoder = c.active;
    // No property answers 77, so finding it after the call proves that nothing was written.
    INT value = 77;
    EXPECT_EQ(converter.GetProperty(c.param, &value), c.hr);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(lines, c.lines);
  }
  // The null check comes before any slot is asked, so the state left by the last case does not
  // matter.
  EXPECT_EQ(converter.GetProperty(kInitializedAcceleratorConvProp, nullptr), E_POINTER);
}

// The same indexes and codecs fill both the audio and the video lists, so one case checks both
// lookups. MP3 as the source codec, for example, gives an audio format but leaves the video format
// unknown.
TEST_F(IntegratorTest, SourceFormatsFollowTheFirstExtraOutputStream) {
  struct Case {
    const char* name;
    std::int32_t heldCodec;
    std::vector<std::pair<std::int32_t, std::int32_t>> inputs;  // index, codec
    std::vector<std::int32_t> outputs;                          // input indexes
    std::int32_t audioAnswer, videoAnswer;
  };
  const std::vector<Case> cases = {
      {"the codec of the input stream the output uses",
       TSY_MEDIA_CODEC_ID_AC3,
       {{1, TSY_MEDIA_CODEC_ID_AAC}, {3, TSY_MEDIA_CODEC_ID_MP3}},
       {3},
       TSY_AUDIO_FORMAT_MP3,
       TSY_VIDEO_FORMAT_UNKNOWN},
      {"only the first output stream counts",
       TSY_MEDIA_CODEC_ID_AC3,
       {{1, TSY_MEDIA_CODEC_ID_AAC}, {3, TSY_MEDIA_CODEC_ID_VORBIS}},
       {1, 3},
       TSY_AUDIO_FORMAT_M4A,
       TSY_VIDEO_FORMAT_UNKNOWN},
      {"no output streams: the held codec answers",
       TSY_MEDIA_CODEC_ID_VORBIS,
       {{1, TSY_MEDIA_CODEC_ID_MP3}},
       {},
       TSY_AUDIO_FORMAT_OGG,
       TSY_VIDEO_FORMAT_UNKNOWN},
      {"no input stream with that index: the held codec answers",
       TSY_MEDIA_CODEC_ID_MPEG4,
       {{1, TSY_MEDIA_CODEC_ID_MP3}},
       {5},
       TSY_AUDIO_FORMAT_UNKNOWN,
       TSY_VIDEO_FORMAT_AVI_XVID},
      {"H.264", TSY_MEDIA_CODEC_ID_H264, {}, {}, TSY_AUDIO_FORMAT_UNKNOWN, TSY_VIDEO_FORMAT_MP4_H264_MAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    converter.m_InAudioStreams.clear();
    converter.m_InVideoStreams.clear();
    converter.m_OutAudioStreams.clear();
    converter.m_OutVideoStreams.clear();
    for (const auto& [index, codec] : c.inputs) {
      converter.m_InAudioStreams.push_back(Audio(index, codec));
      converter.m_InVideoStreams.push_back(Video(index, codec));
    }
    for (std::int32_t index : c.outputs) {
      // Output entries carry codec 0, so a known format can only come from an input stream or the
      // held codec.
      converter.m_OutAudioStreams.push_back(Audio(index, 0));
      converter.m_OutVideoStreams.push_back(Video(index, 0));
    }
    // GetProperty overwrites the held codecs, so they are set again for each case; otherwise the
    // MP3 found by the first case would carry over into the next.
    converter.m_nInAudioCodecId = c.heldCodec;
    converter.m_nInVideoCodecId = c.heldCodec;

    INT audio = 77, video = 77;
    EXPECT_EQ(converter.GetProperty(kSourceAudioFormatProp, &audio), S_OK);
    EXPECT_EQ(converter.GetProperty(kSourceVideoFormatProp, &video), S_OK);
    EXPECT_EQ(audio, c.audioAnswer);
    EXPECT_EQ(video, c.videoAnswer);
  }
}

}  // namespace
