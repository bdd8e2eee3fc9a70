// Command-line texts, split and composed as the Microsoft C runtime does.
//
// Splitting a whole command line:
//  - the program name ends at the first blank (space or tab) outside
//    quotes; double quotes in it toggle quoting and are dropped, backslashes
//    are plain characters;
// then each argument, after blanks are skipped:
//  - 2n backslashes followed by a double quote give n backslashes and toggle
//    quoting;
//  - 2n+1 backslashes followed by a double quote give n backslashes and a
//    literal double quote;
//  - backslashes not followed by a double quote are plain characters;
//  - inside quotes, two double quotes give one literal double quote;
//  - a blank outside quotes ends the argument.
//
// QuoteArgument is the inverse of the argument rules: SplitArguments of the
// quoted text gives back exactly the one argument, whatever it holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace exec {

// The program name followed by the arguments. An empty text gives an empty
// list; a text that begins with a blank gives an empty program name.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

// The arguments only: every word of `text` is read by the argument rules.
std::vector<std::wstring> SplitArguments(std::wstring_view text);

// `argument` as one word of an argument text: unchanged when it is not empty
// and holds no blank, line break or double quote; otherwise in double quotes
// with the backslashes and double quotes inside escaped.
std::wstring QuoteArgument(std::wstring_view argument);

}  // namespace exec
