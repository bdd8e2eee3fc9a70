/*
 * Decides from a demuxer's name whether timestamps are needed to judge a stream's frame rate, and
 * from those timestamps whether the frames stray from an even grid between the first and the last.
 */
#include "probe/frame_spacing.h"

#include <algorithm>
#include <cmath>

namespace probe {

bool SpacingNeedsTimestamps(std::string_view demuxerName) {
  while (!demuxerName.empty()) {
    const std::size_t comma = demuxerName.find(',');
    const std::string_view name = demuxerName.substr(0, comma);
    if (name == "matroska" || name == "webm" || name == "mpegts") return true;
    // The last name has no comma, and npos + 1 wraps to 0: without this exit nothing would be
    // removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    demuxerName.remove_prefix(comma + 1);
  }
  return false;
}

bool IsUnevenlySpaced(std::vector<std::int64_t> timestamps, bool complete) {
  if (!complete) {
    // The most frames decoded after a frame and shown before it.
    std::size_t reorder = 0;
    for (std::size_t i = 0; i < timestamps.size(); ++i) {
      std::size_t before = 0;
      for (std::size_t j = i + 1; j < timestamps.size(); ++j) before += timestamps[j] < timestamps[i];
      reorder = std::max(reorder, before);
    }
    std::sort(timestamps.begin(), timestamps.end());
    // For 0, 160, 80, 40, 120, 320 three later frames precede 160, so the three latest times go
    // and 0, 40, 80 remain, which are even.
    timestamps.resize(timestamps.size() > reorder ? timestamps.size() - reorder : 0);
  }
  std::sort(timestamps.begin(), timestamps.end());
  if (timestamps.size() < 3) return false;
  const double first = static_cast<double>(timestamps.front());
  const double frame = (static_cast<double>(timestamps.back()) - first) / static_cast<double>(timestamps.size() - 1);
  // Frames that all share one time are no spacing to judge.
  if (frame <= 0) return false;
  // For 0, 40, 80, 120, 200, 240, 280, 320 a frame is about 45.7 and the tolerance 11.4; 120 lies
  // 17.1 from its place at 137.1, so the result is true.
  const double tolerance = std::max(1.0, frame / 4);
  for (std::size_t i = 1; i + 1 < timestamps.size(); ++i)
    if (std::abs(static_cast<double>(timestamps[i]) - (first + frame * static_cast<double>(i))) > tolerance)
      return true;
  return false;
}

}  // namespace probe
