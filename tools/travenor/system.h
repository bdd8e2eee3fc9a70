// What the host needs of the operating system, in one place: terminals,
// signals, child programs, temporary folders. system_posix.cpp implements it,
// and system_win32.cpp on Windows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace host::sys {

// The characters that end a folder's part of a path.
#ifdef _WIN32
inline constexpr const char* kFolderSeparators = "\\/";
#else
inline constexpr const char* kFolderSeparators = "/";
#endif

// The program's arguments as UTF-8 texts (on Windows from the system's
// UTF-16 command line, whatever the code page; the console then shows UTF-8
// output too).
std::vector<std::string> Arguments(int argc, char** argv);

// A UTF-8 path as the standard library's path: its narrow texts take the
// ANSI code page on Windows, which cannot hold every name.
inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool IsTerminal(int fd);
// The terminal's width in columns, or 0 when `fd` is not a terminal.
int TerminalColumns(int fd);

// SIGINT and SIGTERM set the interrupted flag; a terminal's resize sets the
// resized flag, which TakeResized clears. On Windows the console's Ctrl-C,
// Ctrl-Break and close events interrupt, and a changed console width counts
// as a resize.
void InstallSignalHandlers();
bool Interrupted();
bool TakeResized();

unsigned ProcessorCount();
void SetEnvironment(const char* name, const char* value);
// An environment variable's value as UTF-8; empty when it is not set.
std::string GetEnvironment(const char* name);
long ProcessId();

// Runs a program and gives its standard output (empty on failure).
std::string Capture(const std::vector<std::string>& argv);
// Runs a program with its output discarded; its exit status, or -1.
int Run(const std::vector<std::string>& argv);

// A program running beside the host, its standard output and error read
// through pipes.
class Child {
 public:
  Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // an unfinished child is interrupted and waited for

  bool Start(const std::vector<std::string>& argv, std::string& reason);
  // Waits up to `ms` for output of any of `children`, and appends what
  // came to their out and err texts.
  static void ReadSome(const std::vector<Child*>& children, int ms);
  // True once both pipes are closed and the child has been waited for.
  bool Finished();
  void Interrupt();
  int Status() const { return m_status; }  // exit status, 128 + signal

  std::string out, err;

 private:
#ifdef _WIN32
  struct Windows;
  std::unique_ptr<Windows> m_win;
#else
  void Close(int& fd);
  long m_pid = -1;
  int m_out = -1, m_err = -1;
#endif
  int m_status = -1;
};

// A program's file name as this system spells it ("ffmpeg" is "ffmpeg.exe"
// on Windows).
std::string ProgramFile(const std::string& name);

// A new private folder under the temporary folder; empty on failure.
std::string MakeTemporaryFolder(const std::string& prefix);
// As MakeTemporaryFolder, for a folder that lives as long as this process:
// it holds a lock that the system lets go when the process ends in any way
// (also SIGKILL), and the folders of this prefix whose process has gone that
// way are removed first. (On Windows, no such folder is removed yet.)
std::string MakeProcessTemporaryFolder(const std::string& prefix);
void RemoveTree(const std::string& path);
bool Exists(const std::string& path);
// The error text of the last failed call, as the system words it.
std::string LastErrorText();
// Whether `path` names a readable regular file; a reason when not.
bool ReadableFile(const std::string& path, std::string& reason);

}  // namespace host::sys
