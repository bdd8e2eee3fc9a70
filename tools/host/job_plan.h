// The plan of a conversion beyond its settings: the list of inputs (from the
// command line or a file), the part of it this run takes (--shard), where
// each job writes until it has finished, and the report of each job.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace host {

// One name a line from FILE, or from standard input for "-". Blank lines
// are skipped and a line's "\r" (a list written on Windows) is dropped.
bool ReadInputList(const std::string& file, std::vector<std::string>& inputs, std::string& error);

// "I/N": the I-th (from 0) of N parts.
bool ParseShard(const std::string& text, unsigned& index, unsigned& count, std::string& error);

// The I-th of N parts of `inputs`: the names in byte order, every N-th from
// the I-th. The same on every machine and whatever order the list came in;
// the parts differ in size by one at most.
std::vector<std::string> ShardOf(std::vector<std::string> inputs, unsigned index, unsigned count);

// A -o pattern's first placeholder other than {name} and {ext}, or empty.
std::string UnknownPlaceholder(const std::string& pattern);

// Where a job writes until it has finished: a hidden name beside the
// output, with its extension (".NAME.partial.EXT"). A finished job renames
// it to the output; a failed one removes it.
std::string WorkingName(const std::string& output);
// Where an interrupted job's output is kept when an output was there before
// (an existing output is replaced only by a finished one): "NAME.partial.EXT"
// beside it.
std::string PartialName(const std::string& output);

// A bit rate of fewer than 1000 bit/s given without a unit: its text with a
// "k", to suggest; empty when the value is fine.
std::string BitRateWithoutUnit(const std::string& given);

// The JSON-lines report of the jobs: one object a line, appended with one
// write each, so that reports of several runs (or of the tasks of one job
// array) can be concatenated, or even share one file.
class JobReport {
 public:
  JobReport() = default;
  JobReport(const JobReport&) = delete;
  JobReport& operator=(const JobReport&) = delete;
  ~JobReport();
  bool Open(const std::string& file, std::string& error);
  bool IsOpen() const { return m_file != nullptr; }
  void Add(const std::string& input, const std::string& output, int code, double seconds);

 private:
  std::FILE* m_file = nullptr;
};

// "1.4 MB", "812 kB", "96 B".
std::string SizeText(long long bytes);
// The size of a file, or -1.
long long FileSize(const std::string& path);

}  // namespace host
