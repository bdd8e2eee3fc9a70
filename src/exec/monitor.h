// The progress and error monitor of an FFmpeg conversion, and the end of a
// conversion.
//
// The host's polls (GetTimeProcessed, GetTimeProcessedEx) drain what the
// FFmpeg child has written into its output pipe, in chunks of 1024 bytes,
// recognise FFmpeg's banner, progress lines, closing summary and failure
// messages, and answer the position reached. There is no thread of its own:
// a poll only reads what is already waiting, so it never blocks.
//
// The chunks are UTF-8 text. The converter methods are thin: the passes work
// on a IMonitoredChild, so that they can be fed with canned output.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "exec/job_progress.h"
#include "exec/output_lines.h"
#include "log/logger.h"
#include "platform/types.h"

class CExecute;

// Size of one output chunk.
inline constexpr DWORD kOutputChunkSize = 1024;

// True when the text is null, empty, or only space, carriage return, tab,
// line feed, vertical tab, bell, backspace and form feed.
bool IsBlankText(const char* text);

// Recognises FFmpeg's failure messages in a chunk of `n` bytes. True with
// *code set when one is found; false (and *code 0) otherwise. A null or empty
// text or n = 0 gives false and leaves *code alone. `code` may be null.
bool DetectFFmpegError(const char* text, std::size_t n, TTSYConverterErrorCode* code);
// The same, for a text that may echo the job's file names: a failure text
// that takes bytes of an occurrence of one of `names` (and does not hold the
// whole name) is not looked at: an output named "Unknown encoder.mp4" is no
// missing encoder.
bool DetectFFmpegError(const char* text, std::size_t n, TTSYConverterErrorCode* code,
                       std::span<const std::string> names);

// How a child ended, as far as the monitor cares.
enum class EChildEnd {
  kFinished,    // ended by itself with exit status 0, or still being released
  kFailed,      // non-zero exit status, or a signal that we did not send
  kEndedByUs,   // Terminate or the runner's time-out ended it
  kNotStarted,  // the program could not be started
};

// What the monitor needs of the runner of a conversion.
class IMonitoredChild {
 public:
  virtual ~IMonitoredChild() = default;
  virtual DWORD ReadOutput(void* buffer, DWORD size) = 0;
  // The runner's run state: 0 when the child has ended.
  virtual LONG State() = 0;
  // Whether the output is echoed to the log (until the banner has passed).
  virtual bool& EchoOutput() { return m_echo; }
  // Ends the child at once (a failed job).
  virtual void Terminate() = 0;
  virtual void ClosePipes() = 0;
  // Valid once State() is 0.
  virtual EChildEnd End() = 0;
  // What is known of the output's current line, kept from chunk to chunk.
  virtual exec::COutputLines& Lines() { return m_lines; }

 private:
  bool m_echo = true;
  exec::COutputLines m_lines;
};

// The monitor's view of a CExecute, with what the monitor has learnt of its
// output kept in `state` (a value beside the runner, as long-lived as it).
// Without a state, the view keeps one of its own.
class CExecuteChild : public IMonitoredChild {
 public:
  explicit CExecuteChild(CExecute& exe) : m_exe(exe), m_state(m_ownState) {}
  CExecuteChild(CExecute& exe, exec::TMonitorState& state) : m_exe(exe), m_state(state) {}
  DWORD ReadOutput(void* buffer, DWORD size) override;
  LONG State() override;
  bool& EchoOutput() override;
  void Terminate() override;
  void ClosePipes() override;
  EChildEnd End() override;
  exec::COutputLines& Lines() override;

 private:
  CExecute& m_exe;
  exec::TMonitorState m_ownState;
  exec::TMonitorState& m_state;
};

namespace monitor {

// What a pass reads and writes besides the child: the job's progress, the
// input's duration, the last error and the logger (may be null).
struct TPass {
  exec::TJobProgress& job;
  double m_dDuration;
  exec::CLastError& lastError;
  logs::CLogger* m_pLogger;
  // The output file, checked once when the job ends (exec/output_check.h).
  BSTR m_bstrOutFileName;
};

// A poll while the child may still run: reads chunks until one carries a
// progress line or one does not fill the buffer. Gives the position,
// `m_dLastTime` minus `m_dTimeOffset`. *code receives a failure code found.
double RunningPass(const TPass& c, IMonitoredChild& child, TTSYConverterErrorCode* code);

// A poll after the child has ended: drains the rest, records the failure
// found, and closes the pipes. *code receives the failure code.
void EndPass(const TPass& c, IMonitoredChild& child, TTSYConverterErrorCode* code);

}  // namespace monitor

// Deletes the job's runner, if any, ending a child that still runs, and
// forgets what the monitor knew of its output. The final release calls
// Close and then this.
void DeleteConversionRunner(exec::TJobProgress& job);
