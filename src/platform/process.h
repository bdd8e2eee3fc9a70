// Child processes, as CreateProcess makes them: the one way the component,
// the host and the launcher start a program.
//
// A Process owns at most one child. The child
//  - gets the standard handles given, or pipes the Process reads for it
//    (captureOutput, captureError), or the null device for each one neither
//    given nor captured, and no other handle of the host;
//  - runs in a process group of its own, so the host terminal's interrupt
//    keys do not reach it (on Windows: see ProcessConsole);
//  - is ended by the system when the thread that started it ends, and so
//    also when the host process ends or crashes. Start it from a thread that
//    lives at least as long as the child.
// Destroying a Process that still holds a child ends the child and its
// process group and releases it. The Process owns the child's process (and
// on Windows its job) and the reading ends of the captured pipes; the
// handles given in ProcessStartInfo stay the caller's.
//
// Thread use: Start, WaitForEnd, ReadOutput and Release on one thread; Kill,
// Interrupt and Id from any thread, also while another waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/pipe.h"
#include "platform/types.h"

namespace platform {

// What a child on Windows gets of consoles. Elsewhere every child runs in a
// process group of its own, and Interrupt sends it SIGINT, whatever is set.
enum class ProcessConsole {
  // None at all (DETACHED_PROCESS): a console program opens none, and
  // GetConsoleWindow gives it null. Interrupt writes "q" into stdInWriter.
  kNone,
  // A console of its own without a window (CREATE_NO_WINDOW), not the
  // host's: nothing shows, the host console's keys and closing do not reach
  // it, and a console program runs as it would in a console. Interrupt
  // writes "q" into stdInWriter.
  kHidden,
  // The host's console, in a process group of its own
  // (CREATE_NEW_PROCESS_GROUP): the console's Ctrl-C does not reach it, and
  // Interrupt sends its group Ctrl-Break, for programs that handle the
  // console's events. Without a console to send it through, Interrupt
  // writes "q" into stdInWriter, or fails when there is none.
  kShared,
};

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
  // The child's standard output (error) goes into a pipe of the Process,
  // read with ReadOutput, in place of stdOut (stdErr).
  bool captureOutput = false;
  bool captureError = false;
  ProcessConsole console = ProcessConsole::kNone;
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
  // Windows as its ProcessConsole says. False when no child is held, or
  // when a kShared child could not be asked.
  bool Interrupt();

  // Appends what the child wrote into its captured pipes since the last
  // call to *output and *error (either may be null: what came is then
  // dropped), waiting up to `timeoutMs` milliseconds for something to come
  // when nothing waits. True once every captured pipe has reached its end
  // and nothing of it is left to take (also when none was captured or no
  // child is held).
  bool ReadOutput(std::string* output, std::string* error, DWORD timeoutMs);

  // Waits for the child's end and releases it: afterwards no process of it
  // remains. Gives its exit status; an empty status when none was held.
  ProcessExitStatus Release();

 private:
  // Reads the captured pipes, dropping what comes, until the child's end:
  // a child blocked on a full pipe would never end.
  void DrainUntilEnd();

  struct State;
  std::unique_ptr<State> m_state;
};

// Runs a program to its end: its exit status, and with `output` what it
// wrote to its standard output (its standard error goes to the null device
// unless info.stdErr is given). An empty status when it could not be
// started; *error (optional) then receives the system error number.
ProcessExitStatus RunToEnd(ProcessStartInfo info, std::string* output = nullptr, DWORD* error = nullptr);

}  // namespace platform
