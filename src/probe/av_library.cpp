#include "probe/av_library.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "log/logger_impl.h"
#include "platform/text.h"
#include "probe/log_bridge.h"

namespace {

std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text).value_or(std::wstring()); }

// ---- Loading by file name ----

std::mutex g_LoaderLock;  // guards the two values below
std::string g_strSearchFolder;
std::atomic<std::size_t> g_nLoadCount{0};

platform::ModuleHandle LoadAVLibrary(const std::string& file) {
  g_nLoadCount.fetch_add(1, std::memory_order_relaxed);
  if (file.find_first_of("/\\") == std::string::npos) {
    std::string folder;
    {
      std::lock_guard<std::mutex> lock(g_LoaderLock);
      folder = g_strSearchFolder;
    }
    if (!folder.empty()) {
#ifdef _WIN32
      // Only the component's own: a library of the same name in the host's
      // folder or on PATH is of another build.
      return platform::LoadModule(folder + file);
#else
      if (platform::ModuleHandle module = platform::LoadModule(folder + file)) return module;
#endif
    }
  }
  return platform::LoadModule(file);
}

// The full path of a loaded module, as the loader found it.
std::string LoadedModulePath(platform::ModuleHandle module) { return platform::LoadedModulePath(module); }

// Whether a module is still loaded by other references, without taking one.
bool IsStillLoaded(const std::string& path) { return platform::IsModuleLoaded(path); }

// ---- Process-wide objects ----

std::recursive_mutex g_BuildLock;  // serialises the builds (the set-up builds the tables)

TAVLibraryFiles& LibraryFiles() {
  static TAVLibraryFiles files = DefaultAVLibraryFiles();
  return files;
}

std::atomic<CAVFormatFunctions*> g_pFormat{nullptr};
std::atomic<CAVCodecFunctions*> g_pCodec{nullptr};
std::atomic<CAVUtilFunctions*> g_pUtil{nullptr};
std::atomic<CSwResampleFunctions*> g_pSwResample{nullptr};
std::atomic<CAVLibrarySetup*> g_pSetup{nullptr};

template <typename T>
void Destroy(std::atomic<T*>& slot) {
  delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

// Exit-list handlers: the run-time library calls them when the component is
// unloaded, in the reverse order of registration, which is the order in
// which the objects completed. A handler whose object is already gone (the
// tests reset the binding) does nothing.
void DestroyFormat() { Destroy(g_pFormat); }
void DestroyCodec() { Destroy(g_pCodec); }
void DestroyUtil() { Destroy(g_pUtil); }
void DestroySwResample() { Destroy(g_pSwResample); }
void DestroySetup() { Destroy(g_pSetup); }

template <typename T, typename Make>
T& GetOrBuild(std::atomic<T*>& slot, Make make, void (*destroy)()) {
  if (T* built = slot.load(std::memory_order_acquire)) return *built;
  std::lock_guard<std::recursive_mutex> lock(g_BuildLock);
  if (T* built = slot.load(std::memory_order_acquire)) return *built;
  std::unique_ptr<T> object = make();  // throws AVException; nothing is kept then
  std::atexit(destroy);
  slot.store(object.get(), std::memory_order_release);
  return *object.release();
}

// FFmpeg's log callback. The set-up object is taken only when it is built:
// a message during the set-up itself, or after the component has begun to
// unload, is dropped rather than starting another set-up.
void AVLogCallback(void* avcl, int level, const char* fmt, va_list args) {
  CAVLibrarySetup* setup = g_pSetup.load(std::memory_order_acquire);
  if (!setup || !fmt) return;
  try {
    setup->Bridge().OnMessage(avcl, level, fmt, args);
  } catch (...) {
    // Nothing may return into FFmpeg as an exception.
  }
}

}  // namespace

AVLogCallbackFn InstalledAVLogCallback() { return &AVLogCallback; }

// ---- AVException ----

AVException::AVException(std::wstring functionName, std::wstring moduleName)
    : m_strFunctionName(std::move(functionName)), m_strModuleName(std::move(moduleName)) {
  m_strWhat = platform::WideToUtf8(GetErrorText()).value_or("Error while GetProcAddress");
}

std::wstring AVException::GetErrorText() const {
  return L"Module " + m_strModuleName + L": Error while GetProcAddress of function " + m_strFunctionName;
}

// ---- Binding ----

void* BindAVEntry(const std::string& file, const char* name, platform::ModuleHandle* module) {
  *module = LoadAVLibrary(file);
  void* entry = *module ? platform::GetModuleSymbol(*module, name) : nullptr;
  if (entry) return entry;

  const bool loaded = *module != nullptr;
  const std::string path = LoadedModulePath(*module);
  platform::FreeModule(*module);
  *module = nullptr;
  // Named after our reference is gone: the library's path while earlier
  // entries still hold it, the program's path when it never loaded.
  std::string moduleName;
  if (!loaded)
    moduleName = platform::ExecutablePath();
  else if (IsStillLoaded(path))
    moduleName = path;
  throw AVException(Wide(name), Wide(moduleName));
}

#define TSY_AV_STR2(x) #x
#define TSY_AV_STR(x) TSY_AV_STR2(x)

TAVLibraryFiles DefaultAVLibraryFiles() {
#ifdef _WIN32
  return {"avformat-" TSY_AV_STR(LIBAVFORMAT_VERSION_MAJOR) ".dll",
          "avcodec-" TSY_AV_STR(LIBAVCODEC_VERSION_MAJOR) ".dll", "avutil-" TSY_AV_STR(LIBAVUTIL_VERSION_MAJOR) ".dll",
          "swresample-" TSY_AV_STR(LIBSWRESAMPLE_VERSION_MAJOR) ".dll"};
#else
  return {"libavformat.so." TSY_AV_STR(LIBAVFORMAT_VERSION_MAJOR),
          "libavcodec.so." TSY_AV_STR(LIBAVCODEC_VERSION_MAJOR), "libavutil.so." TSY_AV_STR(LIBAVUTIL_VERSION_MAJOR),
          "libswresample.so." TSY_AV_STR(LIBSWRESAMPLE_VERSION_MAJOR)};
#endif
}

void SetAVLibrarySearchFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_LoaderLock);
  g_strSearchFolder = folder;
}

std::string GetAVLibrarySearchFolder() {
  std::lock_guard<std::mutex> lock(g_LoaderLock);
  return g_strSearchFolder;
}

const CAVFormatFunctions& GetAVFormat() {
  return GetOrBuild(
      g_pFormat, [] { return std::make_unique<CAVFormatFunctions>(LibraryFiles().strFormat); }, DestroyFormat);
}

const AVCodec* CAVCodecFunctions::FindDecoder(AVCodecID id) const {
  const std::lock_guard<std::mutex> lock(m_decoderLock);
  for (const auto& [known, decoder] : m_decoders)
    if (known == id) return decoder;
  const AVCodec* decoder = avcodec_find_decoder(id);
  m_decoders.emplace_back(id, decoder);
  return decoder;
}

const CAVCodecFunctions& GetAVCodec() {
  return GetOrBuild(
      g_pCodec, [] { return std::make_unique<CAVCodecFunctions>(LibraryFiles().strCodec); }, DestroyCodec);
}

const CAVUtilFunctions& GetAVUtil() {
  return GetOrBuild(
      g_pUtil, [] { return std::make_unique<CAVUtilFunctions>(LibraryFiles().strUtil); }, DestroyUtil);
}

const CSwResampleFunctions& GetSwResample() {
  return GetOrBuild(
      g_pSwResample, [] { return std::make_unique<CSwResampleFunctions>(LibraryFiles().strSwResample); },
      DestroySwResample);
}

// ---- Set-up ----

CAVLibrarySetup::CAVLibrarySetup() {
  // The bridge's own logger; without one the bridge writes only to the
  // debugger output.
  std::unique_ptr<logs::CLogger> logger(new (std::nothrow) logger::CLoggerImpl());
  auto bridge = std::make_unique<CAVLogBridge>(std::move(logger));
  // libavformat first: it is the first use of any table in the process.
  GetAVFormat();
  GetAVCodec();
  const CAVUtilFunctions& util = GetAVUtil();
  GetSwResample();
  m_nPreviousLevel = util.av_log_get_level();
  m_nPreviousFlags = util.av_log_get_flags();
  util.av_log_set_level(AV_LOG_DEBUG);
  util.av_log_set_flags(AV_LOG_SKIP_REPEATED);
  util.av_log_set_callback(&AVLogCallback);
  bridge->ResetRepeatCount();
  m_pBridge = bridge.release();
}

CAVLibrarySetup::~CAVLibrarySetup() {
  // The libraries may stay loaded after the component goes (the host uses
  // them too), so our callback must not stay behind in them.
  if (const CAVUtilFunctions* util = g_pUtil.load(std::memory_order_acquire)) {
    util->av_log_set_callback(util->av_log_default_callback.pfn);
    util->av_log_set_level(m_nPreviousLevel);
    util->av_log_set_flags(m_nPreviousFlags);
  }
  delete m_pBridge;
}

CAVLibrarySetup& GetAVLibrarySetup() {
  return GetOrBuild(
      g_pSetup, [] { return std::make_unique<CAVLibrarySetup>(); }, DestroySetup);
}

// ---- Test hooks ----

namespace av_testing {

void SetAVLibraryFiles(const TAVLibraryFiles& files) {
  std::lock_guard<std::recursive_mutex> lock(g_BuildLock);
  LibraryFiles() = files;
}

void ResetAVLibraries() {
  std::lock_guard<std::recursive_mutex> lock(g_BuildLock);
  DestroySetup();
  DestroySwResample();
  DestroyUtil();
  DestroyCodec();
  DestroyFormat();
}

bool IsBuilt(EAVTable table) {
  switch (table) {
    case EAVTable::kFormat:
      return g_pFormat.load() != nullptr;
    case EAVTable::kCodec:
      return g_pCodec.load() != nullptr;
    case EAVTable::kUtil:
      return g_pUtil.load() != nullptr;
    case EAVTable::kSwResample:
      return g_pSwResample.load() != nullptr;
    case EAVTable::kSetup:
      return g_pSetup.load() != nullptr;
  }
  return false;
}

std::size_t LibraryLoadCount() { return g_nLoadCount.load(); }

}  // namespace av_testing
