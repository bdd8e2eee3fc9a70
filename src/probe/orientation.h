// The display rotation of a video stream: how far its stored picture is
// turned, clockwise, to be shown upright. Phones store the sensor's
// landscape frames and mark a portrait clip with a quarter turn, either as
// a display matrix beside the stream or as a "rotate" tag.
//
// Pure functions of what the libraries report, so that they can be checked
// without a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace probe {

// Degrees clockwise, one of 0, 90, 180, 270, from a 3x3 display matrix in
// the libraries' layout (16.16 fixed point, the last column 2.30), which
// name its angle counter-clockwise (ffprobe's "rotation=-90" is 90 here); a
// turn that is no multiple of a quarter is taken to the nearest quarter. nullopt for a matrix that scales
// a side to nothing. A mirrored matrix gives the rotation of its turn part.
std::optional<std::int32_t> DisplayMatrixRotation(const std::int32_t (&matrix)[9]);

// Degrees clockwise from a "rotate" tag ("90", "-90", "270.0"), to the
// nearest quarter; nullopt for a text that is no number.
std::optional<std::int32_t> RotateTagRotation(std::string_view text);

// True for a quarter turn (90 or 270): the upright picture's width is the
// stored height.
inline bool IsQuarterTurn(std::int32_t rotation) { return rotation == 90 || rotation == 270; }

}  // namespace probe
