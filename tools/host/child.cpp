#include "child.h"

#include "platform/process.h"
#include "platform/text.h"
#include "system.h"

namespace host::sys {
namespace {

// The start of `argv` for platform::Process; false when a text is not
// UTF-8.
bool StartInfo(const std::vector<std::string>& argv, platform::ProcessStartInfo& info) {
  if (argv.empty()) return false;
  for (const std::string& argument : argv) {
    std::optional<std::wstring> wide = platform::Utf8ToWide(argument);
    if (!wide) return false;
    info.arguments.push_back(std::move(*wide));
  }
  info.program = info.arguments.front();
  // A console program run for its output shows no window.
  info.console = platform::ProcessConsole::kHidden;
  return true;
}

}  // namespace

std::string Capture(const std::vector<std::string>& argv) {
  platform::ProcessStartInfo info;
  std::string out;
  if (!StartInfo(argv, info)) return out;
  platform::RunToEnd(std::move(info), &out);
  return out;
}

int Run(const std::vector<std::string>& argv) {
  platform::ProcessStartInfo info;
  if (!StartInfo(argv, info)) return -1;
  const platform::ProcessExitStatus status = platform::RunToEnd(std::move(info));
  return status.known ? status.code : -1;
}

}  // namespace host::sys
