// The check at the end of an FFmpeg conversion that it wrote something to
// play: FFmpeg ends with status 0 also when it wrote no frame at all (a start
// offset past the input's end, an input that yields nothing to decode), and
// such a job must not be reported as a success.
#pragma once

#include <string>

#include "exec/monitor.h"

namespace exec {

// True when the file (or the numbered picture files of a name with a
// "%d"-style pattern) holds at least one packet of an audio or video stream
// that the libraries can decode. False for a missing or empty file, a file
// with only a header, or one whose streams carry no packet. True also when
// the libraries cannot be bound: then nothing can be told.
bool OutputHoldsMedia(const std::string& utf8Path);

// Called by the monitor's end pass. Runs once per job that Save started with
// the FFmpeg program (c.m_bCheckOutput): when the job has no failure code so
// far and its output holds nothing to decode, the job fails with
// TSY_CONVERTER_ERROR_ENCODE_FAILED, in *code and as the last error.
void CheckJobOutput(const monitor::TPass& c, TTSYConverterErrorCode* code);

}  // namespace exec
