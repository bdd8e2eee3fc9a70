// The adaptation rules: the changes that fit an argument list to what the
// installed encoders and muxers take for the input at hand. The argument
// text the component composes stays as it is in the component's log; the
// launcher changes only what an encoder or muxer would refuse or get plainly
// wrong, one rule at a time, and says so on standard error.
#pragma once

#include <string>
#include <vector>

#include "exec/input_facts.h"

namespace launcher {

struct TAdapted {
  std::vector<std::string> arguments;
  // One line per rule applied (without the line break): what changed and
  // why. None of them carries a text that the component's monitor reads as
  // a failure or as progress.
  std::vector<std::string> notes;
};

// `arguments` without the program name, after RewriteArguments. `facts`
// describes the input (may be null: the rules that need a fact then keep
// what is given).
TAdapted AdaptArguments(const std::vector<std::string>& arguments, const exec::TInputFacts* facts);

// The names of the rules in the order they are applied (for the tests and
// the documentation).
std::vector<std::string> AdaptationRuleNames();

// The floor of a video bit rate, in bits per pixel per frame: below it a
// picture of that size and rate is not watchable.
inline constexpr double kVideoBitsPerPixelFloor = 0.03;

}  // namespace launcher
