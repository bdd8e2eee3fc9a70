// --version and help.
#include <cstdio>
#include <filesystem>

#include "child.h"
#include "commands.h"
#include "system.h"

namespace host {

int Version(const Args& a) {
  std::printf("travenor %s\n", TRAVENOR_VERSION);
  const ActivationOptions o = ActivationFrom(a);
  // Resolved here for display; ComponentVersion gets the options themselves.
  const std::string component = o.componentPath.empty() ? DefaultComponentPath() : o.componentPath;
  // The component says its version; "unknown" when it cannot be loaded.
  const std::string version = host::ComponentVersion(o);
  std::printf("component %s (%s)\n", version.empty() ? "unknown" : version.c_str(), component.c_str());
  const std::string ffmpeg = FFmpegProgram(o);
  std::string first = sys::Capture({ffmpeg, "-hide_banner", "-version"});
  first = first.substr(0, first.find('\n'));
  if (const auto copyright = first.find(" Copyright"); copyright != std::string::npos) first.resize(copyright);
  if (first.compare(0, 15, "ffmpeg version ") == 0) first.erase(0, 15);
  std::printf("FFmpeg %s (%s)\n", first.empty() ? "not found" : first.c_str(), ffmpeg.c_str());
  return kExitOk;
}

int Help(const Args& a) {
  if (a.operands.empty()) {
    std::fputs(GeneralHelp().c_str(), stdout);
    return kExitOk;
  }
  // With none and several operands dealt with, exactly one is left for FindCommand to look up.
  if (a.operands.size() > 1) return Usage("help takes one COMMAND");
  const CommandSpec* command = FindCommand(a.operands[0]);
  if (!command) {
    // An empty nearest name means there is nothing to suggest, and the message then ends after the
    // quoted command.
    const std::string nearest = NearestCommandName(a.operands[0]);
    return Usage("no command '" + a.operands[0] + "'" + (nearest.empty() ? "" : "; did you mean '" + nearest + "'?"));
  }
  std::fputs(CommandHelp(*command).c_str(), stdout);
  return kExitOk;
}

}  // namespace host
