/*
 * Checks the argument text at the edge of its capacity and the number formatting, each with a
 * table of cases run in a loop. A capacity case starts from an empty text, appends two fragments
 * and then tries a short third one, so it covers the state after a refusal too. The number cases
 * compare the exact text.
 */
#include "command/argument_text.h"

#include <gtest/gtest.h>

namespace {

using command::CArgumentText;

TEST(ArgumentText, HoldsCapacityLessTheTerminatorAndNeverCuts) {
  // 4000 + 95 units and the terminator make 4096, exactly the capacity, and one unit more is
  // refused. A surrogate pair counts 2, so 4093 + 2 + 1 fits and 4094 + 2 + 1 does not.
  struct Case {
    const char* name;
    std::wstring first;
    std::wstring second;
    bool secondFits;
  } cases[] = {
      {"exactly full", std::wstring(4000, L'a'), std::wstring(95, L'b'), true},
      {"one unit over", std::wstring(4000, L'a'), std::wstring(96, L'b'), false},
      // A character outside the basic plane takes two UTF-16 units.
      {"surrogate pair at the end", std::wstring(4093, L'a'), L"\U0001F600", true},
      {"surrogate pair one unit over", std::wstring(4094, L'a'), L"\U0001F600", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CArgumentText text;
    ASSERT_TRUE(text.AppendFragment(k.first));
    EXPECT_EQ(text.AppendFragment(k.second), k.secondFits);
    EXPECT_EQ(text.Overflowed(), !k.secondFits);
    EXPECT_EQ(text.Text(), k.secondFits ? k.first + k.second : k.first);
    // After a refusal nothing more is taken, not even a short fragment.
    EXPECT_EQ(text.Append(L" -y"), k.secondFits && text.Length() + 4 <= CArgumentText::kCapacity);
  }
}

// The double nearest to 2.005 lies just below it, so two decimals give 2.00 and not 2.01.
TEST(ArgumentText, NumbersAsPrintfWritesThemInTheCLocale) {
  struct Case {
    double value;
    int decimals;
    const wchar_t* text;
  } cases[] = {
      {30000.0 / 1001, 6, L"29.970030"},
      {29.97, 6, L"29.970000"},
      {0, 2, L"0.00"},
      {10, 2, L"10.00"},
      {2.005, 2, L"2.00"},
      {-1.5, 2, L"-1.50"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    EXPECT_EQ(command::Fixed(k.value, k.decimals), k.text);
  }
  EXPECT_EQ(command::Int(1500000), L"1500000");
  EXPECT_EQ(command::Int(-2147483648LL), L"-2147483648");
}

}  // namespace
