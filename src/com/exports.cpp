// The component's entry points.
#include "com/exports.h"

#include <cwctype>
#include <new>
#include <string_view>

#include "converter/video_converter.h"

using com::CTravenorModule;

TSY_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  try {
    return CTravenorModule::Instance().GetClassObject(rclsid, riid, ppv);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Converters made by CreateMediaTranscoder hold no lock and do not count.
TSY_EXPORT HRESULT DllCanUnloadNow() { return CTravenorModule::Instance().GetLockCount() == 0 ? S_OK : S_FALSE; }

TSY_EXPORT HRESULT DllRegisterServer() { return CTravenorModule::Instance().RegisterServer(); }

TSY_EXPORT HRESULT DllUnregisterServer() { return CTravenorModule::Instance().UnregisterServer(); }

#ifdef _WIN32
// regsvr32 /n /i:user (and /u /n /i:user): the registration of the calling
// user alone, in HKEY_CURRENT_USER\Software\Classes, which needs no
// administrator rights. No text, or "machine", is DllRegisterServer's.
TSY_EXPORT HRESULT __stdcall DllInstall(BOOL install, const wchar_t* commandLine) {
  const std::wstring_view scope = commandLine ? commandLine : L"";
  auto is = [&](std::wstring_view word) {
    if (scope.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (std::towlower(scope[i]) != word[i]) return false;
    return true;
  };
  platform::RegistryRoot classes;
  if (is(L"user"))
    classes = platform::RegistryRoot::CurrentUserClasses;
  else if (scope.empty() || is(L"machine"))
    classes = platform::RegistryRoot::ClassesRoot;
  else
    return E_INVALIDARG;
  CTravenorModule& module = CTravenorModule::Instance();
  return install ? module.RegisterServer(classes) : module.UnregisterServer(classes);
}
#endif

// A converter behind its IMediaTranscoder face, holding one reference and
// no module lock. It is handed out also when its start-up fails (no FFmpeg
// program, say); its operations then fail or report codes. False, with a
// null *ppTranscoder, only when it cannot be made at all.
TSY_EXPORT bool CreateMediaTranscoder(IMediaTranscoder** ppTranscoder) {
  if (!ppTranscoder) return false;
  *ppTranscoder = nullptr;
  CVideoConverter* converter = nullptr;
  try {
    converter = new CVideoConverter;
  } catch (...) {
    return false;
  }
  converter->InternalAddRef();
  *ppTranscoder = converter->MediaTranscoder();
  converter->FinalConstruct();  // its result is not examined
  converter->SetStopMonitor(false);
  converter->SetTranscodeProgress(0.0);
  return true;
}

// Ends a converter made by CreateMediaTranscoder. A monitor thread that
// still runs is stopped and waited for, and a running conversion is closed,
// before the converter goes.
TSY_EXPORT std::int32_t TravenorTranscoderLastFailure(IMediaTranscoder* pTranscoder) {
  if (!pTranscoder) return -1;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  static_cast<com::CMediaTranscoderFace*>(pTranscoder)->Owner().GetConverterLastError(&code);
  return code;
}

TSY_EXPORT std::int32_t TravenorTranscoderJobEnd(IMediaTranscoder* pTranscoder) {
  if (!pTranscoder) return com::kJobNone;
  return static_cast<com::CMediaTranscoderFace*>(pTranscoder)->Owner().m_nTranscodeJobEnd.load();
}

TSY_EXPORT void FreeMediaTranscoder(IMediaTranscoder* pTranscoder) {
  if (!pTranscoder) return;
  try {
    static_cast<com::CMediaTranscoderFace*>(pTranscoder)->Owner().Release();
  } catch (...) {
  }
}
