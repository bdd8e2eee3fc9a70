// The launcher's own look at its input, for a launcher run without the
// component's facts (by hand, or by another program).
#pragma once

#include <optional>
#include <string>

#include "exec/input_facts.h"

namespace launcher {

// Opens `file` with the FFmpeg libraries, loaded for this call only, and
// gives the facts of its best video and audio streams; nullopt when the
// libraries or the file cannot be opened. Writes nothing.
std::optional<exec::TInputFacts> ProbeInput(const std::string& file);

}  // namespace launcher
