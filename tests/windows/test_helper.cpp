// Small tasks for the Windows tests, one per first argument:
//   sleep MS               waits MS milliseconds, then exits with 0;
//   volatile-key KEY TEXT  makes HKEY_CLASSES_ROOT\KEY a volatile key with
//                          TEXT as its default value (no lasting key can be
//                          made below it, so a registration that needs one
//                          fails there);
//   close-console FILE PROGRAM ARGS...
//                          runs PROGRAM, and once FILE holds some bytes
//                          delivers CTRL_CLOSE_EVENT to it as Windows does
//                          when its console window is closed: a thread at
//                          kernel32's CtrlRoutine in PROGRAM, and the end
//                          of PROGRAM (exit status 0xC000013A) as soon as
//                          that thread returns. Exits with PROGRAM's exit
//                          status (3 when the event could not be delivered,
//                          4 when FILE did not grow or PROGRAM did not end);
//   ctrl-c FILE PROGRAM ARGS...
//                          runs PROGRAM on this console, sends the console
//                          Ctrl-C once FILE holds some bytes (this program
//                          takes it and goes on), waits for PROGRAM and
//                          exits with its exit code (3 when the event could
//                          not be sent, 4 when FILE did not grow or PROGRAM
//                          did not end in time). Wine delivers Ctrl-C to the
//                          whole console only, and no Ctrl-Break.
//   detached PROGRAM ARGS...
//                          runs PROGRAM without a console, as the component
//                          runs the FFmpeg launcher, passes on what it
//                          writes, and exits with its exit code.
// Exits with 2 when the task cannot be done.
#include "platform/win32/win32_api.h"
//
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/process.h"
#include "platform/win32/command_line.h"

namespace {

int VolatileKey(const wchar_t* path, const wchar_t* text) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != ERROR_SUCCESS ||
      disposition != REG_CREATED_NEW_KEY) {
    std::fputs("test_helper: cannot make the volatile key (does it exist already?)\n", stderr);
    return 2;
  }
  const LONG set = ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                    static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  return set == ERROR_SUCCESS ? 0 : 2;
}

long long FileSize(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

BOOL WINAPI TakeEvent(DWORD) { return TRUE; }

int CtrlC(const wchar_t* file, int argc, wchar_t** argv) {
  // This program stays when the console gets the event.
  ::SetConsoleCtrlHandler(TakeEvent, TRUE);
  std::wstring line;
  for (int i = 0; i < argc; ++i) platform::win32::AppendArgument(line, argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(argv[0], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &created)) {
    std::fprintf(stderr, "test_helper: cannot run the program: error %lu\n", ::GetLastError());
    return 2;
  }
  ::CloseHandle(created.hThread);
  int code = 4;
  for (int waited = 0; waited < 600; ++waited) {
    if (FileSize(file) > 0) break;
    if (::WaitForSingleObject(created.hProcess, 100) == WAIT_OBJECT_0) break;
  }
  if (FileSize(file) <= 0) {
    std::fputs("test_helper: the output did not grow\n", stderr);
  } else if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    std::fprintf(stderr, "test_helper: Ctrl-C not sent: error %lu\n", ::GetLastError());
    code = 3;
  } else if (::WaitForSingleObject(created.hProcess, 30000) != WAIT_OBJECT_0) {
    std::fputs("test_helper: the program did not end after Ctrl-C\n", stderr);
  } else {
    DWORD exit = 0;
    ::GetExitCodeProcess(created.hProcess, &exit);
    code = static_cast<int>(exit);
  }
  if (::WaitForSingleObject(created.hProcess, 0) != WAIT_OBJECT_0) ::TerminateProcess(created.hProcess, 1);
  ::CloseHandle(created.hProcess);
  return code;
}

// Windows ends a process whose console closes once its handler for the
// event returns; the exit status then is STATUS_CONTROL_C_EXIT.
constexpr DWORD kClosedExit = 0xC000013A;

int CloseConsole(const wchar_t* file, int argc, wchar_t** argv) {
  std::wstring line;
  for (int i = 0; i < argc; ++i) platform::win32::AppendArgument(line, argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(argv[0], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &created)) {
    std::fprintf(stderr, "test_helper: cannot run the program: error %lu\n", ::GetLastError());
    return 2;
  }
  ::CloseHandle(created.hThread);
  // kernel32 lies at the same address in every process of the session.
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  int code = 4;
  for (int waited = 0; waited < 600; ++waited) {
    if (FileSize(file) > 0) break;
    if (::WaitForSingleObject(created.hProcess, 100) == WAIT_OBJECT_0) break;
  }
  HANDLE thread = nullptr;
  if (FileSize(file) <= 0) {
    std::fputs("test_helper: the output did not grow\n", stderr);
  } else if (!routine || !(thread = ::CreateRemoteThread(created.hProcess, nullptr, 0, routine,
                                                         reinterpret_cast<void*>(CTRL_CLOSE_EVENT), 0, nullptr))) {
    std::fprintf(stderr, "test_helper: the close event was not delivered: error %lu\n", ::GetLastError());
    code = 3;
  } else {
    // The handler's thread ends, or the program ends by itself first.
    HANDLE both[] = {thread, created.hProcess};
    ::WaitForMultipleObjects(2, both, FALSE, 30000);
    if (::WaitForSingleObject(created.hProcess, 0) != WAIT_OBJECT_0) ::TerminateProcess(created.hProcess, kClosedExit);
    if (::WaitForSingleObject(created.hProcess, 30000) == WAIT_OBJECT_0) {
      DWORD exit = 0;
      ::GetExitCodeProcess(created.hProcess, &exit);
      code = static_cast<int>(exit);
    }
    ::CloseHandle(thread);
  }
  if (::WaitForSingleObject(created.hProcess, 0) != WAIT_OBJECT_0) ::TerminateProcess(created.hProcess, 1);
  ::CloseHandle(created.hProcess);
  return code;
}

int Detached(int argc, wchar_t** argv) {
  platform::ProcessStartInfo info;
  info.program = argv[0];
  info.arguments.assign(argv, argv + argc);
  info.captureOutput = info.captureError = true;
  info.console = platform::ProcessConsole::kNone;
  platform::Process process;
  DWORD error = 0;
  if (!process.Start(info, &error)) {
    std::fprintf(stderr, "test_helper: cannot run the program: error %lu\n", error);
    return 2;
  }
  std::string out, err;
  while (!process.ReadOutput(&out, &err, 0xFFFFFFFFu)) {
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  const platform::ProcessExitStatus status = process.Release();
  return status.known ? status.code : 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring task = argc > 1 ? argv[1] : L"";
  if (task == L"sleep" && argc == 3) {
    ::Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    return 0;
  }
  if (task == L"volatile-key" && argc == 4) return VolatileKey(argv[2], argv[3]);
  if (task == L"close-console" && argc >= 4) return CloseConsole(argv[2], argc - 3, argv + 3);
  if (task == L"ctrl-c" && argc >= 4) return CtrlC(argv[2], argc - 3, argv + 3);
  if (task == L"detached" && argc >= 3) return Detached(argc - 2, argv + 2);
  std::fputs(
      "usage: test_helper sleep MS | volatile-key KEY TEXT | close-console FILE PROGRAM ARGS... | ctrl-c FILE PROGRAM "
      "ARGS... | detached PROGRAM ARGS...\n",
      stderr);
  return 2;
}
