#include "exec/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::wstring>;

struct SplitCase {
  const wchar_t* line;
  Words expected;
};

TEST(CommandLineTest, SplitsArgumentsByTheRuntimeRules) {
  const SplitCase cases[] = {
      // The C runtime's documented examples (the words after the program).
      {LR"("abc" d e)", {L"abc", L"d", L"e"}},
      {LR"(a\\b d"e f"g h)", {LR"(a\\b)", L"de fg", L"h"}},
      {LR"(a\\\"b c d)", {LR"(a\"b)", L"c", L"d"}},
      {LR"(a\\\\"b c" d e)", {LR"(a\\b c)", L"d", L"e"}},
      {LR"(a"b"" c d)", {LR"(ab" c d)"}},
      // Blanks: runs of spaces and tabs separate, leading and trailing ones
      // give nothing.
      {L"  -y \t -i  x  ", {L"-y", L"-i", L"x"}},
      {L"", {}},
      {L" \t ", {}},
      // Empty words in quotes survive.
      {LR"("" a "")", {L"", L"a", L""}},
      // Backslashes not before a quote stay as they are.
      {LR"(C:\dir\file.avi \\server\share)", {LR"(C:\dir\file.avi)", LR"(\\server\share)"}},
      // A trailing backslash before the closing quote must be doubled.
      {LR"("C:\out dir\\" next)", {LR"(C:\out dir\)", L"next"}},
      {LR"("C:\out dir\" next)", {LR"(C:\out dir" next)"}},
      // An unclosed quote runs to the end.
      {LR"(-i "in put.avi)", {L"-i", L"in put.avi"}},
      // Quoting may start and stop inside a word.
      {LR"(-vf "scale=1:2,pad=3:4")", {L"-vf", L"scale=1:2,pad=3:4"}},
      {LR"(x"y z"w)", {L"xy zw"}},
      // Non-ASCII text passes unchanged.
      {L"-i \"\u00e9t\u00e9 \u65e5\u672c.avi\" \U0001F3AC", {L"-i", L"\u00e9t\u00e9 \u65e5\u672c.avi", L"\U0001F3AC"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "line: " << c.line);
    EXPECT_EQ(exec::SplitArguments(c.line), c.expected);
  }
}

TEST(CommandLineTest, ProgramNameHasNoEscapes) {
  const SplitCase cases[] = {
      {LR"("C:\Program Files\ffmpeg.exe" -y)", {LR"(C:\Program Files\ffmpeg.exe)", L"-y"}},
      {LR"("/opt/my tools/ffmpeg"  -i "a b")", {L"/opt/my tools/ffmpeg", L"-i", L"a b"}},
      // Backslashes in the program name never escape a quote.
      {LR"("C:\dir\" -y)", {LR"(C:\dir\)", L"-y"}},
      {LR"(/usr/bin/ffmpeg -y)", {L"/usr/bin/ffmpeg", L"-y"}},
      // Quotes toggle anywhere in the name.
      {LR"(/opt/"my tools"/ffmpeg -y)", {L"/opt/my tools/ffmpeg", L"-y"}},
      {L"prog", {L"prog"}},
      // A line that begins with a blank has an empty program name.
      {L" -y", {L"", L"-y"}},
      {L"", {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "line: " << c.line);
    EXPECT_EQ(exec::SplitCommandLine(c.line), c.expected);
  }
}

TEST(CommandLineTest, QuotingIsTheInverseOfSplitting) {
  struct QuoteCase {
    const wchar_t* argument;
    const wchar_t* quoted;
  };
  const QuoteCase cases[] = {
      {L"plain.avi", L"plain.avi"},
      {L"", LR"("")"},
      {L"/media/My Videos/clip.avi", LR"("/media/My Videos/clip.avi")"},
      {LR"(C:\dir\file.avi)", LR"(C:\dir\file.avi)"},
      {LR"(C:\out dir\)", LR"("C:\out dir\\")"},
      {LR"(C:\out dir\\)", LR"("C:\out dir\\\\")"},
      {LR"(say "hi")", LR"("say \"hi\"")"},
      {LR"(a\"b)", LR"("a\\\"b")"},
      {LR"(")", LR"("\"")"},
      {L"tab\there", L"\"tab\there\""},
      {L"line\nbreak", L"\"line\nbreak\""},
      {L"\u00e9t\u00e9 \u65e5\u672c.avi", L"\"\u00e9t\u00e9 \u65e5\u672c.avi\""},
      {LR"(\\server\share\a b\)", LR"("\\server\share\a b\\")"},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "argument: " << c.argument);
    const std::wstring quoted = exec::QuoteArgument(c.argument);
    EXPECT_EQ(quoted, c.quoted);
    EXPECT_EQ(exec::SplitArguments(quoted), Words{c.argument});
    // It stays one word inside a longer argument text too.
    EXPECT_EQ(exec::SplitArguments(L"-i " + quoted + L" -y"), (Words{L"-i", c.argument, L"-y"}));
  }
}

TEST(CommandLineTest, QuotingSurvivesEveryMixOfBackslashesQuotesAndBlanks) {
  // Every word of up to five characters drawn from the characters that
  // matter to the rules.
  const wchar_t alphabet[] = {L'\\', L'"', L' ', L'\t', L'a'};
  std::wstring word;
  int checked = 0;
  for (int length = 0; length <= 5; ++length) {
    int combinations = 1;
    for (int i = 0; i < length; ++i) combinations *= 5;
    for (int n = 0; n < combinations; ++n) {
      word.clear();
      for (int i = 0, rest = n; i < length; ++i, rest /= 5) word += alphabet[rest % 5];
      const Words split = exec::SplitArguments(exec::QuoteArgument(word) + L" " + exec::QuoteArgument(word));
      ASSERT_EQ(split, (Words{word, word})) << "word: [" << testing::PrintToString(word) << "]";
      ++checked;
    }
  }
  EXPECT_EQ(checked, 3906);
}

}  // namespace
