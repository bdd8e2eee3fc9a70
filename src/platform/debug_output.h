// The debugger output: a sink for diagnostic texts that is not the log.
//
// A library stays quiet, so the sink is silent by default. A developer sets
// TSY_DEBUG_OUTPUT=stderr in the environment (read once per process) to see
// the texts on standard error; tests capture them.
#pragma once

#include <functional>

namespace platform {

// Sends one zero-terminated text as it is (it carries its own newline, if
// any). Safe from any thread.
void OutputDebugStringA(const char* text);

// True when a text sent now would reach someone: a capture is set, texts go
// to standard error, or (on Windows) a debugger is attached. Cheap enough
// to ask before building each text; a writer whose text no other sink takes
// can then leave it unbuilt.
bool DebugOutputIsLive();

// While a capture is set, every text goes to it instead. An empty function
// ends the capture. For tests: hosts cannot reach it, the component exports
// none of its internal symbols.
void SetDebugOutputCaptureForTesting(std::function<void(const char*)> capture);

namespace detail {
// This platform's part (posix/, win32/): hands a text that no capture took
// to the system's debugger output, and to standard error when
// `toStandardError` is set.
void WriteDebugOutput(const char* text, bool toStandardError);
// This platform's part: a debugger listens to the system's output now.
bool DebuggerListens();
}  // namespace detail

}  // namespace platform
