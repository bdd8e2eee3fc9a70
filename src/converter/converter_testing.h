// Test helpers for the converter: a logger that records every line.
#pragma once

#include <string>
#include <vector>

#include "converter/video_converter.h"

namespace testutil {

class RecordingLogger : public logs::CLogger {
 public:
  explicit RecordingLogger(std::int32_t level) : m_level(level) {}
  std::int32_t GetLevel() override { return m_level; }
  void Write(const wchar_t*, std::int32_t level, const wchar_t* text) override {
    lines.push_back(std::to_wstring(level) + L" " + text);
  }
  std::vector<std::wstring> lines;

 private:
  std::int32_t m_level;
};

// Replaces the converter's logger with a recording one (owned by the
// converter, as its own logger is).
inline RecordingLogger* InstallRecordingLogger(CVideoConverter& c, std::int32_t level = 6) {
  delete c.m_pLogger;
  auto* log = new RecordingLogger(level);
  c.m_pLogger = log;
  return log;
}

}  // namespace testutil
