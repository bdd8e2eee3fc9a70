// The FFmpeg launcher on Windows: installed beside the component as
// ffmpeg.exe. It runs the real FFmpeg program, in this order:
//   1. the environment variable TSY_FFMPEG;
//   2. ffmpeg-real.exe in the launcher's own folder;
// with the arguments rewritten (rewrite.cpp) and fitted to the encoders and
// muxers of the FFmpeg libraries beside it (adapt.cpp), as on Linux, and its
// own standard handles, and gives back the program's exit code. Windows has
// no way to replace a running program, so the launcher waits for it. The
// program runs through platform::Process: in a job of the launcher's (inside
// the job of the launcher's caller), so it ends with the launcher, and with a
// console of its own that no window shows, not the launcher's: a console
// program started by a parent without a console would otherwise get a new,
// visible one, whose closing or Ctrl-C would end FFmpeg mid-file. The "q"
// that asks FFmpeg to finish reaches it on the standard input it shares with
// the launcher. Of its own the launcher writes only one line per adaptation
// made, and a line when it fails.
//
// The facts about the input come from TSY_FFMPEG_INPUT_FACTS
// (exec/input_facts.h), which the component sets for the input it names
// after -i. Without them (a launcher run by hand), the launcher probes the
// input with the FFmpeg DLLs beside it, which it loads only then.
#include "platform/win32/win32_api.h"
//
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "exec/input_facts.h"
#include "launch.h"
#include "platform/process.h"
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

// A copy of one of the launcher's standard handles for the program; empty
// when the launcher has none (the program then gets the null device).
platform::PipeHandle StandardHandle(DWORD which) {
  const HANDLE own = ::GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return platform::PipeHandle();
  return platform::PipeHandle(copy);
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
  platform::ProcessStartInfo info;
  info.program = program;
  info.arguments.push_back(program);
  for (const std::string& argument : adapted.arguments) info.arguments.push_back(Wide(argument));
  const platform::PipeHandle in = StandardHandle(STD_INPUT_HANDLE), out = StandardHandle(STD_OUTPUT_HANDLE),
                             err = StandardHandle(STD_ERROR_HANDLE);
  info.stdIn = &in;
  info.stdOut = &out;
  info.stdErr = &err;
  info.console = platform::ProcessConsole::kHidden;
  platform::Process child;
  DWORD error = 0;
  if (!child.Start(info, &error)) {
    std::fprintf(stderr, "ffmpeg launcher: cannot run %s: error %lu\n", Utf8(program).c_str(), error);
    return 126;
  }
  const platform::ProcessExitStatus status = child.Release();
  return status.known ? status.code : 1;
}
