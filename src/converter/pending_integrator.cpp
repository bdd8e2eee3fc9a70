// The accelerator-control face.
// Answered with E_NOTIMPL until that subsystem is built.
#include "converter/video_converter.h"

HRESULT CVideoConverter::Initialize(BSTR, BSTR*) { return E_NOTIMPL; }
HRESULT CVideoConverter::SetProperty(INT, INT) { return E_NOTIMPL; }
HRESULT CVideoConverter::GetProperty(INT, INT*) { return E_NOTIMPL; }
