#include "launch.h"

#include "rewrite.h"

namespace launcher {

namespace {

// The first input of the list; "" when there is none.
std::string FirstInput(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "-i") return arguments[i + 1];
  return {};
}

std::optional<exec::TInputFacts> InputFacts(const std::vector<std::string>& arguments, const char* factsText,
                                            TProbe probe) {
  const std::string input = FirstInput(arguments);
  if (input.empty()) return std::nullopt;
  if (factsText) {
    std::optional<exec::TInputFacts> facts = exec::ParseInputFacts(factsText);
    // A name that could be read as a protocol is handed over from the
    // current folder ("./name").
    if (facts && (facts->file == input || "./" + facts->file == input)) return facts;
  }
  return probe ? probe(input) : std::nullopt;
}

}  // namespace

TAdapted LaunchArguments(const std::vector<std::string>& arguments, const char* factsText, TProbe probe) {
  const std::optional<exec::TInputFacts> facts = InputFacts(arguments, factsText, probe);
  return AdaptArguments(RewriteArguments(arguments), facts ? &*facts : nullptr);
}

}  // namespace launcher
