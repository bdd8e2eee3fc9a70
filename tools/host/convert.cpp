// convert: one input into one output, or several through batch.cpp.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "job_plan.h"
#include "progress.h"
#include "settings.h"
#include "system.h"

namespace host {

// Runs one job from options to finished output. The checks that need no converter come first, so a
// bad option, an unusable name or an unreadable input is reported without loading the component.
// Each stage that fails has its own exit code, and past the last one RunJob's code is returned.
int ConvertOne(const Args& a, const std::string& input, const std::string& output) {
  ConvertSettings s;
  std::string error = ReadSettings(a, s);
  if (error.empty()) error = FormatsForOutput(a, output, s);
  if (!error.empty()) return Usage(error, "convert");
  for (const std::string& problem : {NameProblem(input, "input"), NameProblem(output, "output")})
    if (!problem.empty()) {
      Say("travenor: %s\n", problem.c_str());
      return problem.find("input") != std::string::npos ? kExitOpen : kExitSave;
    }
  if (s.noOverwrite && sys::Exists(output)) {
    Say("travenor: %s exists; not overwritten (--no-overwrite)\n", output.c_str());
    return kExitSave;
  }
  if (!InputReadable(input)) return kExitOpen;
  // The job writes to a working name, which the component cannot compare
  // with the input: the host does, in every spelling (links included).
  std::error_code ec;
  // An output that does not exist yet makes this call fail, and the overload with `ec` then gives
  // false instead of throwing, so a new output passes.
  if (std::filesystem::equivalent(sys::PathOf(input), sys::PathOf(output), ec)) {
    Say("travenor: the output %s is the input itself; name another output\n", output.c_str());
    return kExitSave;
  }
  Converter c;
  if (!Create(a, c)) return kExitCreate;
  const ProbeResult r = OpenInput(c, input);
  // Two signals are checked, as the open call can return S_OK while the converter's last error
  // tells of a problem.
  if (r.openResult != S_OK || r.lastError != TSY_CONVERTER_ERROR_SUCCESS) {
    Say("travenor: cannot open %s (%s): %s\n", input.c_str(), host::ResultText(r.openResult).c_str(),
        OpenFailure(r, input).c_str());
    return kExitOpen;
  }
  SettleOffered(c, s);
  Settle(c, s);
  ApplySettings(c, s);
  double duration = 0;
  c.v6->get_Duration(&duration);
  // The length of the part to convert, passed to RunJob. For a 60 s input with start 50 and
  // duration 30, 60 - 50 leaves 10 and min(10, 30) keeps 10; a start of 70 gives 0, not -10.
  if (s.start > 0) duration = std::max(0.0, duration - s.start);
  if (s.duration > 0) duration = std::min(duration, s.duration);
  // A device (/dev/null) or another special file is written as it is, and
  // so is a numbered series of pictures ("frame%03d.jpg"): its files are
  // not one output to rename.
  const bool special = sys::Exists(output) && !std::filesystem::is_regular_file(sys::PathOf(output), ec);
  const bool series = output.find('%') != std::string::npos;
  // Has to be read before RunJob, which may itself create the output.
  s.outputExisted = sys::Exists(output);
  std::string working = WorkingName(output);
  // An input of that very name is never written over.
  if (std::filesystem::equivalent(sys::PathOf(input), sys::PathOf(working), ec)) working = WorkingName(working);
  return RunJob(c, input, output, s, duration, special || series ? std::string() : working);
}

// Sorts the command line into one job or a batch. Inputs from a list file are added first, so the
// shard and the operand counts below apply to the whole list.
int Convert(const Args& a) {
  std::vector<std::string> ops = a.operands;
  if (auto list = a.Get("inputs-from")) {
    std::string error;
    if (!ReadInputList(*list, ops, error)) return Usage(error, "convert");
  }
  const bool batch = a.Get("output-dir") || a.Get("format") ||
                     (a.Get("output") && a.Get("output")->find('{') != std::string::npos) || a.Get("inputs-from") ||
                     a.Get("shard");
  if (auto shard = a.Get("shard")) {
    unsigned index = 0, count = 1;
    std::string error;
    if (!ParseShard(*shard, index, count, error)) return Usage(error, "convert");
    const std::size_t all = ops.size();
    ops = ShardOf(ops, index, count);
    // With more parts than inputs some part must be empty, as with 2 inputs in 5 parts, and that
    // counts as success. With no inputs at all, control goes on to the usage message below.
    if (ops.empty() && all > 0) {
      Say("travenor: part %s of the %zu inputs is empty\n", shard->c_str(), all);
      return kExitOk;
    }
  }
  if (!batch && a.Get("report")) {
    // One job: its line is written here.
    JobReport report;
    std::string error;
    if (!report.Open(*a.Get("report"), error)) return Usage(error, "convert");
    const auto begin = std::chrono::steady_clock::now();
    Args one = a;
    // Without this the inner call would enter this same branch again and never end.
    one.options.erase("report");
    const int rc = Convert(one);
    const std::string output = a.Get("output") ? *a.Get("output") : (ops.size() == 2 ? ops[1] : std::string());
    // A usage mistake means that no job ran, so it gets no line in the report. Other failures are
    // recorded with their exit code.
    if (rc != kExitUsage)
      report.Add(ops.empty() ? std::string() : ops[0], output, rc,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    return rc;
  }
  if (!batch && a.Get("output")) {
    if (ops.size() != 1) return Usage("-o OUTPUT names one output; for several inputs use {name} in it", "convert");
    return ConvertOne(a, ops[0], *a.Get("output"));
  }
  if (!batch) {
    if (ops.size() != 2)
      return Usage("convert takes INPUT OUTPUT, or several inputs with --output-dir, --format or -o PATTERN",
                   "convert");
    return ConvertOne(a, ops[0], ops[1]);
  }
  if (ops.empty()) return Usage("convert needs at least one INPUT", "convert");
  return ConvertBatch(a, ops);
}

}  // namespace host
