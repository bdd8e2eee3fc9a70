// The component's entry points.
#include "com/exports.h"

#include <new>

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
