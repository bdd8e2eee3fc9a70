// A job's progress: the bar on a terminal, JSON lines for a batch, and the
// --verbose lines of FFmpeg.
#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "job_plan.h"
#include "json.h"
#include "system.h"

namespace host {

// The "NAME [####    ] 45.0%  4/10 s  1.2x  1.4 MB  ETA 5 s" line, fitted
// to the terminal's width (and to its new width after a resize): the name
// is cut first, then the bar. When the position passes the duration, the
// duration was wrong: the line then shows the position, the elapsed time
// and the speed.
class ProgressBar {
 public:
  // `name` is shown; `file` is where the output grows.
  ProgressBar(double duration, std::string name = {}, std::string file = {})
      : m_duration(duration), m_name(std::move(name)), m_file(std::move(file)), m_start(Clock::now()) {
    m_columns = sys::TerminalColumns(2);
    if (m_columns <= 0) m_columns = 80;
  }

  static std::string Line(double position, double duration, double elapsed, int columns, const std::string& name = {},
                          long long size = -1) {
    const double speed = elapsed > 0 ? position / elapsed : 0.0;
    const std::string sizeText = size >= 0 ? "  " + SizeText(size) : "";
    char tail[200];
    std::string bar;
    if (duration > 0 && position <= duration) {
      const double fraction = std::clamp(position / duration, 0.0, 1.0);
      const double eta = speed > 0 ? (duration - position) / speed : 0.0;
      std::snprintf(tail, sizeof tail, " %5.1f%%  %.0f/%.0f s  %.2fx%s  ETA %.0f s", fraction * 100, position, duration,
                    speed, sizeText.c_str(), eta);
      const int room = columns - 1 - static_cast<int>(std::strlen(tail)) - 2;
      if (room >= 5) {
        // The bar takes what the name leaves, 10 columns at least; a name
        // cut to fewer than 8 columns is left out.
        int nameRoom = name.empty() ? 0 : std::min<int>(static_cast<int>(name.size()) + 1, room - 10);
        if (nameRoom < std::min<int>(9, static_cast<int>(name.size()) + 1)) nameRoom = 0;
        const int width = std::min(room - std::max(0, nameRoom), 60);
        const int filled = static_cast<int>(fraction * width);
        std::string shown;
        if (nameRoom > 1) shown = Cut(name, static_cast<std::size_t>(nameRoom - 1)) + " ";
        return shown + "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(width - filled), ' ') + "]" + tail;
      }
    } else {
      std::snprintf(tail, sizeof tail, "%.0f s converted  %.1f s elapsed  %.2fx%s", position, elapsed, speed,
                    sizeText.c_str());
      bar = tail;
      const int room = columns - 1 - static_cast<int>(bar.size()) - 1;
      if (!name.empty() && room >= std::min<int>(8, static_cast<int>(name.size())))
        bar = Cut(name, static_cast<std::size_t>(room)) + " " + bar;
    }
    std::string line = bar.empty() ? std::string(tail) : bar;
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    if (static_cast<int>(line.size()) > columns - 1) line.resize(static_cast<std::size_t>(std::max(0, columns - 1)));
    return line;
  }

  // `text` in at most `room` columns: its end kept, its beginning cut to "...".
  static std::string Cut(const std::string& text, std::size_t room) {
    if (text.size() <= room) return text;
    if (room <= 3) return text.substr(text.size() - room);
    std::size_t from = text.size() - (room - 3);
    // Not inside a UTF-8 sequence.
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    return "..." + text.substr(from);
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
    const long long size = m_file.empty() ? -1 : FileSize(m_file);
    // "\x1b[K" clears what a longer line left behind.
    std::fprintf(stderr, "\r%s\x1b[K", Line(position, m_duration, elapsed, m_columns, m_name, size).c_str());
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
  std::string m_name, m_file;
  int m_columns = 80;
  bool m_shown = false;
  Clock::time_point m_start, m_last{};
};

// The file name of a path.
std::string CutToFit(const std::string& text, std::size_t room) { return ProgressBar::Cut(text, room); }

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of(sys::kFolderSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void ShowVerbose(ProgressBar* bar) {
  JobLog* const log = ThreadLog();
  if (!log) return;
  const JobLog::News news = log->Read();
  const std::vector<std::string> lines = OutputLines(news.ffmpegOutput);
  if (news.arguments.empty() && lines.empty()) return;
  if (bar) bar->Clear();
  for (const std::string& text : news.arguments) Say("travenor: FFmpeg: %s\n", text.c_str());
  for (const std::string& line : lines) Say("  %s\n", line.c_str());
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

// Removes a file, quietly: it may not have been made.
void RemoveFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(sys::PathOf(path), ignored);
}

// What becomes of the working file when the job has ended: a finished
// output takes the output's name (replacing one that was there); what an
// interrupted job wrote, playable up to where it stopped, takes the
// output's name too, or NAME.partial.EXT when an output was there before,
// or is removed (--remove-partial); a failed job leaves nothing.
enum class JobEnd { kFinished, kInterrupted, kFailed };
bool SettleWorkingFile(const std::string& working, const std::string& output, JobEnd end, const ConvertSettings& s,
                       double position, double duration) {
  if (working.empty() || working == output) return true;
  if (end == JobEnd::kFinished) {
    std::error_code ec;
    std::filesystem::rename(sys::PathOf(working), sys::PathOf(output), ec);
    if (!ec) return true;
    Say("travenor: cannot rename %s to %s: %s\n", working.c_str(), output.c_str(), ec.message().c_str());
    RemoveFile(working);
    return false;
  }
  if (end == JobEnd::kInterrupted && !s.removePartial && FileSize(working) > 0) {
    const std::string partial = s.outputExisted ? PartialName(output) : output;
    std::error_code ec;
    std::filesystem::rename(sys::PathOf(working), sys::PathOf(partial), ec);
    if (!ec) {
      char upTo[96];
      if (duration > 0)
        std::snprintf(upTo, sizeof upTo, "%.1f s of %.1f s", position, duration);
      else
        std::snprintf(upTo, sizeof upTo, "%.1f s", position);
      Say("travenor: %s is partial: the first %s converted (--remove-partial removes it)\n", partial.c_str(), upTo);
      return true;
    }
  }
  RemoveFile(working);
  return true;
}

// Runs Save and polls until the job ends; gives the exit status. The job
// writes to `working` when it is given, and settles it as the output at
// the end (SettleWorkingFile).
int RunJob(Converter& c, const std::string& input, const std::string& output, const ConvertSettings& s, double duration,
           const std::string& working) {
  IVideoConverter6* v = c.v6;
  const auto started = std::chrono::steady_clock::now();
  const std::string target = working.empty() ? output : working;
  JobLog* const log = ThreadLog();
  if (log) log->Mark();
  const HRESULT saveResult = v->Save(ToBstr(target).get());
  if (!s.copy.empty() && log)
    for (const std::string& note : log->StreamCopyNotes()) Say("travenor: %s\n", note.c_str());
  if (saveResult != S_OK) {
    TTSYConverterErrorCode err{};
    c.v5->GetConverterLastError(&err);
    if (s.verbose) ShowVerbose(nullptr);
    Say("travenor: Save refused to convert %s to %s (%s): %s\n", input.c_str(), output.c_str(),
        host::ResultText(saveResult).c_str(), RefusalReason(c, err, s, output).c_str());
    v->Close();
    SettleWorkingFile(working, output, JobEnd::kFailed, s, 0, duration);
    return kExitSave;
  }
  ProgressBar bar(duration, BaseName(output), target);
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
      SayLine(j.str());
    } else if (s.progress == "bar" && position >= 0) {
      bar.Update(lastPosition);
    }
    if (pollResult != S_OK || code != TSY_CONVERTER_ERROR_SUCCESS || position < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(s.pollMs));
  }
  // A signal to the whole process group may end FFmpeg before the host's
  // own handler is seen: the job was interrupted, not failed.
  if (sys::Interrupted()) interrupted = true;
  const bool finished = !interrupted && pollResult == S_OK && code == TSY_CONVERTER_ERROR_SUCCESS;
  // The end line takes the bar's place; it gives the length reached, which
  // a header may have claimed wrongly.
  if (s.progress == "bar" && !finished) bar.Finish();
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
    SayLine(j.str());
  }
  if (interrupted) {
    Say("travenor: interrupted; the job was closed\n");
    SettleWorkingFile(working, output, JobEnd::kInterrupted, s, lastPosition, duration);
    return kExitInterrupted;
  }
  if (!finished) {
    SettleWorkingFile(working, output, JobEnd::kFailed, s, lastPosition, duration);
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
    Say("travenor: converting %s to %s failed: %s\n", input.c_str(), output.c_str(), why.c_str());
    PrintFFmpegLines();
    return kExitJob;
  }
  const long long size = FileSize(target);
  // The bar's last state (at the terminal's width now); the end line
  // replaces it.
  if (s.progress == "bar") bar.Update(lastPosition, true);
  if (!SettleWorkingFile(working, output, JobEnd::kFinished, s, lastPosition, duration)) {
    if (s.progress == "bar") bar.Finish();
    return kExitJob;
  }
  if (s.progress == "bar") {
    // The length is the output's own (FFmpeg's last progress line comes a
    // little before the end, and the input's header may have claimed
    // another), else the position reached.
    double length = lastPosition;
    if (OpenInput(c, output).openResult == S_OK) {
      double written = 0;
      if (c.v6->get_Duration(&written) == S_OK && written > 0) length = written;
      c.v6->Close();
    }
    bar.Clear();
    Say("wrote %s: %s in %.1f s (%.1fx speed, %.1f s long)\n", output.c_str(), SizeText(std::max(0LL, size)).c_str(),
        seconds, seconds > 0 ? length / seconds : 0.0, length);
  }
  return kExitOk;
}

}  // namespace host
