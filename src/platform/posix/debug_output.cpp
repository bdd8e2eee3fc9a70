#include "platform/debug_output.h"

#include <unistd.h>

#include <cstring>

namespace platform::detail {

// No debugger listens here: the text goes to standard error or nowhere.
void WriteDebugOutput(const char* text, bool toStandardError) {
  if (!toStandardError) return;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool DebuggerListens() { return false; }

}  // namespace platform::detail
