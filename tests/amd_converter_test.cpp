// The AMD path inside a COM client: the installed component, created
// through its class factory, hands jobs to the XCode service with the card's
// double (TSY_GPU_SIMULATE=amd). Close during a job, a second Save while one
// runs, and the release of a converter whose job still runs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "converter/interfaces.h"
#include "platform/bstr.h"
#include "platform/module.h"
#include "platform/oleauto.h"
#include "support/programs_testing.h"

namespace fs = std::filesystem;

namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// Linux lists one entry per thread of the process in /proc/self/task, so a process with nothing
// but its main thread gives 1. The names "." and ".." are skipped. If the folder cannot be opened
// the result is 0.
std::size_t ThreadCount() {
  std::size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

// Each byte of the path becomes one UTF-16 unit with no decoding, which is right for ASCII paths
// such as the ones built in this suite.
platform::Bstr ToBstr(const fs::path& path) {
  const std::string text = path.string();
  return platform::Bstr(std::u16string(text.begin(), text.end()));
}

// Owns one reference on each of the three interfaces of a converter. A pointer may be null, so an
// object that Create filled in part can still be released.
struct Converter {
  IVideoConverter6* v6 = nullptr;
  IVideoConverter5* v5 = nullptr;
  ITsyIntegrator* integrator = nullptr;
  ~Converter() { Release(); }
  // The pointers are cleared after the release, so the destructor can call this again after a test
  // has released the converter itself.
  void Release() {
    if (integrator) integrator->Release();
    if (v5) v5->Release();
    if (v6) v6->Release();
    v6 = nullptr;
    v5 = nullptr;
    integrator = nullptr;
  }
};

// The component is loaded into the test process, unlike in a run of the host program, so its
// settings go through setenv and its threads can be counted here. The module and the registration
// serve the whole suite, while each test creates its own converter.
class AtiConverterTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = fs::temp_directory_path() / ("travenor-ati-com-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    const testprog::Result install =
        testprog::Run({"cmake", "--install", TRAVENOR_BUILD_DIR, "--prefix", (s_root / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.err;
    s_clip = s_root / "clip.mp4";
    // Two seconds at 25 frames per second make 50 frames. The tests call Close, Save or Release
    // right after a job starts and rely on it still running then.
    const testprog::Result gen =
        testprog::Run({testprog::FFmpegProgram(), "-hide_banner", "-y", "-f", "lavfi", "-i",
                       "testsrc=duration=2:size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                       "-c:v", "mpeg4", "-c:a", "aac", "-shortest", s_clip.string()});
    ASSERT_EQ(gen.status, 0) << gen.err;
    // The variables are read when the converter starts and when the service
    // works, both in this process.
    ::setenv("TSY_REGISTRY", (s_root / "registry.reg").c_str(), 1);
    ::setenv("TSY_LOG_FILE", (s_root / "log.txt").c_str(), 1);
    ::setenv("TSY_GPU_SIMULATE", "amd", 1);
    // No registry path is passed on this command, so it has to follow the setenv calls: the host
    // then writes to the same file that the converter in this process reads.
    const testprog::Result reg = testprog::Run({(s_root / "prefix/bin/travenor").string(), "register"});
    ASSERT_EQ(reg.status, 0) << reg.err;
    s_module = platform::LoadModule((s_root / "prefix/lib/travenor/libtravenor.so").string());
    ASSERT_NE(s_module, nullptr) << platform::LastModuleError();
  }
  static void TearDownTestSuite() {
    ::unsetenv("TSY_GPU_SIMULATE");
    fs::remove_all(s_root);
  }

  // Leaves the converter ready for Save: the clip is open, and the output is set to H.264 in MP4,
  // 320x240 at 25 fps and 400000 bit/s. The three references go to the given Converter, which
  // drops them.
  void Create(Converter* c) {
    auto get = reinterpret_cast<DllGetClassObjectFn>(platform::GetModuleSymbol(s_module, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(get(CLSID_VideoConverter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    void* p = nullptr;
    const HRESULT hr = factory->CreateInstance(nullptr, IID_IVideoConverter6, &p);
    // The factory is released before the result is checked, so a failed creation does not keep its
    // reference.
    factory->Release();
    ASSERT_EQ(hr, S_OK);
    c->v6 = static_cast<IVideoConverter6*>(p);
    ASSERT_EQ(c->v6->QueryInterface(IID_IVideoConverter5, reinterpret_cast<void**>(&c->v5)), S_OK);
    ASSERT_EQ(c->v6->QueryInterface(IID_ITsyIntegrator, reinterpret_cast<void**>(&c->integrator)), S_OK);
    INT available = -1;
    ASSERT_EQ(c->integrator->GetProperty(2, &available), S_OK);
    ASSERT_EQ(available, 2) << "the AMD slot is available";
    ASSERT_EQ(c->v6->Open(ToBstr(s_clip).get()), S_OK);
    ASSERT_EQ(c->v6->SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_H264_MAIN, 320, 240, 25.0, 400000), S_OK);
  }

  // Polls until the end; the code of the last poll.
  TTSYConverterErrorCode WaitForEnd(Converter& c) {
    // 3000 rounds with a pause of 10 ms give a job at least 30 seconds to end.
    for (int i = 0; i < 3000; ++i) {
      double position = 0.0;
      TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
      c.v5->GetTimeProcessedEx(&position, &code);
      // A negative position marks the end of the job, and the code filled in by the same call is
      // its result.
      if (position < 0.0) return code;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the job did not end";
    // A timeout also returns an error code, so the caller's comparison with success fails as well.
    return TSY_CONVERTER_ERROR_INTERNAL;
  }

  static std::string Streams(const fs::path& file) {
    return testprog::Output({testprog::FFprobeProgram(), "-v", "error", "-show_entries", "stream=codec_name", "-of",
                             "default=noprint_wrappers=1", file.string()})
        .value_or("");
  }

  static inline fs::path s_root, s_clip;
  static inline platform::ModuleHandle s_module = nullptr;
};

// Close does not cancel a running job: it answers S_FALSE, the job goes on to a complete file, and
// a later Close answers S_OK. Property 3 follows along, with 2 while the job runs and 0 after the
// end.
TEST_F(AtiConverterTest, CloseDuringAJobAnswersFalseAndTheJobEnds) {
  Converter c;
  Create(&c);
  const fs::path out = s_root / "closed.mp4";
  ASSERT_EQ(c.v6->Save(ToBstr(out).get()), S_OK);
  INT active = -1;
  EXPECT_EQ(c.integrator->GetProperty(3, &active), S_OK);
  EXPECT_EQ(active, 2);
  EXPECT_EQ(c.v6->Close(), S_FALSE);
  EXPECT_EQ(WaitForEnd(c), TSY_CONVERTER_ERROR_SUCCESS);
  EXPECT_EQ(c.v6->Close(), S_OK);
  EXPECT_EQ(c.integrator->GetProperty(3, &active), S_OK);
  EXPECT_EQ(active, 0);
  EXPECT_NE(Streams(out).find("codec_name=h264"), std::string::npos);
}

// A refused Save must leave the first job undisturbed and create no file for the second. The later
// Save comes after Close with no new Open or format call, so the settings made in Create have to
// outlast both.
TEST_F(AtiConverterTest, SecondSaveWhileAJobRunsIsRefused) {
  Converter c;
  Create(&c);
  const fs::path first = s_root / "first.mp4";
  const fs::path second = s_root / "second.mp4";
  ASSERT_EQ(c.v6->Save(ToBstr(first).get()), S_OK);
  EXPECT_EQ(c.v6->Save(ToBstr(second).get()), E_FAIL);
  EXPECT_EQ(WaitForEnd(c), TSY_CONVERTER_ERROR_SUCCESS);
  EXPECT_EQ(c.v6->Close(), S_OK);
  EXPECT_NE(Streams(first).find("codec_name=h264"), std::string::npos);
  EXPECT_FALSE(fs::exists(second));
  // Once the first has ended, the next job is taken.
  ASSERT_EQ(c.v6->Save(ToBstr(second).get()), S_OK);
  EXPECT_EQ(WaitForEnd(c), TSY_CONVERTER_ERROR_SUCCESS);
  EXPECT_NE(Streams(second).find("codec_name=h264"), std::string::npos);
}

TEST_F(AtiConverterTest, ReleaseDuringAJobLeavesNoThread) {
  {
    // The first converter of the process binds what stays bound.
    Converter warm;
    Create(&warm);
  }
  // Counted after the first converter is gone, so threads that stay for the life of the process
  // belong to the baseline and are not taken for leftovers of the job.
  const std::size_t before = ThreadCount();
  Converter c;
  Create(&c);
  ASSERT_EQ(c.v6->Save(ToBstr(s_root / "released.mp4").get()), S_OK);
  EXPECT_GT(ThreadCount(), before);
  // The count is compared directly afterwards with no waiting, so the last Release may return only
  // once the threads of the job have ended.
  c.Release();
  EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
