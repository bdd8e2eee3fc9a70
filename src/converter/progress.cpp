// Progress and the end of a job: the host's polls, answered by the active
// encoder or by the monitor's passes over the FFmpeg child's output
// (exec/monitor.h), and Close.
#include "converter/video_converter.h"
#include "exec/execute.h"
#include "exec/monitor.h"

namespace {

constexpr const wchar_t* kTag = L"CVT";

}  // namespace

monitor::TPass CVideoConverter::JobPass() {
  return monitor::TPass{*this, m_dDuration, m_LastError, m_pLogger, m_bstrOutFileName};
}

HRESULT CVideoConverter::GetTimeProcessedEx(double* pdTimeProcessed, TTSYConverterErrorCode* pnInternalErrorCode) {
  // Both pointers are checked before either is written. The defaults set next, -1.0 and success,
  // are already the answer for a finished job.
  if (!pdTimeProcessed || !pnInternalErrorCode) return E_INVALIDARG;
  *pdTimeProcessed = -1.0;
  *pnInternalErrorCode = TSY_CONVERTER_ERROR_SUCCESS;
  if (m_pActiveEncoder) {
    if (m_pActiveEncoder->getProgress(pdTimeProcessed, pnInternalErrorCode)) return S_OK;
    // The encoder's code is also kept as the last error, so it survives for callers of
    // GetTimeProcessed, which drops the code.
    SetLastError(*pnInternalErrorCode);
    return E_FAIL;
  }
  if (!m_pExe) {
    if (LogEnabled(4)) m_pLogger->MakeRecord(4, kTag) << L"[GetTimeProcessedEx] 'm_pExe' is null. Finished?";
    return S_OK;
  }
  CExecuteChild child(*m_pExe, m_Monitor);
  if (child.State() == 0) {
    // Only the code is handed on, so the time stays at -1.0, the sign of the end.
    monitor::EndPass(JobPass(), child, pnInternalErrorCode);
    return S_OK;
  }
  *pdTimeProcessed = monitor::RunningPass(JobPass(), child, pnInternalErrorCode);
  return S_OK;
}

HRESULT CVideoConverter::GetTimeProcessed(double* pVal) {
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  return GetTimeProcessedEx(pVal, &code);
}

// An encoder that refuses to stop stays active and the answer is S_FALSE, but the FFmpeg runner is
// cleaned up regardless.
HRESULT CVideoConverter::Close() {
  HRESULT hr = S_OK;
  if (m_pActiveEncoder) {
    if (m_pActiveEncoder->stopConversion()) {
      m_nActiveEncoder = kNoEncoder;
      m_pActiveEncoder = nullptr;
    } else {
      hr = S_FALSE;
    }
  }
  if (m_pExe) {
    // Only a running child is terminated; the runner is deleted in any state.
    if (m_pExe->m_lState.load() == 1) {
      if (LogEnabled(4)) m_pLogger->MakeRecord(4, kTag) << L"Cancel";
      m_pExe->Terminate();
    }
    DeleteConversionRunner(*this);
  }
  return hr;
}
