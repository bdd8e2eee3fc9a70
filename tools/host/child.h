// The programs the host runs: the FFmpeg program for its lists and the demo
// clip, and itself once per input of a batch. Each is started through
// platform::Process, so it gets the null device for what is not read, no
// other handle of the host, a process group of its own, and ends with the
// host.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace host::sys {

// Runs a program and gives its standard output (empty on failure).
std::string Capture(const std::vector<std::string>& argv);
// Runs a program with its output discarded; its exit status, or -1.
int Run(const std::vector<std::string>& argv);

// A program running beside the host, its standard output and error read
// through pipes. On Windows it shares the host's console, in a process group
// of its own, so that Interrupt can send it Ctrl-Break.
class Child {
 public:
  Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // An unfinished child is interrupted, given 10 s to finish, and then
  // ended.
  ~Child();

  bool Start(const std::vector<std::string>& argv, std::string& reason);
  // Waits up to `ms` for output of any of `children`, and appends what
  // came to their out and err texts.
  static void ReadSome(const std::vector<Child*>& children, int ms);
  // True once both pipes are closed and the child has been waited for.
  bool Finished();
  // Asks the child to stop (SIGINT to its group; Ctrl-Break on Windows),
  // and ends it where it cannot be asked.
  void Interrupt();
  int Status() const { return m_status; }  // exit status, 128 + signal

  std::string out, err;

 private:
  // Takes what came, waiting up to `ms`; true when something came or the
  // pipes reached their end.
  bool Take(int ms);

  struct State;
  std::unique_ptr<State> m_state;
  int m_status = -1;
};

}  // namespace host::sys
