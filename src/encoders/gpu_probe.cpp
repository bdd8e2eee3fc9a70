/*
 * Gets a card test's answer from a child process as text over a pipe: a decimal number on the
 * first line, a name on the second. RunGpuTest waits for the child's end, or kills it at the
 * limit, before it reads, and parses the text only after a normal exit with code 0.
 * RenderNodePresent and GpuProbeProgram work on their own, one scanning a folder, the other
 * building the probe's path.
 */
#include "encoders/gpu_probe.h"

#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <dirent.h>
#endif

#include "platform/module.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/text.h"

namespace encoders {

std::int32_t RunGpuTest(const std::string& program, const char* function, std::string* name, DWORD timeoutMs) {
  name->clear();
  try {
    platform::BufferedPipeReader reader;
    platform::PipeHandle writeEnd;
    if (!reader.Create(writeEnd, 4096)) return -1;
    platform::ProcessStartInfo info;
    info.program = platform::Utf8ToWide(program).value_or(std::wstring());
    info.arguments = {info.program, platform::Utf8ToWide(function).value_or(std::wstring())};
    info.stdOut = &writeEnd;
    platform::Process child;
    if (info.program.empty() || !child.Start(info)) return -1;
    // While this process holds a write end, the reads below would not reach the end of the data
    // after the child is gone.
    writeEnd.Close();
    if (!child.WaitForEnd(timeoutMs)) child.Kill();
    const platform::ProcessExitStatus status = child.Release();
    std::string out;
    char buffer[512];
    for (std::size_t n; (n = reader.Read(buffer, sizeof buffer)) > 0 && out.size() < 4096;) out.append(buffer, n);
    if (!status.known || status.signaled || status.code != 0) return -1;
    const std::size_t end = out.find('\n');
    if (end == std::string::npos || end == 0) return -1;
    // A console program's text output may end its lines with "\r\n".
    const std::string answer = out.substr(0, out[end - 1] == '\r' ? end - 1 : end);
    // strtol gives 0 for an empty text and stops at its end, so "\r\nname" would otherwise pass as
    // answer 0.
    if (answer.empty()) return -1;
    char* stop = nullptr;
    const long value = std::strtol(answer.c_str(), &stop, 10);
    if (*stop != '\0' || value < INT32_MIN || value > INT32_MAX) return -1;
    // The name is optional: after "0\n" the search starts at the text's end and the name stays
    // empty.
    const std::size_t nameEnd = out.find('\n', end + 1);
    *name = out.substr(end + 1, nameEnd == std::string::npos ? std::string::npos : nameEnd - end - 1);
    if (!name->empty() && name->back() == '\r') name->pop_back();
    return static_cast<std::int32_t>(value);
  } catch (...) {
    name->clear();
    return -1;
  }
}

bool RenderNodePresent(const std::string& folder) {
#ifdef _WIN32
  (void)folder;
  return true;
#else
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir))
    if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
      found = true;
      break;
    }
  ::closedir(dir);
  return found;
#endif
}

std::string GpuProbeProgram() {
#ifdef _WIN32
  constexpr const char* kProgram = "\\gpu-probe.exe";
#else
  constexpr const char* kProgram = "/gpu-probe";
#endif
  // The function's own address identifies the module that holds this code, whichever program
  // loaded it.
  return platform::DirectoryOf(platform::ModulePathOf(reinterpret_cast<const void*>(&GpuProbeProgram))) + kProgram;
}

}  // namespace encoders
