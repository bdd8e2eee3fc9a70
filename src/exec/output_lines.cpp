#include "exec/output_lines.h"

#include <charconv>
#include <cmath>

namespace exec {

namespace {

constexpr std::string_view kInputHeader = "Input #";
constexpr std::string_view kOutputHeader = "Output #";
constexpr std::string_view kVideoProgress = "frame=";
constexpr std::string_view kAudioProgress = "size=";
constexpr std::string_view kMarkers[] = {kInputHeader, kOutputHeader, kVideoProgress, kAudioProgress};
// Enough of a line to tell its kind.
constexpr std::size_t kHeadSize = kOutputHeader.size();
// A progress line whose "time=" lies closer to the chunk's end than this may
// have been cut.
constexpr std::size_t kMinimumProgressTail = 14;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// True while `head` may still grow into one of the markers.
bool MayBecomeMarker(std::string_view head) {
  for (std::string_view marker : kMarkers)
    if (head.size() < marker.size() && StartsWith(marker, head)) return true;
  return false;
}

// A scanner with the rules of sscanf's %d, %f and literal characters.
class CScanner {
 public:
  explicit CScanner(std::string_view text) : m_text(text) {}

  bool Literal(std::string_view lit) {
    if (m_text.substr(m_pos, lit.size()) != lit) return false;
    m_pos += lit.size();
    return true;
  }
  template <typename T>
  bool Number(T& value) {
    SkipSpace();
    std::size_t p = m_pos;
    if (p < m_text.size() && m_text[p] == '+') ++p;
    const auto r = std::from_chars(m_text.data() + p, m_text.data() + m_text.size(), value);
    if (r.ec != std::errc()) return false;
    m_pos = static_cast<std::size_t>(r.ptr - m_text.data());
    return true;
  }

 private:
  void SkipSpace() {
    while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || (m_text[m_pos] >= '\t' && m_text[m_pos] <= '\r'))) ++m_pos;
  }
  std::string_view m_text;
  std::size_t m_pos = 0;
};

}  // namespace

double ParseProgressTime(std::string_view text) {
  CScanner scan(text);
  long long hours = 0, minutes = 0;
  float seconds = 0;
  if (scan.Literal("time=") && scan.Number(hours) && scan.Literal(":") && scan.Number(minutes) && scan.Literal(":"))
    scan.Number(seconds);
  const double t =
      std::trunc((static_cast<double>(hours) * 60 + static_cast<double>(minutes)) * 60 + static_cast<double>(seconds));
  // FFmpeg writes a time before the start as "-00:00:05.00": the sign is the
  // whole time's, also when the hours read as 0.
  const std::size_t first = text.find_first_not_of(" \t\n\v\f\r", 5);
  const bool negative = text.size() > 5 && first != std::string_view::npos && text[first] == '-';
  return negative && t > 0 ? -t : t;
}

void COutputLines::Classify(bool lineEnded) {
  if (m_decided || (!lineEnded && MayBecomeMarker(m_head))) return;
  m_decided = true;
  if (StartsWith(m_head, kInputHeader) || StartsWith(m_head, kOutputHeader)) {
    m_kind = EKind::kDescription;
    m_inDescription = true;
  } else if (m_head.empty()) {
    // An empty line (between a carriage return and a line feed) changes
    // nothing.
    m_kind = EKind::kOther;
  } else if (m_head.front() == ' ' && m_inDescription) {
    m_kind = EKind::kDescription;
  } else {
    m_kind =
        StartsWith(m_head, kVideoProgress) || StartsWith(m_head, kAudioProgress) ? EKind::kProgress : EKind::kOther;
    m_inDescription = false;
  }
}

COutputLines::TChunk COutputLines::Read(std::string_view chunk) {
  TChunk result;
  bool lastWasDescription = false;
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    const std::size_t terminator = chunk.find_first_of("\r\n", pos);
    const bool ended = terminator != std::string_view::npos;
    const std::size_t lineEnd = ended ? terminator : chunk.size();
    const std::size_t next = ended ? terminator + 1 : chunk.size();
    const std::string_view line = chunk.substr(pos, lineEnd - pos);

    if (!m_decided) m_head.append(line.substr(0, kHeadSize - m_head.size()));
    Classify(ended);
    // A line whose kind is not known yet holds less than a marker: taken as
    // FFmpeg's own.
    const EKind kind = m_decided ? m_kind : EKind::kOther;
    if (kind == EKind::kDescription) {
      if (!lastWasDescription) result.own += '\n';
      lastWasDescription = true;
      // A line taken as FFmpeg's own until its kind was known.
      m_pending.clear();
    } else {
      result.own.append(chunk.substr(pos, next - pos));
      m_pending.append(chunk.substr(pos, next - pos));
      if (ended || m_pending.size() >= kMaxPendingLine) {
        result.messages += m_pending;
        m_pending.clear();
      }
      lastWasDescription = false;
      if (kind == EKind::kProgress && !result.time) {
        const std::size_t at = line.find("time=");
        if (at != std::string_view::npos && chunk.size() - (pos + at) >= kMinimumProgressTail) {
          const double t = ParseProgressTime(line.substr(at));
          // + 0.0 turns a negative zero into zero.
          if (std::isfinite(t) && t >= 0) result.time = t + 0.0;
        }
      }
    }
    if (ended) {
      m_head.clear();
      m_decided = false;
      m_kind = EKind::kOther;
    }
    pos = next;
  }
  return result;
}

std::string COutputLines::Finish() {
  std::string rest;
  rest.swap(m_pending);
  m_head.clear();
  m_decided = false;
  m_kind = EKind::kOther;
  return rest;
}

void COutputLines::SetNames(std::vector<std::string> names) {
  m_names.clear();
  for (std::string& name : names)
    if (!name.empty()) m_names.push_back(std::move(name));
}

}  // namespace exec
