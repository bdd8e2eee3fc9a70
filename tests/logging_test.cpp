// The converter's log lines reach the log file of the logging module, found
// through the machine setting, when the module's level lets them through.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "converter/video_converter.h"
#include "log/log_testing.h"
#include "log/logger_module_lookup.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using logtest::ScopedEnv;

// Creates and destroys one converter per log level and then counts the lines its constructor and
// destructor left in the log. Each round has its own temporary folder, with the registry and log
// file named through the environment, so no round sees another's lines. The shared folder has to
// be in the registry before the converter is made.
TEST(LoggingTest, ConverterWritesThroughTheModule) {
  ASSERT_TRUE(fs::exists(logtest::kBuiltModule)) << logtest::kBuiltModule;
  struct Case {
    const char* level;
    bool written;
    bool silent;  // nothing at all is written
  };
  // Both expected lines carry level 6, so 6 lets them through and 5 holds them back, though 5 may
  // still let other lines in. Only 0 must leave the log empty.
  const Case cases[] = {{"6", true, false}, {"5", false, false}, {"0", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    logtest::TempFolder folder;
    ScopedEnv registry("TSY_REGISTRY", (folder.Path() / "registry.reg").string());
    ScopedEnv file("TSY_LOG_FILE", (folder.Path() / "travenor.log").string());
    ScopedEnv level("TSY_LOG_LEVEL", c.level);
    {
      platform::RegistryKey key;
      ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryRoot::LocalMachine, logger::kSharedDirKey, &key),
                ERROR_SUCCESS);
      const fs::path shared = fs::path(TRAVENOR_BUILD_DIR) / "lib/tessaly";
      ASSERT_EQ(key.SetText(logger::kSharedDirValue, platform::Utf8ToWide(shared.string()).value()), ERROR_SUCCESS);
    }

    { CVideoConverter converter; }

    const auto lines = logtest::ReadLines(folder.Path() / "travenor.log");
    auto count = [&](const std::string& tail) {
      // Only the end of a line is compared, so whatever stands before the level does not matter.
      return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(tail); });
    };
    EXPECT_EQ(count(" 6 CVT Enter CVideoConverter::CVideoConverter"), c.written ? 1 : 0);
    EXPECT_EQ(count(" 6 CVT ~CVideoConverter"), c.written ? 1 : 0);
    if (c.silent) {
      EXPECT_TRUE(lines.empty());
    }
  }
}

}  // namespace
