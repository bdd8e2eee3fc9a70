// A job's progress: the bar on a terminal, JSON lines for a batch, and the
// --verbose lines of FFmpeg.
#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "json.h"
#include "system.h"

namespace host {

// The "[####    ] 45.0%  4/10 s  1.2x  ETA 5 s" line, fitted to the
// terminal's width (and to its new width after a resize). When the
// position passes the duration, the duration was wrong: the line then
// shows the position, the elapsed time and the speed.
class ProgressBar {
 public:
  explicit ProgressBar(double duration) : m_duration(duration), m_start(Clock::now()) {
    m_columns = sys::TerminalColumns(2);
    if (m_columns <= 0) m_columns = 80;
  }

  static std::string Line(double position, double duration, double elapsed, int columns) {
    const double speed = elapsed > 0 ? position / elapsed : 0.0;
    char tail[160];
    if (duration > 0 && position <= duration) {
      const double fraction = std::clamp(position / duration, 0.0, 1.0);
      const double eta = speed > 0 ? (duration - position) / speed : 0.0;
      std::snprintf(tail, sizeof tail, " %5.1f%%  %.0f/%.0f s  %.2fx  ETA %.0f s", fraction * 100, position, duration,
                    speed, eta);
      const int room = columns - 1 - static_cast<int>(std::strlen(tail)) - 2;
      if (room >= 5) {
        const int width = std::min(room, 60);
        const int filled = static_cast<int>(fraction * width);
        return "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(width - filled), ' ') + "]" + tail;
      }
    } else {
      std::snprintf(tail, sizeof tail, "%.0f s converted  %.1f s elapsed  %.2fx", position, elapsed, speed);
    }
    std::string line = tail;
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    if (static_cast<int>(line.size()) > columns - 1) line.resize(static_cast<std::size_t>(std::max(0, columns - 1)));
    return line;
  }

  void Update(double position, bool force = false) {
    const auto now = Clock::now();
    if (sys::TakeResized()) {
      m_columns = std::max(1, sys::TerminalColumns(2));
      force = true;
    }
    if (!force && now - m_last < std::chrono::milliseconds(100)) return;
    m_last = now;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    // "\x1b[K" clears what a longer line left behind.
    std::fprintf(stderr, "\r%s\x1b[K", Line(position, m_duration, elapsed, m_columns).c_str());
    std::fflush(stderr);
    m_shown = true;
  }
  // The duration turned out wrong: from now on the line shows the position,
  // the elapsed time and the speed.
  void DurationWrong() { m_duration = 0; }
  // Makes room for other lines (--verbose) above the bar.
  void Clear() {
    if (m_shown) std::fprintf(stderr, "\r\x1b[K");
  }
  void Finish() {
    if (m_shown) std::fprintf(stderr, "\n");
  }

 private:
  using Clock = std::chrono::steady_clock;
  double m_duration;
  int m_columns = 80;
  bool m_shown = false;
  Clock::time_point m_start, m_last{};
};

void ShowVerbose(ProgressBar* bar) {
  if (!g_log) return;
  const JobLog::News news = g_log->Read();
  const std::vector<std::string> lines = OutputLines(news.ffmpegOutput);
  if (news.arguments.empty() && lines.empty()) return;
  if (bar) bar->Clear();
  for (const std::string& text : news.arguments) std::fprintf(stderr, "travenor: FFmpeg: %s\n", text.c_str());
  for (const std::string& line : lines) std::fprintf(stderr, "  %s\n", line.c_str());
}

namespace {

// Why Save refused: an audio output of an input without sound says so
// plainly, the rest by the last error.
std::string RefusalReason(Converter& c, TTSYConverterErrorCode err, const ConvertSettings& s,
                          const std::string& output) {
  if (const std::string problem = output.empty() ? std::string() : OutputFolderProblem(output); !problem.empty())
    return problem + " (" + ErrorName(err) + ", " + std::to_string(err) + ")";
  ULONG audioStreams = 0;
  if (err == TSY_CONVERTER_ERROR_DECODE_FAILED && s.videoFormat == TSY_VIDEO_FORMAT_UNKNOWN &&
      c.info->GetInputAudioStreamCount(&audioStreams) == S_OK && audioStreams == 0)
    return "the input has no audio stream for an audio output";
  return Explained(err);
}

}  // namespace

// Runs Save and polls until the job ends; gives the exit status.
int RunJob(Converter& c, const std::string& input, const std::string& output, const ConvertSettings& s,
           double duration) {
  IVideoConverter6* v = c.v6;
  const auto started = std::chrono::steady_clock::now();
  if (g_log) g_log->Mark();
  const HRESULT saveResult = v->Save(ToBstr(output).get());
  if (!s.copy.empty() && g_log)
    for (const std::string& note : g_log->StreamCopyNotes()) std::fprintf(stderr, "travenor: %s\n", note.c_str());
  if (saveResult != S_OK) {
    TTSYConverterErrorCode err{};
    c.v5->GetConverterLastError(&err);
    if (s.verbose) ShowVerbose(nullptr);
    std::fprintf(stderr, "travenor: Save refused to convert %s to %s (%s): %s\n", input.c_str(), output.c_str(),
                 host::ResultText(saveResult).c_str(), RefusalReason(c, err, s, output).c_str());
    v->Close();
    return kExitSave;
  }
  ProgressBar bar(duration);
  double position = 0, lastPosition = 0, reported = 0, passed = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  HRESULT pollResult = S_OK;
  bool interrupted = false;
  for (;;) {
    if (sys::Interrupted()) {
      interrupted = true;
      break;
    }
    code = TSY_CONVERTER_ERROR_SUCCESS;
    pollResult = c.v5->GetTimeProcessedEx(&position, &code);
    // The component starts its count again when the position passes the
    // duration; a count that goes back means the duration was wrong, and
    // what went before is added up.
    if (position >= 0) {
      if (position + 0.5 < reported) {
        passed += std::max(reported, duration);
        bar.DurationWrong();
      }
      reported = position;
      lastPosition = passed + position;
    }
    if (s.verbose) ShowVerbose(s.progress == "bar" ? &bar : nullptr);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (s.progress == "json" && position >= 0) {
      JsonWriter j;
      j.BeginObject()
          .Field("position", position)
          .Field("duration", duration)
          .Field("elapsed", std::round(elapsed * 1000) / 1000)
          .Field("code", code)
          .EndObject();
      std::printf("%s\n", j.str().c_str());
      std::fflush(stdout);
    } else if (s.progress == "bar" && position >= 0) {
      bar.Update(lastPosition);
    }
    if (pollResult != S_OK || code != TSY_CONVERTER_ERROR_SUCCESS || position < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(s.pollMs));
  }
  if (s.progress == "bar") {
    // The end: all of the duration, or the position reached past a wrong one.
    if (!interrupted && pollResult == S_OK && code == 0) bar.Update(std::max(duration, lastPosition), true);
    bar.Finish();
  }
  v->Close();
  if (s.verbose) ShowVerbose(nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (s.progress == "json") {
    // An interrupted job has no converter code: its record says so with a
    // code of its own, the exit status.
    JsonWriter j;
    j.BeginObject()
        .Field("done", true)
        .Field("code", interrupted ? static_cast<std::int32_t>(kExitInterrupted) : static_cast<std::int32_t>(code))
        .Field("codeName", interrupted ? std::string(kInterruptedName) : std::string(ErrorName(code)))
        .Field("saveResult", Hex(saveResult))
        .Field("seconds", std::round(seconds * 1000) / 1000);
    if (interrupted) j.Field("interrupted", true);
    j.EndObject();
    std::printf("%s\n", j.str().c_str());
    std::fflush(stdout);
  }
  if (interrupted) {
    std::fprintf(stderr, "travenor: interrupted; the job was closed\n");
    return kExitInterrupted;
  }
  if (pollResult != S_OK || code != TSY_CONVERTER_ERROR_SUCCESS) {
    std::string why = RefusalReason(c, code, s, {});
    double length = 0;
    c.v6->get_Duration(&length);
    // The codes of a job that could not write (or, on the MP3 path, not
    // open) its output; the others name their own cause.
    const bool writing = code == TSY_CONVERTER_ERROR_ENCODE_FAILED || code == TSY_CONVERTER_ERROR_INTERNAL ||
                         code == TSY_CONVERTER_ERROR_OPEN_FAILED;
    std::string problem = writing ? OutputFolderProblem(output) : std::string();
    if (problem.empty() && s.start > 0 && length > 0 && s.start >= length) {
      char text[160];
      std::snprintf(text, sizeof text, "--start %g is past the input's end (%g s long): nothing to convert", s.start,
                    length);
      problem = text;
    }
    if (!problem.empty()) why = problem + " (" + ErrorName(code) + ", " + std::to_string(code) + ")";
    std::fprintf(stderr, "travenor: converting %s to %s failed: %s\n", input.c_str(), output.c_str(), why.c_str());
    PrintFFmpegLines();
    return kExitJob;
  }
  return kExitOk;
}

}  // namespace host
