// The logging front: an abstract logger with a numeric level, and
// reference-counted log records that collect one line with stream-style
// appends and hand it to their logger when the last handle goes.
//
// Levels: 1 fatal, 2 error, 3 warning, 4 information, 5 verbose, 6 debug.
// A line of level L is written only while L <= the logger's level; level 0
// writes nothing. Writers test GetLevel() before building a line:
//
//   if (m_pLogger && m_pLogger->GetLevel() >= 4)
//     m_pLogger->MakeRecord(4, L"CVT") << L"Set output video format";
#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>

namespace logs {

class CLogRecord;

class CLoggerBase {
 public:
  virtual ~CLoggerBase() = default;
  virtual std::int32_t GetLevel() = 0;
  // `tag` and `text` are zero-terminated wide texts.
  virtual void Write(const wchar_t* tag, std::int32_t level, const wchar_t* text) = 0;
  // The lines this thread writes between the two may reach the log file
  // together, at the end (a burst of many small lines). Pairs nest.
  virtual void BeginBurst() {}
  virtual void EndBurst() {}

  // Makes a record of `level` bound to this logger. The record holds no
  // ownership of the logger: the logger must outlive it.
  CLogRecord MakeRecord(std::int32_t level, const wchar_t* tag);
};

class CLogger : public CLoggerBase {};

// A burst of `logger` (null: none) for the scope's lifetime.
class CLogBurst {
 public:
  explicit CLogBurst(CLoggerBase* logger) : m_pLogger(logger) {
    if (m_pLogger) m_pLogger->BeginBurst();
  }
  ~CLogBurst() {
    if (m_pLogger) m_pLogger->EndBurst();
  }
  CLogBurst(const CLogBurst&) = delete;
  CLogBurst& operator=(const CLogBurst&) = delete;

 private:
  CLoggerBase* m_pLogger;
};

// The shared body of one log line. Deleting it writes the line.
class CLogRecordBase {
 public:
  CLogRecordBase(CLoggerBase* logger, std::int32_t level, const wchar_t* tag);
  virtual ~CLogRecordBase();
  CLogRecordBase(const CLogRecordBase&) = delete;
  CLogRecordBase& operator=(const CLogRecordBase&) = delete;

  // True when an append may write: a logger is set and the level passes.
  bool Enabled() const;

  std::wostringstream stream;
  CLoggerBase* logger;
  std::int32_t level;
  std::wstring tag;
  std::atomic<std::int32_t> refs{0};
};

// Handle to a record body. Copies share the body; the last one to go writes
// the line. A handle is used on one thread only.
class CLogRecord {
 public:
  CLogRecord() = default;
  explicit CLogRecord(CLogRecordBase* body);
  CLogRecord(const CLogRecord& other);
  CLogRecord& operator=(const CLogRecord& other);
  virtual ~CLogRecord();

  CLogRecordBase* body = nullptr;

 private:
  void Release();
};

CLogRecord operator<<(const CLogRecord& record, const wchar_t* text);
CLogRecord operator<<(const CLogRecord& record, const std::wstring& text);
// Narrow text: UTF-8, converted to wide text.
CLogRecord operator<<(const CLogRecord& record, const char* text);
// UTF-16 text (BSTR); null is ignored.
CLogRecord operator<<(const CLogRecord& record, const char16_t* text);
CLogRecord operator<<(const CLogRecord& record, std::int32_t value);
CLogRecord operator<<(const CLogRecord& record, std::uint32_t value);
CLogRecord operator<<(const CLogRecord& record, long value);
CLogRecord operator<<(const CLogRecord& record, unsigned long value);
CLogRecord operator<<(const CLogRecord& record, double value);

}  // namespace logs
