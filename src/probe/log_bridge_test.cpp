#include "probe/log_bridge.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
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

  CAVLogBridge& MakeBridge(std::int32_t loggerLevel, std::int32_t libraryLevel = 6) {
    bridge = std::make_unique<CAVLogBridge>(std::make_unique<RecordingLogger>(loggerLevel, &lines), libraryLevel);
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

// A host that raises the log to 5 for the FFmpeg program's lines keeps the
// libraries' own messages at a lower level; the lines under the cap read as
// before, and a folded trace run leaves no fold line either.
TEST_F(LogBridgeTest, TheLibraryLevelCapsWhatIsWritten) {
  struct Case {
    int ffmpegLevel;
    std::int32_t loggerLevel, libraryLevel;
    std::int32_t written;  // the log level written at, 0 for none
  };
  const std::vector<Case> cases = {
      {AV_LOG_TRACE, 5, 4, 0}, {AV_LOG_VERBOSE, 5, 4, 0}, {AV_LOG_INFO, 5, 4, 4},    {AV_LOG_WARNING, 5, 4, 3},
      {AV_LOG_ERROR, 5, 0, 0}, {AV_LOG_VERBOSE, 5, 5, 5}, {AV_LOG_VERBOSE, 4, 6, 0}, {AV_LOG_DEBUG, 6, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("FFmpeg level " + std::to_string(c.ffmpegLevel) + ", logger level " + std::to_string(c.loggerLevel) +
                 ", library level " + std::to_string(c.libraryLevel));
    lines.clear();
    CAVLogBridge& b = MakeBridge(c.loggerLevel, c.libraryLevel);
    Log(b, nullptr, c.ffmpegLevel, "message\n");
    if (c.written)
      EXPECT_EQ(lines, (std::vector<Line>{{c.written, L"FF", L"message\n"}}));
    else
      EXPECT_TRUE(lines.empty());
  }

  lines.clear();
  CAVLogBridge& b = MakeBridge(5, 4);
  FakeContext context{&kClassX};
  for (int i = 0; i < 3 * CAVLogBridge::kFamilyLines; ++i) Log(b, &context, AV_LOG_TRACE, "entry %d\n", i);
  Log(b, nullptr, AV_LOG_INFO, "done\n");
  EXPECT_EQ(lines, (std::vector<Line>{{4, L"FF", L"done\n"}}));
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

// A context whose name is asked for only while its line is formatted.
int g_nNamesAsked = 0;
const char* CountedName(void*) {
  ++g_nNamesAsked;
  return "Y";
}
const AVClass kCountedClass = [] {
  AVClass cls{};
  cls.class_name = "YClass";
  cls.item_name = &CountedName;
  cls.version = LIBAVUTIL_VERSION_INT;
  return cls;
}();

// With no live debugger output, a message above the log's level is not
// formatted; around it, the lines that are written read as they did with
// every message formatted.
TEST_F(LogBridgeTest, MessagesNoSinkTakesAreNotFormatted) {
  platform::SetDebugOutputCaptureForTesting({});
  ASSERT_FALSE(platform::DebugOutputIsLive());
  FakeContext context{&kCountedClass};
  const std::string prefix = "[Y @ " + Address(&context) + "] ";
  const std::wstring wprefix = platform::Utf8ToWide(prefix).value();

  CAVLogBridge& b = MakeBridge(4);
  g_nNamesAsked = 0;
  for (int i = 0; i < 1000; ++i) Log(b, &context, i % 2 ? AV_LOG_DEBUG : AV_LOG_TRACE, "entry %d\n", i);
  EXPECT_EQ(g_nNamesAsked, 0);
  EXPECT_TRUE(lines.empty());

  struct Step {
    int level;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Line> written;
  };
  const std::vector<Case> cases = {
      // An unwritten line between two equal ones still parts them.
      {"parted",
       {{AV_LOG_INFO, "a\n"}, {AV_LOG_DEBUG, "d\n"}, {AV_LOG_INFO, "a\n"}},
       {{4, L"FF", wprefix + L"a\n"}, {4, L"FF", wprefix + L"a\n"}}},
      // A pending count is written where the different message came.
      {"count",
       {{AV_LOG_INFO, "a\n"}, {AV_LOG_INFO, "a\n"}, {AV_LOG_DEBUG, "d\n"}, {AV_LOG_INFO, "c\n"}},
       {{4, L"FF", wprefix + L"a\n"}, {5, L"FF", L"Last message repeated 1 times\n"}, {4, L"FF", wprefix + L"c\n"}}},
      // A run of unwritten lines leaves no repeat line about them.
      {"unwritten run",
       {{AV_LOG_INFO, "a\n"}, {AV_LOG_DEBUG, "d\n"}, {AV_LOG_DEBUG, "d\n"}, {AV_LOG_INFO, "a\n"}},
       {{4, L"FF", wprefix + L"a\n"}, {4, L"FF", wprefix + L"a\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    CAVLogBridge& fresh = MakeBridge(5);
    g_nNamesAsked = 0;
    int formatted = 0;
    for (const Step& step : c.steps) {
      Log(fresh, &context, step.level, step.text);
      if (CAVLogBridge::MapLevel(step.level) <= 5) ++formatted;
    }
    EXPECT_EQ(g_nNamesAsked, formatted);
    EXPECT_EQ(lines, c.written);
  }
}

// A long run of one trace family (one context, one format) writes its first
// lines, then only counts, and says so once the run ends.
TEST_F(LogBridgeTest, LongTraceRunsAreFolded) {
  FakeContext first{&kClassX};
  FakeContext second{&kClassX};
  const std::string p1 = "[X @ " + Address(&first) + "] ";
  const std::string p2 = "[X @ " + Address(&second) + "] ";
  const char* const kEntry = "AVIndex sample %d\n";
  const int kShown = CAVLogBridge::kFamilyLines;

  CAVLogBridge& b = MakeBridge(5);
  for (int i = 0; i < 100; ++i) Log(b, &first, AV_LOG_TRACE, kEntry, i);
  // Another context is another family: the first run ends.
  for (int i = 0; i < kShown + 2; ++i) Log(b, &second, AV_LOG_TRACE, kEntry, i);
  // A run of equal lines: counted as repeats, then folded.
  for (int i = 0; i < kShown + 4; ++i) Log(b, &first, AV_LOG_TRACE, "same\n");
  Log(b, nullptr, AV_LOG_INFO, "done\n");

  std::vector<std::string> expected;
  for (int i = 0; i < kShown; ++i) expected.push_back(p1 + "AVIndex sample " + std::to_string(i) + "\n");
  expected.push_back("... " + std::to_string(100 - kShown) + " more like the last message folded\n");
  for (int i = 0; i < kShown; ++i) expected.push_back(p2 + "AVIndex sample " + std::to_string(i) + "\n");
  expected.push_back("... 2 more like the last message folded\n");
  expected.push_back(p1 + "same\n");
  expected.push_back("Last message repeated " + std::to_string(kShown - 1) + " times\n");
  expected.push_back("... 4 more like the last message folded\n");
  expected.push_back("done\n");
  EXPECT_EQ(output, expected);
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].text, platform::Utf8ToWide(expected[i]).value());
    EXPECT_EQ(lines[i].level, i + 1 == lines.size() ? 4 : 5);
  }

  // Messages of lower levels are never folded, however long the run.
  output.clear();
  CAVLogBridge& c = MakeBridge(5);
  for (int i = 0; i < 3 * kShown; ++i) Log(c, &first, AV_LOG_VERBOSE, kEntry, i);
  EXPECT_EQ(output.size(), static_cast<std::size_t>(3 * kShown));
}

// FFmpeg logs from several threads at once (two probes, codec threads):
// every line written is whole, and folding counts no message twice.
TEST_F(LogBridgeTest, ThreadsLogAtOnce) {
  platform::SetDebugOutputCaptureForTesting({});
  class LockedLogger : public logs::CLogger {
   public:
    std::int32_t GetLevel() override { return 5; }
    void Write(const wchar_t*, std::int32_t, const wchar_t* text) override {
      std::lock_guard<std::mutex> lock(m_lock);
      texts.emplace_back(text);
    }
    std::mutex m_lock;
    std::vector<std::wstring> texts;
  };
  auto owned = std::make_unique<LockedLogger>();
  LockedLogger* logger = owned.get();
  CAVLogBridge b(std::move(owned));
  constexpr int kThreads = 4, kMessages = 3000;
  std::vector<FakeContext> contexts(kThreads, FakeContext{&kClassX});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMessages; ++i) {
        const int level = i % 7 == 0 ? AV_LOG_DEBUG : i % 5 == 0 ? AV_LOG_INFO : AV_LOG_TRACE;
        Log(b, &contexts[t], level, "thread %d message %d\n", t, i);
      }
    });
  for (std::thread& thread : threads) thread.join();
  Log(b, nullptr, AV_LOG_INFO, "end\n");

  const std::wregex whole(
      LR"((\[X @ (0x)?[0-9a-fA-F]+\] thread \d message \d+\n)|(\.\.\. \d+ more like the last message folded\n)|(Last message repeated \d+ times\n)|(end\n))");
  std::size_t info = 0;
  for (const std::wstring& text : logger->texts) {
    EXPECT_TRUE(std::regex_match(text, whole)) << platform::WideToUtf8(text).value_or("?");
    if (text.find(L" message ") != std::wstring::npos) {
      const int i = std::stoi(text.substr(text.rfind(L' ') + 1));
      if (i % 5 == 0 && i % 7 != 0) ++info;
    }
  }
  // Information messages are never folded or skipped.
  std::size_t sent = 0;
  for (int i = 0; i < kMessages; ++i) sent += i % 5 == 0 && i % 7 != 0;
  EXPECT_EQ(info, kThreads * sent);
}

}  // namespace
