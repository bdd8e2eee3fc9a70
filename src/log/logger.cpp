/*
 * Collects one log line through chained appends and writes it when the last handle to it goes.
 * MakeRecord allocates a shared body, appends add to its stream and return a further handle, and
 * the body's destructor passes the finished text to the logger. The level is tested at the appends
 * and again in the destructor, so text already collected is dropped if the logger's level has
 * fallen below the line's in the meantime.
 */
#include "log/logger.h"

#include <cstring>
#include <locale>
#include <new>

#include "platform/text.h"

namespace logs {

CLogRecord CLoggerBase::MakeRecord(std::int32_t level, const wchar_t* tag) {
  // If the body cannot be allocated the handle holds null, and the appends then do nothing.
  return CLogRecord(new (std::nothrow) CLogRecordBase(this, level, tag));
}

CLogRecordBase::CLogRecordBase(CLoggerBase* logger_, std::int32_t level_, const wchar_t* tag_)
    : logger(logger_), level(level_), tag(tag_ ? tag_ : L"") {
  // Lines are the same whatever the host's locale: no grouping, '.' point.
  stream.imbue(std::locale::classic());
  // With showpoint a double keeps its trailing zeros: 2.0 is written as 2.00000.
  stream.setf(std::ios_base::showbase | std::ios_base::showpoint | std::ios_base::boolalpha);
}

bool CLogRecordBase::Enabled() const { return logger && level <= logger->GetLevel(); }

CLogRecordBase::~CLogRecordBase() {
  if (!logger || level > logger->GetLevel()) return;
  stream.flush();
  const std::wstring text = stream.str();
  // A record that received no text writes no line at all.
  if (text.empty()) return;
  if (level <= logger->GetLevel()) logger->Write(tag.c_str(), level, text.c_str());
}

CLogRecord::CLogRecord(CLogRecordBase* body_) : body(body_) {
  if (body) body->refs.fetch_add(1);
}

CLogRecord::CLogRecord(const CLogRecord& other) : body(other.body) {
  if (body) body->refs.fetch_add(1);
}

CLogRecord& CLogRecord::operator=(const CLogRecord& other) {
  if (this != &other) {
    // Counting the new body before letting go of the old one keeps a shared body alive throughout:
    // for two handles on one body the count goes 2, 3, 2.
    if (other.body) other.body->refs.fetch_add(1);
    Release();
    body = other.body;
  }
  return *this;
}

CLogRecord::~CLogRecord() { Release(); }

void CLogRecord::Release() {
  // fetch_add returns the count before the change, so 1 means this was the last handle. In
  // MakeRecord(4, tag) << text the count reaches 2, and the temporaries bring it to 0 at the end
  // of the full expression, which is when the line is written.
  if (body && body->refs.fetch_add(-1) == 1) delete body;
  body = nullptr;
}

namespace {

template <typename T>
CLogRecord Append(const CLogRecord& record, const T& value) {
  if (record.body && record.body->Enabled()) record.body->stream << value;
  return record;
}

}  // namespace

CLogRecord operator<<(const CLogRecord& record, const wchar_t* text) {
  if (!text) return record;
  return Append(record, text);
}

CLogRecord operator<<(const CLogRecord& record, const std::wstring& text) { return Append(record, text); }

CLogRecord operator<<(const CLogRecord& record, const char* text) {
  if (!text || !record.body || !record.body->Enabled()) return record;
  const std::size_t n = std::strlen(text) + 1;  // with the terminator
  // An empty text has n = 1 and is skipped; "ab" has n = 3, and its 2 characters are converted.
  if (n < 2) return record;
  // The narrow text is UTF-8 here. It is appended only when all of it
  // converts; a broken sequence leaves this piece out of the line. A text
  // that cannot be held (out of memory) is left out as well.
  try {
    if (auto wide = platform::Utf8ToWide(std::string_view(text, n - 1))) record.body->stream << *wide;
  } catch (const std::bad_alloc&) {
  }
  return record;
}

CLogRecord operator<<(const CLogRecord& record, const char16_t* text) {
  if (!text || !record.body || !record.body->Enabled()) return record;
  if (auto wide = platform::Utf16ToWide(text)) record.body->stream << *wide;
  return record;
}

CLogRecord operator<<(const CLogRecord& record, std::int32_t value) { return Append(record, value); }
CLogRecord operator<<(const CLogRecord& record, std::uint32_t value) { return Append(record, value); }
CLogRecord operator<<(const CLogRecord& record, long value) { return Append(record, value); }
CLogRecord operator<<(const CLogRecord& record, unsigned long value) { return Append(record, value); }
CLogRecord operator<<(const CLogRecord& record, double value) { return Append(record, value); }

}  // namespace logs
