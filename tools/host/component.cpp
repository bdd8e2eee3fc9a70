/*
 * Loads the component library, makes converter objects from it and calls its registration entries,
 * all through symbols looked up by name at run time. A converter comes either from a library path,
 * by way of DllGetClassObject and a class factory, or from the registry; both routes end in one
 * IUnknown, which is then asked for the five faces a Converter holds. LoadComponent also fills two
 * shared function pointers, and until it has done so results are shown in hex, without a name or
 * sentence. Creating and registering report failure as false with a one-line reason and leave the
 * printing to the caller.
 */
#include "component.h"

#include <atomic>
#include <cstdio>

#include "loader.h"
#include "system.h"

namespace host {
namespace {

using DllGetClassObjectFn = HRESULT(TRAVENOR_CALL*)(REFCLSID, REFIID, void**);
using DllRegistrationFn = HRESULT(TRAVENOR_CALL*)();
#ifdef _WIN32
using DllInstallFn = HRESULT(__stdcall*)(BOOL, const wchar_t*);
#else
using DllInstallFn = HRESULT (*)(BOOL, const wchar_t*);
#endif

#ifdef _WIN32
constexpr const char* kAmdServiceModule = "TsyXCodeService.dll";
#else
constexpr const char* kAmdServiceModule = "libTsyXCodeService.so";
#endif

// The component's names of its results, once it is loaded (older
// components have none). A batch's workers load it and read these at once.
using ResultNameFn = const char* (*)(HRESULT);
std::atomic<ResultNameFn> g_resultName{nullptr};
std::atomic<ResultNameFn> g_resultText{nullptr};

std::string HexText(HRESULT hr) { return ResultText(hr); }

// The component stays loaded for the life of the host: objects made from it
// may live until exit.
sys::Module LoadComponent(const std::string& path, std::string& reason) {
  sys::Module module = sys::OpenLibrary(path);
  if (!module) reason = "cannot load " + path + ": " + sys::LastLibraryError();
  // Once set, the pointer is kept on later loads. Two workers may both find it null and both
  // store, which does no harm when they loaded the same library, as the address is the same.
  if (module && !g_resultName.load())
    g_resultName.store(reinterpret_cast<ResultNameFn>(sys::LibrarySymbol(module, "TravenorResultName")));
  if (module && !g_resultText.load())
    g_resultText.store(reinterpret_cast<ResultNameFn>(sys::LibrarySymbol(module, "TravenorResultText")));
  return module;
}

// On success `out` owns the reference that QueryInterface added. On failure it is left as it was,
// so a face that starts null stays null and the destructor passes over it.
template <typename Face>
bool Query(IUnknown* unknown, const IID& iid, Face*& out) {
  void* p = nullptr;
  if (unknown->QueryInterface(iid, &p) != S_OK || !p) return false;
  out = static_cast<Face*>(p);
  return true;
}

}  // namespace

std::string ResultText(HRESULT hr) {
  char buf[16];
  // The cast makes a negative HRESULT print as its eight hex digits: E_FAIL gives 0x80004005. That
  // is ten characters and the terminator, within the 16 of `buf`.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  const ResultNameFn nameOf = g_resultName.load();
  const char* name = nameOf ? nameOf(hr) : nullptr;
  return name ? std::string(buf) + " " + name : std::string(buf);
}

std::string ResultSentence(HRESULT hr) {
  const ResultNameFn textOf = g_resultText.load();
  const char* text = textOf ? textOf(hr) : nullptr;
  return text ? text : "";
}

// Loads the component if need be, so it can be called before a converter exists. The load's reason
// is dropped: a failed load, a missing entry and a null text all give an empty string.
std::string ComponentVersion(const ActivationOptions& options) {
  std::string reason;
  sys::Module module =
      LoadComponent(options.componentPath.empty() ? DefaultComponentPath() : options.componentPath, reason);
  using VersionFn = const char* (*)(int*, int*, int*);
  auto version = module ? reinterpret_cast<VersionFn>(sys::LibrarySymbol(module, "TravenorGetVersion")) : nullptr;
  const char* text = version ? version(nullptr, nullptr, nullptr) : nullptr;
  return text ? text : "";
}

// The null checks matter after a creation that stopped halfway: if the IVideoConverter4 query
// fails, v6 and v5 hold references while the other three are still null.
Converter::~Converter() {
  if (v6) v6->Release();
  if (v5) v5->Release();
  if (v4) v4->Release();
  if (info) info->Release();
  if (integrator) integrator->Release();
}

std::string DefaultComponentPath() {
#ifdef _WIN32
  // Travenor.dll lies beside the host.
  return sys::DirectoryOf(sys::ExecutablePath()) + "/Travenor.dll";
#else
  // The path is relative to the program and not to the working directory: a host in /opt/app/bin
  // looks for /opt/app/bin/../lib/travenor/libtravenor.so.
  return sys::DirectoryOf(sys::ExecutablePath()) + "/../lib/travenor/libtravenor.so";
#endif
}

std::string ComponentFolder(const ActivationOptions& options) {
  return sys::DirectoryOf(options.componentPath.empty() ? DefaultComponentPath() : options.componentPath);
}

// On success the caller owns one reference to the factory and must release it; on failure
// `factory` is untouched and `reason` is set.
static bool ClassObjectFrom(sys::Module module, IClassFactory*& factory, std::string& reason) {
  auto get = reinterpret_cast<DllGetClassObjectFn>(sys::LibrarySymbol(module, "DllGetClassObject"));
  if (!get) {
    reason = "the component has no DllGetClassObject";
    return false;
  }
  void* p = nullptr;
  const HRESULT hr = get(CLSID_VideoConverter, IID_IClassFactory, &p);
  if (hr != S_OK || !p) {
    reason = "DllGetClassObject failed (" + HexText(hr) + ")";
    return false;
  }
  factory = static_cast<IClassFactory*>(p);
  return true;
}

// `out` must be a fresh Converter, since its pointers are overwritten without a release. After a
// failure it may hold some of the faces, which its destructor gives back.
bool CreateConverter(const ActivationOptions& options, Converter& out, std::string& reason) {
  void* p = nullptr;
  HRESULT hr = E_FAIL;
  if (options.registered) {
    // Through the registry store, as a COM client finds an in-process server.
    // The main thread enters its apartment once and stays in it for the life
    // of the host, as the objects made here may.
    bool named = false;
    hr = sys::CreateRegistered(u"Travenor.VideoConverter", &p, named);
    // `named` separates two failures: a ProgID that was not found ends here, while one that was
    // found but gave no object goes on to the common check below.
    if (!named) {
      reason = "Travenor.VideoConverter is not registered (" + HexText(hr) + ")";
      return false;
    }
  } else {
    const std::string path = options.componentPath.empty() ? DefaultComponentPath() : options.componentPath;
    sys::Module module = LoadComponent(path, reason);
    if (!module) return false;
    IClassFactory* factory = nullptr;
    if (!ClassObjectFrom(module, factory, reason)) return false;
    hr = factory->CreateInstance(nullptr, IID_IUnknown, &p);
    // The factory is needed for this one call only, so it is released before the result is looked
    // at, on success and failure alike.
    factory->Release();
  }
  if (hr != S_OK || !p) {
    reason =
        "the component refused to create a converter (" + HexText(hr) + "); is an FFmpeg program installed beside it?";
    return false;
  }
  auto* unknown = static_cast<IUnknown*>(p);
  const bool ok = Query(unknown, IID_IVideoConverter6, out.v6) && Query(unknown, IID_IVideoConverter5, out.v5) &&
                  Query(unknown, IID_IVideoConverter4, out.v4) &&
                  Query(unknown, IID_IAVInformationExtractor2, out.info) &&
                  Query(unknown, IID_ITsyIntegrator, out.integrator);
  // Each face has its own reference by now, so the first one can go. This must come after the
  // queries, which are made through it.
  unknown->Release();
  if (!ok) reason = "the converter lacks one of its interfaces";
  return ok;
}

// The return value tells whether the component's entry was found and called, not whether it
// succeeded: true can come with a failing `result`, so callers must check both.
bool CallRegistration(const ActivationOptions& options, bool registering, HRESULT& result, std::string& reason) {
#ifndef _WIN32
  if (options.perUser) {
    reason = "per-user registration is a Windows one (this platform has one registry)";
    return false;
  }
#endif
  const std::string path = options.componentPath.empty() ? DefaultComponentPath() : options.componentPath;
  sys::Module module = LoadComponent(path, reason);
  if (!module) return false;
  // Per user: DllInstall(registering, "user"), as regsvr32 /n /i:user.
  const char* name = options.perUser ? "DllInstall" : registering ? "DllRegisterServer" : "DllUnregisterServer";
  // Calls the chosen entry in one module and returns false, with `hr` untouched, when the module
  // lacks it. Per user, one entry serves both directions and `registering` tells it which.
  auto call = [&](sys::Module from, HRESULT& hr) {
    void* entry = sys::LibrarySymbol(from, name);
    if (!entry) return false;
    hr = options.perUser ? reinterpret_cast<DllInstallFn>(entry)(registering, L"user")
                         : reinterpret_cast<DllRegistrationFn>(entry)();
    return true;
  };
  if (!call(module, result)) {
    reason = std::string("the component has no ") + name;
    return false;
  }
  // The AMD transcoding service beside the component has its own entry,
  // registered and unregistered with the converter's.
  const std::string service = sys::DirectoryOf(path) + "/" + kAmdServiceModule;
  if (sys::Module other = sys::Exists(service) ? sys::OpenLibrary(service) : nullptr) {
    HRESULT hr = S_OK;
    // The component's own failure is kept over the service's: S_OK then E_ACCESSDENIED gives
    // E_ACCESSDENIED, but E_FAIL then S_OK stays E_FAIL. A service without the entry changes
    // nothing.
    if (call(other, hr) && result == S_OK) result = hr;
    sys::CloseLibrary(other);
  }
  return true;
}

}  // namespace host
