// The NVIDIA encoder's tests: a library of our own behind the five
// functions the encoder binds, and a fixture that runs the encoder on a
// converter with a recording logger.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "converter/monitor_testing.h"
#include "converter/video_converter.h"
#include "encoders/nvidia_encoder.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "support/mp3_media_testing.h"

namespace nvidiatest {

namespace fs = std::filesystem;
using monitortest::InstallRecordingLogger;
using monitortest::RecordingLogger;

// ---- A library of our own behind the five functions ----

class FakeEncoder final : public ICudaEncoder {
 public:
  void SetOutputFile(const char16_t* path) override { output = path; }
  void SetInputFile(const char16_t* path) override { input = path; }
  // Copies the whole record, so a test can read it after the caller's own is gone.
  void SetParameters(const TCudaEncodeParams* p) override { params = *p; }
  // Fields that the encoder does not overwrite come back through SetParameters with these values.
  void GetParameters(TCudaEncodeParams* p) override { *p = defaults; }
  std::int32_t Start() override {
    ++starts;
    return startResult;
  }
  void Stop() override { ++stops; }
  double QueryProgress(double* f) override { return *f = fraction; }
  std::int32_t GetResult() override { return result; }
  bool IsFinished() override { return finished; }
  ~FakeEncoder() = default;

  TCudaEncodeParams defaults{};
  TCudaEncodeParams params{};
  std::u16string input, output;
  std::int32_t startResult = 0, result = 0;
  double fraction = 0;
  bool finished = false;
  int starts = 0, stops = 0;
};

// The first four fields are the answers a test chooses; encoder and frees are what the fake
// functions record.
struct FakeLibrary {
  std::int32_t testResult = 0;
  bool cuda = true;
  bool create = true;
  // The largest 32-bit value is at least as high as any processor figure, so the fixture's
  // initialize does not depend on the machine's speed.
  std::uint32_t performance = 0xFFFFFFFFu;
  // Borrowed: FakeFree deletes the object without clearing this pointer, so use it only while the
  // encoder under test lives.
  FakeEncoder* encoder = nullptr;
  int frees = 0;
};
// Plain function pointers carry no state, so the fakes share this object; each test has to reset
// it before building an encoder.
inline FakeLibrary g_lib;

inline std::int32_t FakeTest(char* buffer) {
  buffer[0] = 'x';
  buffer[1] = 0;
  return g_lib.testResult;
}
inline void FakeCreate(ICudaEncoder** e) {
  g_lib.encoder = g_lib.create ? new FakeEncoder() : nullptr;
  if (g_lib.encoder) {
    g_lib.encoder->defaults.nSlices = 7;  // shows which fields keep the library's values
    // Used when neither the converter nor the input gives a bit rate; the record then shows
    // 2600000.
    g_lib.encoder->defaults.nAverageBitrate = 2000000;
    g_lib.encoder->defaults.nInputStream = -1;
  }
  *e = g_lib.encoder;
}
inline void FakeFree(ICudaEncoder* e) {
  ++g_lib.frees;
  // Deletes as the type that FakeCreate allocated.
  delete static_cast<FakeEncoder*>(e);
}
inline bool FakeIsCuda() { return g_lib.cuda; }
inline void FakeInfo(ICudaEncoder*, TCudaInfo* info) {
  std::memset(info->szName, 'n', sizeof info->szName);  // not terminated: the encoder must end it
  // Ten bytes are the nine characters and their ending zero.
  std::memcpy(info->szName, "Fake card", 10);
  info->nPerformance = g_lib.performance;
}

inline encoders::TNvidiaFunctions FakeFunctions() {
  // The order must match the fields of TNvidiaFunctions; the five signatures all differ, so a
  // swapped pair does not compile.
  return {&FakeTest, &FakeCreate, &FakeFree, &FakeIsCuda, &FakeInfo};
}

inline std::uint32_t CpuFigure() {
  // hardware_concurrency may return 0, which would make the figure 0. Four threads give
  // 16000000000, which wraps to 3115098112.
  return CZiroZivoradadi::ProcessorFigure(1000000000, std::max(1u, std::thread::hardware_concurrency()));
}

inline std::vector<fs::path> TempFiles(const fs::path& folder) {
  std::vector<fs::path> found;
  // Looks at this folder only, not below it; rfind from position 0 matches "tsy" at the start of a
  // name.
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind("tsy", 0) == 0) found.push_back(e.path());
  return found;
}

class ZiroZivoradadiTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Must precede the encoder, whose initialize already calls the fakes and writes to the log.
    g_lib = FakeLibrary();
    m_log = InstallRecordingLogger(m_converter, 6);
    // The fixture creates no file of this name, so this path does not lead to an installed ffmpeg.
    m_converter.m_strFFmpegPath = (m_scratch.Path() / "no-such-ffmpeg").wstring();
    platform::AssignBstr(&m_converter.m_bstrInFileName, u"/media/in put.mp4");
    platform::AssignBstr(&m_converter.m_bstrInAudioCodec, u"aac");
    m_converter.m_nInWidth = 640;
    m_converter.m_nInHeight = 480;
    m_converter.m_nInVideoStream = 0;
    m_converter.m_nInAudioStream = 1;
    m_converter.m_nInAudioBitrate = 96000;
    m_converter.m_dDuration = 100;
    m_converter.m_nVideoFormat = TSY_VIDEO_FORMAT_MP4_H264_MAIN;
    m_converter.m_nAudioFormat = TSY_AUDIO_FORMAT_AAC;
    m_converter.m_nAudioBitrate = 0;
    m_converter.m_dFrameRate = 25;
    m_converter.m_nVideoBitrate = 1000000;
    m_encoder = std::make_unique<CZiroZivoradadi>(FakeFunctions());
    // A fatal failure here keeps the test body from running with an encoder that is not ready.
    ASSERT_TRUE(m_encoder->initialize(&m_converter));
  }

  FakeEncoder& Card() { return *g_lib.encoder; }
  std::u16string Output() const { return platform::Utf8ToUtf16((m_scratch.Path() / "out.mp4").string()).value(); }
  bool Start() {
    // A writable buffer that lasts only for the call.
    std::u16string out = Output();
    return m_encoder->startConversion(m_converter.m_bstrInFileName, out.data());
  }
  // The second phase's text with the file names replaced by IN, TEMP, OUT.
  std::wstring Command() {
    std::wstring text = m_encoder->Command();
    auto swap = [&](const std::wstring& from, const std::wstring& to) {
      // An empty search text is found at position 0 every time, so the loop below would not end.
      if (from.empty()) return;
      for (std::size_t at; (at = text.find(from)) != std::wstring::npos;) text.replace(at, from.size(), to);
    };
    swap(m_encoder->TempFile(), L"TEMP");
    swap((m_scratch.Path() / "out.mp4").wstring(), L"OUT");
    swap(L"/media/in put.mp4", L"IN");
    return text;
  }
  // Runs the card's phase to its end and into the second phase.
  void FinishCard() {
    Card().finished = true;
    double position = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    // This call notices that the card has finished and moves to the second phase. A failed
    // assertion leaves only this helper, not the calling test.
    ASSERT_TRUE(m_encoder->getProgress(&position, &code));
    ASSERT_EQ(m_encoder->Phase(), CZiroZivoradadi::kPhaseFFmpeg);
  }

  // Members are destroyed in reverse order: the encoder goes before the converter it was given,
  // and the scratch folder goes last.
  mp3test::ScratchFolder m_scratch;
  CVideoConverter m_converter;
  // Owned by m_converter; not to be deleted here.
  RecordingLogger* m_log = nullptr;
  std::unique_ptr<CZiroZivoradadi> m_encoder;
};

}  // namespace nvidiatest
