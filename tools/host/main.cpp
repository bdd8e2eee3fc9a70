// travenor: the command-line host of the conversion component. Its commands
// and options are described by one table (options.cpp); `travenor help`
// prints them. This file picks the command; each has a file of its own
// (commands.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "system.h"

int main(int argc, char** argv) {
  using namespace host;
  std::vector<std::string> texts = sys::Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(texts.size());
  argv = pointers.data();
  // Texts made from the option table at build time.
  if (argc == 2 && std::strcmp(argv[1], "--print-manual-page") == 0) {
    std::fputs(ManualPage(TRAVENOR_VERSION).c_str(), stdout);
    return kExitOk;
  }
  if (argc == 2 && std::strcmp(argv[1], "--print-bash-completion") == 0) {
    std::fputs(BashCompletion().c_str(), stdout);
    return kExitOk;
  }
  Args a;
  std::string error;
  if (!ParseArgs(argc, argv, a, error)) return Usage(error, a.command);
  if (a.Has("help")) {
    const CommandSpec* command = FindCommand(a.command);
    std::fputs((command && a.command != "help" ? CommandHelp(*command) : GeneralHelp()).c_str(), stdout);
    return kExitOk;
  }
  if (a.Has("version")) return Version(a);
  if (a.command.empty()) return Usage("no command given");
  if (a.command == "help") return Help(a);
  if (a.command == "register") return Register(a, true);
  if (a.command == "unregister") return Register(a, false);

  sys::InstallSignalHandlers();
  // Before the first converter: it configures the logging module. Only a
  // conversion or a snapshot reads FFmpeg's output from the log.
  JobLog log(a.command != "probe" && a.command != "formats");
  SetThreadLog(&log);
  int rc = kExitUsage;
  if (a.command == "probe")
    rc = Probe(a);
  else if (a.command == "formats")
    rc = Formats(a);
  else if (a.command == "convert")
    rc = Convert(a);
  else if (a.command == "snapshot")
    rc = Snapshot(a);
  else if (a.command == "demo")
    rc = Demo(a);
  std::fflush(stdout);
  SetThreadLog(nullptr);
  return rc;
}
