#include "probe/log_bridge.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "platform/debug_output.h"
#include "platform/environment.h"
#include "platform/text.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr const wchar_t* kTag = L"FF";

// The class of a logging context: its first field, by FFmpeg's convention.
const AVClass* ClassOf(void* avcl) { return avcl ? *static_cast<const AVClass* const*>(avcl) : nullptr; }

// A line filled to its size may end inside a UTF-8 sequence, which would
// make the logger drop the whole line: it ends before that sequence instead.
void CutToWholeCharacter(char* line, std::size_t size);

// Writes "[NAME @ ADDRESS] " at the start of `line` (of `size` bytes, cut
// to whole characters when it does not fit) as "[%s @ %p] " would, and
// gives its length. On glibc %p is "0x" and the address in lower-case hex
// (the context is never null here); it is written by hand there, since a
// long file's trace lines each begin so. Elsewhere the C library's own
// form is kept.
std::size_t FormatContextPrefix(char* line, std::size_t size, const char* name, const void* context) {
#if defined(__GLIBC__)
  if (context) {
    char address[2 + 2 * sizeof(std::uintptr_t)];
    std::size_t digits = 0;
    for (auto value = reinterpret_cast<std::uintptr_t>(context); value; value >>= 4)
      address[digits++] = "0123456789abcdef"[value & 0xF];
    const std::size_t nameLength = std::strlen(name);
    const std::size_t total = 1 + nameLength + 5 + digits + 2;  // "[" name " @ 0x" digits "] "
    if (total < size) {
      char* out = line;
      *out++ = '[';
      std::memcpy(out, name, nameLength);
      out += nameLength;
      std::memcpy(out, " @ 0x", 5);
      out += 5;
      while (digits > 0) *out++ = address[--digits];
      *out++ = ']';
      *out++ = ' ';
      *out = '\0';
      return total;
    }
  }
#endif
  const int n = std::snprintf(line, size, "[%s @ %p] ", name, context);
  CutToWholeCharacter(line, size);
  return n > 0 ? std::strlen(line) : 0;
}

// A line filled to its size may end inside a UTF-8 sequence, which would
// make the logger drop the whole line: it ends before that sequence instead.
void CutToWholeCharacter(char* line, std::size_t size) {
  std::size_t n = std::strlen(line);
  if (n + 1 < size) return;
  // Steps back over continuation bytes to the byte that begins the last sequence. For a line of
  // 1023 bytes ending in E2 82, `lead` stops at 1022 and the lead byte E2 asks for 3 bytes; only 2
  // are there, so the line ends before it.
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

CAVLogBridge::CAVLogBridge(std::unique_ptr<logs::CLogger> logger, std::int32_t libraryLevel)
    : m_pLogger(std::move(logger)), m_nLibraryLevel(libraryLevel) {}

std::int32_t CAVLogBridge::LibraryLevelFromEnvironment() {
  const std::optional<std::string> text = platform::GetEnvironmentText("TSY_LOG_LIBRARY_LEVEL");
  if (!text || text->size() != 1 || (*text)[0] < '0' || (*text)[0] > '6') return 6;
  return (*text)[0] - '0';
}

// Drops a pending count without reporting it. The previous line stays, so the same message again
// counts from 1.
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
    // AV_LOG_TRACE lands here as well, and so needs a lower logger level than AV_LOG_DEBUG.
    default:
      return 5;
  }
}

// As a log record would write it: a text that is not whole UTF-8, or is
// empty, is left out.
void CAVLogBridge::WriteLine(std::int32_t level, const char* text) {
  try {
    if (const std::optional<std::wstring> wide = platform::Utf8ToWide(text); wide && !wide->empty())
      m_pLogger->Write(kTag, level, wide->c_str());
  } catch (const std::bad_alloc&) {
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
  m_bFolding.store(false, std::memory_order_relaxed);
  if (const std::int32_t count = m_nFolded.exchange(0, std::memory_order_relaxed); count > 0) {
    FlushRepeats(logLevel);
    char folded[64];
    std::snprintf(folded, sizeof folded, "... %d more like the last message folded\n", count);
    platform::OutputDebugStringA(folded);
    if (logLevel >= 5) WriteLine(5, folded);
    // The fold line stands between the last line and the next one.
    m_bPreviousKnown = false;
  }
  m_pFamilyContext.store(nullptr, std::memory_order_relaxed);
  m_pFamilyFormat.store(nullptr, std::memory_order_relaxed);
  m_nFamilyLines = 0;
}

void CAVLogBridge::OnMessage(void* avcl, int level, const char* fmt, va_list args) {
  // A folding trace run is the commonest message of a long file: it is
  // counted first, without the lock. (A message of another thread that ends
  // the run at that moment may leave the count one off.)
  const bool trace = level > AV_LOG_DEBUG && fmt;
  if (trace && m_bFolding.load(std::memory_order_acquire) && fmt == m_pFamilyFormat.load(std::memory_order_relaxed) &&
      avcl == m_pFamilyContext.load(std::memory_order_relaxed)) {
    m_nFolded.fetch_add(1, std::memory_order_relaxed);
    return;
  }

  const std::int32_t mapped = MapLevel(level);
  const std::int32_t logLevel = m_pLogger ? std::min(m_pLogger->GetLevel(), m_nLibraryLevel) : 0;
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
  if (trace && fmt == m_pFamilyFormat.load(std::memory_order_relaxed) &&
      avcl == m_pFamilyContext.load(std::memory_order_relaxed)) {
    if (m_nFamilyLines >= kFamilyLines) {
      m_nFolded.fetch_add(1, std::memory_order_relaxed);
      m_bFolding.store(true, std::memory_order_release);
      return;
    }
    ++m_nFamilyLines;
  } else {
    EndFamily(logLevel);
    if (trace) {
      m_pFamilyContext.store(avcl, std::memory_order_relaxed);
      m_pFamilyFormat.store(fmt, std::memory_order_relaxed);
      m_nFamilyLines = 1;
    }
  }

  m_szLine[0] = '\0';
  std::size_t length = 0;
  if (const AVClass* cls = ClassOf(avcl)) {
    const char* name = cls->item_name ? cls->item_name(avcl) : cls->class_name;
    length = FormatContextPrefix(m_szLine, kLineSize, name ? name : "", avcl);
  }
  if (fmt) std::vsnprintf(m_szLine + length, kLineSize - length, fmt, args);
  CutToWholeCharacter(m_szLine, kLineSize);
  const std::size_t size = std::strlen(m_szLine) + 1;

  if (m_bPreviousKnown && std::memcmp(m_szLine, m_szPreviousLine, size) == 0) {
    ++m_nRepeatCount;
    return;
  }

  FlushRepeats(logLevel);
  platform::OutputDebugStringA(m_szLine);
  std::memcpy(m_szPreviousLine, m_szLine, size);
  m_bPreviousKnown = true;

  if (m_pLogger && logLevel >= mapped) WriteLine(mapped, m_szLine);
}
