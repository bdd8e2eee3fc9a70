// The facts about the opened input that a conversion's FFmpeg launcher is
// given in its environment (exec/input_facts.h).
#pragma once

#include <string>

#include "converter/video_converter.h"
#include "exec/input_facts.h"

namespace command {

// From what Open found: the chosen video stream's pixel format, picture
// size and frame rate, the chosen audio stream's sample rate and channels.
// `inFileName` is the input as Save names it.
exec::TInputFacts InputFactsOf(const CVideoConverter& c, const std::wstring& inFileName);

}  // namespace command
