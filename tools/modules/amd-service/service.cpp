// The XCode service: the in-process COM server that the AMD encoder hands
// whole conversions to. One class (ati::CLSID_XCodeService) with one
// interface (ati::IXCodeService); the module registers itself under
// HKEY_CLASSES_ROOT\CLSID\{class}\InprocServer32.
//
// One service object runs at most one job. Run (slot 13) converts on the
// caller's thread; GetStatus (slot 15) answers from any thread while it
// runs; EndJob (slot 17) stops a running conversion and waits for it.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "encoders/amd_service.h"
#include "encoders/gpu_probe.h"
#include "platform/environment.h"
#include "platform/module.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "transcode.h"

#ifdef _WIN32
#define TSY_SERVICE_EXPORT extern "C" __declspec(dllexport)
#else
#define TSY_SERVICE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace ati;

std::atomic<long> g_nLocks{0};

constexpr const wchar_t* kClassName = L"Travenor XCode Service";

// The double of the graphics card for tests and demos: H.264 is encoded
// with libx264 while the job record still says it goes to the card.
bool SimulatedCard() { return platform::GetEnvironmentText("TSY_GPU_SIMULATE").value_or(std::string()) == "amd"; }

// Whether H.264 can go to the card: the helper library's testAtiGPU,
// run in the probe program beside this module, answers 0.
bool HardwareAvailable() {
  std::string name;
  return encoders::RunGpuTest(encoders::GpuProbeProgram(), "testAtiGPU", &name, 10000) == 0;
}

class CXCodeService final : public IXCodeService {
 public:
  CXCodeService() { ++g_nLocks; }
  CXCodeService(const CXCodeService&) = delete;
  CXCodeService& operator=(const CXCodeService&) = delete;

  HRESULT TSY_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IXCodeService) {
      *ppv = static_cast<IXCodeService*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG TSY_STDCALL AddRef() override { return ++m_nRefs; }
  ULONG TSY_STDCALL Release() override {
    const ULONG n = --m_nRefs;
    if (n == 0) delete this;
    return n;
  }

  std::int32_t GetVersion(std::int32_t* version) override {
    if (!version) return E_POINTER;
    *version = 1;
    return 0;
  }

  std::int32_t IsInstalled(std::int32_t* installed) override {
    if (!installed) return E_POINTER;
    *installed = 1;
    return 0;
  }

  std::int32_t CreateJob(const char* input, const char* output, void*, void*) override {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_bRunning) return E_UNEXPECTED;
    if (!input || !output || !*input || !*output) return E_INVALIDARG;
    m_Job = xcode::TJob{};
    m_Job.input = input;
    m_Job.output = output;
    m_bHaveJob = true;
    m_bSettingsTaken = false;
    m_nError = kXCodeErrorNone;
    m_bAbort.store(false);
    ResetStatusLocked();
    return 0;
  }

  std::int32_t SetJobRecord(const void* record) override {
    if (!record) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_bRunning) return E_UNEXPECTED;
    if (!m_bHaveJob) {
      m_nError = kXCodeErrorNoJob;
      return E_FAIL;
    }
    std::memcpy(m_Job.record.data(), record, kJobRecordBytes);
    m_Job.vaapiNode.clear();
    if (m_Job.record.Get(kJobHardware) != 0 && !SimulatedCard()) m_Job.vaapiNode = xcode::FirstAmdRenderNode();
    m_nError = xcode::CheckJob(m_Job);
    m_bSettingsTaken = m_nError == kXCodeErrorNone;
    return m_bSettingsTaken ? 0 : E_FAIL;
  }

  std::int32_t GetDefaults(void* record) override {
    if (!record) return E_POINTER;
    TJobRecord r;
    r.Set(kJobRecordSize, static_cast<std::int32_t>(kJobRecordBytes));
    r.Set(kJobVersion, 1);
    r.Set(kJobVideoCodec, kXCodeH264);
    r.Set(kJobPeakBitrate, 3000000);
    r.Set(kJobBitrate, 1500000);
    r.Set(kJobProfile, 3);
    r.Set(kJobGopSize, 25);
    r.Set(kJobBFrames, 0);
    r.Set(kJobRateCeiling, 1);
    r.Set(kJobScale, 1);
    r.Set(kJobScaleQuality, 50);
    r.Set(kJobAudioBitrate, 128000);
    r.Set(kJobHardware, HardwareAvailable() ? 1 : 0);
    std::memcpy(record, r.data(), kJobRecordBytes);
    return 0;
  }

  std::int32_t GetSourceInfo(void* record, const char* input) override {
    if (!record || !input) return E_POINTER;
    TSourceRecord r;
    const bool ok = xcode::ProbeSource(input, &r);
    std::memcpy(record, r.data(), kSourceRecordBytes);
    return ok ? 0 : E_FAIL;
  }

  std::int32_t Run() override {
    xcode::TJob job;
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      if (m_bRunning) return E_UNEXPECTED;
      if (!m_bSettingsTaken) {
        // Nothing to run (no accepted record, or the job was ended first):
        // the job has failed, so that a reader of the status comes to an end.
        m_bEnded = true;
        m_bFailed = true;
        m_bFailureReported = false;
        return E_UNEXPECTED;
      }
      m_bRunning = true;
      ResetStatusLocked();
      job = m_Job;
    }
    const auto percent = [this](std::int32_t p) {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_nPercent = p;
    };
    const bool ok = !m_bAbort.load() ? xcode::RunJob(job, m_bAbort, percent) : true;
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_bRunning = false;
      m_bSettingsTaken = false;
      m_bEnded = true;
      if (ok) m_nPercent = 100;
      m_bFailed = !ok;
      m_bFailureReported = false;
    }
    m_RunEnded.notify_all();
    return ok ? 0 : E_FAIL;
  }

  std::int32_t GetStatus(void* status) override {
    if (!status) return E_POINTER;
    TStatusRecord s;
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      s.Set(kStatusPercent, m_nPercent);
      s.Set(kStatusEnded, m_bEnded ? 1 : 0);
      // A failure is shown by both flags until one reading has seen it; the
      // second flag then clears, so that a reader that polls until the end
      // flag stands alone learns of the failure and still comes to an end.
      const bool failed = m_bFailed && !m_bFailureReported;
      s.Set(kStatusFailed, failed ? 1 : 0);
      if (failed && m_bEnded) m_bFailureReported = true;
    }
    std::memcpy(status, s.data(), kStatusRecordBytes);
    return 0;
  }

  std::int32_t EndJob() override {
    m_bAbort.store(true);
    std::unique_lock<std::mutex> lock(m_Lock);
    m_RunEnded.wait(lock, [this] { return !m_bRunning; });
    m_bHaveJob = false;
    m_bSettingsTaken = false;
    return 0;
  }

  std::int32_t GetErrorCode(std::int32_t* code) override {
    if (!code) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_Lock);
    *code = m_nError;
    return 0;
  }

  std::int32_t Reserved7() override { return E_NOTIMPL; }
  std::int32_t Reserved9() override { return E_NOTIMPL; }
  std::int32_t Reserved11() override { return E_NOTIMPL; }
  std::int32_t Reserved12() override { return E_NOTIMPL; }
  std::int32_t Reserved14() override { return E_NOTIMPL; }
  std::int32_t Reserved16() override { return E_NOTIMPL; }
  std::int32_t Reserved18() override { return E_NOTIMPL; }

 private:
  ~CXCodeService() {
    EndJob();
    --g_nLocks;
  }

  void ResetStatusLocked() {
    m_nPercent = 0;
    m_bEnded = false;
    m_bFailed = false;
    m_bFailureReported = false;
  }

  std::atomic<ULONG> m_nRefs{1};
  std::atomic<bool> m_bAbort{false};
  std::mutex m_Lock;
  std::condition_variable m_RunEnded;
  // Guarded by m_Lock.
  xcode::TJob m_Job;
  bool m_bHaveJob = false;
  bool m_bSettingsTaken = false;
  bool m_bRunning = false;
  bool m_bEnded = false;
  bool m_bFailed = false;
  bool m_bFailureReported = false;
  std::int32_t m_nPercent = 0;
  std::int32_t m_nError = kXCodeErrorNone;
};

class CXCodeFactory final : public IClassFactory {
 public:
  HRESULT TSY_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is one static object; each reference holds the module.
  ULONG TSY_STDCALL AddRef() override { return static_cast<ULONG>(++g_nLocks); }
  ULONG TSY_STDCALL Release() override { return static_cast<ULONG>(--g_nLocks); }

  HRESULT TSY_STDCALL CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* service = new (std::nothrow) CXCodeService();
    if (!service) return E_OUTOFMEMORY;
    const HRESULT hr = service->QueryInterface(riid, ppv);
    service->Release();
    return hr;
  }
  HRESULT TSY_STDCALL LockServer(BOOL lock) override {
    if (lock) {
      ++g_nLocks;
    } else {
      --g_nLocks;
    }
    return S_OK;
  }
};

CXCodeFactory g_Factory;

std::wstring ClassKey() {
  return L"CLSID\\" + platform::Utf8ToWide(platform::GuidToString(CLSID_XCodeService)).value_or(std::wstring());
}

HRESULT FromRegistry(DWORD error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

}  // namespace

TSY_SERVICE_EXPORT HRESULT TSY_STDCALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(clsid == CLSID_XCodeService)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_Factory.QueryInterface(riid, ppv);
}

TSY_SERVICE_EXPORT HRESULT TSY_STDCALL DllCanUnloadNow() { return g_nLocks.load() == 0 ? S_OK : S_FALSE; }

namespace {

// CLSID\{class}: the class's name; InprocServer32: this module's full path,
// ThreadingModel "Both". Registering again replaces the key whole.
HRESULT Register(platform::RegistryRoot root) {
  try {
    const auto path = platform::Utf8ToWide(platform::ModulePathOf(reinterpret_cast<const void*>(&Register)));
    if (!path || path->empty()) return E_UNEXPECTED;
    // One update of the store: another registration running at the same
    // time cannot replace the key between its removal and its new values.
    return FromRegistry(platform::UpdateRegistry([&]() -> DWORD {
      platform::RegistryKey classes;
      DWORD e = platform::RegistryKey::Create(root, L"", &classes);
      if (e != ERROR_SUCCESS) return e;
      e = classes.DeleteTree(ClassKey());
      if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return e;
      platform::RegistryKey key;
      e = platform::RegistryKey::Create(root, ClassKey(), &key);
      if (e == ERROR_SUCCESS) e = key.SetText(L"", kClassName);
      platform::RegistryKey server;
      if (e == ERROR_SUCCESS) e = key.CreateSubKey(L"InprocServer32", &server);
      if (e == ERROR_SUCCESS) e = server.SetText(L"", *path);
      if (e == ERROR_SUCCESS) e = server.SetText(L"ThreadingModel", L"Both");
      return e;
    }));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Unregister(platform::RegistryRoot root) {
  try {
    return FromRegistry(platform::UpdateRegistry([&]() -> DWORD {
      platform::RegistryKey classes;
      DWORD e = platform::RegistryKey::Open(root, L"", platform::RegistryAccess::ReadWrite, &classes);
      if (e == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
      if (e == ERROR_SUCCESS) e = classes.DeleteTree(ClassKey());
      if (e == ERROR_FILE_NOT_FOUND) e = ERROR_SUCCESS;
      return e;
    }));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

TSY_SERVICE_EXPORT HRESULT TSY_STDCALL DllRegisterServer() { return Register(platform::RegistryRoot::ClassesRoot); }

TSY_SERVICE_EXPORT HRESULT TSY_STDCALL DllUnregisterServer() { return Unregister(platform::RegistryRoot::ClassesRoot); }

#ifdef _WIN32
// regsvr32 /n /i:user: the calling user's classes, as the converter's.
TSY_SERVICE_EXPORT HRESULT __stdcall DllInstall(BOOL install, const wchar_t* commandLine) {
  const std::wstring scope = commandLine ? commandLine : L"";
  platform::RegistryRoot root;
  if (_wcsicmp(scope.c_str(), L"user") == 0)
    root = platform::RegistryRoot::CurrentUserClasses;
  else if (scope.empty() || _wcsicmp(scope.c_str(), L"machine") == 0)
    root = platform::RegistryRoot::ClassesRoot;
  else
    return E_INVALIDARG;
  return install ? Register(root) : Unregister(root);
}
#endif
