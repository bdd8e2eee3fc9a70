// The command-line splitter and the quoting: every argument, quoted and
// joined with blanks, splits back into exactly the same arguments; any text
// splits without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "exec/command_line.h"

namespace {

// The input as wide characters: each pair of bytes is one character, so
// that blanks, quotes and backslashes come often.
std::wstring WideOf(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  if (size % 2) text.push_back(static_cast<wchar_t>(data[size - 1]));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = WideOf(data, size);
  exec::SplitCommandLine(text);
  exec::SplitArguments(text);

  // One argument.
  const std::vector<std::wstring> one = exec::SplitArguments(exec::QuoteArgument(text));
  if (one.size() != 1 || one[0] != text) std::abort();

  // Several: the text cut at each character 0x01.
  std::vector<std::wstring> arguments(1);
  for (wchar_t c : text) {
    if (c == 1)
      arguments.emplace_back();
    else
      arguments.back().push_back(c);
  }
  std::wstring joined;
  for (const std::wstring& argument : arguments) {
    if (!joined.empty()) joined += L' ';
    joined += exec::QuoteArgument(argument);
  }
  if (exec::SplitArguments(joined) != arguments) std::abort();
  // After a program name, as the runner forms a command line.
  std::vector<std::wstring> line = exec::SplitCommandLine(L"\"/usr/bin/ffmpeg\" " + joined);
  if (line.empty() || line[0] != L"/usr/bin/ffmpeg") std::abort();
  line.erase(line.begin());
  if (line != arguments) std::abort();
  return 0;
}
