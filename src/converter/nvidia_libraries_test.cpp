// The NVIDIA encoder through the outside libraries as they are built: their
// binding, the software double of the card with the real FFmpeg, and
// start-up and Save taking slot zero.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "converter/monitor_testing.h"
#include "converter/video_converter.h"
#include "encoders/encoder_slots.h"
#include "encoders/gpu_helper_binding.h"
#include "encoders/nvidia_encoder.h"
#include "exec/startup.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "probe/av_library.h"
#include "support/mp3_media_testing.h"

namespace {

namespace fs = std::filesystem;
using monitortest::InstallRecordingLogger;
using monitortest::RecordingLogger;

// Only the folder itself is listed, not its subfolders. With a start position of 0, rfind can
// match only at the front, so "tsy1.tmp" counts while "clip.mp4" and "out.mp4" do not.
std::vector<fs::path> TempFiles(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind("tsy", 0) == 0) found.push_back(e.path());
  return found;
}

// ---- The outside libraries ----

class NvidiaLibrariesTest : public ::testing::Test {
 protected:
  // The search folder outlives a single test, so it is saved here and put back in TearDown.
  // TearDown also runs when an ASSERT leaves the body early, so neither the folder nor the
  // variable reaches the next test.
  void SetUp() override { m_saved = GetAVLibrarySearchFolder(); }
  void TearDown() override {
    SetAVLibrarySearchFolder(m_saved);
    unsetenv("TSY_GPU_SIMULATE");
  }
  static std::string BuiltFolder() { return std::string(TRAVENOR_COMPONENT_DIR) + "/"; }
  std::string m_saved;
};

// The same slot is asked three times and only the search folder changes. The built folder comes
// last, so the test also shows that earlier failures are not remembered: the binding must look
// again after each change.
TEST_F(NvidiaLibrariesTest, MissingLibrariesMeanNoEncoder) {
  mp3test::ScratchFolder empty;
  SetAVLibrarySearchFolder(empty.Path().string() + "/");
  EXPECT_FALSE(encoders::BindNvidiaFunctions().Complete());
  EXPECT_EQ(encoders::CreateTranscoderExt(kNvidiaEncoderSlot), nullptr);
  SetAVLibrarySearchFolder("");
  EXPECT_EQ(encoders::CreateTranscoderExt(kNvidiaEncoderSlot), nullptr);

  SetAVLibrarySearchFolder(BuiltFolder());
  EXPECT_TRUE(encoders::BindNvidiaFunctions().Complete());
  EXPECT_NE(encoders::CreateTranscoderExt(kNvidiaEncoderSlot), nullptr);
  // Asked while the built folder is set, so that the null answer is about the unknown function
  // name and not about an empty folder.
  EXPECT_EQ(encoders::BindOutsideFunction(encoders::kGpuHelperLibrary, "noSuchFunction"), nullptr);
}

// The software double through the real libraries and the real FFmpeg: a
// stop in either phase leaves no temporary file and no child.
TEST_F(NvidiaLibrariesTest, SimulatedCardStopsInEitherPhase) {
  // The libraries' messages go to the log, as in the component.
  GetAVLibrarySetup();
  SetAVLibrarySearchFolder(BuiltFolder());
  // Set before the encoder is created and the job started; TearDown removes it again.
  setenv("TSY_GPU_SIMULATE", "nvidia", 1);
  mp3test::ScratchFolder scratch;
  std::string error;
  const fs::path clip =
      mp3test::MakeMedia(scratch.Path(), "clip.mp4",
                         {"-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=25", "-c:v", "mpeg4"}, &error);
  ASSERT_FALSE(clip.empty()) << error;

  CVideoConverter converter;
  RecordingLogger* log = InstallRecordingLogger(converter, 6);
  auto dump = [log] {
    std::string text;
    for (const std::wstring& l : log->Lines()) text += platform::WideToUtf8(l).value_or("?") + "\n";
    return text;
  };
  converter.m_strFFmpegPath = platform::Utf8ToWide(TRAVENOR_CONFIGURED_FFMPEG).value();
  const std::u16string in = platform::Utf8ToUtf16(clip.string()).value();
  platform::AssignBstr(&converter.m_bstrInFileName, in.c_str());
  // Open is not called here, so the test fills in by hand what probing would have found. The
  // numbers repeat the generated clip: 320x240, 25 frames per second, 2 seconds, video only.
  converter.m_nInWidth = 320;
  converter.m_nInHeight = 240;
  converter.m_nInVideoStream = 0;
  converter.m_dDuration = 2;
  converter.m_nVideoFormat = TSY_VIDEO_FORMAT_MP4_H264_MAIN;
  converter.m_nAudioFormat = TSY_AUDIO_FORMAT_UNKNOWN;
  converter.m_nWidth = 320;
  converter.m_nHeight = 240;
  converter.m_dFrameRate = 25;

  std::unique_ptr<ITranscoderExt> encoder = encoders::CreateTranscoderExt(kNvidiaEncoderSlot);
  ASSERT_NE(encoder, nullptr);
  // The cast is unchecked and holds only while this slot creates a CZiroZivoradadi. The test needs
  // the concrete class for Phase() and Runner().
  auto& nv = static_cast<CZiroZivoradadi&>(*encoder);
  ASSERT_TRUE(nv.initialize(&converter));
  std::u16string out = platform::Utf8ToUtf16((scratch.Path() / "out.mp4").string()).value();

  // Both passes use one encoder, so the second start also shows that a stopped encoder takes a new
  // job. The first pass stops without a single poll; the second polls until the card's phase is
  // over.
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "second phase" : "first phase");
    ASSERT_TRUE(nv.startConversion(converter.m_bstrInFileName, out.data()));
    double position = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    // The limit keeps a hanging job from blocking the test: when it runs out, the phase check
    // after the loop fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (second && nv.Phase() == CZiroZivoradadi::kPhaseCard && std::chrono::steady_clock::now() < until) {
      ASSERT_TRUE(nv.getProgress(&position, &code)) << code;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(nv.Phase(), second ? CZiroZivoradadi::kPhaseFFmpeg : CZiroZivoradadi::kPhaseCard);
    // Read before the stop. The exit check below applies only if a process had been started by
    // then.
    const DWORD pid = nv.Runner().m_dwProcessId;
    EXPECT_TRUE(nv.stopConversion());
    EXPECT_TRUE(TempFiles(scratch.Path()).empty());
    // State 1 is the one that CVideoConverter::Close treats as a running child to be terminated.
    EXPECT_NE(nv.Runner().m_lState.load(), 1);
    if (second && pid != 0) {
      EXPECT_TRUE(nv.Runner().HasExited());
    }
  }

  // And a whole job: the output is H.264 at the size asked for.
  ASSERT_TRUE(nv.startConversion(converter.m_bstrInFileName, out.data()));
  double position = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool reached85 = false;
  // A position of -1.0 comes with a finished job and with a failed one. The return value tells
  // them apart, so it is asserted on every poll and only a true finish leaves the loop by
  // position.
  do {
    ASSERT_TRUE(nv.getProgress(&position, &code))
        << code << " exit " << nv.Runner().GetExitCode() << " pid " << nv.Runner().m_dwProcessId << " exited "
        << nv.Runner().HasExited() << " forced " << nv.Runner().WasEndedByForce() << dump().size();
    // The card's phase covers 85 percent of the duration, here 0.85 * 2 = 1.7 seconds. Later polls
    // overwrite the position, so the flag remembers that this exact value was seen once.
    reached85 |= position == 0.85 * 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (position != -1.0 && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(position, -1.0);
  EXPECT_TRUE(reached85);
  EXPECT_TRUE(TempFiles(scratch.Path()).empty());
  const mp3test::RunResult probe = mp3test::Run(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,profile", "-of",
       "default=noprint_wrappers=1", (scratch.Path() / "out.mp4").string()},
      scratch.Path());
  // The whole text is compared, so the order in which ffprobe prints the fields counts, not the
  // order in which they were requested.
  EXPECT_EQ(probe.out, "codec_name=h264\nprofile=Main\nwidth=320\n");
  nv.stopConversion();
}

// Start-up fills slot 0 from the libraries beside the component; Save then
// gives an H.264 job to it first.
TEST_F(NvidiaLibrariesTest, StartUpAndSaveUseSlotZero) {
  mp3test::ScratchFolder scratch;
  std::string error;
  const fs::path clip =
      mp3test::MakeMedia(scratch.Path(), "clip.mp4",
                         {"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=25", "-c:v", "mpeg4"}, &error);
  ASSERT_FALSE(clip.empty()) << error;
  const std::wstring component = platform::Utf8ToWide(BuiltFolder()).value();
  for (const bool simulated : {false, true}) {
    SCOPED_TRACE(simulated ? "simulated card" : "no card");
    // The pass without a card runs first, while the variable is still unset; the end of each pass
    // unsets it again.
    if (simulated) setenv("TSY_GPU_SIMULATE", "nvidia", 1);
    // Must precede FinalConstruct, which fills the encoder slots from these folders.
    startup::SetFoldersForTesting(component, component);
    {
      CVideoConverter converter;
      RecordingLogger* log = InstallRecordingLogger(converter, 6);
      ASSERT_EQ(converter.FinalConstruct(), S_OK);
      EXPECT_EQ(converter.m_Encoders[kNvidiaEncoderSlot].bAvailable, simulated);
      // Starts at a value that neither pass expects, so GetProperty has to write its answer even
      // where that answer is 0.
      INT value = -1;
      EXPECT_EQ(converter.GetProperty(2, &value), S_OK);
      EXPECT_EQ(value, simulated ? 1 : 0);
      EXPECT_EQ(log->Has(L"2 NVIDIA GPU not ready."), !simulated);

      std::u16string in = platform::Utf8ToUtf16(clip.string()).value();
      ASSERT_EQ(converter.Open(in.data()), S_OK);
      ASSERT_EQ(converter.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_H264_MAIN, 160, 120, 25, 500000), S_OK);
      converter.SetOutputAudioFormat(TSY_AUDIO_FORMAT_UNKNOWN, 0, 0, 0);
      std::u16string out = platform::Utf8ToUtf16((scratch.Path() / "out.mp4").string()).value();
      // Succeeds in both passes by different routes: with the card the job goes to the active
      // encoder, without it Save goes on to start the FFmpeg program.
      ASSERT_EQ(converter.Save(out.data()), S_OK);
      EXPECT_EQ(converter.GetProperty(3, &value), S_OK);
      // Property 3 is 1 while the NVIDIA encoder has the job and falls back to 0 after Close;
      // without the card it is 0 both times.
      EXPECT_EQ(value, simulated ? 1 : 0);
      EXPECT_EQ(log->Has(L"5 <== SaveWithCUDA"), simulated);
      // The job is closed without waiting for its end. S_OK also means that the encoder agreed to
      // stop, since Close answers S_FALSE otherwise.
      EXPECT_EQ(converter.Close(), S_OK);
      EXPECT_EQ(converter.GetProperty(3, &value), S_OK);
      EXPECT_EQ(value, 0);
      converter.FinalRelease();
    }
    startup::SetFoldersForTesting(L"", L"");
    unsetenv("TSY_GPU_SIMULATE");
    // Counted after the inner block, when the converter and its encoders are already destroyed.
    EXPECT_TRUE(TempFiles(scratch.Path()).empty());
  }
}

}  // namespace
