// The XCode service module as a host of the service drives it: registered
// in a registry file of its own, created through the activation helper by
// its class identifier, and called slot by slot on generated clips.
#include "encoders/amd_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/activation/activation.h"
#include "platform/module.h"
#include "support/programs_testing.h"

namespace fs = std::filesystem;
using namespace ati;

namespace {

// The path is fixed at compile time, so this suite loads the module directly and needs no install
// step.
const std::string kServiceModule = TRAVENOR_AMD_SERVICE_MODULE;

// Sets an environment variable for the test and puts it back afterwards.
class ScopedEnv {
 public:
  // The old value is copied before setenv, because the text that getenv points to may change with
  // the next change of the environment. The name is kept as a bare pointer and must outlive the
  // object, as a literal does.
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  // An unset variable and one set to an empty text are different states, so a variable that did
  // not exist before is removed and not set to "".
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// Owns one reference to the service. A test that releases it early must also clear p, or the
// destructor would release a second time; for the same reason the struct must not be copied.
struct ServicePtr {
  IXCodeService* p = nullptr;
  ~ServicePtr() {
    if (p) p->Release();
  }
  IXCodeService* operator->() const { return p; }
};

// Each test starts with the module freshly registered in the suite's own registry file, so one
// that unregisters it does not affect the next. The service is then created by class identifier,
// which takes the same route through the registry that a host takes.
class AtiServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = fs::temp_directory_path() / ("travenor-xcode-" + std::to_string(getpid()));
    fs::create_directories(s_root);
    s_clip = s_root / "clip.mp4";
    // The numbers come back in SourceRecordDescribesTheInput: 192x144, 25 fps, 2 seconds and 32000
    // Hz.
    const testprog::Result gen = testprog::Run({testprog::FFmpegProgram(), "-hide_banner", "-y", "-f", "lavfi", "-i",
                                                "testsrc=duration=2:size=192x144:rate=25", "-f", "lavfi", "-i",
                                                "sine=frequency=440:duration=2:sample_rate=32000", "-c:v", "mpeg4",
                                                "-c:a", "aac", "-shortest", s_clip.string()});
    ASSERT_EQ(gen.status, 0) << gen.err;
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  // The registry path is built in the constructor because s_root gets its value in SetUpTestSuite,
  // which googletest runs before it creates the first fixture object.
  AtiServiceTest() : m_registry("TSY_REGISTRY", (s_root / "registry.reg").string()) {}

  void SetUp() override {
    fs::remove(s_root / "registry.reg");
    platform::ModuleHandle module = platform::LoadModule(kServiceModule);
    ASSERT_NE(module, nullptr) << platform::LastModuleError();
    auto reg = reinterpret_cast<HRESULT (*)()>(platform::GetModuleSymbol(module, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    // The module is freed once it has registered itself, so reg must not be called after this.
    // Create loads nothing by path and depends on the registration alone.
    platform::FreeModule(module);
  }

  void Create(ServicePtr* service) {
    void* p = nullptr;
    ASSERT_EQ(com::CreateInstance(CLSID_XCodeService, nullptr, IID_IXCodeService, &p), S_OK);
    service->p = static_cast<IXCodeService*>(p);
  }

  // The check is an EXPECT because the ASSERT macros of googletest return without a value and do
  // not compile in a function that returns one.
  TJobRecord Defaults(IXCodeService* service) {
    TJobRecord r;
    EXPECT_EQ(service->GetDefaults(r.data()), 0);
    return r;
  }

  static std::string Probe(const fs::path& file, const char* entries) {
    return testprog::Output({testprog::FFprobeProgram(), "-v", "error", "-show_entries", entries, "-of",
                             "default=noprint_wrappers=1", file.string()})
        .value_or("");
  }

  static inline fs::path s_root, s_clip;
  ScopedEnv m_registry;
};

// The service is released and its pointer cleared before the registration goes, so nothing made
// from the module is still held. Unregistering twice has to succeed both times, and creation must
// then fail with the class-not-registered code and a null pointer.
TEST_F(AtiServiceTest, RegistrationNamesTheModuleAndUnregistrationRemovesIt) {
  ServicePtr service;
  Create(&service);
  std::int32_t installed = 0;
  EXPECT_EQ(service->IsInstalled(&installed), 0);
  EXPECT_NE(installed, 0);
  service->Release();
  service.p = nullptr;

  platform::ModuleHandle module = platform::LoadModule(kServiceModule);
  auto unreg = reinterpret_cast<HRESULT (*)()>(platform::GetModuleSymbol(module, "DllUnregisterServer"));
  ASSERT_EQ(unreg(), S_OK);
  EXPECT_EQ(unreg(), S_OK) << "unregistering twice";
  platform::FreeModule(module);
  void* p = nullptr;
  EXPECT_EQ(com::CreateInstance(CLSID_XCodeService, nullptr, IID_IXCodeService, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
}

// With the double the defaults offer hardware. With another maker's name they do so only if the
// machine has a card, hence the skip where /dev/dri exists.
TEST_F(AtiServiceTest, DefaultsSayHardwareOnlyForACard) {
  ServicePtr service;
  Create(&service);
  {
    ScopedEnv simulate("TSY_GPU_SIMULATE", "amd");
    const TJobRecord r = Defaults(service.p);
    EXPECT_EQ(r.Get(kJobRecordSize), 160);
    EXPECT_NE(r.Get(kJobHardware), 0);
    EXPECT_EQ(r.Get(kJobVideoCodec), kXCodeH264);
  }
  ScopedEnv other("TSY_GPU_SIMULATE", "nvidia");
  // This machine has no AMD render node.
  if (fs::exists("/dev/dri")) GTEST_SKIP() << "a render node exists here; the answer depends on it";
  EXPECT_EQ(Defaults(service.p).Get(kJobHardware), 0);
}

TEST_F(AtiServiceTest, SourceRecordDescribesTheInput) {
  ServicePtr service;
  Create(&service);
  TSourceRecord r;
  ASSERT_EQ(service->GetSourceInfo(r.data(), s_clip.c_str()), 0);
  EXPECT_EQ(r.Get(kSourceWidth), 192);
  EXPECT_EQ(r.Get(kSourceHeight), 144);
  // The duration is in milliseconds. The allowance of 100 covers audio that does not end exactly
  // at two seconds: an AAC frame holds 1024 samples, which is 32 ms at 32000 Hz.
  EXPECT_NEAR(r.Get(kSourceDuration), 2000, 100);
  EXPECT_DOUBLE_EQ(r.GetDouble(kSourceFrameRate), 25.0);
  EXPECT_EQ(r.Get(kSourceSampleRate), 32000);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + kSourceFormatName), "mov,mp4,m4a,3gp,3g2,mj2");

  // A missing file, a folder, a device and a name with an FFmpeg protocol prefix must all be
  // refused. The last two matter because FFmpeg itself could open such names.
  for (const std::string& name :
       {(s_root / "missing.mp4").string(), s_root.string(), std::string("/dev/zero"), "concat:" + s_clip.string()}) {
    SCOPED_TRACE(name);
    EXPECT_NE(service->GetSourceInfo(r.data(), name.c_str()), 0);
  }
}

TEST_F(AtiServiceTest, RefusedRecordsGiveTheirCodes) {
  ServicePtr service;
  Create(&service);
  // One field of an otherwise default record is set to value, and code is the error expected from
  // that.
  struct Case {
    const char* name;
    const char* output;
    std::size_t field;
    std::int32_t value;
    std::int32_t code;
  };
  // The last two rows fail on the output's extension: H.264 is valid in itself but .unknownext
  // names no container, and .flv names one that cannot hold WMV.
  const Case cases[] = {
      {"unknown video codec", "out.mp4", kJobVideoCodec, 99, kXCodeErrorCodec},
      {"negative width", "out.mp4", kJobWidth, -16, kXCodeErrorSize},
      {"negative bit rate", "out.mp4", kJobBitrate, -1, kXCodeErrorBitrate},
      {"unknown audio codec", "out.mp4", kJobAudioCodec, 9, kXCodeErrorAudioCodec},
      {"no container for the extension", "out.unknownext", kJobVideoCodec, kXCodeH264, kXCodeErrorContainer},
      {"codec the container cannot hold", "out.flv", kJobVideoCodec, kXCodeWmv, kXCodeErrorContainer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = (s_root / c.output).string();
    // CreateJob accepts each of these names, even the unknown extension. The refusal comes from
    // SetJobRecord, which sees the codec and the file name together.
    ASSERT_EQ(service->CreateJob(s_clip.c_str(), output.c_str(), nullptr, nullptr), 0);
    TJobRecord r = Defaults(service.p);
    r.Set(c.field, c.value);
    EXPECT_NE(service->SetJobRecord(r.data()), 0);
    std::int32_t code = -1;
    EXPECT_EQ(service->GetErrorCode(&code), 0);
    EXPECT_EQ(code, c.code);
    EXPECT_NE(service->Run(), 0) << "a refused job does not run";
    TStatusRecord status;
    // A host that polls the status would wait for ever if a refused job never reported its end.
    ASSERT_EQ(service->GetStatus(status.data()), 0);
    EXPECT_NE(status.Get(kStatusEnded), 0) << "and its status says that it ended";
    EXPECT_FALSE(fs::exists(output));
  }
  EXPECT_NE(service->CreateJob("", "x.mp4", nullptr, nullptr), 0);
}

TEST_F(AtiServiceTest, StatusAnswersWhileTheJobRuns) {
  ScopedEnv simulate("TSY_GPU_SIMULATE", "amd");
  ServicePtr service;
  Create(&service);
  const fs::path output = s_root / "run.mp4";
  ASSERT_EQ(service->CreateJob(s_clip.c_str(), output.c_str(), nullptr, nullptr), 0);
  TJobRecord r = Defaults(service.p);
  r.Set(kJobWidth, 320);
  r.Set(kJobHeight, 240);
  r.Set(kJobBitrate, 400000);
  r.Set(kJobPeakBitrate, 800000);
  ASSERT_EQ(service->SetJobRecord(r.data()), 0);

  std::atomic<bool> returned{false};
  // A plain integer is enough here, since it is read only after join, which makes the thread's
  // write visible.
  std::int32_t runResult = -1;
  std::thread runner([&] {
    runResult = service->Run();
    returned = true;
  });
  // Readings taken while Run has not returned yet.
  std::vector<std::int32_t> percents;
  int readingsWhileRunning = 0;
  TStatusRecord s;
  for (;;) {
    // The flag is read before the status. A reading counts as taken during the run if Run had not
    // returned beforehand and the status does not show the end.
    const bool before = returned.load();
    ASSERT_EQ(service->GetStatus(s.data()), 0);
    if (!before && s.Get(kStatusEnded) == 0) {
      ++readingsWhileRunning;
      percents.push_back(s.Get(kStatusPercent));
    }
    if (s.Get(kStatusEnded) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  runner.join();
  EXPECT_EQ(runResult, 0);
  EXPECT_GT(readingsWhileRunning, 0);
  // The percentage may stand still between two readings but must not go back.
  for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LE(percents[i - 1], percents[i]);
  EXPECT_EQ(s.Get(kStatusFailed), 0);
  EXPECT_EQ(s.Get(kStatusPercent), 100);
  EXPECT_EQ(service->EndJob(), 0);

  const std::string streams = Probe(output, "stream=codec_name,width,height,profile");
  EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << streams;
  EXPECT_NE(streams.find("width=320"), std::string::npos) << streams;
  EXPECT_NE(streams.find("height=240"), std::string::npos) << streams;
  EXPECT_NE(streams.find("profile=Main"), std::string::npos) << streams;
  EXPECT_NE(streams.find("codec_name=aac"), std::string::npos) << streams;
}

// The text file passes CreateJob and SetJobRecord, so the failure appears in Run. The first status
// reading afterwards carries both flags and uses up the failed one; a host has to act on that
// first reading, because the second looks like an ordinary end.
TEST_F(AtiServiceTest, FailureShowsBothFlagsOnceThenTheEndAlone) {
  ServicePtr service;
  Create(&service);
  const fs::path broken = s_root / "broken.mp4";
  { std::ofstream(broken) << "not a media file"; }
  const fs::path output = s_root / "broken-out.mp4";
  ASSERT_EQ(service->CreateJob(broken.c_str(), output.c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(service->SetJobRecord(Defaults(service.p).data()), 0);
  EXPECT_NE(service->Run(), 0);
  TStatusRecord s;
  ASSERT_EQ(service->GetStatus(s.data()), 0);
  EXPECT_NE(s.Get(kStatusEnded), 0);
  EXPECT_NE(s.Get(kStatusFailed), 0);
  ASSERT_EQ(service->GetStatus(s.data()), 0);
  EXPECT_NE(s.Get(kStatusEnded), 0);
  EXPECT_EQ(s.Get(kStatusFailed), 0);
  EXPECT_EQ(service->EndJob(), 0);
}

TEST_F(AtiServiceTest, EndJobStopsARunningJobWithACompleteFile) {
  ServicePtr service;
  Create(&service);
  const fs::path output = s_root / "stopped.mpg";
  ASSERT_EQ(service->CreateJob(s_clip.c_str(), output.c_str(), nullptr, nullptr), 0);
  TJobRecord r = Defaults(service.p);
  r.Set(kJobVideoCodec, kXCodeMpeg1);
  r.Set(kJobWidth, 192);
  r.Set(kJobHeight, 144);
  ASSERT_EQ(service->SetJobRecord(r.data()), 0);
  std::thread runner([&] { service->Run(); });
  TStatusRecord s;
  // Waits until some progress is reported, so EndJob meets a job that has already written
  // something. The test for the end keeps the loop from hanging if the job finishes or fails
  // first.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(service->GetStatus(s.data()), 0);
  } while (s.Get(kStatusEnded) == 0 && s.Get(kStatusPercent) == 0);
  EXPECT_EQ(service->EndJob(), 0);
  // EndJob has waited for Run: the status is final.
  ASSERT_EQ(service->GetStatus(s.data()), 0);
  EXPECT_NE(s.Get(kStatusEnded), 0);
  runner.join();
  // A probe that finds the MPEG-1 stream shows that the stopped job left a readable file.
  const std::string streams = Probe(output, "stream=codec_name");
  EXPECT_NE(streams.find("codec_name=mpeg1video"), std::string::npos) << streams;
}

}  // namespace
