// convert: one input into one output, or several through batch.cpp.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "progress.h"
#include "settings.h"
#include "system.h"

namespace host {

int ConvertOne(const Args& a, const std::string& input, const std::string& output) {
  ConvertSettings s;
  std::string error = ReadSettings(a, s);
  if (error.empty()) error = FormatsForOutput(a, output, s);
  if (!error.empty()) return Usage(error, "convert");
  for (const std::string& problem : {NameProblem(input, "input"), NameProblem(output, "output")})
    if (!problem.empty()) {
      std::fprintf(stderr, "travenor: %s\n", problem.c_str());
      return problem.find("input") != std::string::npos ? kExitOpen : kExitSave;
    }
  if (s.noOverwrite && sys::Exists(output)) {
    std::fprintf(stderr, "travenor: %s exists; not overwritten (--no-overwrite)\n", output.c_str());
    return kExitSave;
  }
  if (!InputReadable(input)) return kExitOpen;
  Converter c;
  if (!Create(a, c)) return kExitCreate;
  const ProbeResult r = OpenInput(c, input);
  if (r.openResult != S_OK || r.lastError != TSY_CONVERTER_ERROR_SUCCESS) {
    std::fprintf(stderr, "travenor: cannot open %s (%s): %s\n", input.c_str(), host::ResultText(r.openResult).c_str(),
                 OpenFailure(r, input).c_str());
    return kExitOpen;
  }
  SettleOffered(c, s);
  Settle(c, s);
  ApplySettings(c, s);
  double duration = 0;
  c.v6->get_Duration(&duration);
  if (s.start > 0) duration = std::max(0.0, duration - s.start);
  if (s.duration > 0) duration = std::min(duration, s.duration);
  return RunJob(c, input, output, s, duration);
}

int Convert(const Args& a) {
  const std::vector<std::string>& ops = a.operands;
  const bool batch =
      a.Get("output-dir") || a.Get("format") || (a.Get("output") && a.Get("output")->find('{') != std::string::npos);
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
