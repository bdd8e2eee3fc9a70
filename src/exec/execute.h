// CExecute: runs one external program as a hidden child process, optionally
// with its standard input, output and error connected to pipes, lets its
// owner read the child's output without blocking, tells whether the child
// still runs, and ends it.
//
// One runner is used for one child. Its owner's thread constructs it, calls
// Execute, ReadOutput, Terminate, ClosePipes and destroys it; when the runner
// does not wait inline, a waiter thread of its own runs WaitForChild and is
// the only other thread that touches it. That thread changes m_lState only by
// atomic exchange; the owner reads m_lState without a lock.
//
// m_lState: 0 at construction and after a failed Execute, 1 while the child
// runs, 0 when the child has ended by itself, -1 when it was ended by force.
//
// The command line is one text, as on Windows: the program path in double
// quotes, one blank, then the argument text. It is split into the program and
// its arguments by the rules of exec/command_line.h; no shell is involved.
//
// Ownership: the runner owns its logger, its strings, the pipes, the waiter
// thread and the child. Destroying a runner whose child still runs ends the
// child (its whole process group) first, and waits for the waiter thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exec/output_lines.h"
#include "log/logger.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/types.h"

// Wait without a time limit.
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
// The time Terminate gives a child between its interrupt and its end by
// force, unless the runner is set otherwise.
inline constexpr DWORD kDefaultStopGraceMs = 2000;

class CExecute {
 public:
  // `program` (may be null) is put in front of every argument text; it is
  // copied. `timeout` limits the wait for the child's end, in milliseconds.
  CExecute(const wchar_t* program, bool bRedirect, bool bWaitInline, DWORD timeout);
  // As above, writing through `pLogger` instead of a logger of its own; the
  // runner takes ownership of it (null: no logging).
  CExecute(const wchar_t* program, bool bRedirect, bool bWaitInline, DWORD timeout, logs::CLoggerBase* pLogger);
  virtual ~CExecute();
  CExecute(const CExecute&) = delete;
  CExecute& operator=(const CExecute&) = delete;

  // Sets m_bRedirect to `bRedirect`.
  void SetRedirect(bool bRedirect);

  // Starts the child with the command line formed from the program path and
  // `args` (may be null). True when the child was created. With an inline
  // wait, returns only after the child has ended or was ended at the
  // time-out.
  bool Execute(const wchar_t* args);

  // Copies up to `size` bytes of the child's output that are already waiting
  // into `buffer` and gives their number. Never waits: 0 when nothing is
  // waiting or there are no pipes.
  DWORD ReadOutput(void* buffer, DWORD size);

  // Waits for the child's end for m_dwTimeout milliseconds and, when the time
  // passes, ends it (with its process group) by force. Releases the child.
  // Runs on the waiter thread or inside Execute; not for other callers.
  void WaitForChild();

  // Ends a running child: asks it to stop (SIGINT to its process group),
  // gives it m_dwStopGraceMs to end, then ends it (with its group) by force,
  // and waits up to 2000 ms more for the waiter thread. With a grace period
  // of 0 the child is ended by force at once. Does nothing when no child
  // runs (never started, already ended, or an inline runner). The time-out
  // of WaitForChild always ends the child by force at once.
  void Terminate();
  // Terminate with no grace period: the child is ended by force at once.
  void TerminateAtOnce();

  // Closes the four pipe ends; reads give 0 afterwards. May be called from
  // two threads at once (the monitor's end pass and Close), and again.
  void ClosePipes();

  // How the child ended. Valid once m_lState has left 1 after a successful
  // Execute (an inline Execute has returned, the waiter thread has released
  // the child, or Terminate has returned).
  //
  // True when the child was started and has been released.
  bool HasExited() const { return m_bExited.load(std::memory_order_acquire); }
  // The child's exit status (0-255) when it exited by itself; 128 plus the
  // signal number when a signal ended it; -1 before it ended.
  std::int32_t GetExitCode() const { return m_nExitCode.load(std::memory_order_acquire); }
  // False when the system kept no exit status for the child: a host that
  // ignores SIGCHLD (also inherited across exec) or reaps every child with
  // waitpid(-1) takes it away, except on kernels that keep it with the
  // process descriptor. GetExitCode is then -1.
  bool IsExitStatusKnown() const { return m_bExitKnown.load(std::memory_order_acquire); }
  // True when Terminate (also through its interrupt) or the time-out ended
  // the child.
  bool WasEndedByForce() const { return m_bEndedByForce.load(std::memory_order_acquire); }
  // The system error number of the last failed Execute; 0 when none failed.
  DWORD GetStartError() const { return m_dwStartError; }

  // Waiter thread, when the runner waits on a thread.
  platform::Thread m_hWaitThread;
  // The child as created. m_hProcess is empty when there is no child or
  // after it has been released. (There is no separate handle for the
  // child's main thread here; its id equals the process id.)
  platform::Process m_hProcess;
  DWORD m_dwProcessId = 0;
  DWORD m_dwThreadId = 0;
  // Owned logger; every line is written with the tag "Exec".
  logs::CLoggerBase* m_pExecLogger = nullptr;
  // Run state: 1 running, 0 ended or never started, -1 ended by force.
  std::atomic<LONG> m_lState{0};
  // Program path put in front of the argument text; null when none.
  std::unique_ptr<std::wstring> m_bstrProgram;
  bool m_bRedirect = false;
  bool m_bWaitInline = false;
  // The output pipe: the child writes standard output and error into the
  // write end; the owner reads the read end.
  platform::PipeHandle m_hStdOutWrite;
  platform::BufferedPipeReader m_hStdOutRead;
  // The input pipe: its read end is the child's standard input; nothing is
  // ever written into it.
  platform::PipeHandle m_hStdInWrite;
  platform::PipeHandle m_hStdInRead;
  DWORD m_dwTimeout = INFINITE;
  // What Terminate gives the child to end after its interrupt before ending
  // it by force, in milliseconds. FFmpeg finishes the file it writes (an
  // MP4 gets its index) when it is interrupted.
  DWORD m_dwStopGraceMs = kDefaultStopGraceMs;
  // Working folder of the child; empty means the parent's.
  std::wstring m_strWorkDir;
  // Variables set for the child on top of the parent's environment (see
  // platform::ProcessStartInfo::environment); set before Execute.
  std::vector<std::pair<std::wstring, std::wstring>> m_Environment;
  // Tests only: run by the waiter thread after the child's end is reported
  // and before the thread's last steps.
  std::function<void()> m_afterEndReportedForTesting;

 private:
  bool Start(const std::vector<std::wstring>& argv);
  void LogLine(const std::wstring& text);

  // Keeps two ClosePipes apart.
  std::mutex m_pipesLock;
  std::atomic<bool> m_bExited{false};
  std::atomic<std::int32_t> m_nExitCode{-1};
  std::atomic<bool> m_bEndedByForce{false};
  std::atomic<bool> m_bExitKnown{false};
  // Terminate has asked the child to stop.
  std::atomic<bool> m_bStopRequested{false};
  DWORD m_dwStartError = 0;
};
