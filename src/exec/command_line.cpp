/*
 * Turns command-line text into argument lists and quotes single arguments so that they survive
 * being split again. Both splitters share one left-to-right scanner that appends to the caller's
 * list; a whole command line first loses its program name to a simpler loop without escapes.
 * Malformed text is not rejected: an unclosed quote runs to the end.
 */
#include "exec/command_line.h"

namespace exec {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Reads arguments from `pos` to the end of `line` into `out`.
void ReadArguments(std::wstring_view line, std::size_t pos, std::vector<std::wstring>& out) {
  const std::size_t n = line.size();
  for (;;) {
    while (pos < n && IsBlank(line[pos])) ++pos;
    if (pos >= n) return;

    std::wstring argument;
    bool inQuotes = false;
    while (pos < n) {
      std::size_t backslashes = 0;
      while (pos < n && line[pos] == L'\\') {
        ++backslashes;
        ++pos;
      }
      // The backslashes are counted first because their meaning depends on what follows: three
      // before a quote give one backslash and a literal quote.
      if (pos < n && line[pos] == L'"') {
        argument.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          argument += L'"';
        } else if (inQuotes && pos + 1 < n && line[pos + 1] == L'"') {
          // Quoting stays on, so `a"b"" c d` is one word, `ab" c d`.
          argument += L'"';
          ++pos;
        } else {
          inQuotes = !inQuotes;
        }
        ++pos;
        continue;
      }
      argument.append(backslashes, L'\\');
      // The end check comes first because the text may end in backslashes, leaving no character to
      // read.
      if (pos >= n || (!inQuotes && IsBlank(line[pos]))) break;
      argument += line[pos++];
    }
    // Pushed even when empty, so `""` counts as an argument.
    out.push_back(std::move(argument));
  }
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> out;
  if (line.empty()) return out;

  std::wstring program;
  bool inQuotes = false;
  std::size_t pos = 0;
  for (; pos < line.size(); ++pos) {
    const wchar_t c = line[pos];
    if (c == L'"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && IsBlank(c)) {
      break;
    } else {
      program += c;
    }
  }
  out.push_back(std::move(program));
  ReadArguments(line, pos, out);
  return out;
}

std::vector<std::wstring> SplitArguments(std::wstring_view text) {
  std::vector<std::wstring> out;
  ReadArguments(text, 0, out);
  return out;
}

std::wstring QuoteArgument(std::wstring_view argument) {
  // Unquoted, an empty argument would vanish when split.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\r\"") == std::wstring_view::npos)
    return std::wstring(argument);

  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Every backslash before a quote is doubled, and the quote escaped.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      // No quote follows, so doubling these would change the argument.
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote are doubled so that it stays one.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

}  // namespace exec
