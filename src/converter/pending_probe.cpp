// Probing and the frame snapshot.
// Answered with E_NOTIMPL until that subsystem is built.
#include "converter/video_converter.h"

HRESULT CVideoConverter::Open(BSTR) { return E_NOTIMPL; }
HRESULT CVideoConverter::SaveFrame(BSTR, double) { return E_NOTIMPL; }
