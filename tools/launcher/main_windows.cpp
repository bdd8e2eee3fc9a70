// The FFmpeg launcher on Windows: installed beside the component as
// ffmpeg.exe. It runs the real FFmpeg program, in this order:
//   1. the environment variable TSY_FFMPEG;
//   2. ffmpeg-real.exe in the launcher's own folder;
// with the arguments rewritten (rewrite.cpp) and fitted to the encoders and
// muxers of the FFmpeg libraries beside it (adapt.cpp), as on Linux, and its
// own standard handles, and gives back the program's exit code. Windows has no way to replace a
// running program, so the launcher waits for it; both run in the job of the
// launcher's caller, so ending the caller's job ends the program too. Of its
// own it writes only one line per adaptation made, and a line when it fails.
//
// The facts about the input come from TSY_FFMPEG_INPUT_FACTS
// (exec/input_facts.h), which the component sets for the input it names
// after -i. Without them (a launcher run by hand), the launcher probes the
// input with the FFmpeg DLLs beside it, which it loads only then.
#include <windows.h>
//
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "exec/input_facts.h"
#include "launch.h"
#include "platform/win32/command_line.h"
#include "probe_input.h"

namespace {

std::string Utf8(const std::wstring& text) {
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring OwnFolder() {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::wstring path(buffer.data(), n);
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

// The value of a variable of the environment; nullopt when it is not set.
std::optional<std::wstring> Variable(const wchar_t* name) {
  std::vector<wchar_t> value(32768);
  const DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  if (n >= value.size()) return std::nullopt;
  return std::wstring(value.data(), n);
}

std::wstring FindFFmpeg() {
  std::vector<wchar_t> given(32768);
  const DWORD n = ::GetEnvironmentVariableW(L"TSY_FFMPEG", given.data(), static_cast<DWORD>(given.size()));
  if (n > 0 && n < given.size() && IsFile(given.data())) return given.data();
  const std::wstring beside = OwnFolder() + L"ffmpeg-real.exe";
  return IsFile(beside) ? beside : std::wstring();
}

}  // namespace

int wmain() {
  const std::wstring program = FindFFmpeg();
  if (program.empty()) {
    std::fputs("ffmpeg launcher: no FFmpeg program found (set TSY_FFMPEG)\n", stderr);
    return 127;
  }
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> arguments;
  for (int i = 1; argv && i < argc; ++i) arguments.push_back(Utf8(argv[i]));
  if (argv) ::LocalFree(argv);

  std::wstring line;
  platform::win32::AppendArgument(line, program);
  const std::optional<std::wstring> factsVariable = Variable(Wide(exec::kInputFactsVariable).c_str());
  const std::optional<std::string> factsText =
      factsVariable ? std::optional<std::string>(Utf8(*factsVariable)) : std::nullopt;
  const launcher::TAdapted adapted =
      launcher::LaunchArguments(arguments, factsText ? factsText->c_str() : nullptr, &launcher::ProbeInput);
  std::string notes;
  for (const std::string& note : adapted.notes) notes += note + "\n";
  if (!notes.empty()) {
    std::fwrite(notes.data(), 1, notes.size(), stderr);
    std::fflush(stderr);
  }
  for (const std::string& argument : adapted.arguments) {
    platform::win32::AppendArgument(line, Wide(argument));
  }
  std::vector<wchar_t> commandLine(line.begin(), line.end());
  commandLine.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &created)) {
    std::fprintf(stderr, "ffmpeg launcher: cannot run %s: error %lu\n", Utf8(program).c_str(), ::GetLastError());
    return 126;
  }
  ::CloseHandle(created.hThread);
  ::WaitForSingleObject(created.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(created.hProcess, &code);
  ::CloseHandle(created.hProcess);
  return static_cast<int>(code);
}
