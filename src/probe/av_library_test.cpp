/*
 * Checks how the tables of FFmpeg entry points are built on request, torn down and built again,
 * using the real libraries and two stub libraries. The tables are process-wide state, so the
 * fixture resets them around each test, and a test swaps library file names or the search folder
 * before it asks for a table. A failed build must throw AVException, hold no library and leave the
 * table unbuilt, so that a later request can succeed. The last tests compare decoder lookups with
 * the library's own answers and follow log messages through the set-up and its unload.
 */
#include "probe/av_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

// File names are appended to this directly, so the folder text has to end with its separator.
const std::string kStubDir = TSY_AV_STUB_DIR;
const std::string kStub = kStubDir + "libtsy_av_stub.so";
const std::string kLackingStub = kStubDir + "libtsy_av_stub_lacking.so";

std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text).value(); }

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD gives a handle only when the library is already in the process, so asking never
  // loads it. A handle found this way adds a reference, which is dropped at once, or the check
  // itself would keep the library loaded.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Every test starts and ends with no binding built and the real libraries.
class AVBindingTest : public ::testing::Test {
 protected:
  void SetUp() override { Restore(); }
  void TearDown() override {
    // The capture goes first: a test's capture may refer to a local of its body, which is gone by
    // now, and the reset that follows must not write to it.
    platform::SetDebugOutputCaptureForTesting({});
    Restore();
  }
  static void Restore() {
    av_testing::ResetAVLibraries();
    av_testing::SetAVLibraryFiles(DefaultAVLibraryFiles());
    SetAVLibrarySearchFolder("");
  }
  // `change` is a plain function pointer, so the lambdas passed here cannot capture; they use the
  // constants above instead. Names they leave alone stay the real libraries'.
  static void UseFiles(void (*change)(TAVLibraryFiles&)) {
    TAVLibraryFiles files = DefaultAVLibraryFiles();
    change(files);
    av_testing::SetAVLibraryFiles(files);
  }
};

TEST_F(AVBindingTest, LibraryFilesFollowTheHeaders) {
  const TAVLibraryFiles files = DefaultAVLibraryFiles();
  EXPECT_EQ(files.strFormat, "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR));
  EXPECT_EQ(files.strCodec, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
  EXPECT_EQ(files.strUtil, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
  EXPECT_EQ(files.strSwResample, "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR));
}

TEST_F(AVBindingTest, LibraryThatCannotBeLoadedNamesTheProgram) {
  // With no library to ask, the error carries the table's first function and the path of the
  // running program as its module.
  UseFiles([](TAVLibraryFiles& f) { f.strFormat = "libtsy-not-installed.so.1"; });
  try {
    GetAVFormat();
    FAIL() << "the table was built";
  } catch (const AVException& e) {
    const std::wstring program = Wide(platform::ExecutablePath());
    EXPECT_EQ(e.FunctionName(), L"avformat_open_input");
    EXPECT_EQ(e.ModuleName(), program);
    EXPECT_EQ(e.GetErrorText(), L"Module " + program + L": Error while GetProcAddress of function avformat_open_input");
  }
  EXPECT_FALSE(av_testing::IsBuilt(av_testing::EAVTable::kFormat));

  // Not marked as built: the next request tries again.
  av_testing::SetAVLibraryFiles(DefaultAVLibraryFiles());
  EXPECT_NO_THROW(GetAVFormat());
  EXPECT_TRUE(av_testing::IsBuilt(av_testing::EAVTable::kFormat));
}

TEST_F(AVBindingTest, MissingEntryPointReleasesTheLibrary) {
  struct Case {
    const char* name;
    void (*use)(TAVLibraryFiles&);
    void (*build)();
    std::wstring function;
    std::string library;
    // The library is named only while earlier entries of the table still
    // hold it; a missing first entry leaves nothing to name.
    bool named;
  };
  const std::vector<Case> cases = {
      {"a later entry of the table", [](TAVLibraryFiles& f) { f.strCodec = kLackingStub; }, [] { GetAVCodec(); },
       L"avcodec_receive_frame", kLackingStub, true},
      {"the first entry of the table", [](TAVLibraryFiles& f) { f.strFormat = kStub; }, [] { GetAVFormat(); },
       L"avformat_open_input", kStub, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so each case clears the tables and file names of the one
    // before.
    Restore();
    UseFiles(c.use);
    try {
      c.build();
      ADD_FAILURE() << "the table was built";
    } catch (const AVException& e) {
      // With nothing to name, the module is empty and the text expected below begins "Module :
      // Error while".
      const std::wstring module = c.named ? Wide(c.library) : std::wstring();
      EXPECT_EQ(e.FunctionName(), c.function);
      EXPECT_EQ(e.ModuleName(), module);
      EXPECT_EQ(e.GetErrorText(), L"Module " + module + L": Error while GetProcAddress of function " + c.function);
    }
    // The exception is caught and done with by now, so a library still resident means that the
    // failed build kept a reference.
    EXPECT_FALSE(IsLoaded(c.library)) << "a failed table still holds its library";
  }
}

TEST_F(AVBindingTest, FailedSetupKeepsTheTablesBuiltBeforeAndIsRunAgain) {
  UseFiles([](TAVLibraryFiles& f) { f.strCodec = kLackingStub; });
  // The format table is built before the codec table fails, so the set-up stops with one table
  // built and itself not marked as done.
  EXPECT_THROW(GetAVLibrarySetup(), AVException);
  EXPECT_TRUE(av_testing::IsBuilt(av_testing::EAVTable::kFormat));
  EXPECT_FALSE(av_testing::IsBuilt(av_testing::EAVTable::kCodec));
  EXPECT_FALSE(av_testing::IsBuilt(av_testing::EAVTable::kSetup));

  // The next set-up builds only the tables still missing.
  av_testing::SetAVLibraryFiles(DefaultAVLibraryFiles());
  // The loads are taken as a difference, since the failed set-up has loaded entries too. The sum
  // expected has one load per entry, with the codec table counted from its first entry again and
  // the format table left out because it survived.
  const std::size_t before = av_testing::LibraryLoadCount();
  CAVLibrarySetup& setup = GetAVLibrarySetup();
  EXPECT_EQ(av_testing::LibraryLoadCount() - before,
            CAVCodecFunctions::kEntries + CAVUtilFunctions::kEntries + CSwResampleFunctions::kEntries);

  // Done once: a later request loads nothing and gives the same object.
  const std::size_t after = av_testing::LibraryLoadCount();
  EXPECT_EQ(&GetAVLibrarySetup(), &setup);
  EXPECT_EQ(av_testing::LibraryLoadCount(), after);
}

TEST_F(AVBindingTest, SearchFolderIsTriedBeforeTheSystemSearch) {
  struct Case {
    const char* name;
    std::string folder;
    std::string codecFile;
    bool builds;
  };
  const std::vector<Case> cases = {
      {"a bare name only in the folder, no folder set", "", "libtsy_av_stub.so", false},
      {"a bare name only in the folder", kStubDir, "libtsy_av_stub.so", true},
      {"a system library with a folder that lacks it", kStubDir, DefaultAVLibraryFiles().strCodec, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restore();
    const std::string file = c.codecFile;
    // The fields go in the order format, codec, util, resample; only the codec's name varies, so a
    // failure can come from no other changed name.
    av_testing::SetAVLibraryFiles({DefaultAVLibraryFiles().strFormat, file, DefaultAVLibraryFiles().strUtil,
                                   DefaultAVLibraryFiles().strSwResample});
    SetAVLibrarySearchFolder(c.folder);
    EXPECT_EQ(GetAVLibrarySearchFolder(), c.folder);
    bool built = true;
    try {
      GetAVCodec();
    } catch (const AVException&) {
      built = false;
    }
    EXPECT_EQ(built, c.builds);
  }
}

// The kept answers are the library's, each for its own id, asked again or
// not, and a table built again after an unload asks the library again.
TEST_F(AVBindingTest, FindDecoderGivesTheLibrarysDecoderOfEachId) {
  // AV_CODEC_ID_NONE has no decoder, so the list also covers a null answer, which must stay null
  // when asked for again.
  const AVCodecID ids[] = {AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_NONE, AV_CODEC_ID_FLAC};
  for (int build = 0; build < 2; ++build) {
    // Fetched anew in each build, because the reset at the end of the loop drops the table this
    // refers to.
    const CAVCodecFunctions& codec = GetAVCodec();
    for (int round = 0; round < 2; ++round) {
      for (AVCodecID id : ids) {
        SCOPED_TRACE(std::string(codec.avcodec_get_name(id)) + " build " + std::to_string(build) + " round " +
                     std::to_string(round));
        EXPECT_EQ(codec.FindDecoder(id), codec.avcodec_find_decoder(id));
      }
    }
    av_testing::ResetAVLibraries();
  }
}

TEST_F(AVBindingTest, SetupRoutesFFmpegMessagesAndPutsFFmpegBackAtUnload) {
  // Asking for the util table alone does not run the set-up, so these are FFmpeg's own values,
  // kept to compare with after the unload.
  const int levelBefore = GetAVUtil().av_log_get_level();
  const int flagsBefore = GetAVUtil().av_log_get_flags();
  std::vector<std::string> output;
  platform::SetDebugOutputCaptureForTesting([&output](const char* text) { output.emplace_back(text); });

  GetAVLibrarySetup();
  const CAVUtilFunctions& util = GetAVUtil();
  EXPECT_EQ(util.av_log_get_level(), AV_LOG_DEBUG);
  EXPECT_EQ(util.av_log_get_flags(), AV_LOG_SKIP_REPEATED);
  // A null context adds no "[name @ address]" prefix, so the captured line is the formatted text
  // alone.
  util.av_log(nullptr, AV_LOG_ERROR, "decoding %s at %lld\n", "frame", 42LL);
  EXPECT_EQ(output, std::vector<std::string>{"decoding frame at 42\n"});

  // Unloading leaves FFmpeg as it found it: its own callback, level and
  // flags. The message is below the level, so FFmpeg prints nothing.
  av_testing::ResetAVLibraries();
  // The capture is still installed, so once the first message is cleared, anything that arrives
  // here would show that the messages are still routed.
  output.clear();
  EXPECT_EQ(GetAVUtil().av_log_get_level(), levelBefore);
  EXPECT_EQ(GetAVUtil().av_log_get_flags(), flagsBefore);
  GetAVUtil().av_log(nullptr, AV_LOG_TRACE, "after unload\n");
  EXPECT_TRUE(output.empty());
}

}  // namespace
