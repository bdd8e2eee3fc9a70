// The launcher's rewriting of argument lists: whatever the list, the file
// names reach FFmpeg unchanged. A name is the word after an "-i" that stands
// where an option may (first, or after a word that is no option, so not
// the value of another option), and the last word (the output) when it
// stands there too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rewrite.h"

namespace {

bool IsOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// The names of a list, in order.
std::vector<std::string> Names(const std::vector<std::string>& arguments) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "-i" && (i == 0 || !IsOption(arguments[i - 1]))) names.push_back(arguments[++i]);
  }
  return names;
}

// True when `part` occurs in `whole` in the same order.
bool InOrder(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t next = 0;
  for (const std::string& word : whole)
    if (next < part.size() && word == part[next]) ++next;
  return next == part.size();
}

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
  // A rule may put options before an "-i" (so that more words read as names
  // afterwards), but no name of the list is lost or changed.
  if (!InOrder(Names(arguments), Names(rewritten))) std::abort();
  // The output: a last word that is no option, after a word that is no
  // option either (not the value of one) and no "-i".
  if (arguments.size() >= 2 && !IsOption(arguments.back()) && !IsOption(arguments[arguments.size() - 2])) {
    if (rewritten.empty() || rewritten.back() != arguments.back()) std::abort();
  }
  return 0;
}
