// The conversion the service runs for one job, in process with the FFmpeg
// libraries: decode the input's best video stream (and best audio stream),
// scale to the job's size, encode with the job's video codec and the audio
// codec of field 100, and write the container named by the output's
// extension.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "encoders/amd_service.h"

namespace xcode {

struct TJob {
  std::string input;   // UTF-8
  std::string output;  // UTF-8
  ati::TJobRecord record;
  std::string vaapiNode;  // the render node for h264_vaapi when field 120 is set; empty: libx264
};

// Checks the record against the output before anything runs: kXCodeErrorNone
// or the reason it is refused.
std::int32_t CheckJob(const TJob& job);

// Runs the conversion. `percent` receives the progress (0-100) as it
// advances; `abort` stops it at the next packet, and the file is finished
// then. False when it failed; the output may then be partial.
bool RunJob(const TJob& job, const std::atomic<bool>& abort, const std::function<void(std::int32_t)>& percent);

// Fills the source record; false when the file cannot be read.
bool ProbeSource(const std::string& input, ati::TSourceRecord* record);

// The first render node of an AMD card (PCI vendor 0x1002), or empty.
std::string FirstAmdRenderNode();

}  // namespace xcode
