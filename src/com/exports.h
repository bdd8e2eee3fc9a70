// The component's exported entry points.
#pragma once

#include <cstdint>

#include "com/module.h"
#include "converter/face/media_transcoder.h"

TSY_EXPORT HRESULT TSY_STDCALL DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
TSY_EXPORT HRESULT TSY_STDCALL DllCanUnloadNow();
TSY_EXPORT HRESULT TSY_STDCALL DllRegisterServer();
TSY_EXPORT HRESULT TSY_STDCALL DllUnregisterServer();
TSY_EXPORT bool CreateMediaTranscoder(IMediaTranscoder** ppTranscoder);
TSY_EXPORT void FreeMediaTranscoder(IMediaTranscoder* pTranscoder);
// What the plain face's results leave out: the converter's own last error
// (the reason of a failed Open or Save), and how the last job ended.
TSY_EXPORT std::int32_t TravenorTranscoderLastFailure(IMediaTranscoder* pTranscoder);
TSY_EXPORT std::int32_t TravenorTranscoderJobEnd(IMediaTranscoder* pTranscoder);
#ifdef _WIN32
TSY_EXPORT HRESULT __stdcall DllInstall(BOOL install, const wchar_t* commandLine);
#endif
