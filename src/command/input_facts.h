// The facts about the opened input that a conversion's FFmpeg launcher is
// given in its environment (exec/input_facts.h).
#pragma once

#include <string>

#include "exec/input_facts.h"
#include "probe/media_info.h"

namespace command {

// From what Open found: the chosen video stream's pixel format, picture
// size and frame rate, the chosen audio stream's sample rate and channels.
// `inFileName` is the input as Save names it.
exec::TInputFacts InputFactsOf(const probe::TMediaInfo& c, const std::wstring& inFileName);

}  // namespace command
