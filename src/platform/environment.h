// Environment variables of the process.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The value of the variable `name`; nullopt when it is unset or empty. A
// program running with raised privileges (set-user-ID and the like) sees
// every variable as unset, so its caller's environment cannot redirect it.
std::optional<std::string> GetEnvironmentText(const char* name);

}  // namespace platform
