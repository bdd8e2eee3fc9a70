#include "exec/monitor.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "exec/execute.h"
#include "exec/output_check.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace {

constexpr const wchar_t* kTag = L"CVT";

// More consecutive decode-error chunks than this fail the conversion.
constexpr std::uint32_t kMaxDecodeErrorChunks = 16;

// A progress time further than this beyond the last one, and beyond the
// input's length, is no position of the job.
constexpr double kLargestLeapSeconds = 60.0;

// What one poll reads at most while the job runs: a child that writes
// without pause (or a process it left behind) cannot hold the poll.
constexpr std::size_t kRunningPollBytes = 64 * 1024;
constexpr std::uint32_t kRunningPollMs = 20;
// What the end pass drains at most once the child has ended: all that the
// runner keeps (4 MiB) and the system's pipe holds (up to 1 MiB). Whatever
// still comes after that comes from a process the child left behind, and
// the pipe is closed on it. The time is generous: the rest of a job's
// output must be read, on a slow machine too.
constexpr std::size_t kEndPassBytes = 5 * 1024 * 1024;
constexpr std::uint32_t kEndPassMs = 3000;

// Tells when a poll has used up its share of bytes or time.
class PollBudget {
 public:
  PollBudget(std::size_t bytes, std::uint32_t ms) : m_bytes(bytes), m_ms(ms), m_start(platform::TimeGetTime()) {}
  // Counts `n` bytes read; true while the poll may read on.
  bool Take(std::size_t n) {
    m_read += n;
    return m_read < m_bytes && static_cast<std::uint32_t>(platform::TimeGetTime() - m_start) < m_ms;
  }

 private:
  std::size_t m_bytes;
  std::uint32_t m_ms;
  std::uint32_t m_start;
  std::size_t m_read = 0;
};

bool LogEnabled(const monitor::TPass& c, std::int32_t level) { return c.m_pLogger && c.m_pLogger->GetLevel() >= level; }

bool IsBlankChar(char ch) {
  switch (ch) {
    case ' ':
    case '\r':
    case '\t':
    case '\n':
    case '\v':
    case '\a':
    case '\b':
    case '\f':
      return true;
    default:
      return false;
  }
}

// A chunk as wide text for the log. A chunk may end inside a UTF-8
// sequence, so bytes that do not convert are shown as '?'.
std::wstring ChunkText(const char* chunk, std::size_t n) {
  const std::string_view bytes(chunk, strnlen(chunk, n));
  if (auto wide = platform::Utf8ToWide(bytes)) return *wide;
  std::wstring text;
  text.reserve(bytes.size());
  for (char ch : bytes) text.push_back(static_cast<unsigned char>(ch) < 0x80 ? static_cast<wchar_t>(ch) : L'?');
  return text;
}

void LogChunk(const monitor::TPass& c, const char* chunk, std::size_t n) {
  if (LogEnabled(c, 5)) c.m_pLogger->MakeRecord(5, kTag) << ChunkText(chunk, n);
}

// The first bytes of a chunk up to its terminator.
std::string_view ChunkView(const char* text, std::size_t n) { return std::string_view(text, strnlen(text, n)); }

// A text with the places where the job's file names occur in it: failure
// texts are looked for outside them.
class CMessageText {
 public:
  CMessageText(std::string_view text, std::span<const std::string> names) : m_text(text) {
    for (const std::string& name : names) {
      if (name.empty()) continue;
      for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1))
        m_names.push_back({at, at + name.size()});
    }
  }

  // Position of the first occurrence of `needle` that is FFmpeg's own, or
  // npos.
  std::size_t Find(std::string_view needle) const {
    for (std::size_t at = m_text.find(needle); at != std::string_view::npos; at = m_text.find(needle, at + 1))
      if (!PartOfAName(at, at + needle.size())) return at;
    return std::string_view::npos;
  }
  bool Has(std::string_view needle) const { return Find(needle) != std::string_view::npos; }

  // "first occurs and the second occurs after it, or the second alone".
  bool SecondAfterFirst(std::string_view first, std::string_view second) const {
    const std::size_t a = Find(first);
    const std::size_t b = Find(second);
    return b != std::string_view::npos && (a == std::string_view::npos || b > a);
  }

 private:
  struct TSpan {
    std::size_t begin, end;
  };
  // An occurrence that takes bytes of a name is the name's, unless the
  // name is shorter and lies inside it (a short name such as "e" occurs in
  // FFmpeg's own words).
  bool PartOfAName(std::size_t begin, std::size_t end) const {
    for (const TSpan& name : m_names) {
      const bool overlaps = name.begin < end && begin < name.end;
      const bool within = begin <= name.begin && name.end <= end && name.end - name.begin < end - begin;
      if (overlaps && !within) return true;
    }
    return false;
  }
  std::string_view m_text;
  std::vector<TSpan> m_names;
};

// FFmpeg's lines when it could not write the output: the disk is full, the
// file system refused the data, or the reader of a pipe went away. FFmpeg
// still exits with 0 after most of them, leaving a cut file.
constexpr std::string_view kWriteFailures[] = {
    "Error writing trailer", "av_interleaved_write_frame()", "Error closing file", "No space left on device",
    "Broken pipe",
};

}  // namespace

bool IsBlankText(const char* text) {
  if (!text) return true;
  for (; *text; ++text)
    if (!IsBlankChar(*text)) return false;
  return true;
}

bool DetectFFmpegError(const char* text, std::size_t n, TTSYConverterErrorCode* code) {
  return DetectFFmpegError(text, n, code, {});
}

bool DetectFFmpegError(const char* text, std::size_t n, TTSYConverterErrorCode* code,
                       std::span<const std::string> names) {
  if (!text || !*text || n == 0) return false;
  auto found = [code](TTSYConverterErrorCode value) {
    if (code) *code = value;
    return true;
  };
  if (code) *code = TSY_CONVERTER_ERROR_SUCCESS;
  const CMessageText chunk(ChunkView(text, n), names);
  // A failed write ends the job whatever else the chunk says: it comes
  // first.
  for (std::string_view failure : kWriteFailures)
    if (chunk.Has(failure)) return found(TSY_CONVERTER_ERROR_ENCODE_FAILED);
  if (n >= 53 && chunk.SecondAfterFirst("Error while opening encoder", "maybe incorrect parameters"))
    return found(TSY_CONVERTER_ERROR_INVALID_PRESET);
  if (n >= 27 && chunk.Has("Error while decoding stream")) return found(TSY_CONVERTER_ERROR_DECODE_FAILED);
  if (chunk.Has("Unknown encoder")) return found(TSY_CONVERTER_ERROR_CODEC_MISSING);
  if (chunk.SecondAfterFirst("channel element", "is not allocated")) return found(TSY_CONVERTER_ERROR_DECODE_FAILED);
  if (chunk.Has("Could not write header for output file")) return found(TSY_CONVERTER_ERROR_INVALID_PRESET);
  return false;
}

// ---- The runner's view ----

DWORD CExecuteChild::ReadOutput(void* buffer, DWORD size) {
  const DWORD n = m_exe.ReadOutput(buffer, size);
  if (n > 0 && !m_state.bClosingSummarySeen) {
    // The summary's words may be cut by a chunk's end: the last bytes of the
    // previous chunk are looked at with this one.
    static constexpr std::string_view kSummary = "muxing overhead";
    std::string& tail = m_state.summaryTail;
    tail.append(static_cast<const char*>(buffer), n);
    if (tail.find(kSummary) != std::string::npos) m_state.bClosingSummarySeen = true;
    if (tail.size() > kSummary.size()) tail.erase(0, tail.size() - kSummary.size());
  }
  return n;
}
LONG CExecuteChild::State() { return m_exe.m_lState.load(); }
bool& CExecuteChild::EchoOutput() { return m_state.bEchoOutput; }
void CExecuteChild::Terminate() {
  // The monitor ends only a job that failed (too many decode errors), from
  // a poll: at once, without waiting for FFmpeg to finish a failed file.
  m_exe.TerminateAtOnce();
}
void CExecuteChild::ClosePipes() { m_exe.ClosePipes(); }
exec::COutputLines& CExecuteChild::Lines() { return m_state.lines; }

EChildEnd CExecuteChild::End() {
  // The process id is set by a successful Execute only.
  if (m_exe.m_dwProcessId == 0) return EChildEnd::kNotStarted;
  if (!m_exe.HasExited()) return EChildEnd::kFinished;
  if (m_exe.WasEndedByForce()) return EChildEnd::kEndedByUs;
  // Without a status (the host took it), FFmpeg's closing summary tells a
  // job that it completed.
  if (!m_exe.IsExitStatusKnown()) return m_state.bClosingSummarySeen ? EChildEnd::kFinished : EChildEnd::kFailed;
  return m_exe.GetExitCode() == 0 ? EChildEnd::kFinished : EChildEnd::kFailed;
}

namespace monitor {

namespace {

// The position answered while the job runs. A position before the offset
// (timestamps that went back after the offset was taken) is answered as 0:
// only the end of the job is negative.
double Position(const TPass& c) {
  const double position = c.job.m_dLastTime - c.job.m_dTimeOffset;
  return position > 0 ? position : 0.0;
}

}  // namespace

double RunningPass(const TPass& c, IMonitoredChild& child, TTSYConverterErrorCode* code) {
  char chunk[kOutputChunkSize + 1];
  PollBudget budget(kRunningPollBytes, kRunningPollMs);
  for (;;) {
    const DWORD n = child.ReadOutput(chunk, kOutputChunkSize);
    chunk[n] = 0;
    const std::string_view text = ChunkView(chunk, n);
    bool& echo = child.EchoOutput();
    if (echo) LogChunk(c, chunk, n);
    // The banner ends with "Press [q] to stop, [?] for help"; the closing
    // summary carries "muxing overhead". Only those are logged.
    if (echo &&
        (text.find("Press [q]") != std::string_view::npos || text.find("[?] for help") != std::string_view::npos))
      echo = false;
    if (!echo && text.find("muxing overhead") != std::string_view::npos) echo = true;

    // Progress comes only from FFmpeg's own progress lines, and failures
    // only from its own messages: the description of the input echoes its
    // tags and names, which may read like either.
    const exec::COutputLines::TChunk lines = child.Lines().Read(text);
    // Messages that ended in a chunk with a progress line are looked at
    // too: a failed write is often followed at once by a progress line.
    if (!IsBlankText(lines.messages.c_str())) {
      TTSYConverterErrorCode found = TSY_CONVERTER_ERROR_SUCCESS;
      if (DetectFFmpegError(lines.messages.c_str(), lines.messages.size(), &found, child.Lines().Names())) {
        LogChunk(c, chunk, n);
        if (found == TSY_CONVERTER_ERROR_DECODE_FAILED) {
          if (++c.job.m_nDecodeErrorCount > kMaxDecodeErrorChunks) {
            child.Terminate();
            *code = found;
            c.lastError.Set(found);
          }
        } else {
          c.job.m_nDecodeErrorCount = 0;
          *code = found;
          c.lastError.Set(found);
        }
      } else {
        c.job.m_nDecodeErrorCount = 0;
      }
    }
    if (lines.time) {
      const double t = *lines.time;
      if (t - c.job.m_dTimeOffset > c.m_dDuration) {
        // Beyond the input's length: the timestamps of a stream that starts
        // far in become the offset while no progress has been made; once the
        // job is under way, a time that leaps this far is a bogus one and is
        // not taken (it would pin the position at 0 for the rest of the job).
        if (Position(c) > 0 && t - c.job.m_dLastTime > kLargestLeapSeconds) break;
        if (Position(c) <= 0) c.job.m_dTimeOffset = t;
      } else if (t < c.job.m_dTimeOffset) {
        // Before the offset: the offset came from a bogus first time.
        c.job.m_dTimeOffset = t > c.m_dDuration ? t : 0.0;
      }
      c.job.m_dLastTime = t;
      break;
    }
    if (n < kOutputChunkSize || !budget.Take(n)) break;
  }
  return Position(c);
}

void EndPass(const TPass& c, IMonitoredChild& child, TTSYConverterErrorCode* code) {
  if (LogEnabled(c, 4))
    c.m_pLogger->MakeRecord(4, kTag) << L"[+++TET: "
                                     << static_cast<DWORD>(platform::TimeGetTime() - c.job.m_dwStartTime) / 1000.0
                                     << L"]";
  child.EchoOutput() = true;
  bool recognised = false;
  // Gives false once the decode errors are too many.
  auto examine = [&](const std::string& messages) {
    if (IsBlankText(messages.c_str())) return true;
    TTSYConverterErrorCode found = TSY_CONVERTER_ERROR_SUCCESS;
    if (!DetectFFmpegError(messages.c_str(), messages.size(), &found, child.Lines().Names())) {
      c.job.m_nDecodeErrorCount = 0;
      return true;
    }
    if (found == TSY_CONVERTER_ERROR_DECODE_FAILED) {
      if (++c.job.m_nDecodeErrorCount > kMaxDecodeErrorChunks) {
        *code = found;
        c.lastError.Set(found);
        recognised = true;
        return false;
      }
      return true;
    }
    c.job.m_nDecodeErrorCount = 0;
    *code = found;
    c.lastError.Set(found);
    recognised = true;
    return true;
  };
  char chunk[kOutputChunkSize + 1];
  PollBudget budget(kEndPassBytes, kEndPassMs);
  bool drained = false, counting = true;
  for (bool more = true; more;) {
    const DWORD n = child.ReadOutput(chunk, kOutputChunkSize);
    if (n == 0) {
      drained = true;
      break;
    }
    more = budget.Take(n);
    chunk[n] = 0;
    LogChunk(c, chunk, n);
    counting = examine(child.Lines().Read(ChunkView(chunk, n)).messages);
    more = more && counting;
  }
  // The last line of the output may have no terminator.
  if (drained && counting) examine(child.Lines().Finish());

  // A job that FFmpeg refused must not end as a success, also when its
  // output carried none of the known messages. A code found earlier in the
  // job says more than the exit status and is kept.
  if (!recognised) {
    const EChildEnd end = child.End();
    if (end == EChildEnd::kNotStarted || end == EChildEnd::kFailed) {
      TTSYConverterErrorCode failure = c.lastError.Get();
      if (failure == TSY_CONVERTER_ERROR_SUCCESS)
        failure = end == EChildEnd::kNotStarted ? TSY_CONVERTER_ERROR_INTERNAL : TSY_CONVERTER_ERROR_ENCODE_FAILED;
      *code = failure;
      c.lastError.Set(failure);
      if (LogEnabled(c, 2))
        c.m_pLogger->MakeRecord(2, kTag) << (end == EChildEnd::kNotStarted
                                                 ? L"[GetTimeProcessedEx] FFmpeg could not be started"
                                                 : L"[GetTimeProcessedEx] FFmpeg failed");
    }
  }

  exec::CheckJobOutput(c, code);

  child.EchoOutput() = true;
  child.ClosePipes();
  if (LogEnabled(c, 4)) c.m_pLogger->MakeRecord(4, kTag) << L"[GetTimeProcessedEx] Convert Success";
}

}  // namespace monitor

void DeleteConversionRunner(exec::TJobProgress& job) {
  delete job.m_pExe;
  job.m_pExe = nullptr;
  job.m_Monitor = exec::TMonitorState{};
}
