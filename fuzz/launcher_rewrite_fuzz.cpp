// The launcher's rewriting of argument lists: whatever the list, the file
// names reach FFmpeg unchanged. The names are the word after each "-i" and
// the last word (the output) when it follows a word that is no option.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rewrite.h"

namespace {

// The names of a list, in order.
std::vector<std::string> Names(const std::vector<std::string>& arguments) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "-i") names.push_back(arguments[++i]);
  }
  return names;
}

bool IsOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is the list, its words separated by zero bytes.
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      arguments.emplace_back();
    else
      arguments.back().push_back(static_cast<char>(data[i]));
  }
  const std::vector<std::string> rewritten = launcher::RewriteArguments(arguments);
  if (Names(rewritten) != Names(arguments)) std::abort();
  // The output: a last word that is no option, after a word that is no
  // option either (not the value of one) and no "-i".
  if (arguments.size() >= 2 && !IsOption(arguments.back()) && !IsOption(arguments[arguments.size() - 2])) {
    if (rewritten.empty() || rewritten.back() != arguments.back()) std::abort();
  }
  return 0;
}
