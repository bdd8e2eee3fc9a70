// Start-up without the FFmpeg locator and the encoders: the defaults only.
#include "converter/video_converter.h"

HRESULT CVideoConverter::FinalConstruct() {
  m_nRotation = -1;
  m_pActiveEncoder = nullptr;
  m_nActiveEncoder = kNoEncoder;
  SetDefaultOutputSettings();
  ResetMediaInfo();
  return S_OK;
}

void CVideoConverter::FinalRelease() {}
