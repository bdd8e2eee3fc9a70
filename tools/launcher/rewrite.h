// The rewriting of FFmpeg argument lists composed for the older FFmpeg
// generation into what the installed FFmpeg accepts.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// `arguments` without the program name; gives the list to run.
std::vector<std::string> RewriteArguments(const std::vector<std::string>& arguments);

}  // namespace launcher
