// How evenly a video stream's frames are spaced, judged by the timestamps
// of its first packets. Some demuxers give an average frame rate that is
// only the rate their timestamps fit (Matroska and WebM, MPEG transport
// streams), so their header cannot tell a variable rate from a constant
// one; the first packets can.
//
// Pure functions, shared by Open and the launcher's own probe so that both
// judge alike; frame_spacing_read.h reads the packets for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace probe {

// How many video packets, and how many seconds of the stream, are read at
// most: two thirds of a second at 30 fps. Open of a small Matroska clip
// costs about 1.04 x the libraries' own probe without the reading, 1.09 x
// with 20 packets, 1.11 x with 30.
inline constexpr std::size_t kSpacingPackets = 20;
inline constexpr double kSpacingSeconds = 2.0;
// Packets of all streams read at most, so that a sparse video stream beside
// dense audio cannot make the reading long.
inline constexpr std::size_t kSpacingAllPackets = 500;

// True for a demuxer (the libraries' name, "matroska,webm" or "mpegts")
// whose average frame rate cannot show a variable rate.
bool SpacingNeedsTimestamps(std::string_view demuxerName);

// Whether frames at `timestamps` (in decoding order, in ticks of one time
// base) are unevenly spaced: some frame lies more than a quarter of a frame
// and more than one tick away from where an even spacing from the first to
// the last would put it. The tick allows for rounding (a constant 30000/1001
// in Matroska's milliseconds alternates 33 and 34), the quarter for jitter.
// When `complete` is false the packets were cut off, and frames shown
// between the last ones read may not have been read yet: as many of the
// latest times are left out as the reordering seen moves a frame ahead
// (B-frames). Fewer than three timestamps: false.
bool IsUnevenlySpaced(std::vector<std::int64_t> timestamps, bool complete);

}  // namespace probe
