// The card tests of the helper library (libravozarozozu.so), run in a
// short-lived child process: the program gpu-probe beside the component
// loads the helper and calls the test, so that a fault inside the helper,
// or a test that hangs, cannot reach the component.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace encoders {

// Runs `function` ("testAtiGPU" or "testNvGPU") through `program` and gives
// its answer, with the name the helper wrote in *name. -1 with an empty name
// when the probe cannot be started, fails, is killed by a signal, writes no
// answer, or is still running after `timeoutMs` (it is then ended).
std::int32_t RunGpuTest(const std::string& program, const char* function, std::string* name, DWORD timeoutMs);

// True when `folder` holds a render node (renderD*), the device an AMD card's
// encoder is reached through; on Windows there are none to look at and the
// answer is always true. Without one no card test is worth a child process.
bool RenderNodePresent(const std::string& folder = "/dev/dri");

// <component folder>/gpu-probe (<component folder>\gpu-probe.exe on Windows).
std::string GpuProbeProgram();

}  // namespace encoders
