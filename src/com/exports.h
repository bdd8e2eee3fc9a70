// The component's exported entry points.
#pragma once

#include "com/face/media_transcoder.h"
#include "com/module.h"

TSY_EXPORT HRESULT TSY_STDCALL DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
TSY_EXPORT HRESULT TSY_STDCALL DllCanUnloadNow();
TSY_EXPORT HRESULT TSY_STDCALL DllRegisterServer();
TSY_EXPORT HRESULT TSY_STDCALL DllUnregisterServer();
TSY_EXPORT bool CreateMediaTranscoder(IMediaTranscoder** ppTranscoder);
TSY_EXPORT void FreeMediaTranscoder(IMediaTranscoder* pTranscoder);
