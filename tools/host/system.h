// What the host needs of the operating system, in one place: terminals,
// signals, temporary folders (child programs: child.h). system_posix.cpp
// implements it, and system_win32.cpp on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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
// The calling thread's id as the system numbers it (the log's "<tid>").
long ThreadId();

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
// The identity of the file or folder `path` names (links followed): its
// volume and its number there, which two paths share exactly when they name
// one file. False when it does not exist or cannot be asked.
bool FileIdentity(const std::filesystem::path& path, std::uint64_t& volume, std::uint64_t& file);
// The error text of the last failed call, as the system words it.
std::string LastErrorText();
// The text of a system error number (errno; GetLastError on Windows).
std::string SystemErrorText(unsigned long code);
// Whether `path` names a readable regular file; a reason when not.
bool ReadableFile(const std::string& path, std::string& reason);

}  // namespace host::sys
