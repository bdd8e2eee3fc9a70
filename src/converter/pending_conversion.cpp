// Conversion, progress and Close.
// Answered with E_NOTIMPL until that subsystem is built.
#include "converter/video_converter.h"

HRESULT CVideoConverter::Save(BSTR)  { return E_NOTIMPL; }
HRESULT CVideoConverter::GetTimeProcessed(double*) { return E_NOTIMPL; }
HRESULT CVideoConverter::Close() { return E_NOTIMPL; }
HRESULT CVideoConverter::GetTimeProcessedEx(double*, TTSYConverterErrorCode*) { return E_NOTIMPL; }
