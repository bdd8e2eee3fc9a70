/*
 * Answers the host's operating system questions with Win32 calls: UTF-8 texts are widened to
 * UTF-16 on the way in, and results are narrowed on the way out. Console events arrive on a thread
 * of their own, which only sets a flag that the host polls through Interrupted. A closing console
 * also waits for an event that an exit handler sets, so InstallSignalHandlers has to run early.
 * Resizes have no event here; TakeResized finds them by comparing widths.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
//
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/text.h"
#include "system.h"

namespace host::sys {
namespace {

std::atomic<bool> g_interrupted{false};
// No real width is -1, so a TakeResized before InstallSignalHandlers reports a change.
std::atomic<int> g_columns{-1};  // the console width TakeResized last saw

// A text that cannot be converted becomes empty instead of raising an error; the system call that
// receives it then decides the outcome.
std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text).value_or(std::wstring()); }
std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text).value_or(std::string()); }

std::string ErrorText(DWORD code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address here,
  // hence the cast below and the LocalFree. Inserts are ignored because no arguments are passed
  // for placeholders such as %1.
  wchar_t* text = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Copied before the buffer is freed. System messages usually end in a full stop and a line
  // break, which are cut so that the text fits inside a longer line: "Access is denied.\r\n"
  // becomes "Access is denied".
  std::wstring wide = n && text ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) wide.pop_back();
  if (wide.empty()) return "system error " + std::to_string(code);
  return Narrow(wide);
}

// How long a closing console waits for the host; the system itself ends the
// process some 5 s after a close event.
constexpr DWORD kCloseGraceMs = 5000;
// Set once the host has finished (at exit: its jobs are closed, their files
// finished and its output flushed).
HANDLE g_finished = nullptr;

// Runs on a thread the system starts for the event, beside the main thread, so it touches only the
// atomic flag and the event handle. TRUE keeps the default handler from ending the process; FALSE
// passes other events on to it.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_interrupted = true;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns: first the main
      // thread sees the interruption, closes the job (FFmpeg finishes the
      // file) and comes to its exit.
      g_interrupted = true;
      if (g_finished) ::WaitForSingleObject(g_finished, kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

// The descriptor keeps ownership of the handle, so callers must not close it.
HANDLE HandleOf(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Only the fallback uses argv, whose texts are in the code page and not in UTF-8.
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  // UTF-8 output while the host runs; the console's own code page again at
  // exit (the console outlives the host).
  static const UINT s_consoleOutputCP = ::GetConsoleOutputCP();
  // Restored only if the change succeeded. The variable is static so that the lambda needs no
  // capture, which atexit could not take.
  if (s_consoleOutputCP != 0 && s_consoleOutputCP != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
    std::atexit([] { ::SetConsoleOutputCP(s_consoleOutputCP); });
  return texts;
}

// The mode can be read only from a console handle, so a descriptor redirected to a file or pipe
// fails here.
bool IsTerminal(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(HandleOf(fd), &mode) != 0;
}

int TerminalColumns(int fd) {
  if (!IsTerminal(fd)) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(HandleOf(fd), &info)) return 80;
  // Both edges are inclusive: Left 0 and Right 119 make 120 columns. The window counts, not the
  // buffer, which may be wider.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

void InstallSignalHandlers() {
  // Manual reset: once set it stays set, so a close event that comes late does not wait either.
  g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atexit([] {
    // Flushed before the event is set, because the process may end as soon as the waiting handler
    // returns.
    std::fflush(nullptr);
    if (g_finished) ::SetEvent(g_finished);
  });
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  g_columns = TerminalColumns(2);
}

bool Interrupted() { return g_interrupted; }

bool TakeResized() {
  const int now = TerminalColumns(2);
  // The exchange stores the new width and yields the old one, so a change from 120 to 100 is
  // reported once. Without a terminal both are 0 and nothing is reported.
  return g_columns.exchange(now) != now;
}

unsigned ProcessorCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1u;
}

void SetEnvironment(const char* name, const char* value) {
  // Both the C run time's copy (getenv) and the process's own.
  const std::wstring n = Wide(name), v = Wide(value);
  _wputenv_s(n.c_str(), v.c_str());
  ::SetEnvironmentVariableW(n.c_str(), v.c_str());
}

std::string GetEnvironment(const char* name) {
  // Reads the C run time's copy, one of the two that SetEnvironment keeps in step.
  const wchar_t* value = _wgetenv(Wide(name).c_str());
  return value ? Narrow(value) : std::string();
}

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }
long ThreadId() { return static_cast<long>(::GetCurrentThreadId()); }

std::string MakeProcessTemporaryFolder(const std::string& prefix) { return MakeTemporaryFolder(prefix); }

std::string MakeTemporaryFolder(const std::string& prefix) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) return {};
  std::random_device seed;
  // The process id keeps two hosts apart even if both draw the same seed.
  std::mt19937 random(seed() ^ ::GetCurrentProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    // The temporary path already ends in a backslash, so no separator is added.
    const std::wstring path = std::wstring(folder, n) + Wide(prefix + suffix);
    if (::CreateDirectoryW(path.c_str(), nullptr)) {
      std::string text = Narrow(path);
      if (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
      return text;
    }
    // Creating fails on an existing name, so success means the folder is new. Only a taken name is
    // worth another number; a missing right or path would fail again.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  // The error code form reports failures without throwing; a file still in use may therefore leave
  // part of the tree behind.
  std::filesystem::remove_all(std::filesystem::path(Wide(path)), ignored);
}

bool Exists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool FileIdentity(const std::filesystem::path& path, std::uint64_t& volume, std::uint64_t& file) {
  // Backup semantics open folders too; no access is asked, so a file that
  // others hold open without sharing can still be named.
  const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) return false;
  volume = info.dwVolumeSerialNumber;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 2
  // give 0x100000002.
  file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

std::string LastErrorText() { return ErrorText(::GetLastError()); }

std::string SystemErrorText(unsigned long code) { return ErrorText(static_cast<DWORD>(code)); }

bool ReadableFile(const std::string& path, std::string& reason) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    reason = LastErrorText();
    return false;
  }
  // Asked before opening, because a plain open of a folder fails with a less helpful reason.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    reason = "it is a folder";
    return false;
  }
  // Attributes can be visible without the right to read, so only a real open settles it. Sharing
  // everything avoids disturbing other users of the file.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = LastErrorText();
    return false;
  }
  ::CloseHandle(file);
  return true;
}

std::string ProgramFile(const std::string& name) { return name + ".exe"; }

}  // namespace host::sys
