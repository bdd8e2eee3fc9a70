// Running one job to its end, showing its progress.
#pragma once

#include <string>

#include "common.h"
#include "settings.h"

namespace host {

class ProgressBar;

// Prints what the job's log has news of (--verbose), clearing the bar first.
void ShowVerbose(ProgressBar* bar);
// Runs Save and polls until the job ends; gives the exit status. The job
// writes to `working` when it is given, and settles it as the output at the
// end: a finished job's file takes the output's name, a failed job leaves
// nothing, an interrupted one's file is kept (or removed, --remove-partial).
int RunJob(Converter& c, const std::string& input, const std::string& output, const ConvertSettings& s, double duration,
           const std::string& working = {});

// The file name of a path.
std::string BaseName(const std::string& path);
// `text` in at most `room` columns: its end kept, its beginning cut to "...".
std::string CutToFit(const std::string& text, std::size_t room);

}  // namespace host
