// Files named by UTF-8 paths: what the component creates, examines and
// removes itself. On Windows the system's wide calls take the names, so a
// name outside the ANSI code page reaches the file it means.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Creates the file `path` (or empties the one there) and opens it for
// writing as a binary C stream that no child inherits; null on failure. The
// caller closes it with std::fclose.
std::FILE* CreateForWriting(const std::string& path);

// True when `path` (following links) names a regular file: not a folder,
// a device, a FIFO or a socket.
bool IsRegularFile(const std::string& path);

// Removes the file `path`; true when it was removed.
bool RemoveFile(const std::string& path);

}  // namespace platform
