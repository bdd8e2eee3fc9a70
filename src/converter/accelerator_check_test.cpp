// The AMD card test (a child process) runs only once something needs its
// answer: a Save whose output the card's service could encode with the
// accelerators allowed, or a host asking whether an accelerator is
// available. Counted through the encoder's outside card test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "converter/integrator.h"
#include "converter/save_testing.h"
#include "encoders/amd_transcoder.h"
#include "encoders/encoder_slots.h"

namespace {

using namespace savetest;

// A deferred encoder with a fixed answer, counting its initialize calls.
class DeferredEncoder : public ITranscoderExt {
 public:
  // The counter belongs to the test and is reached through a pointer, so it can still be read
  // after the converter has destroyed the encoder.
  DeferredEncoder(bool ready, int* checks) : m_ready(ready), m_checks(checks) {}
  bool initialize(encoders::TEncoderJob*) override {
    ++*m_checks;
    return m_ready;
  }
  // This answer is what puts the encoder off: initialize is left until a job or the property needs
  // it, which the zero count after CreateEncoders confirms.
  bool ChecksWhenNeeded() const override { return true; }
  // Answers from the formats alone, without touching the counter, so a job can be matched to the
  // slot before the slot is tested.
  bool CouldTake(TTSYVideoFormatType video, TTSYAudioFormatType) const override {
    return video == TSY_VIDEO_FORMAT_MP4_H264_MAIN;
  }
  bool isConversionPossible(BSTR, TTSYVideoFormatType, TTSYAudioFormatType) override { return true; }
  bool startConversion(BSTR, BSTR) override { return true; }
  bool getProgress(double*, TTSYConverterErrorCode*) override { return true; }
  bool stopConversion() override { return true; }

 private:
  bool m_ready;
  int* m_checks;
};

// An encoder asked at start-up, with a fixed answer, that takes no job.
class ReadyEncoder : public ITranscoderExt {
 public:
  // It does not override ChecksWhenNeeded and refuses every conversion, so it can decide the
  // property but can never take a job away from another slot.
  explicit ReadyEncoder(bool ready) : m_ready(ready) {}
  bool initialize(encoders::TEncoderJob*) override { return m_ready; }
  bool isConversionPossible(BSTR, TTSYVideoFormatType, TTSYAudioFormatType) override { return false; }
  bool startConversion(BSTR, BSTR) override { return false; }
  bool getProgress(double*, TTSYConverterErrorCode*) override { return true; }
  bool stopConversion() override { return true; }

 private:
  bool m_ready;
};

class AcceleratorCheckTest : public SaveTest {
 protected:
  // The factory is held outside the fixture and its lambdas refer to the fixture or to locals of a
  // test. Clearing it keeps a later test from calling into objects that are gone.
  void TearDown() override {
    SaveTest::TearDown();
    encoders::SetTranscoderFactoryForTesting({});
  }

  // Start-up with the real AMD encoder in slot 1, its card test counted
  // (the card is not ready), and no other encoder.
  void StartWithAmd() {
    encoders::SetTranscoderFactoryForTesting([this](std::int32_t slot) -> std::unique_ptr<ITranscoderExt> {
      // Null leaves a slot without an encoder, so what is counted comes from the AMD slot alone.
      if (slot != kAtiEncoderSlot) return nullptr;
      CAtiTranscoder::TOutside outside;
      outside.testGpu = [this](std::string* name) {
        ++cardTests;
        name->clear();
        // -1 is the unknown state, logged as kGpu_Unknown, and makes the encoder unavailable. Jobs
        // therefore still go to FFmpeg after the test has run.
        return -1;
      };
      // No service can be made either, so the result does not depend on what is installed on the
      // machine.
      outside.createService = [] { return static_cast<ati::IXCodeService*>(nullptr); };
      return std::make_unique<CAtiTranscoder>(std::move(outside));
    });
    encoders::CreateEncoders(*conv);
  }

  int cardTests = 0;
};

// Each row runs its saves on a fresh converter and compares the number of card tests. A test needs
// both the accelerators allowed and an H.264 output: three saves that qualify cost one test, while
// MPEG-4 and MP3 jobs cost none.
TEST_F(AcceleratorCheckTest, TheCardIsTestedOnlyForAJobItCouldTake) {
  struct Case {
    const char* name;
    bool accelerators;
    TTSYVideoFormatType video;
    TTSYAudioFormatType audio;
    const char16_t* output;
    int saves;
    int expectedTests;
  };
  const Case cases[] = {
      {"H.264 with the accelerators allowed", true, TSY_VIDEO_FORMAT_MP4_H264_MAIN, TSY_AUDIO_FORMAT_AAC, u"out.mp4", 1,
       1},
      {"the card is tested once per converter", true, TSY_VIDEO_FORMAT_MP4_H264_HIGH, TSY_AUDIO_FORMAT_AAC, u"out.mp4",
       3, 1},
      {"H.264 with the accelerators off", false, TSY_VIDEO_FORMAT_MP4_H264_MAIN, TSY_AUDIO_FORMAT_AAC, u"out.mp4", 1,
       0},
      {"a codec the service does not encode", true, TSY_VIDEO_FORMAT_MP4_MPEG4, TSY_AUDIO_FORMAT_AAC, u"out.mp4", 1, 0},
      {"an MP3 job", true, TSY_VIDEO_FORMAT_UNKNOWN, TSY_AUDIO_FORMAT_MP3, u"out.mp3", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // The counter lives in the fixture, which all rows share, so it has to start again with each
    // converter.
    cardTests = 0;
    StartWithAmd();
    EXPECT_EQ(cardTests, 0) << "tested at start-up";
    CVideoConverter& v = *conv;
    Base(v);
    v.SetProperty(kUseAcceleratorConvProp, c.accelerators ? 1 : 0);
    v.SetOutputVideoFormat(c.video, 352, 240, 25, 1500000);
    v.SetOutputAudioFormat(c.audio, 0, 0, 0);
    for (int i = 0; i < c.saves; ++i) {
      const std::vector<std::wstring> args = Run(c.output);
      // Arguments for FFmpeg show that the save went on normally after the card was found not
      // ready, or was not asked about.
      EXPECT_FALSE(args.empty()) << "the job went to FFmpeg";
    }
    EXPECT_EQ(cardTests, c.expectedTests);
    // The answer is kept: a host asking afterwards starts no test.
    INT value = -1;
    EXPECT_EQ(v.GetProperty(kInitializedAcceleratorConvProp, &value), S_OK);
    EXPECT_EQ(value, 0);
    // One in each row, for two reasons: where a save has run the test, its answer is reused; where
    // none did, this query itself runs the first one.
    EXPECT_EQ(cardTests, 1);
  }
}

// The reverse order of the test above: the property is read first, three times, and the later
// H.264 save reuses the answer it brought.
TEST_F(AcceleratorCheckTest, AskingForTheAcceleratorTestsTheCardOnce) {
  StartWithAmd();
  CVideoConverter& v = *conv;
  for (int i = 0; i < 3; ++i) {
    // Starts at a value that is not expected, so a call that returns S_OK without writing the
    // result is noticed.
    INT value = -1;
    EXPECT_EQ(v.GetProperty(kInitializedAcceleratorConvProp, &value), S_OK);
    EXPECT_EQ(value, 0);
  }
  EXPECT_EQ(cardTests, 1);
  EXPECT_TRUE(log->Has(L"2 testAtiGPU() returned kGpu_Unknown"));
  Base(v);
  v.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_H264_MAIN, 352, 240, 25, 1500000);
  EXPECT_FALSE(Run().empty());
  EXPECT_EQ(cardTests, 1);
}

// The property gives the number of the first ready slot, 1 for NVIDIA and 2 for AMD, or 0 for
// none. A ready NVIDIA slot settles it without the deferred AMD check, hence zero checks in the
// first row.
TEST_F(AcceleratorCheckTest, DeferredAnswersAreThePropertysAndTheJobs) {
  struct Case {
    const char* name;
    bool nvidiaReady;
    bool amdReady;
    INT expected;
    int expectedChecks;  // of the deferred encoder
  };
  const Case cases[] = {
      {"the NVIDIA slot answers first", true, true, 1, 0},
      {"the AMD slot once tested", false, true, 2, 1},
      {"neither", false, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    int checks = 0;
    // The lambda refers to this round's row and counter; the next round installs its own factory
    // before it makes encoders.
    encoders::SetTranscoderFactoryForTesting([&](std::int32_t slot) -> std::unique_ptr<ITranscoderExt> {
      if (slot == kNvidiaEncoderSlot) return std::make_unique<ReadyEncoder>(c.nvidiaReady);
      if (slot == kAtiEncoderSlot) return std::make_unique<DeferredEncoder>(c.amdReady, &checks);
      return nullptr;
    });
    encoders::CreateEncoders(*conv);
    EXPECT_EQ(checks, 0);
    INT value = -1;
    EXPECT_EQ(conv->GetProperty(kInitializedAcceleratorConvProp, &value), S_OK);
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(checks, c.expectedChecks);
  }

  // A slot tested by the job itself takes that job.
  Fresh();
  int checks = 0;
  encoders::SetTranscoderFactoryForTesting([&](std::int32_t slot) -> std::unique_ptr<ITranscoderExt> {
    if (slot == kAtiEncoderSlot) return std::make_unique<DeferredEncoder>(true, &checks);
    return nullptr;
  });
  encoders::CreateEncoders(*conv);
  CVideoConverter& v = *conv;
  Base(v);
  v.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_H264_MAIN, 352, 240, 25, 1500000);
  platform::Bstr out(u"out.mp4");
  EXPECT_EQ(v.Save(out.get()), S_OK);
  // The save alone triggers the check, as the property is not read in this part.
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(v.m_nActiveEncoder, kAtiEncoderSlot);
  // The job runs in the AMD slot, so no external process was started for it.
  EXPECT_EQ(v.m_pExe, nullptr);
  EXPECT_EQ(v.Close(), S_OK);
}

}  // namespace
