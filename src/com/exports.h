// The component's exported entry points.
#pragma once

#include "com/module.h"
#include "converter/face/media_transcoder.h"

TSY_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
TSY_EXPORT HRESULT DllCanUnloadNow();
TSY_EXPORT HRESULT DllRegisterServer();
TSY_EXPORT HRESULT DllUnregisterServer();
TSY_EXPORT bool CreateMediaTranscoder(IMediaTranscoder** ppTranscoder);
TSY_EXPORT void FreeMediaTranscoder(IMediaTranscoder* pTranscoder);
