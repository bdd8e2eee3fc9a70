// Child processes, as CreateProcess makes them, for programs that run
// without a console of their own.
//
// A Process owns at most one child. The child
//  - gets the standard handles given, or the null device for each one not
//    given, and no other handle of the host;
//  - runs in a process group of its own, so the host terminal's interrupt
//    keys do not reach it;
//  - is ended by the system when the thread that started it ends, and so
//    also when the host process ends or crashes. Start it from a thread that
//    lives at least as long as the child.
// Destroying a Process that still holds a child ends the child and its
// process group and releases it.
//
// Thread use: Start, WaitForEnd and Release on one thread; Kill, Interrupt
// and Id from any thread, also while another waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/pipe.h"
#include "platform/types.h"

namespace platform {

struct ProcessStartInfo {
  // Path of the program; a name without a folder is searched on the PATH.
  std::wstring program;
  // The argument list, beginning with the program's name as written.
  std::vector<std::wstring> arguments;
  // Working folder; empty means the host's.
  std::wstring workDir;
  // Standard handles of the child; null means the null device. The child
  // gets copies; the caller keeps its ends.
  const PipeHandle* stdIn = nullptr;
  const PipeHandle* stdOut = nullptr;
  const PipeHandle* stdErr = nullptr;
  // The caller's other end of stdIn (optional). Where the child has no
  // console to be interrupted through (Windows), Interrupt writes "q" into
  // it, the FFmpeg program's key to stop and finish its output. It stays the
  // caller's: it must outlive the child's Release and not be closed while
  // Interrupt runs; closed, it gives the child the end of its input.
  const PipeHandle* stdInWriter = nullptr;
  // Variables set for the child on top of the host's environment (a name
  // given here replaces the host's value); names without '='.
  std::vector<std::pair<std::wstring, std::wstring>> environment;
};

struct ProcessExitStatus {
  // False when the status could not be learned.
  bool known = false;
  // The exit status when the program ended by itself, 128 plus the signal
  // number when a signal ended it.
  std::int32_t code = -1;
  // True when a signal ended it.
  bool signaled = false;
  // True when the child died of Kill.
  bool killed = false;
};

class Process {
 public:
  Process();
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts the child. False when it could not be started (the program is
  // missing or cannot be run); *error (optional) then receives the system
  // error number. A Process that already holds a child refuses.
  bool Start(const ProcessStartInfo& info, DWORD* error = nullptr);

  bool IsHeld() const;
  // The child's process id; 0 when none is held.
  DWORD Id() const;

  // Waits up to `timeoutMs` milliseconds (0xFFFFFFFF: without limit) for the
  // child's end; true when it has ended (or none is held). The child stays
  // held until Release.
  bool WaitForEnd(DWORD timeoutMs);

  // Ends the child and every process of its group at once. False when no
  // child is held.
  bool Kill();

  // Asks the child and every process of its group to stop, as the terminal's
  // interrupt key does (SIGINT): a program may finish its work first. On
  // Windows, where the child has no console, through stdInWriter (nothing
  // is sent without it). False when no child is held.
  bool Interrupt();

  // Waits for the child's end and releases it: afterwards no process of it
  // remains. Gives its exit status; an empty status when none was held.
  ProcessExitStatus Release();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace platform
