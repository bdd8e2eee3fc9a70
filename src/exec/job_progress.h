// The state of one conversion job as its polls follow it: the runner of the
// FFmpeg child, the times and counts the monitor keeps, and what it knows of
// the child's output so far. A plain value beside the runner: the converter
// holds one and hands it to the monitor's passes.
#pragma once

#include <cstdint>
#include <string>

#include "contract/types.h"
#include "exec/output_lines.h"
#include "platform/critical_section.h"
#include "platform/types.h"

class CExecute;

namespace exec {

// What the monitor has learnt of one child's output: whether the banner is
// still to come (the output is echoed to the log until it has passed) and
// the output's current line, kept from chunk to chunk. A new child starts
// from a new value.
struct TMonitorState {
  bool bEchoOutput = true;
  COutputLines lines;
  // FFmpeg printed its closing summary, which it does only for a job whose
  // output it completed: it tells the end of a job whose exit status the
  // system did not keep (a host that ignores SIGCHLD or reaps every child).
  bool bClosingSummarySeen = false;
  std::string summaryTail;  // the last bytes read, for a summary cut by a chunk's end
};

// The last error of a converter, read and written under its own lock (the
// host and the monitor of the plain face read it from their threads).
class CLastError {
 public:
  TTSYConverterErrorCode Get() {
    platform::CriticalSectionLock guard(m_lock);
    return m_code;
  }
  void Set(TTSYConverterErrorCode code) {
    platform::CriticalSectionLock guard(m_lock);
    m_code = code;
  }

 private:
  platform::CriticalSection m_lock;
  TTSYConverterErrorCode m_code = TSY_CONVERTER_ERROR_SUCCESS;
};

struct TJobProgress {
  CExecute* m_pExe = nullptr;  // owned: the FFmpeg child of the current job
  TMonitorState m_Monitor;     // of the child m_pExe runs
  DWORD m_dwStartTime = 0;
  double m_dLastTime = 0;
  double m_dTimeOffset = 0;
  std::uint32_t m_nDecodeErrorCount = 0;
  // Set by Save when it starts the FFmpeg program; the end of that job
  // checks its output once and clears it (exec/output_check.h).
  bool m_bCheckOutput = false;
};

}  // namespace exec
