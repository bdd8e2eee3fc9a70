#include "joblog.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "system.h"

namespace host {
namespace {

// The level at which the component logs FFmpeg's output.
constexpr int kOutputLevel = 5;

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'n' || next == 'r') {
        out += '\n';
        ++i;
        continue;
      }
      if (next == 't') {
        out += '\t';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

long long FileSize(const std::string& path) {
  std::ifstream in(sys::PathOf(path), std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : 0;
}

}  // namespace

JobLog::JobLog(bool readsOutput) {
  if (!readsOutput) return;
  const std::string level = sys::GetEnvironment("TSY_LOG_LEVEL");
  const std::string file = sys::GetEnvironment("TSY_LOG_FILE");
  // The level is raised for FFmpeg's output lines only: the libraries'
  // own messages stay at the default level, 4 (their errors and warnings
  // are what a failure's text may need), since nothing reads their verbose
  // and trace lines, and writing them costs each Open and output check a
  // line per MP4 atom. A level the user gives for them is kept.
  const auto raiseForOutput = [] {
    if (sys::GetEnvironment("TSY_LOG_LIBRARY_LEVEL").empty()) sys::SetEnvironment("TSY_LOG_LIBRARY_LEVEL", "4");
    sys::SetEnvironment("TSY_LOG_LEVEL", "5");
  };
  if (!file.empty()) {
    // The user's own log: read from where it ends now, and keep it.
    m_file = file;
    if (level.empty()) raiseForOutput();
  } else {
    m_folder = sys::MakeProcessTemporaryFolder("travenor-log-");
    if (m_folder.empty()) return;
    m_file = m_folder + "/travenor.log";
    sys::SetEnvironment("TSY_LOG_FILE", m_file.c_str());
    const int wanted = level.size() == 1 && level[0] >= '0' && level[0] <= '6' ? level[0] - '0' : 0;
    if (wanted < kOutputLevel) raiseForOutput();
  }
  Mark();
}

JobLog::JobLog(const JobLog& owner, ThisThread)
    : m_file(owner.m_file), m_ids(std::to_string(sys::ProcessId()) + ":" + std::to_string(sys::ThreadId())) {
  Mark();
}

bool JobLog::Ours(const std::string& ids) const {
  if (m_ids.empty()) {
    const std::string pid = std::to_string(sys::ProcessId()) + ":";
    return ids.compare(0, pid.size(), pid) == 0;
  }
  return ids == m_ids;
}

JobLog::~JobLog() {
  // Programs started by the host (a batch's jobs) have ended by now.
  if (!m_folder.empty()) sys::RemoveTree(m_folder);
}

void JobLog::Mark() {
  if (m_file.empty()) return;
  m_markOffset = m_readOffset = FileSize(m_file);
  m_sinceMark.clear();
  m_partial.clear();
  m_inRun = false;
}

JobLog::News JobLog::Read() {
  News news;
  if (m_file.empty()) return news;
  std::ifstream in(sys::PathOf(m_file), std::ios::binary);
  if (!in) return news;
  in.seekg(0, std::ios::end);
  const long long size = static_cast<long long>(in.tellg());
  if (size < m_readOffset) m_readOffset = 0;  // the file was rotated
  in.seekg(m_readOffset);
  std::string text(static_cast<std::size_t>(size - m_readOffset), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  m_readOffset += static_cast<long long>(text.size());
  text = m_partial + text;
  const std::size_t complete = text.rfind('\n');
  if (complete == std::string::npos) {
    m_partial = text;
    return news;
  }
  m_partial = text.substr(complete + 1);
  text.resize(complete + 1);

  // "YYYY-MM-DD HH:MM:SS.mmm <pid>:<tid> <level> <tag> <text>"
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string record = text.substr(pos, end - pos);
    pos = end + 1;
    std::size_t field = 0, start = 0;
    std::string fields[5];
    for (std::size_t i = 0; i <= record.size() && field < 5; ++i) {
      if (i == record.size() || record[i] == ' ') {
        fields[field++] = record.substr(start, i - start);
        start = i + 1;
      }
    }
    if (field < 5 || !Ours(fields[2])) continue;
    const std::string body = start <= record.size() ? record.substr(start) : std::string();
    if (fields[4] == "Exec" && !body.empty() && body[0] == '"') {
      news.arguments.push_back(body);
      m_sinceMark.clear();  // a new FFmpeg run
      m_inRun = true;
    } else if (m_inRun && fields[4] == "CVT" && fields[3] == std::to_string(kOutputLevel)) {
      const std::string output = Unescape(body);
      news.ffmpegOutput += output;
      m_sinceMark += output;
    }
  }
  return news;
}

std::vector<std::string> JobLog::StreamCopyNotes() const {
  std::vector<std::string> notes;
  if (m_file.empty()) return notes;
  std::ifstream in(sys::PathOf(m_file), std::ios::binary);
  if (!in) return notes;
  in.seekg(m_markOffset);
  // "YYYY-MM-DD HH:MM:SS.mmm <pid>:<tid> <level> CVT Stream copy: ..."
  const std::string marker = " CVT Stream copy: ";
  for (std::string record; std::getline(in, record);) {
    const std::size_t at = record.find(marker);
    if (at == std::string::npos) continue;
    // The third field is "<pid>:<tid>".
    std::size_t from = record.find(' ');
    if (from != std::string::npos) from = record.find(' ', from + 1);
    const std::size_t to = from == std::string::npos ? std::string::npos : record.find(' ', from + 1);
    if (to == std::string::npos || to > at || !Ours(record.substr(from + 1, to - from - 1))) continue;
    notes.push_back(record.substr(at + 5));
  }
  return notes;
}

std::vector<std::string> OutputLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) continue;
    // Progress lines ("frame= ... time=...", "size= ... time=...").
    if (line.find("time=") != std::string::npos && line.find("bitrate=") != std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> JobLog::LastFFmpegLines(std::size_t count) {
  Read();
  std::vector<std::string> lines = OutputLines(m_sinceMark);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

}  // namespace host
