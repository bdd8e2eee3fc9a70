// What Process does the same way everywhere; posix/process.cpp and
// win32/process.cpp start, wait for and end the child.
#include "platform/process.h"

namespace platform {

void Process::DrainUntilEnd() {
  for (;;) {
    const bool drained = ReadOutput(nullptr, nullptr, 20);
    if (WaitForEnd(drained ? 0xFFFFFFFFu : 0)) return;
  }
}

ProcessExitStatus RunToEnd(ProcessStartInfo info, std::string* output, DWORD* error) {
  info.captureOutput = output != nullptr;
  info.captureError = false;
  Process process;
  if (!process.Start(info, error)) return {};
  // Read to the end of the output first: a child that fills its pipe waits
  // for a reader.
  while (!process.ReadOutput(output, nullptr, 0xFFFFFFFFu)) {
  }
  return process.Release();
}

}  // namespace platform
