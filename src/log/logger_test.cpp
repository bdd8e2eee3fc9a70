/*
 * Checks when a log record reaches its logger and what text it carries, without files or a real
 * module. A record gathers pieces and passes one line to CLogger::Write when its last handle goes,
 * if the level allows it and there is text; RecordingLogger keeps that line for comparison. For
 * CLoggerImpl, a fake set of module functions with static counters takes the library's place, and
 * the test resets those counters before it starts.
 */
#include "log/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/logger_impl.h"

namespace {

// A logger whose level the test sets, recording every written line and how
// often the level was asked.
class RecordingLogger : public logs::CLogger {
 public:
  // Owns copies, because the record whose text Write points to is gone when the test looks.
  struct Line {
    std::wstring tag;
    std::int32_t level;
    std::wstring text;
  };

  std::int32_t GetLevel() override {
    ++levelQueries;
    return level;
  }
  void Write(const wchar_t* tag, std::int32_t lineLevel, const wchar_t* text) override {
    lines.push_back({tag, lineLevel, text});
  }

  std::int32_t level = 6;
  int levelQueries = 0;
  std::vector<Line> lines;
};

TEST(LogRecordTest, WritesTheAppendedPiecesOnceWhenTheLastHandleGoes) {
  RecordingLogger log;
  // The temporary handle ends with this statement, so the line is there on the next one.
  log.MakeRecord(4, L"Exec") << L"Created";
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].tag, L"Exec");
  EXPECT_EQ(log.lines[0].level, 4);
  EXPECT_EQ(log.lines[0].text, L"Created");

  {
    logs::CLogRecord first = log.MakeRecord(5, L"CVT");
    logs::CLogRecord copy = first;
    first << L"a";
    copy << L"b";
    logs::CLogRecord assigned;
    assigned = copy;
    EXPECT_EQ(first.body, copy.body);
    // first, copy and assigned share one body; closing the block takes the count from 3 to 0 and
    // gives the single line ab.
    EXPECT_EQ(first.body->refs.load(), 3);
  }
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1].text, L"ab");
}

TEST(LogRecordTest, LevelGates) {
  struct Case {
    const char* name;
    std::int32_t recordLevel;
    std::int32_t loggerLevel;
    bool written;
  };
  // A record is written when its level is at most the logger's; a logger level of 0 shuts out even
  // level 1.
  const Case cases[] = {
      {"below", 3, 4, true}, {"equal", 4, 4, true},  {"above", 4, 3, false},
      {"off", 1, 0, false},  {"debug", 6, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLogger log;
    log.level = c.loggerLevel;
    log.MakeRecord(c.recordLevel, L"T") << L"x" << 1;
    EXPECT_EQ(log.lines.size(), c.written ? 1u : 0u);
  }
}

TEST(LogRecordTest, LevelDroppingBeforeTheEndDropsTheLine) {
  RecordingLogger log;
  {
    logs::CLogRecord r = log.MakeRecord(4, L"T");
    r << L"started";
    // The level is asked again when the record ends: 4 passed while the text was appended, but 4
    // is above 3 now.
    log.level = 3;
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST(LogRecordTest, NothingFormattedForDroppedLines) {
  RecordingLogger log;
  log.level = 3;
  logs::CLogRecord r = log.MakeRecord(4, L"T");
  r << L"text" << 25.0;
  EXPECT_TRUE(r.body->stream.str().empty());
}

TEST(LogRecordTest, EmptyRecordsWriteNothing) {
  RecordingLogger log;
  log.MakeRecord(4, L"T");
  // The casts pick the wide and the narrow overload; null adds nothing, and a record left without
  // text writes no line.
  log.MakeRecord(4, L"T") << static_cast<const wchar_t*>(nullptr) << "" << static_cast<const char*>(nullptr)
                          << std::wstring();
  EXPECT_TRUE(log.lines.empty());
}

TEST(LogRecordTest, NumberFormatting) {
  struct Case {
    std::wstring expected;
    void (*append)(const logs::CLogRecord&);
  };
  // Floating values show six significant digits with trailing zeros kept: 29.97002997 becomes
  // 29.9700, and 0.5 becomes 0.500000 because the leading zero does not count.
  const Case cases[] = {
      {L"25.0000", [](const logs::CLogRecord& r) { r << 25.0; }},
      {L"0.500000", [](const logs::CLogRecord& r) { r << 0.5; }},
      {L"29.9700", [](const logs::CLogRecord& r) { r << 29.97002997; }},
      {L"-3", [](const logs::CLogRecord& r) { r << std::int32_t{-3}; }},
      {L"4294967295", [](const logs::CLogRecord& r) { r << std::uint32_t{4294967295u}; }},
      {L"1500000", [](const logs::CLogRecord& r) { r << 1500000L; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.expected));
    RecordingLogger log;
    c.append(log.MakeRecord(4, L"T"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, c.expected);
  }
}

TEST(LogRecordTest, NarrowTextIsConvertedWhole) {
  RecordingLogger log;
  const std::string longText(600, 'n');
  log.MakeRecord(4, L"FF") << longText.c_str();
  log.MakeRecord(4, L"FF") << "K\xC3\xB6ln";
  // A broken sequence leaves that piece out; the rest of the line stays.
  log.MakeRecord(4, L"FF") << L"[" << "bad \xC3" << L"]";
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0].text, std::wstring(600, L'n'));
  EXPECT_EQ(log.lines[1].text, L"K\u00F6ln");
  EXPECT_EQ(log.lines[2].text, L"[]");
}

TEST(LogRecordTest, RecordWithoutLoggerIsInert) {
  logs::CLogRecord r(new logs::CLogRecordBase(nullptr, 1, L"T"));
  r << L"never";  // no logger: nothing to ask, nothing written, no crash
  logs::CLogRecord empty;
  empty << L"x" << 1;
  EXPECT_EQ(empty.body, nullptr);
}

// A module stand-in that counts calls.
struct FakeModule {
  // Plain function pointers carry no object, so the state is static and outlasts a test.
  static inline std::int32_t level = 0;
  static inline bool started = true;
  static inline int inits = 0, frees = 0;
  static inline std::vector<std::wstring> written;
  static std::int32_t GetLevel() { return level; }
  // Enables every level, so a line dropped for its level was dropped on account of GetLevel's
  // answer.
  static std::uint8_t IsLevelEnabled(std::int32_t) { return 1; }
  static std::uint8_t IsStarted() { return started; }
  static std::int32_t Init() { return ++inits; }
  static std::int32_t Free() { return ++frees; }
  static void WriteLine(std::int32_t, const wchar_t* tag, const wchar_t* text, std::int32_t reserved) {
    EXPECT_EQ(reserved, 0);
    written.push_back(std::wstring(tag) + L"|" + text);
  }
  static logger::CLoggerModule Binding() {
    static int handle;
    // Filled by position: GetLevel, Init and Free have the same type, so swapping them would still
    // compile.
    return {&handle, &GetLevel, &IsLevelEnabled, &IsStarted, &Init, &Free, &WriteLine};
  }
};

TEST(LoggerImplTest, UnboundLoggerIsSilent) {
  logger::CLoggerImpl log;
  EXPECT_FALSE(log.IsBound());
  EXPECT_EQ(log.GetLevel(), 0);
  log.MakeRecord(1, L"CVT") << L"fatal";  // written nowhere, no crash
}

TEST(LoggerImplTest, BoundLoggerPassesLinesWhileStarted) {
  FakeModule::level = 4;
  FakeModule::inits = FakeModule::frees = 0;
  FakeModule::written.clear();
  {
    logger::CLoggerImpl log(FakeModule::Binding());
    EXPECT_EQ(FakeModule::inits, 1);
    EXPECT_EQ(log.GetLevel(), 4);
    log.MakeRecord(4, L"Exec") << L"Created";
    log.MakeRecord(5, L"Exec") << L"too verbose";
    // The level would let the next record pass; the started flag alone holds it back. The flag is
    // static, so it is set back for later tests.
    FakeModule::started = false;
    log.MakeRecord(4, L"Exec") << L"not started";
    FakeModule::started = true;
  }
  EXPECT_EQ(FakeModule::frees, 1);
  EXPECT_EQ(FakeModule::written, std::vector<std::wstring>{L"Exec|Created"});
}

}  // namespace
