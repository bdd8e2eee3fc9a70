// Tests of the logging module (tools/modules/logging) through its entry
// points, bound as the component binds it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/log_testing.h"
#include "log/logger_module.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using logtest::ScopedEnv;

// Binds the built module for each test and releases it afterwards. SetUp does not call InitLogger:
// the module takes its level from the environment at the first InitLogger, so a test sets the
// variables and then opens the module itself. TearDown also runs when a test stops at a failed
// assertion.
class ServiceBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(logtest::kBuiltModule)) << logtest::kBuiltModule;
    const std::wstring path = platform::Utf8ToWide(logtest::kBuiltModule.string()).value();
    ASSERT_EQ(m_module.Bind(path.c_str()), ERROR_SUCCESS);
  }
  void TearDown() override { m_module.Unbind(); }

  fs::path LogFile() const { return m_folder.Path() / "travenor.log"; }

  logtest::TempFolder m_folder;
  logger::CLoggerModule m_module;
};

TEST_F(ServiceBridgeTest, WritesOneLinePerRecord) {
  ScopedEnv file("TSY_LOG_FILE", LogFile().string());
  ScopedEnv level("TSY_LOG_LEVEL", "6");
  ASSERT_EQ(m_module.InitLogger(), 0);
  ASSERT_TRUE(m_module.IsLoggerStarted());
  m_module.WriteLoggerLine(4, L"Exec", L"Created", 0);
  // Line ends and tabs come out as the two characters of their escapes, so a record stays one line
  // in the file. The line feed in the tag two calls below is treated alike.
  m_module.WriteLoggerLine(6, L"CVT", L"one\r\ntwo\tthree", 0);
  m_module.WriteLoggerLine(5, L"FF", L"K\u00F6ln \u20AC", 0);
  m_module.WriteLoggerLine(2, L"N\nVT", nullptr, 0);
  m_module.FreeLogger();

  const auto lines = logtest::ReadLines(LogFile());
  ASSERT_EQ(lines.size(), 4u);
  const std::string ids = std::to_string(getpid()) + ":" + std::to_string(gettid());
  const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
  const std::string tails[] = {
      " 4 Exec Created",
      " 6 CVT one\\r\\ntwo\\tthree",
      " 5 FF K\xC3\xB6ln \xE2\x82\xAC",
      " 2 N\\nVT ",
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(lines[i], match, stamp));
    EXPECT_EQ(lines[i].substr(match.length()), ids + tails[i]);
  }
}

TEST_F(ServiceBridgeTest, LevelComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> setting;
    std::int32_t level;
  };
  // Numbers outside 0 to 6 and text that is no number fall back to 4, the level of an unset
  // variable.
  const Case cases[] = {{std::nullopt, 4}, {"0", 0}, {"1", 1}, {"6", 6}, {"7", 4}, {"-1", 4}, {"debug", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    fs::remove(LogFile());
    ScopedEnv file("TSY_LOG_FILE", LogFile().string());
    ScopedEnv level("TSY_LOG_LEVEL", c.setting);
    m_module.InitLogger();
    EXPECT_EQ(m_module.GetLoggerLevel(), c.level);
    // One record of each level, so the number of lines equals the level: at 4, records 1 to 4 are
    // written and 5 and 6 dropped. The module itself filters here, as the caller does not test the
    // level first.
    for (std::int32_t l = 1; l <= 6; ++l) m_module.WriteLoggerLine(l, L"CVT", L"line", 0);
    m_module.FreeLogger();
    EXPECT_EQ(logtest::ReadLines(LogFile()).size(), static_cast<std::size_t>(c.level));
  }
}

// Follows the count of open pairs: 1, 2, then 1 after the first FreeLogger, where the module still
// writes, then 0, where it stops.
TEST_F(ServiceBridgeTest, NestedPairsShareOneOpening) {
  ScopedEnv file("TSY_LOG_FILE", LogFile().string());
  std::optional<ScopedEnv> level;
  level.emplace("TSY_LOG_LEVEL", "5");
  m_module.InitLogger();
  level.emplace("TSY_LOG_LEVEL", "2");  // read at the first InitLogger only
  m_module.InitLogger();
  EXPECT_EQ(m_module.GetLoggerLevel(), 5);
  m_module.FreeLogger();
  EXPECT_TRUE(m_module.IsLoggerStarted());
  EXPECT_EQ(m_module.GetLoggerLevel(), 5);
  m_module.WriteLoggerLine(5, L"CVT", L"after the inner pair", 0);
  m_module.FreeLogger();
  EXPECT_FALSE(m_module.IsLoggerStarted());
  EXPECT_EQ(m_module.GetLoggerLevel(), 0);
  m_module.WriteLoggerLine(1, L"CVT", L"after the last pair", 0);
  m_module.FreeLogger();  // one too many changes nothing

  // Level 2 shows that the extra FreeLogger left no debt: this InitLogger opens the module anew
  // and reads the variable again.
  m_module.InitLogger();
  EXPECT_EQ(m_module.GetLoggerLevel(), 2);
  m_module.FreeLogger();

  const auto lines = logtest::ReadLines(LogFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" 5 CVT after the inner pair")) << lines[0];
}

TEST_F(ServiceBridgeTest, FindsItsDefaultFile) {
  const fs::path state = m_folder.Path() / "state";
  const fs::path home = m_folder.Path() / "home";
  struct Case {
    const char* name;
    std::optional<std::string> xdgStateHome;
    fs::path file;
  };
  // Only an absolute XDG_STATE_HOME is used; a relative one is passed over as if unset, and the
  // file goes under HOME.
  const Case cases[] = {
      {"state home", state.string(), state / "tessaly/travenor.log"},
      {"home", std::nullopt, home / ".local/state/tessaly/travenor.log"},
      {"relative state home", "relative/state", home / ".local/state/tessaly/travenor.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state);
    fs::remove_all(home);
    // Only the home folder is made. The module has to create the folders below it, and the whole
    // state folder, itself.
    fs::create_directories(home);
    ScopedEnv file("TSY_LOG_FILE", std::nullopt);
    ScopedEnv xdg("XDG_STATE_HOME", c.xdgStateHome);
    ScopedEnv homeVar("HOME", home.string());
    ScopedEnv level("TSY_LOG_LEVEL", "4");
    m_module.InitLogger();
    EXPECT_TRUE(m_module.IsLoggerStarted());
    m_module.WriteLoggerLine(4, L"CVT", L"here", 0);
    m_module.FreeLogger();
    EXPECT_EQ(logtest::ReadLines(c.file).size(), 1u);
  }
}

TEST_F(ServiceBridgeTest, UnopenableFileLeavesItNotStarted) {
  // A file named by TSY_LOG_FILE gets no folder made for it, unlike the default file, so the
  // opening fails.
  const fs::path file = m_folder.Path() / "missing folder/travenor.log";
  ScopedEnv fileVar("TSY_LOG_FILE", file.string());
  ScopedEnv level("TSY_LOG_LEVEL", "6");
  EXPECT_NE(m_module.InitLogger(), 0);
  EXPECT_FALSE(m_module.IsLoggerStarted());
  m_module.WriteLoggerLine(1, L"CVT", L"dropped", 0);
  m_module.FreeLogger();
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(ServiceBridgeTest, ManyThreadsWriteWholeLines) {
  ScopedEnv file("TSY_LOG_FILE", LogFile().string());
  ScopedEnv level("TSY_LOG_LEVEL", "6");
  m_module.InitLogger();
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // From 0 to 350 characters, so a piece of one thread's record inside another's would spoil
      // the pattern or the length checked below.
      const std::wstring padding(t * 50, L'x');  // records of different lengths
      for (int i = 0; i < kLines; ++i) {
        if (m_module.GetLoggerLevel() < 5 || !m_module.IsLoggerStarted()) continue;
        const std::wstring text = L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i) + L" " + padding;
        m_module.WriteLoggerLine(5, L"FF", text.c_str(), 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  m_module.FreeLogger();

  const auto lines = logtest::ReadLines(LogFile());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  const std::regex record(R"(^\S+ \S+ \d+:\d+ 5 FF thread (\d+) line (\d+) (x*)$)");
  // The line count alone would miss one record lost and another written twice. The set holds each
  // pair of thread and line once, so 1600 entries mean that all arrived.
  std::set<std::pair<int, int>> seen;
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, record)) << line;
    const int t = std::stoi(match[1]);
    EXPECT_EQ(match[3].length(), static_cast<std::size_t>(t * 50)) << line;
    seen.emplace(t, std::stoi(match[2]));
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(ServiceBridgeTest, RotatesAtTenMebibytes) {
  ScopedEnv file("TSY_LOG_FILE", LogFile().string());
  ScopedEnv level("TSY_LOG_LEVEL", "4");
  m_module.InitLogger();
  // Records of a little over 1 MiB: every tenth one fills a file.
  const std::wstring big(1024 * 1024, L'x');
  constexpr int kRecords = 45;
  // Nine records stay under 10 MiB and the tenth passes it, so a file is full after records 10,
  // 20, 30 and 40.
  for (int i = 1; i <= kRecords; ++i) {
    const std::wstring text = std::to_wstring(i) + L" " + big;
    m_module.WriteLoggerLine(4, L"CVT", text.c_str(), 0);
  }
  m_module.FreeLogger();

  // Answers the number of lines and the number that opens the first record: from a line with " 4
  // CVT 41 xxx" it takes 41, the text between the mark and the next space. A missing or empty file
  // gives 0 and an empty text.
  auto firstRecordOf = [](const fs::path& path) {
    const auto lines = logtest::ReadLines(path);
    if (lines.empty()) return std::make_pair(std::size_t{0}, std::string());
    const std::string mark = " 4 CVT ";
    const std::size_t at = lines[0].find(mark);
    if (at == std::string::npos) return std::make_pair(lines.size(), std::string());
    const std::size_t start = at + mark.size();
    return std::make_pair(lines.size(), lines[0].substr(start, lines[0].find(' ', start) - start));
  };
  struct Case {
    const char* suffix;
    std::size_t lines;
    const char* first;
  };
  // Each rotation moves the kept files up one suffix. After four, records 41 to 45 are in the log
  // itself, 31 to 40 in .1 and 11 to 20 in .3; records 1 to 10 are gone, since no fourth file is
  // kept.
  const Case cases[] = {{"", 5, "41"}, {".1", 10, "31"}, {".2", 10, "21"}, {".3", 10, "11"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    const fs::path path = LogFile().string() + c.suffix;
    EXPECT_EQ(firstRecordOf(path), std::make_pair(c.lines, std::string(c.first)));
    if (*c.suffix) {
      EXPECT_GE(fs::file_size(path), 10u * 1024 * 1024);
    }
  }
  EXPECT_FALSE(fs::exists(LogFile().string() + ".4"));
}

}  // namespace
