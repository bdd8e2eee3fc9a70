// The programs the host runs: the FFmpeg program for its lists and the demo
// clip. Each is started through platform::Process, so it gets the null
// device for what is not read, no other handle of the host, a process group
// of its own, and ends with the host.
#pragma once

#include <string>
#include <vector>

namespace host::sys {

// Runs a program and gives its standard output (empty on failure).
std::string Capture(const std::vector<std::string>& argv);
// Runs a program with its output discarded; its exit status, or -1.
int Run(const std::vector<std::string>& argv);

}  // namespace host::sys
