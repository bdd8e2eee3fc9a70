// Test helpers for the monitor and Save: a logger that records every line,
// and a child whose output is canned.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "converter/video_converter.h"
#include "exec/monitor.h"

namespace monitortest {

class RecordingLogger : public logs::CLogger {
 public:
  explicit RecordingLogger(std::int32_t level) : m_level(level) {}
  std::int32_t GetLevel() override { return m_level; }
  void Write(const wchar_t*, std::int32_t level, const wchar_t* text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(std::to_wstring(level) + L" " + text);
  }
  std::vector<std::wstring> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  bool Has(const std::wstring& line) {
    for (const std::wstring& l : Lines())
      if (l == line) return true;
    return false;
  }
  std::size_t Count(const std::wstring& line) {
    std::size_t n = 0;
    for (const std::wstring& l : Lines()) n += l == line;
    return n;
  }

 private:
  std::int32_t m_level;
  std::mutex m_mutex;
  std::vector<std::wstring> m_lines;
};

// Gives the converter a recording logger; the converter owns it.
inline RecordingLogger* InstallRecordingLogger(CVideoConverter& c, std::int32_t level = 6) {
  delete c.m_pLogger;
  auto* log = new RecordingLogger(level);
  c.m_pLogger = log;
  return log;
}

// A child that hands out canned chunks, one per read (cut to the reader's
// size), and records what the monitor did to it.
class CannedChild : public IMonitoredChild {
 public:
  std::deque<std::string> chunks;
  LONG state = 1;
  bool echo = true;
  EChildEnd end = EChildEnd::kFinished;
  int terminated = 0;
  int pipesClosed = 0;
  int reads = 0;

  DWORD ReadOutput(void* buffer, DWORD size) override {
    ++reads;
    if (chunks.empty()) return 0;
    std::string& front = chunks.front();
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(size, front.size()));
    front.copy(static_cast<char*>(buffer), n);
    front.erase(0, n);
    if (front.empty()) chunks.pop_front();
    return n;
  }
  LONG State() override { return state; }
  bool& EchoOutput() override { return echo; }
  void Terminate() override {
    ++terminated;
    state = -1;
  }
  void ClosePipes() override { ++pipesClosed; }
  EChildEnd End() override { return end; }
};

}  // namespace monitortest
