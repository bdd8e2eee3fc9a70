// What both launchers (main.cpp, main_windows.cpp) do before they start the
// real program: the rewrites, then the adaptation rules with the facts about
// the first input. Only the start-up of the real program differs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapt.h"
#include "exec/input_facts.h"

namespace launcher {

// Opens an input to learn its facts; nullopt when it cannot.
using TProbe = std::optional<exec::TInputFacts> (*)(const std::string& file);

// `arguments` without the program name. `factsText` is the value of
// TSY_FFMPEG_INPUT_FACTS (null when it is not set); the facts count only for
// the input they name (also when the input is named "./" plus their file).
// Without such facts `probe` looks at the input (may be null: the rules that
// need a fact then keep what is given).
TAdapted LaunchArguments(const std::vector<std::string>& arguments, const char* factsText, TProbe probe);

}  // namespace launcher
