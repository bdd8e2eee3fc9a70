// Temporary files, as GetTempFileNameW makes them: a new empty file with a
// unique name in a given folder.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Creates an empty file named `prefix` followed by a unique part and ".tmp"
// in `folder` (UTF-8; empty: the system's temporary folder) and gives its
// path. nullopt when the folder cannot take one. The file is never opened
// for the caller: it is only made, so that its name stays taken.
std::optional<std::string> CreateTempFile(const std::string& folder, const std::string& prefix);

// The system's temporary folder.
std::string TempFolder();

}  // namespace platform
