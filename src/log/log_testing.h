// Helpers of the logging tests: a temporary folder, environment variables
// set for one scope, and the built logging modules.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder_testing.h"

namespace logtest {

namespace fs = std::filesystem;

// The module as built, and the same module lacking WriteLoggerLine (their
// paths come from the build, which builds them first).
inline const fs::path kBuiltModule = fs::path(TRAVENOR_LOGGING_MODULE);
inline const fs::path kIncompleteModule = fs::path(TRAVENOR_INCOMPLETE_LOGGING_MODULE);

class TempFolder : public testfs::TempFolder {
 public:
  TempFolder() : testfs::TempFolder("log-test") {}
};

// Sets (or, with nullopt, unsets) a variable and restores it at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = getenv(name)) m_old = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old)
      setenv(m_name.c_str(), m_old->c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

inline std::vector<std::string> ReadLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace logtest
