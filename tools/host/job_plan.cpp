/*
 * Reads and splits the list of inputs, derives the names a job writes under, and records jobs in a
 * report. A list can pass from ReadInputList through ShardOf, with index and count from
 * ParseShard; the name functions work on text alone and touch no file. JobReport owns its stream
 * from Open to destruction. Failures come back as false with an error text, or as -1 for a file
 * size.
 */
#include "job_plan.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>

#include "json.h"
#include "system.h"

namespace host {

bool ReadInputList(const std::string& file, std::vector<std::string>& inputs, std::string& error) {
  std::ifstream named;
  std::istream* in = &std::cin;
  if (file != "-") {
    named.open(sys::PathOf(file), std::ios::binary);
    if (!named) {
      error = "cannot read the list of inputs " + file + ": " + std::strerror(errno);
      return false;
    }
    in = &named;
  }
  for (std::string line; std::getline(*in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    inputs.push_back(line);
  }
  // The loop ends with eof or fail set even after a good read, so only bad() tells a read error;
  // names read before it stay in inputs.
  if (in->bad()) {
    error = "cannot read the list of inputs " + file;
    return false;
  }
  return true;
}

bool ParseShard(const std::string& text, unsigned& index, unsigned& count, std::string& error) {
  const auto slash = text.find('/');
  auto number = [](const std::string& s, unsigned long& out) {
    // Nine digits at most keep stoul from throwing and the value within a 32-bit unsigned; the
    // digit test also refuses signs and spaces.
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoul(s);
    return true;
  };
  unsigned long i = 0, n = 0;
  if (slash == std::string::npos || !number(text.substr(0, slash), i) || !number(text.substr(slash + 1), n) || n == 0 ||
      i >= n) {
    error = "bad --shard " + text + " (I/N: the I-th of N parts, I from 0 to N-1, as $SLURM_ARRAY_TASK_ID/N)";
    return false;
  }
  index = static_cast<unsigned>(i);
  count = static_cast<unsigned>(n);
  return true;
}

std::vector<std::string> ShardOf(std::vector<std::string> inputs, unsigned index, unsigned count) {
  std::sort(inputs.begin(), inputs.end());
  std::vector<std::string> part;
  // Seven names in three parts: index 0 takes positions 0, 3 and 6, index 1 takes 1 and 4, index 2
  // takes 2 and 5. An index past the end gives an empty part, and count must not be 0 or the loop
  // would not advance.
  for (std::size_t k = index; k < inputs.size(); k += count) part.push_back(inputs[k]);
  return part;
}

std::string UnknownPlaceholder(const std::string& pattern) {
  for (std::size_t open = pattern.find('{'); open != std::string::npos; open = pattern.find('{', open + 1)) {
    const std::size_t close = pattern.find('}', open);
    // A brace that is never closed returns the rest of the pattern, so it is reported too.
    const std::string name = close == std::string::npos ? pattern.substr(open) : pattern.substr(open, close - open + 1);
    if (name != "{name}" && name != "{ext}") return name;
  }
  return {};
}

namespace {

// The folder part (with its separator) and the file name of a path.
void SplitPath(const std::string& path, std::string& folder, std::string& file) {
  const auto slash = path.find_last_of(sys::kFolderSeparators);
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  file = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string WorkingName(const std::string& output) {
  std::string folder, file;
  SplitPath(output, folder, file);
  const auto dot = file.rfind('.');
  // A leading dot is part of the name: "out/.clip" has no extension and becomes
  // "out/..clip.partial", while "out/clip.mp4" becomes "out/.clip.partial.mp4".
  if (dot == std::string::npos || dot == 0) return folder + "." + file + ".partial";
  return folder + "." + file.substr(0, dot) + ".partial" + file.substr(dot);
}

std::string PartialName(const std::string& output) {
  std::string folder, file;
  SplitPath(output, folder, file);
  const auto dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return output + ".partial";
  return folder + file.substr(0, dot) + ".partial" + file.substr(dot);
}

std::string BitRateWithoutUnit(const std::string& given) {
  if (given.empty() || given.find_first_not_of("0123456789.") != std::string::npos) return {};
  char* end = nullptr;
  const double value = std::strtod(given.c_str(), &end);
  // "1.2.3" passes the character test but strtod stops before the end, so *end refuses it. "800"
  // gives "800k", "1000" gives nothing.
  if (*end != '\0' || value <= 0 || value >= 1000) return {};
  return given + "k";
}

JobReport::~JobReport() {
  if (m_file) std::fclose(m_file);
}

bool JobReport::Open(const std::string& file, std::string& error) {
#ifdef _WIN32
  m_file = _wfopen(sys::PathOf(file).c_str(), L"ab");
#else
  m_file = std::fopen(file.c_str(), "ab");
#endif
  if (!m_file) {
    error = "cannot write the report " + file + ": " + std::strerror(errno);
    return false;
  }
  // One write a line (the buffer holds any line, and each is flushed): an
  // appending stream keeps whole lines whatever the other writers do.
  std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
  return true;
}

void JobReport::Add(const std::string& input, const std::string& output, int code, double seconds) {
  // Without an open report this does nothing, so callers need not ask IsOpen first.
  if (!m_file) return;
  JsonWriter j;
  j.BeginObject()
      .Field("input", input)
      .Field("output", output)
      .Field("code", code)
      .Field("seconds", std::round(seconds * 1000) / 1000)
      .EndObject();
  const std::string line = j.str() + "\n";
  std::fwrite(line.data(), 1, line.size(), m_file);
  std::fflush(m_file);
}

std::string SizeText(long long bytes) {
  char buf[32];
  if (bytes < 1000)
    std::snprintf(buf, sizeof buf, "%lld B", bytes);
  else if (bytes < 1000 * 1000)
    std::snprintf(buf, sizeof buf, "%.0f kB", bytes / 1e3);
  else if (bytes < 1000LL * 1000 * 1000)
    std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1e6);
  else
    std::snprintf(buf, sizeof buf, "%.2f GB", bytes / 1e9);
  return buf;
}

long long FileSize(const std::string& path) {
  std::error_code ec;
  // The overload with an error code reports failure without throwing; -1 keeps a failure apart
  // from an empty file's 0.
  const auto size = std::filesystem::file_size(sys::PathOf(path), ec);
  return ec ? -1 : static_cast<long long>(size);
}

}  // namespace host
