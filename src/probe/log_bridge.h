// The bridge of FFmpeg's own log messages: each message becomes one line,
// sent to the debugger output and written to the log with the tag "FF" at a
// level derived from FFmpeg's. Identical consecutive lines collapse into one
// "Last message repeated %d times\n" line.
//
// FFmpeg logs from whatever thread calls it (two converters probing at once,
// the MP3 path decoding, codec threads), so messages are handled one at a
// time under the bridge's lock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>

#include "log/logger.h"

class CAVLogBridge {
 public:
  static constexpr std::size_t kLineSize = 1024;

  // Takes ownership of the logger, which may be null.
  explicit CAVLogBridge(std::unique_ptr<logs::CLogger> logger);
  CAVLogBridge(const CAVLogBridge&) = delete;
  CAVLogBridge& operator=(const CAVLogBridge&) = delete;

  // One message, as FFmpeg's log callback receives it.
  void OnMessage(void* avcl, int level, const char* fmt, va_list args);
  void ResetRepeatCount();

  // The log level of an FFmpeg level.
  static std::int32_t MapLevel(int ffmpegLevel);

 private:
  std::mutex m_Lock;
  const std::unique_ptr<logs::CLogger> m_pLogger;
  std::int32_t m_nRepeatCount = 0;
  char m_szLine[kLineSize] = {};
  char m_szPreviousLine[kLineSize] = {};
};
