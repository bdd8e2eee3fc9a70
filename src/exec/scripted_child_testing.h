// The scripted child of the exec tests, and what the tests need to watch a
// child on either platform.
//
// The exec tests' child is a helper program beside the test program,
// exec_scripted_child (scripted_child/main.cpp): it performs the commands
// given as its arguments, in order, and leaves. Commands:
//   write=N        N bytes of a known pattern (PatternByte) to standard output
//   fill=N         N bytes of "filler" lines to standard output (the last one
//                  cut at N)
//   echo=TEXT      TEXT and a line break to standard output
//   err=TEXT       TEXT and a line break to standard error
//   args           every argument after this one, one per line in brackets
//   report         "fds=<list of open descriptors> stdin=<fifo|other>
//                  group=<own|other>" to standard output (POSIX only)
//   pidfile=PATH   its process id into PATH
//   spawn=PATH     a grandchild (in the same process group, or job) that
//                  writes its process id into PATH and hangs
//   host=PATH      act as a host: start a runner whose child writes PATH and
//                  hangs, wait for PATH, then die at once (SIGKILL; on
//                  Windows TerminateProcess with kCrashExitCode)
//   env=NAME       NAME=<its value> (or NAME unset) to standard output
//   read           read standard input until it ends
//   sleep=MS       sleep
//   hang           sleep for good
//   exit=CODE      leave with CODE (default 0)
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

#include "platform/types.h"

namespace exectest {

// The exit code of a child that the runner ended by force.
#ifdef _WIN32
inline constexpr std::int32_t kKilledExitCode = 1;
#else
inline constexpr std::int32_t kKilledExitCode = 128 + SIGKILL;
#endif
// The exit code of the "host" command's own sudden end.
inline constexpr std::int32_t kCrashExitCode = 128 + 9;

// This program's path.
std::filesystem::path SelfPath();
// The helper program's path: exec_scripted_child beside this program.
std::filesystem::path ScriptedChildPath();
// Performs the commands of this program's arguments; the helper program's
// exit code.
int RunScriptedChild();
// The byte at `i` of what write=N writes.
char PatternByte(std::size_t i);
// True while the process runs (a zombie does not).
bool IsRunning(DWORD pid);
// The number of open descriptors (handles) and of threads of this process.
std::size_t OpenHandleCount();
std::size_t ThreadCount();
// Sets (or, given null, removes) a variable of this process's environment.
void SetVariable(const char* name, const char* value);
// A new empty folder for one test.
std::filesystem::path MakeTempFolder();
// A name for the helper program at `link` (a link where the system allows
// one), and the variables a child started by that name needs (on Windows,
// the folder of the programs' libraries on the PATH).
void LinkScriptedChild(const std::filesystem::path& link);
std::vector<std::pair<std::wstring, std::wstring>> LinkedChildEnvironment();

}  // namespace exectest

namespace exectest::sys {

// What the scripted child asks of its system.
std::vector<std::string> OwnArguments();
// Writes to standard output (1) or error (2); leaves with 90 when it cannot.
void WriteAll(int stream, const char* data, std::size_t size);
DWORD OwnProcessId();
// Starts this program as a grandchild that runs "pidfile=<pidPath> hang".
void SpawnHangingChild(const std::string& pidPath);
// Reads standard input until it ends.
void ReadInputToEnd();
// The variable's value in UTF-8; false when it is not set.
bool GetVariable(const std::string& name, std::string* value);
[[noreturn]] void Hang();
// Ends this process at once, as a crash does.
[[noreturn]] void CrashNow();

}  // namespace exectest::sys
