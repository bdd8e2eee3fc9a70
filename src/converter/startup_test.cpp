/*
 * Checks how a converter starts and ends against folders on disk: where the FFmpeg program is
 * looked for, what a missing program or library leads to, which lists and defaults a started
 * object has, and in what order things are released. The fixture gives the process-wide folders,
 * encoder factory and library files known values before a test and resets them after it. Start
 * builds a converter, swaps in a recording logger and runs FinalConstruct; the tests then compare
 * fields and recorded lines. Converters stay alive until TearDown, so one test can hold several.
 */
#include "exec/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/video_converter.h"
#include "encoders/encoder_slots.h"
#include "platform/debug_output.h"
#include "platform/module.h"
#include "platform/text.h"
#include "probe/av_library.h"

namespace {

namespace fs = std::filesystem;

// The two parts are joined as they are, so the directory macro has to end with a slash.
const std::string kStub = std::string(TSY_AV_STUB_DIR) + "libtsy_av_stub.so";

// The defaulted comparison lets EXPECT_EQ compare whole vectors of lines, level and text together.
struct Line {
  std::int32_t level;
  std::wstring text;
  bool operator==(const Line&) const = default;
};

// Keeps only lines tagged "CVT", so messages under other tags cannot disturb the exact comparisons
// in the tests. The vector is borrowed and must outlive the converter, whose destructor still
// logs.
class RecordingLogger : public logs::CLogger {
 public:
  explicit RecordingLogger(std::vector<Line>* lines) : m_lines(lines) {}
  std::int32_t GetLevel() override { return 6; }
  void Write(const wchar_t* tag, std::int32_t level, const wchar_t* text) override {
    if (std::wstring(tag) == L"CVT") m_lines->push_back({level, text});
  }

 private:
  std::vector<Line>* m_lines;
};

// An encoder that notes which converter asked it to initialize and gives a fixed answer. The
// remaining methods only satisfy the interface.
class InitializeOnly : public ITranscoderExt {
 public:
  InitializeOnly(bool answer, std::vector<CVideoConverter*>* asked) : m_answer(answer), m_asked(asked) {}
  bool initialize(encoders::TEncoderJob* converter) override {
    m_asked->push_back(static_cast<CVideoConverter*>(converter));
    return m_answer;
  }
  bool isConversionPossible(BSTR, TTSYVideoFormatType, TTSYAudioFormatType) override { return false; }
  bool startConversion(BSTR, BSTR) override { return false; }
  bool getProgress(double*, TTSYConverterErrorCode*) override { return false; }
  bool stopConversion() override { return true; }

 private:
  bool m_answer;
  std::vector<CVideoConverter*>* m_asked;
};

// Each test gets a host folder and a component folder of its own, and the
// real FFmpeg libraries with no set-up done yet.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/tsy-startup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    host = root / "bin";
    component = root / "lib";
    fs::create_directories(host);
    fs::create_directories(component);
    // The trailing slashes matter: FinalConstruct appends the program name to the folder text
    // without adding a separator for the component's folder.
    startup::SetFoldersForTesting(Wide(host) + L"/", Wide(component) + L"/");
    ResetLibraries();
  }

  void TearDown() override {
    // Converters go first: their deleter runs FinalRelease, and their destructors still write to
    // `lines`.
    converters.clear();
    startup::SetFoldersForTesting(L"", L"");
    // The factories set by tests capture locals of the test body by reference. Those locals are
    // gone by now, so the factory must not stay installed for the next test.
    encoders::SetTranscoderFactoryForTesting({});
    platform::SetDebugOutputCaptureForTesting({});
    ResetLibraries();
    fs::remove_all(root);
  }

  // Library bindings and their set-up are shared by the whole process; without this reset a test
  // would inherit what an earlier one had bound.
  static void ResetLibraries() {
    av_testing::ResetAVLibraries();
    av_testing::SetAVLibraryFiles(DefaultAVLibraryFiles());
    SetAVLibrarySearchFolder("");
  }

  static std::wstring Wide(const fs::path& path) { return platform::Utf8ToWide(path.string()).value(); }

  // The file is created without execute permission and holds one newline. That is enough for
  // start-up, which only looks for the program and does not run it.
  static void MakeFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).put('\n');
  }

  // The two places differ in depth: the host has a subfolder "ffmpeg" holding the program, while
  // the component has the program directly beside it.
  fs::path HostProgram() const { return host / "ffmpeg" / "ffmpeg"; }
  fs::path ComponentProgram() const { return component / "ffmpeg"; }

  // A new converter with a recording logger, started.
  CVideoConverter& Start(HRESULT expected) {
    // Follows the end of CVideoConverter::Destroy: FinalRelease first, then delete. The reference
    // count plays no part here.
    auto deleter = [](CVideoConverter* c) {
      c->FinalRelease();
      delete c;
    };
    // The vector holds pointers, so a reference returned by an earlier Start stays valid when the
    // vector grows.
    converters.emplace_back(new CVideoConverter, deleter);
    CVideoConverter& c = *converters.back();
    // The constructor has already logged to its own logger, so its "Enter" line is not in `lines`.
    // The replacement belongs to the converter, which deletes it in its destructor.
    delete c.m_pLogger;
    c.m_pLogger = new RecordingLogger(&lines);
    // EXPECT rather than ASSERT, because the ASSERT macros return void and this function returns a
    // reference. A converter that failed to start is returned too, so that tests can inspect it.
    EXPECT_EQ(c.FinalConstruct(), expected);
    return c;
  }

  fs::path root, host, component;
  std::vector<Line> lines;
  std::vector<std::unique_ptr<CVideoConverter, void (*)(CVideoConverter*)>> converters;
};

// A directory with the program's name must not count as the program. In the third row
// host/ffmpeg/ffmpeg is a directory, so the search moves on to component/ffmpeg.
TEST_F(StartupTest, ProgramIsTakenFromTheFirstPlaceThatHasIt) {
  struct Case {
    const char* name;
    bool hostFile, hostDirectory, componentFile, componentDirectory;
    bool expectHost;  // else the component's
  };
  const std::vector<Case> cases = {
      {"in both places", true, false, true, false, true},
      {"beside the component only", false, false, true, false, false},
      {"a directory in the host's place", false, true, true, false, false},
      {"a directory beside the component", true, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row left, since a leftover directory would stop MakeFile from
    // creating a file of the same name.
    fs::remove_all(host / "ffmpeg");
    fs::remove_all(component / "ffmpeg");
    if (c.hostFile) MakeFile(HostProgram());
    if (c.hostDirectory) fs::create_directories(HostProgram());
    if (c.componentFile) MakeFile(ComponentProgram());
    if (c.componentDirectory) fs::create_directories(ComponentProgram());
    lines.clear();

    CVideoConverter& converter = Start(S_OK);
    const std::wstring program = Wide(c.expectHost ? HostProgram() : ComponentProgram());
    EXPECT_EQ(converter.m_strFFmpegPath, program);
    // The first line shows the bare host folder because it is logged before the program name is
    // appended to m_strFFmpegPath.
    EXPECT_EQ(lines,
              (std::vector<Line>{{4, L"Calling process: " + Wide(host) + L"/"}, {5, L"FFmpeg path: " + program}}));
  }
}

// Pins the order inside FinalConstruct: the search folder is set before the program is looked for,
// while library set-up, encoders and lists come after it and must not have happened.
TEST_F(StartupTest, WithoutProgramTheStartupFailsAfterSettingTheSearchFolder) {
  fs::create_directories(HostProgram());  // directories only
  fs::create_directories(ComponentProgram());
  std::vector<std::int32_t> created;
  // Would record each slot asked for; an empty record proves that no encoder was requested.
  encoders::SetTranscoderFactoryForTesting([&](std::int32_t slot) {
    created.push_back(slot);
    return std::unique_ptr<ITranscoderExt>();
  });

  CVideoConverter& converter = Start(E_FAIL);

  EXPECT_EQ(lines, (std::vector<Line>{{4, L"Calling process: " + Wide(host) + L"/"}, {2, L"FFmpeg not found!"}}));
  EXPECT_EQ(GetAVLibrarySearchFolder(), component.string() + "/");
  EXPECT_FALSE(av_testing::IsBuilt(av_testing::EAVTable::kSetup));
  EXPECT_TRUE(created.empty());
  EXPECT_TRUE(converter.m_SupportedVideoFormats.empty());
  EXPECT_TRUE(converter.m_SupportedAudioFormats.empty());
}

// A failed set-up must not be remembered: the first converter fails, and a later one in the same
// process succeeds once the library can be found.
TEST_F(StartupTest, UnboundLibrariesFailTheStartupUntilTheyCanBeBound) {
  MakeFile(ComponentProgram());
  TAVLibraryFiles files = DefaultAVLibraryFiles();
  files.strFormat = "libtsy-not-installed.so.1";
  av_testing::SetAVLibraryFiles(files);

  CVideoConverter& failed = Start(E_FAIL);
  ASSERT_FALSE(lines.empty());
  // The text names the running executable, not the missing file, together with the function whose
  // lookup failed. Only the last line is compared, as the path lines before it have their own
  // test.
  EXPECT_EQ(lines.back(), (Line{2, L"Failed to register FFMpeg Libs: Module " +
                                       platform::Utf8ToWide(platform::ExecutablePath()).value() +
                                       L": Error while GetProcAddress of function avformat_open_input"}));
  EXPECT_TRUE(failed.m_SupportedVideoFormats.empty());
  // Encoders are created after the library set-up, so no slot may have become available.
  for (const TEncoderSlot& slot : failed.m_Encoders) EXPECT_FALSE(slot.bAvailable);

  // The next converter runs the set-up again.
  av_testing::SetAVLibraryFiles(DefaultAVLibraryFiles());
  Start(S_OK);
  EXPECT_TRUE(av_testing::IsBuilt(av_testing::EAVTable::kSetup));
}

// The expected lists, order included, hold for an FFmpeg build that has the encoders these formats
// need; another build can give shorter lists.
TEST_F(StartupTest, StartedConverterHasTheListsAndDefaultsOfTheInstalledFFmpeg) {
  MakeFile(ComponentProgram());
  CVideoConverter& c = Start(S_OK);

  EXPECT_EQ(c.m_SupportedVideoFormats, (std::vector<std::int32_t>{-3, -2, 0,  4,  51, 52, 1, 14, 2,  3,  5,  7,  12,
                                                                  13, 21, 22, 31, 41, 42, 6, 55, 50, 53, 54, 56, 57}));
  EXPECT_EQ(c.m_SupportedContainers, (std::vector<std::int32_t>{0, 1, 2, 9, 3, 5, 6, 16, 8, 4}));
  EXPECT_EQ(c.m_SupportedVideoCodecs, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(c.m_SupportedAudioFormats,
            (std::vector<std::int32_t>{-3, -2, 0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 22, 20, 21, 23, 24}));

  EXPECT_EQ(c.m_nRotation, -1);
  EXPECT_EQ(c.m_pActiveEncoder, nullptr);
  EXPECT_EQ(c.m_nActiveEncoder, kNoEncoder);
  EXPECT_EQ(c.m_nVideoFormat, TSY_VIDEO_FORMAT_MP4_MPEG4);
  EXPECT_EQ(c.m_nWidth, 352);
  EXPECT_EQ(c.m_nHeight, 240);
  // This is 30000/1001, the NTSC frame rate, as a double.
  EXPECT_DOUBLE_EQ(c.m_dFrameRate, 29.970029970029973);
  EXPECT_EQ(c.m_nVideoBitrate, 1500000);
  EXPECT_EQ(c.m_nAudioFormat, 0);
  EXPECT_EQ(c.m_nAudioBitrate, 0);
  EXPECT_EQ(c.m_nSampleRate, 0);
  EXPECT_EQ(c.m_nChannels, 0);
  EXPECT_EQ(c.m_dStartOffset, 0.0);
  EXPECT_EQ(c.m_dIntervalDuration, -1.0);
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
}

// Swaps the codec library for a stub whose encoder list the test chooses, so the result does not
// depend on the installed build.
TEST_F(StartupTest, VideoFormatListFollowsTheEncodersTheLibrariesHave) {
  MakeFile(ComponentProgram());
  platform::ModuleHandle stub = platform::LoadModule(kStub);
  ASSERT_NE(stub, nullptr);
  auto setEncoders = reinterpret_cast<void (*)(const char*)>(platform::GetModuleSymbol(stub, "tsy_stub_set_encoders"));
  ASSERT_NE(setEncoders, nullptr);
  TAVLibraryFiles files = DefaultAVLibraryFiles();
  files.strCodec = kStub;
  av_testing::SetAVLibraryFiles(files);

  struct Case {
    const char* encoders;
    std::size_t formats;
  };
  // Dropping libx264 takes 7 of the 26 formats away and leaves 19; dropping mpeg4 as well takes
  // another 5 and leaves 14. The library stays bound throughout, so each start has to ask it
  // afresh.
  for (const Case& c : {Case{"mpeg4,libx264", 26}, Case{"mpeg4", 19}, Case{"", 14}}) {
    SCOPED_TRACE(std::string("encoders: ") + c.encoders);
    setEncoders(c.encoders);
    CVideoConverter& converter = Start(S_OK);
    EXPECT_EQ(converter.m_SupportedVideoFormats.size(), c.formats);
  }
  // Converters and bindings that may still refer to the stub are dropped before the test gives up
  // its own handle.
  converters.clear();
  ResetLibraries();
  platform::FreeModule(stub);
}

// The library set-up belongs to the process, but the folder, program search, encoders and lists
// belong to each start.
TEST_F(StartupTest, SecondConverterRepeatsEverythingButTheLibrarySetup) {
  MakeFile(HostProgram());
  std::vector<CVideoConverter*> asked;
  encoders::SetTranscoderFactoryForTesting([&](std::int32_t slot) -> std::unique_ptr<ITranscoderExt> {
    if (slot == kAtiEncoderSlot) return nullptr;
    return std::make_unique<InitializeOnly>(slot == kLameEncoderSlot, &asked);
  });

  CVideoConverter& first = Start(S_OK);
  CAVLibrarySetup* setup = &GetAVLibrarySetup();
  const std::size_t loads = av_testing::LibraryLoadCount();
  lines.clear();
  // Emptied on purpose, so that the check below can only pass if the second start sets the folder
  // again.
  SetAVLibrarySearchFolder("");

  CVideoConverter& second = Start(S_OK);
  EXPECT_EQ(av_testing::LibraryLoadCount(), loads) << "a library was loaded again";
  EXPECT_EQ(&GetAVLibrarySetup(), setup);
  EXPECT_EQ(GetAVLibrarySearchFolder(), component.string() + "/");
  EXPECT_EQ(lines, (std::vector<Line>{{4, L"Calling process: " + Wide(host) + L"/"},
                                      {5, L"FFmpeg path: " + Wide(HostProgram())}}));
  // Two entries per converter: the factory returned nothing for kAtiEncoderSlot, so only the other
  // two encoders could be asked.
  EXPECT_EQ(asked, (std::vector<CVideoConverter*>{&first, &first, &second, &second}));
  for (CVideoConverter* c : {&first, &second}) {
    // This encoder exists but answered false to initialize, so its slot must not be offered; the
    // next slot has no encoder at all.
    EXPECT_FALSE(c->m_Encoders[kNvidiaEncoderSlot].bAvailable);
    EXPECT_FALSE(c->m_Encoders[kAtiEncoderSlot].bAvailable);
    EXPECT_TRUE(c->m_Encoders[kLameEncoderSlot].bAvailable);
    EXPECT_EQ(c->m_SupportedVideoFormats.size(), 26u);
  }
}

// An encoder that records what happens to it.
class EventTranscoder : public InitializeOnly {
 public:
  // Always answers true to initialize, so its slot becomes available.
  EventTranscoder(std::vector<std::string>* events, std::vector<CVideoConverter*>* asked)
      : InitializeOnly(true, asked), m_events(events) {}
  ~EventTranscoder() override { m_events->push_back("deleted"); }
  bool stopConversion() override {
    m_events->push_back("stopped");
    return true;
  }

 private:
  std::vector<std::string>* m_events;
};

// Stopping must come before deletion, because the active encoder is a plain pointer to an instance
// owned by its slot.
TEST_F(StartupTest, FinalReleaseEndsTheActiveJobBeforeTheEncodersGo) {
  MakeFile(ComponentProgram());
  std::vector<std::string> events;
  std::vector<CVideoConverter*> asked;
  encoders::SetTranscoderFactoryForTesting([&](std::int32_t slot) -> std::unique_ptr<ITranscoderExt> {
    if (slot != kLameEncoderSlot) return nullptr;
    return std::make_unique<EventTranscoder>(&events, &asked);
  });
  CVideoConverter& c = Start(S_OK);
  // Set by hand to look like a running job, without starting a conversion.
  c.m_nActiveEncoder = kLameEncoderSlot;
  c.m_pActiveEncoder = c.m_Encoders[kLameEncoderSlot].pInstance.get();

  // Called here while `events` still exists, as the encoder's destructor writes to it. The deleter
  // calls FinalRelease again in TearDown, when the slots are already empty.
  c.FinalRelease();
  EXPECT_EQ(events, (std::vector<std::string>{"stopped", "deleted"}));
  EXPECT_EQ(c.m_pActiveEncoder, nullptr);
  for (const TEncoderSlot& slot : c.m_Encoders) EXPECT_EQ(slot.pInstance, nullptr);
}

// FFmpeg logs from the threads of two converters at once: every message
// arrives whole, none is lost.
TEST_F(StartupTest, MessagesFromTwoThreadsAtOnceStayWhole) {
  MakeFile(ComponentProgram());
  Start(S_OK);
  std::mutex lock;
  std::vector<std::string> output;
  platform::SetDebugOutputCaptureForTesting([&](const char* text) {
    // The capture runs on whichever thread logs, so the vector needs its own lock.
    std::lock_guard<std::mutex> guard(lock);
    output.emplace_back(text);
  });

  static constexpr int kMessages = 200;
  const CAVUtilFunctions& util = GetAVUtil();
  auto logMany = [&util](const char* who) {
    for (int i = 0; i < kMessages; ++i) util.av_log(nullptr, AV_LOG_DEBUG, "%s message %d of %d\n", who, i, kMessages);
  };
  std::thread first(logMany, "first");
  std::thread second(logMany, "second");
  // Both threads must finish before the capture is removed and `output` is read without the lock.
  first.join();
  second.join();
  platform::SetDebugOutputCaptureForTesting({});

  ASSERT_EQ(output.size(), 2u * kMessages);
  int fromFirst = 0;
  for (const std::string& line : output) {
    int n = -1, total = -1;
    char who[16] = {};
    // A mixed or torn line would fail to give three fields or give a wrong total. The width 15
    // leaves room for the terminating zero in `who`.
    ASSERT_EQ(std::sscanf(line.c_str(), "%15s message %d of %d\n", who, &n, &total), 3) << line;
    EXPECT_EQ(total, kMessages);
    fromFirst += std::string(who) == "first";
  }
  // With 400 lines in all and 200 from the first thread, the other 200 are the second's.
  EXPECT_EQ(fromFirst, kMessages);
}

}  // namespace
