// The Windows system calls of the exec tests' scripted child and of what
// the tests watch (see scripted_child_testing.h). Built into the Windows
// helper program and test program only.
#include "platform/win32/win32_api.h"
//
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exec/scripted_child_testing.h"

namespace exectest {

namespace fs = std::filesystem;
using platform::win32::Narrow;
using platform::win32::Wide;

// Supplies through the Windows API what the command loop and the tests ask of the system. Several
// functions build on SelfPath: it gives the folder put on a copied program's PATH and the program
// that SpawnHangingChild starts again. Callers hand over and receive narrow text, which is turned
// into wide strings for the API and back.
fs::path SelfPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A path that does not fit is cut and the return value equals the buffer size, so a smaller
    // value proves the path whole. Otherwise the buffer doubles, from 260 to 520 and on.
    if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

bool IsRunning(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  // A process handle becomes signaled when the process ends, so a wait of zero that times out
  // means it still runs.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

std::size_t OpenHandleCount() {
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return count;
}

std::size_t ThreadCount() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = ::GetCurrentProcessId();
  // The snapshot holds the threads of the whole system, whatever process id is passed, so the
  // owner has to be compared.
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self) ++count;
  ::CloseHandle(snapshot);
  return count;
}

// An empty value removes the variable here, as null does, while the POSIX form sets it to an empty
// string.
void SetVariable(const char* name, const char* value) {
  // The C run time's copy and the system's both change.
  ::_putenv_s(name, value ? value : "");
}

// A copy: a link to the running program could not be removed while it runs.
void LinkScriptedChild(const fs::path& link) { fs::copy_file(ScriptedChildPath(), link); }

// The copy looks for its libraries beside itself and then on the PATH.
std::vector<std::pair<std::wstring, std::wstring>> LinkedChildEnvironment() {
  const wchar_t* path = ::_wgetenv(L"PATH");
  return {{L"PATH", SelfPath().parent_path().wstring() + L";" + (path ? path : L"")}};
}

namespace sys {

std::vector<std::string> OwnArguments() {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) result.push_back(Narrow(words[i]));
  ::LocalFree(words);
  return result;
}

void WriteAll(int stream, const char* data, std::size_t size) {
  HANDLE out = ::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  while (size > 0) {
    DWORD written = 0;
    // At most 1 MiB goes out per call, which keeps the size within a DWORD; a short write is
    // continued from where it stopped.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    if (!::WriteFile(out, data, chunk, &written, nullptr) || written == 0) ::ExitProcess(90);
    data += written;
    size -= written;
  }
}

DWORD OwnProcessId() { return ::GetCurrentProcessId(); }

void SpawnHangingChild(const std::string& pidPath) {
  const std::wstring self = SelfPath().wstring();
  std::wstring line = L"\"" + self + L"\" \"pidfile=" + Wide(pidPath) + L"\" hang";
  // CreateProcessW may write into its command line, so it gets a modifiable buffer with a
  // terminator.
  std::vector<wchar_t> commandLine(line.begin(), line.end());
  commandLine.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &created))
    ::ExitProcess(91);
  ::CloseHandle(created.hThread);
  ::CloseHandle(created.hProcess);
}

void ReadInputToEnd() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD n = 0;
  while (::ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
}

bool GetVariable(const std::string& name, std::string* value) {
  const std::wstring wide = Wide(name);
  // With no buffer the call returns the length including the terminator, so a variable set to an
  // empty text gives 1 and a missing one 0. The second call returns the length without the
  // terminator.
  const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return false;
  std::vector<wchar_t> buffer(size);
  const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), buffer.data(), size);
  *value = Narrow(std::wstring(buffer.data(), n));
  return true;
}

void Hang() {
  for (;;) ::Sleep(INFINITE);
}

void CrashNow() {
  ::TerminateProcess(::GetCurrentProcess(), kCrashExitCode);
  Hang();
}

}  // namespace sys

}  // namespace exectest
