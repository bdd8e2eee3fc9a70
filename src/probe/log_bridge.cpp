#include "probe/log_bridge.h"

#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr const wchar_t* kTag = L"FF";

// The class of a logging context: its first field, by FFmpeg's convention.
const AVClass* ClassOf(void* avcl) { return avcl ? *static_cast<const AVClass* const*>(avcl) : nullptr; }

// A line filled to its size may end inside a UTF-8 sequence, which would
// make the logger drop the whole line: it ends before that sequence instead.
void CutToWholeCharacter(char* line, std::size_t size) {
  std::size_t n = std::strlen(line);
  if (n + 1 < size) return;
  std::size_t lead = n;
  while (lead > 0 && n - lead < 4 && (static_cast<unsigned char>(line[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return;
  const auto b = static_cast<unsigned char>(line[lead - 1]);
  const std::size_t length = b < 0x80             ? 1
                             : (b & 0xE0) == 0xC0 ? 2
                             : (b & 0xF0) == 0xE0 ? 3
                             : (b & 0xF8) == 0xF0 ? 4
                                                  : 0;
  // Complete, or no sequence of UTF-8 at all: left as it is.
  if (length == 0 || length == 1 || n - (lead - 1) >= length) return;
  line[lead - 1] = '\0';
}

}  // namespace

CAVLogBridge::CAVLogBridge(std::unique_ptr<logs::CLogger> logger) : m_pLogger(std::move(logger)) {}

void CAVLogBridge::ResetRepeatCount() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_nRepeatCount = 0;
}

std::int32_t CAVLogBridge::MapLevel(int ffmpegLevel) {
  switch (ffmpegLevel) {
    case AV_LOG_PANIC:
    case AV_LOG_FATAL:
      return 1;
    case AV_LOG_ERROR:
      return 2;
    case AV_LOG_WARNING:
      return 3;
    case AV_LOG_INFO:
      return 4;
    case AV_LOG_VERBOSE:
      return 5;
    case AV_LOG_DEBUG:
      return 6;
    default:
      return 5;
  }
}

void CAVLogBridge::FlushRepeats(std::int32_t logLevel) {
  if (m_nRepeatCount <= 0) return;
  char repeat[64];
  std::snprintf(repeat, sizeof repeat, "Last message repeated %d times\n", m_nRepeatCount);
  platform::OutputDebugStringA(repeat);
  if (logLevel >= 5) m_pLogger->MakeRecord(5, kTag) << repeat;
  m_nRepeatCount = 0;
}

void CAVLogBridge::EndFamily(std::int32_t logLevel) {
  if (m_nFolded > 0) {
    FlushRepeats(logLevel);
    char folded[64];
    std::snprintf(folded, sizeof folded, "... %d more like the last message folded\n", m_nFolded);
    platform::OutputDebugStringA(folded);
    if (logLevel >= 5) m_pLogger->MakeRecord(5, kTag) << folded;
    // The fold line stands between the last line and the next one.
    m_bPreviousKnown = false;
  }
  m_pFamilyContext = nullptr;
  m_pFamilyFormat = nullptr;
  m_nFamilyLines = 0;
  m_nFolded = 0;
}

void CAVLogBridge::OnMessage(void* avcl, int level, const char* fmt, va_list args) {
  const std::int32_t mapped = MapLevel(level);
  const std::int32_t logLevel = m_pLogger ? m_pLogger->GetLevel() : 0;
  if (mapped > logLevel && !platform::DebugOutputIsLive()) {
    // No sink takes it: left unformatted. It still ends the runs, as a
    // different line would.
    if (!m_bRunsOpen.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(m_Lock);
    EndFamily(logLevel);
    FlushRepeats(logLevel);
    m_bPreviousKnown = false;
    m_bRunsOpen.store(false, std::memory_order_relaxed);
    return;
  }

  std::lock_guard<std::mutex> lock(m_Lock);
  m_bRunsOpen.store(true, std::memory_order_relaxed);

  // The trace families: the rest of a long run is only counted.
  if (level > AV_LOG_DEBUG && fmt && fmt == m_pFamilyFormat && avcl == m_pFamilyContext) {
    if (m_nFamilyLines >= kFamilyLines) {
      ++m_nFolded;
      return;
    }
    ++m_nFamilyLines;
  } else {
    EndFamily(logLevel);
    if (level > AV_LOG_DEBUG && fmt) {
      m_pFamilyContext = avcl;
      m_pFamilyFormat = fmt;
      m_nFamilyLines = 1;
    }
  }

  m_szLine[0] = '\0';
  std::size_t length = 0;
  if (const AVClass* cls = ClassOf(avcl)) {
    const char* name = cls->item_name ? cls->item_name(avcl) : cls->class_name;
    const int n = std::snprintf(m_szLine, kLineSize, "[%s @ %p] ", name ? name : "", avcl);
    CutToWholeCharacter(m_szLine, kLineSize);
    if (n > 0) length = std::strlen(m_szLine);
  }
  if (fmt) std::vsnprintf(m_szLine + length, kLineSize - length, fmt, args);
  CutToWholeCharacter(m_szLine, kLineSize);

  if (m_bPreviousKnown && std::strcmp(m_szLine, m_szPreviousLine) == 0) {
    ++m_nRepeatCount;
    return;
  }

  FlushRepeats(logLevel);
  platform::OutputDebugStringA(m_szLine);
  std::memcpy(m_szPreviousLine, m_szLine, kLineSize);
  m_bPreviousKnown = true;

  if (m_pLogger && logLevel >= mapped) m_pLogger->MakeRecord(mapped, kTag) << m_szLine;
}
