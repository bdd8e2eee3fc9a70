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
// most. Most packets come from what the stream information already read.
inline constexpr std::size_t kSpacingPackets = 120;
inline constexpr double kSpacingSeconds = 2.0;
// Packets of all streams read at most, so that a sparse video stream beside
// dense audio cannot make the reading long.
inline constexpr std::size_t kSpacingAllPackets = 2000;
// Frames that may come out of decoding order after a frame that comes
// before them (the deepest reordering H.264 and HEVC allow).
inline constexpr std::size_t kReorderFrames = 16;

// True for a demuxer (the libraries' name, "matroska,webm" or "mpegts")
// whose average frame rate cannot show a variable rate.
bool SpacingNeedsTimestamps(std::string_view demuxerName);

// Whether frames at `timestamps` (in any order, in ticks of one time base)
// are unevenly spaced: some frame lies more than a quarter of a frame and
// more than one tick away from where an even spacing from the first to the
// last would put it. The tick allows for rounding (a constant 30000/1001 in
// Matroska's milliseconds alternates 33 and 34), the quarter for jitter.
// When `complete` is false the packets were cut off in decoding order and
// the last kReorderFrames timestamps are left out, as frames shown between
// them may not have been read yet. Fewer than three timestamps: false.
bool IsUnevenlySpaced(std::vector<std::int64_t> timestamps, bool complete);

}  // namespace probe
