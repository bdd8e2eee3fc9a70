#include "command/snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exec/command_line.h"

namespace {

TEST(SnapshotTest, FormatTimeCutsEveryPart) {
  const std::pair<double, const wchar_t*> cases[] = {
      {3725.678, L"01:02:05.67"},
      {0.5, L"00:00:00.50"},
      {0.0, L"00:00:00.00"},
      {5.0, L"00:00:05.00"},
      {59.999, L"00:00:59.99"},
      {60.0, L"00:01:00.00"},
      {3599.999, L"00:59:59.99"},
      {3600.0, L"01:00:00.00"},
      {86399.5, L"23:59:59.50"},
      {360000.25, L"100:00:00.25"},
      // No time before the start.
      {-3.5, L"00:00:00.00"},
      {std::numeric_limits<double>::quiet_NaN(), L"00:00:00.00"},
  };
  for (const auto& [seconds, text] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(command::FormatTime(seconds), text);
  }
  // Huge times stay numbers rather than overflowing.
  EXPECT_EQ(command::FormatTime(std::numeric_limits<double>::infinity()), command::FormatTime(1e9));
  EXPECT_EQ(command::FormatTime(1e9), L"277777:46:40.00");
}

TEST(SnapshotTest, ArgumentTextsOfBothAttempts) {
  struct Case {
    int attempt;
    double time;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {1, 0.5, LR"(-ss 00:00:00.50 -i "/m/in.mp4" -an -r 1 -vframes 1 -y -f mjpeg "/m/out.jpg")"},
      {1, 30.0, LR"(-ss 00:00:30.00 -i "/m/in.mp4" -an -r 1 -vframes 1 -y -f mjpeg "/m/out.jpg")"},
      // The second attempt decodes from the start, at most 5 s in.
      {2, 30.0, LR"(-i "/m/in.mp4" -ss 00:00:05.00 -an -r 1 -vframes 1 -y -f mjpeg "/m/out.jpg")"},
      {2, 5.0, LR"(-i "/m/in.mp4" -ss 00:00:05.00 -an -r 1 -vframes 1 -y -f mjpeg "/m/out.jpg")"},
      {2, 2.5, LR"(-i "/m/in.mp4" -ss 00:00:02.50 -an -r 1 -vframes 1 -y -f mjpeg "/m/out.jpg")"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("attempt " + std::to_string(k.attempt) + " at " + std::to_string(k.time));
    std::wstring text;
    ASSERT_TRUE(command::SnapshotArguments(k.attempt, L"/m/in.mp4", L"/m/out.jpg", k.time, &text));
    EXPECT_EQ(text, k.expected);
  }
}

// Whatever a name holds, the program receives it as exactly one word, and a
// name that it would read as an option or a protocol names a local file.
TEST(SnapshotTest, NamesReachTheProgramAsOneFileName) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"/m/a b/c d.jpg", L"/m/a b/c d.jpg"},
      {L"/m/quote\"d.jpg", L"/m/quote\"d.jpg"},
      {L"/m/trailing\\", L"/m/trailing\\"},
      {L"/m/a\\\"b", L"/m/a\\\"b"},
      {L"/m/tab\there", L"/m/tab\there"},
      {L"/m/Ünï 日本.jpg", L"/m/Ünï 日本.jpg"},
      {L"/m/time:12.jpg", L"/m/time:12.jpg"},
      {L"relative.jpg", L"relative.jpg"},
      {L"-vf.jpg", L"./-vf.jpg"},
      {L"-", L"./-"},
      {L"pipe:1", L"./pipe:1"},
      {L"http://example.org/x.jpg", L"./http://example.org/x.jpg"},
      {L"concat:a.mp4|b.mp4", L"./concat:a.mp4|b.mp4"},
      // The program finds no protocol named "" and refuses the name.
      {L":odd.jpg", L"./:odd.jpg"},
      // "subfile," is read as a protocol with options up to the ':'.
      {L"subfile,,start,0,end,9,,:x.jpg", L"./subfile,,start,0,end,9,,:x.jpg"},
#ifdef _WIN32
      // A drive letter or a share is a full path, never a protocol.
      {L"C:\\m\\a b.jpg", L"C:\\m\\a b.jpg"},
      {L"c:/m/x.jpg", L"c:/m/x.jpg"},
      {L"\\\\server\\share\\x:y.jpg", L"\\\\server\\share\\x:y.jpg"},
#endif
  };
  for (const auto& [name, received] : cases) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    for (int attempt : {1, 2}) {
      std::wstring text;
      ASSERT_TRUE(command::SnapshotArguments(attempt, name, name, 1.0, &text));
      const std::vector<std::wstring> words = exec::SplitArguments(text);
      ASSERT_EQ(words.size(), 13u);
      EXPECT_EQ(words[attempt == 1 ? 3 : 1], received);
      EXPECT_EQ(words.back(), received);
    }
  }
}

TEST(SnapshotTest, TextsThatDoNotFitAreRefused) {
  std::wstring text;
  ASSERT_TRUE(command::SnapshotArguments(1, L"/i", L"/o", 1.0, &text));
  // The buffer holds 4096 units with the terminating zero.
  const std::size_t room = 4095 - text.size();
  for (int attempt : {1, 2}) {
    SCOPED_TRACE(attempt);
    std::wstring fits;
    EXPECT_TRUE(command::SnapshotArguments(attempt, L"/i", L"/o" + std::wstring(room, L'x'), 1.0, &fits));
    EXPECT_EQ(fits.size(), 4095u);
    std::wstring tooLong = L"left over";
    EXPECT_FALSE(command::SnapshotArguments(attempt, L"/i", L"/o" + std::wstring(room + 1, L'x'), 1.0, &tooLong));
    EXPECT_TRUE(tooLong.empty());
    // Characters beyond the basic plane take two units each.
    std::wstring beyond;
    for (std::size_t i = 0; i < room / 2 + 1; ++i) beyond += L"\U0001F600";
    EXPECT_FALSE(command::SnapshotArguments(attempt, L"/i" + beyond, L"/o", 1.0, &tooLong));
  }
}

}  // namespace
