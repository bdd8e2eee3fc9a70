// The component's exported entry points.
#pragma once

#include "com/face/media_transcoder.h"
#include "com/module.h"

TSY_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
TSY_EXPORT HRESULT DllCanUnloadNow();
TSY_EXPORT HRESULT DllRegisterServer();
TSY_EXPORT HRESULT DllUnregisterServer();
TSY_EXPORT bool CreateMediaTranscoder(IMediaTranscoder** ppTranscoder);
TSY_EXPORT void FreeMediaTranscoder(IMediaTranscoder* pTranscoder);
#ifdef _WIN32
TSY_EXPORT HRESULT __stdcall DllInstall(BOOL install, const wchar_t* commandLine);
#endif
