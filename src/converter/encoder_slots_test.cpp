/*
 * Covers the encoder slots of a converter: creating their instances, offering a job to them and
 * releasing them. The fixture gives each test a new converter, whose m_Encoders are filled through
 * a substituted factory or by hand; job formats are set on the converter itself. OfferJob is then
 * judged by the slot it returns, by the active encoder it leaves behind and by which slots were
 * asked. A gmock encoder checks arguments and lifetime, while a rule-driven one logs each question
 * into a vector shared with the fixture.
 */
#include "encoders/encoder_slots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/video_converter.h"
#include "platform/bstr.h"

namespace {

using ::testing::_;
using ::testing::Return;

// Tells of its own end through Destroyed, so a test can pin down when the slot that owns it lets
// go.
class MockTranscoder : public ITranscoderExt {
 public:
  MOCK_METHOD(bool, initialize, (encoders::TEncoderJob*), (override));
  MOCK_METHOD(bool, isConversionPossible, (BSTR, TTSYVideoFormatType, TTSYAudioFormatType), (override));
  MOCK_METHOD(bool, startConversion, (BSTR, BSTR), (override));
  MOCK_METHOD(bool, getProgress, (double*, TTSYConverterErrorCode*), (override));
  MOCK_METHOD(bool, stopConversion, (), (override));
  MOCK_METHOD(void, Destroyed, ());
  // Destroyed is called from the destructor body, while the mock's members still exist and can
  // record the call.
  ~MockTranscoder() override { Destroyed(); }
};

// An encoder that takes the jobs its rule accepts and records who was asked.
class RuleTranscoder : public ITranscoderExt {
 public:
  using Rule = bool (*)(TTSYVideoFormatType, TTSYAudioFormatType);
  // The vector is borrowed and shared by the encoders of all slots, so its order is the order of
  // asking across slots.
  RuleTranscoder(std::int32_t slot, Rule rule, std::vector<std::int32_t>* asked)
      : m_slot(slot), m_rule(rule), m_asked(asked) {}
  bool initialize(encoders::TEncoderJob*) override { return true; }
  bool isConversionPossible(BSTR, TTSYVideoFormatType video, TTSYAudioFormatType audio) override {
    // Logged before the rule runs, so an encoder that declines still counts as asked.
    m_asked->push_back(m_slot);
    return m_rule(video, audio);
  }
  bool startConversion(BSTR, BSTR) override { return true; }
  bool getProgress(double*, TTSYConverterErrorCode*) override { return true; }
  bool stopConversion() override { return true; }

 private:
  std::int32_t m_slot;
  Rule m_rule;
  std::vector<std::int32_t>* m_asked;
};

bool TakesH264(TTSYVideoFormatType video, TTSYAudioFormatType) { return video == TSY_VIDEO_FORMAT_MP4_H264_MAIN; }
bool TakesAnyVideo(TTSYVideoFormatType video, TTSYAudioFormatType) { return video != TSY_VIDEO_FORMAT_UNKNOWN; }
// A job without video is one whose video format is UNKNOWN; MP3 sound beside a known video format
// is therefore declined.
bool TakesMp3Only(TTSYVideoFormatType video, TTSYAudioFormatType audio) {
  return video == TSY_VIDEO_FORMAT_UNKNOWN && audio == TSY_AUDIO_FORMAT_MP3;
}
bool TakesNothing(TTSYVideoFormatType, TTSYAudioFormatType) { return false; }

class EncoderSlotsTest : public ::testing::Test {
 protected:
  // The factory is set through a free function and would outlast the test. One test installs a
  // lambda that captures its locals by reference, so it must be replaced before the next test
  // runs.
  void TearDown() override { encoders::SetTranscoderFactoryForTesting({}); }

  // The three slots filled with rule encoders, all enabled and available.
  void FillSlots(RuleTranscoder::Rule nvidia, RuleTranscoder::Rule ati, RuleTranscoder::Rule lame) {
    // The position in the array is the slot number, which the encoder then logs when asked.
    const RuleTranscoder::Rule rules[] = {nvidia, ati, lame};
    for (std::int32_t slot = 0; slot < 3; ++slot) {
      // Assigning destroys the encoder a former call put there. Only bAvailable is set below;
      // bEnabled stays as the converter has it.
      converter.m_Encoders[slot].pInstance = std::make_unique<RuleTranscoder>(slot, rules[slot], &asked);
      converter.m_Encoders[slot].bAvailable = true;
    }
  }

  CVideoConverter converter;
  // Destroyed before converter, whose rule encoders still point here; only isConversionPossible
  // uses that pointer, not their destructors.
  std::vector<std::int32_t> asked;
};

TEST_F(EncoderSlotsTest, CreationAsksEachInstanceAndKeepsTheEnabledFlags) {
  // Ownership passes to the slots through the factory; the raw pointers stay usable for
  // expectations until ReleaseEncoders.
  auto* nvidia = new MockTranscoder;
  auto* lame = new MockTranscoder;
  // The converter is itself the TEncoderJob handed to each encoder. A false result must leave the
  // slot unavailable.
  EXPECT_CALL(*nvidia, initialize(&converter)).WillOnce(Return(false));
  EXPECT_CALL(*lame, initialize(&converter)).WillOnce(Return(true));
  std::vector<std::int32_t> created;
  encoders::SetTranscoderFactoryForTesting([&](std::int32_t slot) -> std::unique_ptr<ITranscoderExt> {
    created.push_back(slot);
    if (slot == kNvidiaEncoderSlot) return std::unique_ptr<ITranscoderExt>(nvidia);
    if (slot == kLameEncoderSlot) return std::unique_ptr<ITranscoderExt>(lame);
    return nullptr;  // this encoder is not built in
  });
  // Switched off before creation: the factory must still be asked for this slot, and the flag must
  // come through unchanged.
  converter.m_Encoders[kAtiEncoderSlot].bEnabled = false;

  encoders::CreateEncoders(converter);

  EXPECT_EQ(created, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_FALSE(converter.m_Encoders[kNvidiaEncoderSlot].bAvailable);
  EXPECT_FALSE(converter.m_Encoders[kAtiEncoderSlot].bAvailable);
  EXPECT_TRUE(converter.m_Encoders[kLameEncoderSlot].bAvailable);
  EXPECT_TRUE(converter.m_Encoders[kNvidiaEncoderSlot].bEnabled);
  EXPECT_FALSE(converter.m_Encoders[kAtiEncoderSlot].bEnabled);
  // Creation picks no encoder; that is left to OfferJob.
  EXPECT_EQ(converter.m_pActiveEncoder, nullptr);
  EXPECT_EQ(converter.m_nActiveEncoder, kNoEncoder);

  // The encoder that refused to initialize is still held by its slot. Setting both expectations
  // only now ties the destruction to ReleaseEncoders.
  EXPECT_CALL(*nvidia, Destroyed());
  EXPECT_CALL(*lame, Destroyed());
  encoders::ReleaseEncoders(converter);
  for (const TEncoderSlot& slot : converter.m_Encoders) EXPECT_EQ(slot.pInstance, nullptr);
}

// Each case gives rules, flags and formats per slot, then the slot expected to take the job and
// the exact list of slots asked.
TEST_F(EncoderSlotsTest, JobIsOfferedInSlotOrderToUsableSlotsOnly) {
  struct Case {
    const char* name;
    RuleTranscoder::Rule rules[3];
    bool enabled[3];
    bool available[3];
    TTSYVideoFormatType video;
    TTSYAudioFormatType audio;
    std::int32_t taken;
    std::vector<std::int32_t> asked;
  };
  // In the second case slots 0 and 1 are disabled, so only slot 2 is asked; its rule wants MP3
  // without video, declines H.264, and the result is kNoEncoder with {2}. In the fifth, slot 0 is
  // unavailable and slot 1 accepts, so asking stops at {1} and slot 2 is not reached.
  const std::vector<Case> cases = {
      {"the first that accepts wins",
       {TakesAnyVideo, TakesAnyVideo, TakesMp3Only},
       {true, true, true},
       {true, true, true},
       TSY_VIDEO_FORMAT_MP4_H264_MAIN,
       TSY_AUDIO_FORMAT_AAC,
       kNvidiaEncoderSlot,
       {0}},
      {"graphics cards switched off: H.264 goes to FFmpeg",
       {TakesH264, TakesAnyVideo, TakesMp3Only},
       {false, false, true},
       {true, true, true},
       TSY_VIDEO_FORMAT_MP4_H264_MAIN,
       TSY_AUDIO_FORMAT_AAC,
       kNoEncoder,
       {2}},
      {"graphics cards switched off: MP3 still goes to the MP3 encoder",
       {TakesH264, TakesAnyVideo, TakesMp3Only},
       {false, false, true},
       {true, true, true},
       TSY_VIDEO_FORMAT_UNKNOWN,
       TSY_AUDIO_FORMAT_MP3,
       kLameEncoderSlot,
       {2}},
      {"an MP3 job passes the graphics cards that decline it",
       {TakesH264, TakesAnyVideo, TakesMp3Only},
       {true, true, true},
       {true, true, true},
       TSY_VIDEO_FORMAT_UNKNOWN,
       TSY_AUDIO_FORMAT_MP3,
       kLameEncoderSlot,
       {0, 1, 2}},
      {"an unavailable slot is never asked",
       {TakesAnyVideo, TakesAnyVideo, TakesNothing},
       {true, true, true},
       {false, true, true},
       TSY_VIDEO_FORMAT_MP4_H264_MAIN,
       TSY_AUDIO_FORMAT_AAC,
       kAtiEncoderSlot,
       {1}},
      {"nobody accepts",
       {TakesNothing, TakesNothing, TakesNothing},
       {true, true, true},
       {true, true, true},
       TSY_VIDEO_FORMAT_MP4_H264_MAIN,
       TSY_AUDIO_FORMAT_AAC,
       kNoEncoder,
       {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    FillSlots(c.rules[0], c.rules[1], c.rules[2]);
    // Must follow FillSlots, which marks every slot available and would overwrite a false set
    // earlier.
    for (int i = 0; i < 3; ++i) {
      converter.m_Encoders[i].bEnabled = c.enabled[i];
      converter.m_Encoders[i].bAvailable = c.available[i];
    }
    // The former case may have left a pointer to an encoder that FillSlots has just destroyed;
    // resetting also keeps an old choice from passing as the new one.
    converter.m_pActiveEncoder = nullptr;
    converter.m_nActiveEncoder = kNoEncoder;
    converter.m_nVideoFormat = c.video;
    converter.m_nAudioFormat = c.audio;

    EXPECT_EQ(encoders::OfferJob(converter), c.taken);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(converter.m_nActiveEncoder, c.taken);
    // The active encoder is a borrowed pointer to the instance the slot owns, or null when nobody
    // took the job.
    EXPECT_EQ(converter.m_pActiveEncoder,
              c.taken == kNoEncoder ? nullptr : converter.m_Encoders[c.taken].pInstance.get());
  }
}

TEST_F(EncoderSlotsTest, SlotWithoutInstanceIsNeverOffered) {
  FillSlots(TakesAnyVideo, TakesAnyVideo, TakesAnyVideo);
  // The flag alone must not be enough: slot 0 is passed over without a question, slot 1 accepts,
  // and asked holds just 1.
  converter.m_Encoders[kNvidiaEncoderSlot].pInstance.reset();  // still flagged available
  EXPECT_EQ(encoders::OfferJob(converter), kAtiEncoderSlot);
  EXPECT_EQ(asked, std::vector<std::int32_t>{1});
}

TEST_F(EncoderSlotsTest, OfferPassesTheConvertersJob) {
  auto mock = std::make_unique<MockTranscoder>();
  platform::Bstr input(u"/media/in.avi");
  platform::AssignBstr(&converter.m_bstrInFileName, input.get());
  converter.m_nVideoFormat = TSY_VIDEO_FORMAT_MKV;
  converter.m_nAudioFormat = TSY_AUDIO_FORMAT_OGG;
  // A BSTR matched directly would be compared by address, so the name is left open here and
  // compared as text inside the action.
  EXPECT_CALL(*mock, isConversionPossible(_, TSY_VIDEO_FORMAT_MKV, TSY_AUDIO_FORMAT_OGG))
      .WillOnce([](BSTR name, TTSYVideoFormatType, TTSYAudioFormatType) {
        EXPECT_EQ(std::u16string(name), u"/media/in.avi");
        return false;
      });
  // Set before the move below, which leaves mock empty. The call comes when the converter goes at
  // the end of the test.
  EXPECT_CALL(*mock, Destroyed());
  converter.m_Encoders[kLameEncoderSlot].pInstance = std::move(mock);
  converter.m_Encoders[kLameEncoderSlot].bAvailable = true;
  EXPECT_EQ(encoders::OfferJob(converter), kNoEncoder);
}

}  // namespace
