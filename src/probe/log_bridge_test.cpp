/*
 * Drives the bridge with messages as FFmpeg would send them and checks both of its outputs. The
 * fixture captures the debugger output in `output`, and a recording logger stores each written
 * record in `lines`. Since a repeat is reported only when a different line follows, the order and
 * number of the Log calls decide what the two lists hold. Covered are repeats, the context's
 * prefix, level mapping, cutting at the line size and a bridge without a logger.
 */
#include "probe/log_bridge.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/text.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct Line {
  std::int32_t level;
  std::wstring tag;
  std::wstring text;
  bool operator==(const Line&) const = default;
};

// Stores what reaches Write in a list it doesn't own. The bridge owns the logger, so the records
// have to live outside it to be checked.
class RecordingLogger : public logs::CLogger {
 public:
  RecordingLogger(std::int32_t level, std::vector<Line>* lines) : m_level(level), m_lines(lines) {}
  std::int32_t GetLevel() override { return m_level; }
  void Write(const wchar_t* tag, std::int32_t level, const wchar_t* text) override {
    m_lines->push_back({level, tag, text});
  }

 private:
  std::int32_t m_level;
  std::vector<Line>* m_lines;
};

class LogBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetDebugOutputCaptureForTesting([this](const char* text) { output.emplace_back(text); });
  }
  // The capture holds `this`, so it is replaced by an empty one before the fixture is gone.
  void TearDown() override { platform::SetDebugOutputCaptureForTesting({}); }

  // Replaces the bridge of an earlier call, which also starts the repeat count and the previous
  // line anew. It leaves `output` and `lines` alone; tests that call it in a loop clear them.
  CAVLogBridge& MakeBridge(std::int32_t loggerLevel) {
    bridge = std::make_unique<CAVLogBridge>(std::make_unique<RecordingLogger>(loggerLevel, &lines));
    return *bridge;
  }

  // OnMessage takes a va_list, as FFmpeg's callback does, so the variable arguments are wrapped
  // here.
  static void Log(CAVLogBridge& b, void* avcl, int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    b.OnMessage(avcl, level, fmt, args);
    va_end(args);
  }

  std::vector<std::string> output;
  std::vector<Line> lines;
  // Declared after `lines` and so destroyed before it: the logger's pointer stays valid as long as
  // the bridge exists.
  std::unique_ptr<CAVLogBridge> bridge;
};

// A logging context as FFmpeg's are: its class pointer comes first.
struct FakeContext {
  const AVClass* cls;
};

const char* NameX(void*) { return "X"; }
const AVClass kClassX = [] {
  AVClass cls{};
  cls.class_name = "XClass";
  cls.item_name = &NameX;
  cls.version = LIBAVUTIL_VERSION_INT;
  return cls;
}();

// Printed with the same "%p" as the bridge uses, since the text of a pointer depends on the
// platform.
std::string Address(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

TEST_F(LogBridgeTest, IdenticalLinesCollapseIntoOneRepeatLine) {
  CAVLogBridge& b = MakeBridge(6);
  // Three equal lines give one output and a count of 2. The count appears only once "frame 8"
  // arrives.
  for (int i = 0; i < 3; ++i) Log(b, nullptr, AV_LOG_INFO, "frame %d\n", 7);
  Log(b, nullptr, AV_LOG_INFO, "frame %d\n", 8);

  EXPECT_EQ(output, (std::vector<std::string>{"frame 7\n", "Last message repeated 2 times\n", "frame 8\n"}));
  EXPECT_EQ(lines,
            (std::vector<Line>{
                {4, L"FF", L"frame 7\n"}, {5, L"FF", L"Last message repeated 2 times\n"}, {4, L"FF", L"frame 8\n"}}));
}

TEST_F(LogBridgeTest, ContextClassGivesThePrefix) {
  CAVLogBridge& b = MakeBridge(6);
  FakeContext first{&kClassX};
  FakeContext second{&kClassX};
  Log(b, nullptr, AV_LOG_INFO, "size %zu, pts %lld\n", static_cast<std::size_t>(12), -3LL);
  Log(b, &first, AV_LOG_INFO, "same\n");
  // The same message from another context is another line.
  Log(b, &second, AV_LOG_INFO, "same\n");

  EXPECT_EQ(output, (std::vector<std::string>{"size 12, pts -3\n", "[X @ " + Address(&first) + "] same\n",
                                              "[X @ " + Address(&second) + "] same\n"}));
}

TEST_F(LogBridgeTest, LevelsMapAndTheLoggerLevelFilters) {
  struct Case {
    int ffmpegLevel;
    std::int32_t loggerLevel;
    std::int32_t written;  // the log level written at, 0 for none
  };
  // A message is written when the logger's level is at least the mapped one: a warning maps to 3,
  // so level 2 drops it and level 3 takes it. TRACE and QUIET have no mapping of their own and
  // fall to 5.
  const std::vector<Case> cases = {
      {AV_LOG_DEBUG, 5, 0},   {AV_LOG_DEBUG, 6, 6}, {AV_LOG_TRACE, 5, 5},   {AV_LOG_PANIC, 1, 1},
      {AV_LOG_FATAL, 1, 1},   {AV_LOG_ERROR, 2, 2}, {AV_LOG_WARNING, 2, 0}, {AV_LOG_WARNING, 3, 3},
      {AV_LOG_VERBOSE, 5, 5}, {AV_LOG_INFO, 0, 0},  {AV_LOG_QUIET, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("FFmpeg level " + std::to_string(c.ffmpegLevel) + ", logger level " + std::to_string(c.loggerLevel));
    output.clear();
    lines.clear();
    // Each case logs the same text, so a bridge kept from the case before would count it as a
    // repeat and send nothing.
    CAVLogBridge& b = MakeBridge(c.loggerLevel);
    Log(b, nullptr, c.ffmpegLevel, "message\n");
    // The debugger output gets every line, whatever the log level.
    EXPECT_EQ(output, std::vector<std::string>{"message\n"});
    if (c.written)
      EXPECT_EQ(lines, (std::vector<Line>{{c.written, L"FF", L"message\n"}}));
    else
      EXPECT_TRUE(lines.empty());
  }
}

TEST_F(LogBridgeTest, EmptyFirstMessageCountsAsARepeat) {
  CAVLogBridge& b = MakeBridge(6);
  // The previous line starts out empty, so this message equals it and is counted instead of sent.
  Log(b, nullptr, AV_LOG_INFO, "");
  EXPECT_TRUE(output.empty());
  EXPECT_TRUE(lines.empty());

  Log(b, nullptr, AV_LOG_INFO, "next\n");
  EXPECT_EQ(output, (std::vector<std::string>{"Last message repeated 1 times\n", "next\n"}));
}

TEST_F(LogBridgeTest, LongMessageIsCutAndTheCutLineIsCompared) {
  CAVLogBridge& b = MakeBridge(6);
  FakeContext context{&kClassX};
  // Longer than the line of 1024, so the closing "1" and "2" are both lost and the two lines
  // compare equal.
  const std::string body(2000, 'a');
  Log(b, &context, AV_LOG_INFO, "%s1", body.c_str());
  // Differs only beyond the cut: the same line.
  Log(b, &context, AV_LOG_INFO, "%s2", body.c_str());
  ASSERT_EQ(output.size(), 1u);
  const std::string prefix = "[X @ " + Address(&context) + "] ";
  // One byte of the size goes to the terminating zero, and the prefix takes its share of the rest.
  EXPECT_EQ(output[0], prefix + body.substr(0, CAVLogBridge::kLineSize - 1 - prefix.size()));
  Log(b, nullptr, AV_LOG_INFO, "other\n");
  EXPECT_EQ(output.size(), 3u);
  EXPECT_EQ(output[1], "Last message repeated 1 times\n");
}

// A line cut at its size inside a character (a file name in UTF-8, say) is
// cut before that character, so that the log still takes it.
TEST_F(LogBridgeTest, LongMessageIsCutBeforeACharacterItWouldSplit) {
  const std::string euro = "\xE2\x82\xAC";
  for (std::size_t shift : {0, 1, 2}) {
    SCOPED_TRACE(shift);
    lines.clear();
    output.clear();
    CAVLogBridge& b = MakeBridge(6);
    // The character begins `shift` + 1 bytes before the end of the line.
    const std::string head(CAVLogBridge::kLineSize - 2 - shift, 'a');
    // The line holds 1023 bytes. With shift 0 the head takes 1022 and one byte of the euro sign
    // would fit; with shift 1 it takes 1021 and two would fit: both times the sign is dropped.
    // With shift 2 it takes 1020, the sign fits whole and stays. The second sign makes sure that
    // the text exceeds the line in that case too.
    Log(b, nullptr, AV_LOG_INFO, "%s%s%s", head.c_str(), euro.c_str(), euro.c_str());
    ASSERT_EQ(lines.size(), 1u);
    const std::string kept = shift == 2 ? head + euro : head;
    EXPECT_EQ(lines[0].text, platform::Utf8ToWide(kept).value());
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0], kept);
  }
  // The same inside the context's prefix.
  lines.clear();
  CAVLogBridge& b = MakeBridge(6);
  // "[" and the name fill all but one byte of the line before the euro sign.
  static const std::string name(CAVLogBridge::kLineSize - 3, 'n');
  // Static because the AVClass below keeps a pointer into this string.
  static const std::string longName = name + euro;
  static const AVClass kLongName = [] {
    // item_name stays null, so the bridge takes the prefix from class_name.
    AVClass c{};
    c.class_name = longName.c_str();
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
  }();
  FakeContext context{&kLongName};
  Log(b, &context, AV_LOG_INFO, "message\n");
  ASSERT_EQ(lines.size(), 1u);
  // "[" and 1021 letters make 1022 bytes. Dropping the split euro sign frees the last byte, and
  // the first letter of "message" takes it.
  EXPECT_EQ(lines[0].text, platform::Utf8ToWide("[" + name + "m").value());
}

TEST_F(LogBridgeTest, WithoutLoggerOnlyTheDebuggerOutputIsWritten) {
  CAVLogBridge b(nullptr);
  Log(b, nullptr, AV_LOG_ERROR, "broken\n");
  // The repeat must be counted and reported without a logger as well, where the bridge has two
  // places that could use it.
  Log(b, nullptr, AV_LOG_ERROR, "broken\n");
  Log(b, nullptr, AV_LOG_ERROR, "fixed\n");
  EXPECT_EQ(output, (std::vector<std::string>{"broken\n", "Last message repeated 1 times\n", "fixed\n"}));
}

}  // namespace
