// convert with several inputs: up to --jobs worker threads of this process,
// each taking the next input and converting it with a converter of its own
// as a single convert does, reporting in JSON to the batch; one block of
// lines shows them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"
#include "job_plan.h"
#include "loader.h"
#include "progress.h"
#include "settings.h"
#include "system.h"

namespace host {

namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

using Clock = std::chrono::steady_clock;

// What the worker running a job tells the batch, under the batch's lock.
struct WorkerSide {
  bool taken = false, ended = false;
  int status = 0;
  Clock::time_point begin, end;
};

// A job as the batch's thread sees it.
struct BatchJob {
  std::string input, output;
  JobTexts texts;   // what the job says, as a single convert would
  WorkerSide side;  // under the batch's lock
  double position = 0, duration = 0;
  bool started = false, done = false, reported = false, recorded = false;
  int status = 0;
  Clock::time_point begin, end;
  std::string reason;  // why it failed: what the job wrote to standard error
};

// What a path names, as a text that two paths share exactly when they name
// one file, also when it does not exist yet: the file's identity when it
// exists (links, hard links, other spellings), else its folder's identity
// (or the folder's spelling, when that does not exist either) and its name.
// Worked out once a path, so that a batch of n inputs costs n of these, not
// n squared path resolutions.
std::string TargetKey(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path full = fs::weakly_canonical(fs::absolute(sys::PathOf(path), ec), ec);
  std::uint64_t volume = 0, file = 0;
  if (sys::FileIdentity(full, volume, file)) return "file " + std::to_string(volume) + ":" + std::to_string(file);
  const auto utf8 = [](const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
  };
  const fs::path folder = full.parent_path();
  const std::string name = utf8(full.filename());
  if (sys::FileIdentity(folder, volume, file))
    return "in " + std::to_string(volume) + ":" + std::to_string(file) + " " + name;
  return "at " + utf8(folder) + " " + name;
}

// Outputs that would overwrite an input of the batch, or each other: FFmpeg
// would truncate an input before reading it, and two jobs writing one file
// both "succeed" with a mixed file. An error text naming them, or empty.
std::string BatchClash(const std::vector<BatchJob>& jobs) {
  std::map<std::string, std::size_t> inputs;  // a key's first input
  for (std::size_t i = 0; i < jobs.size(); ++i) inputs.emplace(TargetKey(jobs[i].input), i);
  std::vector<std::string> keys;
  std::map<std::string, std::vector<std::size_t>> outputs;  // a key's outputs, in order
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    keys.push_back(TargetKey(jobs[i].output));
    outputs[keys.back()].push_back(i);
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (const auto input = inputs.find(keys[i]); input != inputs.end())
      return "the output " + jobs[i].output + " of " + jobs[i].input + " is the input " + jobs[input->second].input;
    const std::vector<std::size_t>& same = outputs[keys[i]];
    if (const auto later = std::upper_bound(same.begin(), same.end(), i); later != same.end()) {
      const std::size_t k = *later;
      return jobs[i].input + " and " + jobs[k].input + " would both be written to " + jobs[i].output +
             (jobs[i].output == jobs[k].output ? "" : " (as " + jobs[k].output + ")");
    }
  }
  return {};
}

// The outputs of the inputs: an error text when they cannot be named.
std::string BatchOutputs(const Args& a, std::vector<BatchJob>& jobs) {
  const auto pattern = a.Get("output");
  const auto dir = a.Get("output-dir");
  auto format = a.Get("format");
  if (format && !format->empty() && (*format)[0] == '.') format = format->substr(1);
  if (pattern && (dir || format)) return "-o PATTERN excludes --output-dir and --format";
  if (pattern)
    if (const std::string unknown = UnknownPlaceholder(*pattern); !unknown.empty())
      return "unknown placeholder " + unknown + " in -o " + *pattern + ": the placeholders are {name} and {ext}";
  if (pattern && jobs.size() > 1 && pattern->find("{name}") == std::string::npos)
    return "-o PATTERN needs {name} for several inputs, or every output would have one name";
  std::set<std::string> outputs;
  for (BatchJob& job : jobs) {
    const std::string& in = job.input;
    const auto slash = in.find_last_of(sys::kFolderSeparators);
    const std::string folder = slash == std::string::npos ? "." : in.substr(0, slash);
    std::string name = slash == std::string::npos ? in : in.substr(slash + 1);
    const std::string ext = Extension(name);
    if (!ext.empty()) name.resize(name.size() - ext.size() - 1);
    if (pattern)
      job.output = Replace(Replace(*pattern, "{name}", name), "{ext}", ext);
    else
      job.output = (dir ? *dir : folder) + "/" + name + "." + (format ? *format : ext);
    if (!outputs.insert(job.output).second) return "two inputs would both be written to " + job.output;
    if (job.output == in || (folder == "." && job.output == "./" + in))
      return "the output of " + in + " would be the input itself";
    ConvertSettings s;
    if (const std::string error = FormatsForOutput(a, job.output, s); !error.empty()) return error;
  }
  return {};
}

// Reads "name":number from a JSON line.
double JsonNumber(const std::string& line, const std::string& name) {
  const auto at = line.find("\"" + name + "\":");
  if (at == std::string::npos) return 0;
  return std::strtod(line.c_str() + at + name.size() + 3, nullptr);
}

std::string JobLine(const BatchJob& job, int columns) {
  std::string state;
  char buf[64];
  if (job.done) {
    const double s = std::chrono::duration<double>(job.end - job.begin).count();
    std::snprintf(buf, sizeof buf, "%.2f s", s);
    state = job.status == 0 ? std::string("done ") + buf : "FAILED";
  } else if (job.duration > 0 && job.position <= job.duration) {
    std::snprintf(buf, sizeof buf, "%3.0f%%", 100 * job.position / job.duration);
    state = buf;
  } else {
    std::snprintf(buf, sizeof buf, "%.0f s", job.position);
    state = buf;
  }
  // On a narrow terminal the names are cut, never the state.
  std::string names = job.input + " -> " + job.output;
  if (columns > 0) {
    const int room = columns - 1 - 2 - 2 - static_cast<int>(state.size());
    if (static_cast<int>(names.size()) > room) {
      // The output's file name tells the job apart best.
      const std::string shortNames = BaseName(job.input) + " -> " + BaseName(job.output);
      names = CutToFit(shortNames, static_cast<std::size_t>(std::max(0, room)));
    }
  }
  std::string line = "  " + names + "  " + state;
  if (columns > 0 && static_cast<int>(line.size()) > columns - 1) line.resize(static_cast<std::size_t>(columns - 1));
  return line;
}

}  // namespace

int ConvertBatch(const Args& a, const std::vector<std::string>& inputs) {
  std::vector<BatchJob> jobs(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) jobs[i].input = inputs[i];
  {
    ConvertSettings s;
    std::string error = ReadSettings(a, s);
    if (error.empty()) error = BatchOutputs(a, jobs);
    if (error.empty()) error = BatchClash(jobs);
    if (!error.empty()) return Usage(error, "convert");
  }
  // The outputs' folders (--output-dir, or a pattern's) are made before any
  // job starts, as mkdir -p would; one that cannot be is said in one line.
  std::set<std::string> folders;
  for (const BatchJob& job : jobs) {
    const auto slash = job.output.find_last_of(sys::kFolderSeparators);
    if (slash != std::string::npos && slash > 0) folders.insert(job.output.substr(0, slash));
  }
  for (const std::string& folder : folders) {
    std::error_code ec;
    std::filesystem::create_directories(sys::PathOf(folder), ec);
    if (!std::filesystem::is_directory(sys::PathOf(folder))) {
      std::fprintf(stderr, "travenor: cannot make the output folder %s: %s\n", folder.c_str(),
                   ec ? ec.message().c_str() : "a file of that name is in the way");
      return kExitSave;
    }
  }
  JobReport report;
  if (auto file = a.Get("report")) {
    std::string error;
    if (!report.Open(*file, error)) return Usage(error, "convert");
  }
  // FFmpeg's encoders use about one thread per core.
  const unsigned cores = sys::ProcessorCount();
  long limit = std::max(1u, cores / std::min(cores, 16u));
  if (auto j = a.Get("jobs")) {
    long long n = 0;
    if (!ParseInt(*j, n) || n < 1) return Usage("bad --jobs " + *j + " (at least 1)", "convert");
    limit = static_cast<long>(n);
  }
  // Each job is a single convert of one input, reporting in JSON.
  Args one = a;
  for (const char* name : {"output", "output-dir", "format", "jobs", "progress", "inputs-from", "shard", "report"})
    one.options.erase(name);
  one.flags.erase("verbose");
  one.options.emplace("progress", "json");
  // A worker goes on to its next job as soon as it sees its FFmpeg end: it
  // polls more often than one convert's bar needs (the polls are cheap).
  if (!a.Get("poll-ms")) one.options.emplace("poll-ms", "5");
  one.operands.clear();

  // One converter held for the whole batch: the component and what it loads
  // for each converter (its logging module among them) are loaded once, here,
  // before any worker runs, and stay loaded while the workers make and
  // release their own. A failure here is left to the jobs, which say it.
  Converter held;
  {
    std::string ignored;
    CreateConverter(ActivationFrom(a), held, ignored);
  }

  std::mutex lock;
  std::condition_variable ended;
  std::size_t next = 0;  // the next job to take, under `lock`
  JobLog* const mainLog = ThreadLog();
  auto work = [&] {
    // Its own apartment and its own view of the log; a converter per job,
    // made and released on this thread.
    sys::ThreadApartment apartment;
    std::unique_ptr<JobLog> log;
    if (mainLog) log = std::make_unique<JobLog>(*mainLog, JobLog::ThisThread{});
    SetThreadLog(log.get());
    for (;;) {
      BatchJob* job = nullptr;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (next >= jobs.size() || sys::Interrupted()) break;
        job = &jobs[next++];
        job->side.taken = true;
        job->side.begin = Clock::now();
      }
      SendTextsTo(&job->texts);
      int status = kExitJob;
      try {
        status = ConvertOne(one, job->input, job->output);
      } catch (const std::exception& e) {
        // One job's failure ends that job only.
        Say("travenor: converting %s failed: %s\n", job->input.c_str(), e.what());
      }
      SendTextsTo(nullptr);
      {
        std::lock_guard<std::mutex> hold(lock);
        job->side.ended = true;
        job->side.status = status;
        job->side.end = Clock::now();
      }
      ended.notify_all();
    }
    SetThreadLog(nullptr);
  };
  std::vector<std::thread> workers;
  std::string workerError;
  const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(limit), jobs.size());
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error& e) {
      workerError = e.what();
      break;
    }
  }
  // Without any worker, no job can run: each fails, saying why.
  if (workers.empty()) {
    std::lock_guard<std::mutex> hold(lock);
    for (; next < jobs.size(); ++next) {
      WorkerSide& side = jobs[next].side;
      side.taken = side.ended = true;
      side.status = kExitCreate;
      side.begin = side.end = Clock::now();
      jobs[next].texts.AddErr("travenor: cannot start a worker thread: " + workerError + "\n");
    }
  }

  const bool terminal = sys::IsTerminal(2);
  int columns = terminal ? sys::TerminalColumns(2) : 0;
  int drawn = 0;  // lines of the live block on the terminal
  const auto begin = Clock::now();
  auto lastDraw = begin - std::chrono::seconds(1);
  bool interrupted = false;
  std::size_t running = 0, finished = 0, failed = 0, skipped = 0;
  while (finished < jobs.size()) {
    {
      std::unique_lock<std::mutex> hold(lock);
      ended.wait_for(hold, std::chrono::milliseconds(50));
      // Ctrl-C: the running jobs see it themselves and close; jobs not
      // started are not run.
      if (sys::Interrupted() && !interrupted) {
        interrupted = true;
        skipped = jobs.size() - next;
        next = jobs.size();
      }
      running = 0;
      for (BatchJob& job : jobs) {
        if (!job.side.taken || job.done) continue;
        job.started = true;
        job.begin = job.side.begin;
        if (!job.side.ended) {
          ++running;
          continue;
        }
        job.done = true;
        job.status = job.side.status;
        job.end = job.side.end;
      }
    }
    finished = skipped;
    failed = 0;
    for (BatchJob& job : jobs) {
      if (!job.started) continue;
      std::string out = job.texts.TakeOut();
      for (std::size_t nl; (nl = out.find('\n')) != std::string::npos; out.erase(0, nl + 1)) {
        const std::string line = out.substr(0, nl);
        if (line.find("\"position\":") != std::string::npos) {
          job.position = JsonNumber(line, "position");
          job.duration = JsonNumber(line, "duration");
        }
      }
      if (!job.done) continue;
      ++finished;
      if (job.status != 0) ++failed;
      if (!job.recorded) {
        job.recorded = true;
        job.reason = job.texts.Err();
        report.Add(job.input, job.output, job.status, std::chrono::duration<double>(job.end - job.begin).count());
      }
    }
    const auto now = Clock::now();
    if (terminal && (now - lastDraw > std::chrono::milliseconds(200) || finished == jobs.size())) {
      lastDraw = now;
      if (sys::TakeResized()) columns = sys::TerminalColumns(2);
      std::string text;
      if (drawn > 0) text += "\x1b[" + std::to_string(drawn) + "A";
      drawn = 0;
      for (BatchJob& job : jobs)
        if (job.done && !job.reported) {
          text += "\r" + JobLine(job, columns) + "\x1b[K\n";
          job.reported = true;
        }
      for (BatchJob& job : jobs)
        if (job.started && !job.done) {
          text += "\r" + JobLine(job, columns) + "\x1b[K\n";
          ++drawn;
        }
      char total[128];
      std::snprintf(total, sizeof total, "total: %zu of %zu done, %zu failed, %zu running", finished - failed,
                    jobs.size(), failed, running);
      std::string totalLine = total;
      if (columns > 0 && static_cast<int>(totalLine.size()) > columns - 1)
        totalLine.resize(static_cast<std::size_t>(columns - 1));
      // "\x1b[J" clears what a taller block left below.
      text += "\r" + totalLine + "\x1b[K\n\x1b[J";
      ++drawn;
      std::fputs(text.c_str(), stderr);
      std::fflush(stderr);
    } else if (!terminal) {
      for (BatchJob& job : jobs)
        if (job.done && !job.reported) {
          std::fprintf(stderr, "%s\n", JobLine(job, 0).c_str());
          job.reported = true;
        }
    }
  }
  // Every job has ended; so have the workers, or do now.
  for (std::thread& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::size_t converted = 0;
  for (const BatchJob& job : jobs)
    if (job.done && job.status == 0) ++converted;
  std::fprintf(stderr, "travenor: %zu of %zu converted, %zu failed, in %.2f s (up to %ld at once)\n", converted,
               jobs.size(), failed, seconds, limit);
  for (const BatchJob& job : jobs) {
    if (!job.done || job.status == 0) continue;
    std::fprintf(stderr, "failed: %s (exit status %d)\n", job.input.c_str(), job.status);
    std::size_t pos = 0;
    while (pos < job.reason.size()) {
      std::size_t end = job.reason.find('\n', pos);
      if (end == std::string::npos) end = job.reason.size();
      if (end > pos) std::fprintf(stderr, "  %s\n", job.reason.substr(pos, end - pos).c_str());
      pos = end + 1;
    }
  }
  if (interrupted) {
    std::fprintf(stderr, "travenor: interrupted; every job was closed\n");
    return kExitInterrupted;
  }
  return failed > 0 ? kExitJob : kExitOk;
}

}  // namespace host
