// The FFmpeg launcher. It finds the real FFmpeg program, in this order:
//   1. the environment variable TSY_FFMPEG;
//   2. the program found when the project was configured;
//   3. "ffmpeg" on the PATH, skipping this launcher itself;
// rewrites the arguments (rewrite.cpp), fits them to what the installed
// encoders and muxers take for the input (adapt.cpp), and replaces itself
// with the real program, so that its caller's child is FFmpeg itself and
// FFmpeg's console output arrives unchanged. Of its own it writes only one
// line per adaptation made, and a line when it fails.
//
// The facts about the input come from TSY_FFMPEG_INPUT_FACTS
// (exec/input_facts.h), which the component sets for the input it names
// after -i. Without them (a launcher run by hand), the launcher probes the
// input with the FFmpeg libraries, which it loads only then.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exec/input_facts.h"
#include "launch.h"
#include "probe_input.h"

namespace {

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool IsRunnable(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A candidate counts when it is a runnable file and not this launcher.
bool Accept(const std::string& candidate, const std::string& self) {
  return IsRunnable(candidate) && RealPath(candidate) != self;
}

std::string FindFFmpeg() {
  const std::string self = RealPath("/proc/self/exe");
  if (const char* given = ::secure_getenv("TSY_FFMPEG"); given && *given) {
    if (Accept(given, self)) return given;
    // A program named on purpose that cannot run is a mistake to report,
    // not a reason to run another one.
    std::fprintf(stderr, "ffmpeg launcher: TSY_FFMPEG names %s, which is not a program that can run\n", given);
    std::exit(127);
  }
  if (Accept(TRAVENOR_LAUNCHER_FFMPEG, self)) return TRAVENOR_LAUNCHER_FFMPEG;
  const char* path = ::getenv("PATH");
  if (!path) return {};
  const std::string folders = path;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = folders.find(':', begin);
    std::string folder = folders.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/ffmpeg";
    if (Accept(candidate, self)) return candidate;
    if (end == std::string::npos) return {};
    begin = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = FindFFmpeg();
  if (program.empty()) {
    std::fputs("ffmpeg launcher: no FFmpeg program found (set TSY_FFMPEG)\n", stderr);
    return 127;
  }

  std::vector<std::string> arguments(argv + 1, argv + argc);
  launcher::TAdapted adapted =
      launcher::LaunchArguments(arguments, ::secure_getenv(exec::kInputFactsVariable), &launcher::ProbeInput);
  std::string notes;
  for (const std::string& note : adapted.notes) notes += note + "\n";
  if (!notes.empty()) (void)!::write(STDERR_FILENO, notes.data(), notes.size());
  std::vector<std::string>& rewritten = adapted.arguments;
  std::vector<char*> list;
  list.push_back(const_cast<char*>(program.c_str()));
  for (std::string& argument : rewritten) list.push_back(argument.data());
  list.push_back(nullptr);

  ::execv(program.c_str(), list.data());
  std::fprintf(stderr, "ffmpeg launcher: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
  return 126;
}
