/*
 * Looks up environment variables with secure_getenv, which finds none in secure execution; empty
 * counts as unset.
 */
#include "platform/environment.h"

#include <stdlib.h>

namespace platform {

std::optional<std::string> GetEnvironmentText(const char* name) {
  const char* value = name ? secure_getenv(name) : nullptr;
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
