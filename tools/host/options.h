// The host's commands and options: one table from which the parser, the
// help texts, the manual page and the bash completion are all made.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host {

// Commands, as bits of OptionSpec::commands.
enum CommandBit : unsigned {
  kProbe = 1u << 0,
  kFormats = 1u << 1,
  kConvert = 1u << 2,
  kSnapshot = 1u << 3,
  kRegister = 1u << 4,
  kUnregister = 1u << 5,
  kDemo = 1u << 6,
  kHelp = 1u << 7,
  kAll = 0xFFu,
};

struct CommandSpec {
  const char* name;
  unsigned bit;
  const char* operands;  // as in the usage line
  const char* summary;
};

// What the completion offers for an option's value.
enum class ValueCompletion { kNone, kFile, kFolder, kWords, kExtension };

struct OptionSpec {
  const char* name;   // without the leading "--"
  char shortName;     // 0 when there is none
  const char* value;  // the value's placeholder; nullptr for a flag
  unsigned commands;
  const char* help;
  ValueCompletion completion = ValueCompletion::kNone;
  const char* words = nullptr;  // for kWords, separated by blanks
};

const std::vector<CommandSpec>& Commands();
const std::vector<OptionSpec>& Options();
const CommandSpec* FindCommand(const std::string& name);

// The output formats the host chooses for an output's extension. An
// encoder that the installed FFmpeg may lack is named, so that the host
// asks FFmpeg for it before it starts.
struct ExtensionFormats {
  const char* ext;
  int video, audio;
  const char* optionalEncoder;
};
const std::vector<ExtensionFormats>& ExtensionTable();
const ExtensionFormats* FindExtension(const std::string& ext);
// "mp4 m4v avi ..."
std::string KnownExtensionList();

struct Args {
  std::string command;  // empty when none was given
  std::vector<std::string> operands;
  std::multimap<std::string, std::string> options;
  std::set<std::string> flags;

  bool Has(const std::string& flag) const { return flags.count(flag) > 0; }
  std::optional<std::string> Get(const std::string& name) const;
  std::vector<std::string> All(const std::string& name) const;
  // The arguments as given, for running the host again on one input.
  std::vector<std::string> raw;
};

// Parses argv; on a mistake returns false with a message that names it.
bool ParseArgs(int argc, char** argv, Args& out, std::string& error);

// Texts made from the table.
std::string GeneralHelp();
std::string CommandHelp(const CommandSpec& command);
std::string ManualPage(const std::string& version);
std::string BashCompletion();

}  // namespace host
