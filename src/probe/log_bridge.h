// The bridge of FFmpeg's own log messages: each message becomes one line,
// sent to the debugger output and written to the log with the tag "FF" at a
// level derived from FFmpeg's. Identical consecutive lines collapse into one
// "Last message repeated %d times\n" line.
//
// A message that no sink would take (its level above the log's, and no live
// debugger output) is not formatted at all, and ends any run of the rules
// below, so the lines that are written read as they would with every
// message formatted.
//
// Trace messages (FFmpeg levels above debug) come in families: opening a
// long MP4 file sends one per index entry. In a run of consecutive trace
// messages from one context with one format, the first kFamilyLines are
// handled as any message; the rest are counted without being formatted,
// and the run's end (any other message) writes
// "... %d more like the last message folded\n" first, at level 5.
//
// TSY_LOG_LIBRARY_LEVEL (a digit, 0 to 6), when set, is the highest log
// level these library messages are written at, below the log's own level:
// a host that raises the log to 5 for the FFmpeg program's output (tag
// "CVT") keeps the libraries' verbose and trace messages out of it.
//
// FFmpeg logs from whatever thread calls it (two converters probing at once,
// the MP3 path decoding, codec threads), so messages are handled one at a
// time under the bridge's lock.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>

#include "log/logger.h"

class CAVLogBridge {
 public:
  static constexpr std::size_t kLineSize = 1024;
  // Lines of one trace family written before the rest of its run is folded.
  static constexpr std::int32_t kFamilyLines = 16;

  // Takes ownership of the logger, which may be null. `libraryLevel` caps
  // the level the messages are written at (6: no cap).
  explicit CAVLogBridge(std::unique_ptr<logs::CLogger> logger,
                        std::int32_t libraryLevel = LibraryLevelFromEnvironment());
  CAVLogBridge(const CAVLogBridge&) = delete;
  CAVLogBridge& operator=(const CAVLogBridge&) = delete;

  // One message, as FFmpeg's log callback receives it.
  void OnMessage(void* avcl, int level, const char* fmt, va_list args);
  void ResetRepeatCount();

  // The log level of an FFmpeg level.
  static std::int32_t MapLevel(int ffmpegLevel);
  // TSY_LOG_LIBRARY_LEVEL's digit, or 6 when it is unset or not a digit
  // from 0 to 6.
  static std::int32_t LibraryLevelFromEnvironment();

 private:
  // Called with m_Lock held. One line to the logger, which is set.
  void WriteLine(std::int32_t level, const char* text);
  // Called with m_Lock held. The repeat line of a pending count.
  void FlushRepeats(std::int32_t logLevel);
  // Called with m_Lock held. Ends the trace family's run, with its fold line
  // when it folded messages.
  void EndFamily(std::int32_t logLevel);

  std::mutex m_Lock;
  const std::unique_ptr<logs::CLogger> m_pLogger;
  const std::int32_t m_nLibraryLevel;
  // Guarded by m_Lock.
  std::int32_t m_nRepeatCount = 0;
  char m_szLine[kLineSize] = {};
  char m_szPreviousLine[kLineSize] = {};
  // False once a message went unformatted: the next line is compared with
  // nothing.
  bool m_bPreviousKnown = true;
  // The trace run: written under m_Lock; a folding run's messages are
  // counted without it (see OnMessage).
  std::atomic<const void*> m_pFamilyContext{nullptr};
  std::atomic<const char*> m_pFamilyFormat{nullptr};  // null: no trace run open
  std::int32_t m_nFamilyLines = 0;
  std::atomic<bool> m_bFolding{false};
  std::atomic<std::int32_t> m_nFolded{0};
  // Set while some state above would be changed by an unformatted message,
  // so that a stream of them takes no lock. Written under m_Lock.
  std::atomic<bool> m_bRunsOpen{true};
};
