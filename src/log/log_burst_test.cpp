// The logging module's bursts: a thread's records kept back and appended
// together, and every event that writes them before their burst ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "log/log_testing.h"
#include "log/logger_module.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using logtest::ScopedEnv;
using Texts = std::vector<std::string>;

// Loads the built logging module and checks when records reach the file, by reading it back while
// a burst is still open as well as afterwards. The tests name a log file and a level through the
// environment, then call InitLogger, write records around Begin and End, and close the log with
// FreeLogger. Records are compared by text and order alone, without what stands before the tag.
class LogBurstTest : public ::testing::Test {
 public:
  void SetUp() override {
    const std::wstring path = platform::Utf8ToWide(logtest::kBuiltModule.string()).value();
    ASSERT_EQ(m_module.Bind(path.c_str()), ERROR_SUCCESS);
    ASSERT_NE(m_module.BeginLoggerBurst, nullptr);
    ASSERT_NE(m_module.EndLoggerBurst, nullptr);
  }
  void TearDown() override { m_module.Unbind(); }

  fs::path LogFile() const { return m_folder.Path() / "travenor.log"; }

  // The texts of the file's records, in order (the part after the tag).
  Texts InFile() const {
    Texts texts;
    for (const std::string& line : logtest::ReadLines(LogFile())) {
      const std::size_t tag = line.find(" CVT ");
      // The tag with its two spaces is 5 characters long, so the text begins at tag + 5. A line
      // without the tag is kept whole and so shows up in the failed comparison.
      texts.push_back(tag == std::string::npos ? line : line.substr(tag + 5));
    }
    return texts;
  }

  void Line(std::int32_t level, const std::string& text) {
    const std::wstring wide = platform::Utf8ToWide(text).value();
    m_module.WriteLoggerLine(level, L"CVT", wide.c_str(), 0);
  }
  void Begin() { m_module.BeginLoggerBurst(); }
  void End() { m_module.EndLoggerBurst(); }

  logtest::TempFolder m_folder;
  logger::CLoggerModule m_module;
};

TEST_F(LogBurstTest, KeptRecordsAreWrittenInOrderAtTheRightMoment) {
  struct Case {
    const char* name;
    std::function<void(LogBurstTest&)> during;  // inside one burst
    Texts beforeEnd;                            // the file before the burst ends
    Texts afterEnd;
    const char* level = "6";
  };
  const Case cases[] = {
      {"kept until the burst ends",
       [](LogBurstTest& t) {
         t.Line(5, "a");
         // Level 4 is still kept back, while the cases below expect 3 and 1 to be written at once:
         // a smaller number is more severe.
         t.Line(4, "b");
         t.Line(6, "c");
       },
       {},
       {"a", "b", "c"}},
      {"a warning comes at once, after what was kept",
       [](LogBurstTest& t) {
         t.Line(5, "a");
         t.Line(3, "warning");
         t.Line(5, "b");
       },
       {"a", "warning"},
       {"a", "warning", "b"}},
      {"an error too",
       [](LogBurstTest& t) {
         t.Line(6, "a");
         t.Line(1, "fatal");
       },
       {"a", "fatal"},
       {"a", "fatal"}},
      {"nested bursts end with the outer one",
       [](LogBurstTest& t) {
         t.Begin();
         t.Line(5, "inner");
         // The inner End must not write, since the outer burst is still open: the file is expected
         // to be empty until the loop below calls End.
         t.End();
         t.Line(5, "outer");
       },
       {},
       {"inner", "outer"}},
      {"a record of a thread outside the burst comes after what was kept",
       [](LogBurstTest& t) {
         t.Line(5, "a");
         // Joined at once, so that the thread's record has a definite place between a and b. The
         // thread has begun no burst, and its record brings out a before it.
         std::thread([&t] { t.Line(5, "other thread"); }).join();
         t.Line(5, "b");
       },
       {"a", "other thread"},
       {"a", "other thread", "b"}},
      {"levels the log does not take stay out",
       [](LogBurstTest& t) {
         t.Line(6, "debug");
         t.Line(5, "a");
       },
       {},
       {"a"},
       "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one log file, so what the previous case wrote is removed first.
    fs::remove(LogFile());
    ScopedEnv file("TSY_LOG_FILE", LogFile().string());
    ScopedEnv level("TSY_LOG_LEVEL", std::string(c.level));
    ASSERT_EQ(m_module.InitLogger(), 0);
    Begin();
    c.during(*this);
    EXPECT_EQ(InFile(), c.beforeEnd);
    End();
    EXPECT_EQ(InFile(), c.afterEnd);
    m_module.FreeLogger();
    EXPECT_EQ(InFile(), c.afterEnd);
  }
}

TEST_F(LogBurstTest, ClosingTheLogWritesWhatIsKept) {
  ScopedEnv file("TSY_LOG_FILE", LogFile().string());
  ScopedEnv level("TSY_LOG_LEVEL", "5");
  ASSERT_EQ(m_module.InitLogger(), 0);
  Begin();
  Line(5, "kept");
  m_module.FreeLogger();
  EXPECT_EQ(InFile(), Texts{"kept"});
  End();  // the log is closed: nothing more
  // An end without a beginning changes nothing.
  ASSERT_EQ(m_module.InitLogger(), 0);
  End();
  Line(5, "after");
  // Read before FreeLogger: with no burst open, the record must be in the file without waiting for
  // the log to close.
  EXPECT_EQ(InFile(), (Texts{"kept", "after"}));
  m_module.FreeLogger();
}

TEST_F(LogBurstTest, ALongBurstIsWrittenOnTheWay) {
  ScopedEnv file("TSY_LOG_FILE", LogFile().string());
  ScopedEnv level("TSY_LOG_LEVEL", "5");
  ASSERT_EQ(m_module.InitLogger(), 0);
  Begin();
  const std::string text(200, 'x');
  for (int i = 0; i < 1000; ++i) Line(5, text);  // about 250 KB
  const std::size_t written = InFile().size();
  // Some records but not all: the first bound shows that a long burst is written before its end,
  // the second that part of it is still kept back.
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 1000u);
  End();
  EXPECT_EQ(InFile().size(), 1000u);
  m_module.FreeLogger();
}

TEST_F(LogBurstTest, AForkedChildNeitherLosesNorRepeatsKeptRecords) {
  ScopedEnv file("TSY_LOG_FILE", LogFile().string());
  ScopedEnv level("TSY_LOG_LEVEL", "5");
  ASSERT_EQ(m_module.InitLogger(), 0);
  Begin();
  Line(5, "before the fork");
  // fork copies the parent's memory, the kept record with it, so both processes could write it.
  // The expected file holds it once, ahead of the child's record, though the parent's burst is
  // still open.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's own record, then its end without flushing anything else.
    Line(5, "child");
    m_module.FreeLogger();
    // _exit skips the exit handlers and the fixture's TearDown, so the child does not run on into
    // the rest of the test program.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(InFile(), (Texts{"before the fork", "child"}));
  Line(5, "parent");
  End();
  EXPECT_EQ(InFile(), (Texts{"before the fork", "child", "parent"}));
  m_module.FreeLogger();
}

}  // namespace
