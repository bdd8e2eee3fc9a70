// Running one job to its end, showing its progress.
#pragma once

#include <string>

#include "common.h"
#include "settings.h"

namespace host {

class ProgressBar;

// Prints what the job's log has news of (--verbose), clearing the bar first.
void ShowVerbose(ProgressBar* bar);
// Runs Save and polls until the job ends; gives the exit status.
int RunJob(Converter& c, const std::string& input, const std::string& output, const ConvertSettings& s,
           double duration);

}  // namespace host
