#include "probe/frame_spacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// `count` frames at `rate` per second, their times rounded to ticks of
// 1/`ticksPerSecond`, from `start`.
std::vector<std::int64_t> Even(int count, double rate, double ticksPerSecond, std::int64_t start = 0) {
  std::vector<std::int64_t> times;
  for (int i = 0; i < count; ++i) times.push_back(start + std::llround(i * ticksPerSecond / rate));
  return times;
}

// The frames of `times` in a decoding order with B-frames: each group of
// four shown as I/P first, then the three before it.
std::vector<std::int64_t> DecodingOrder(const std::vector<std::int64_t>& times) {
  std::vector<std::int64_t> order;
  std::size_t i = 0;
  if (!times.empty()) order.push_back(times[i++]);
  for (; i + 4 <= times.size(); i += 4) {
    order.push_back(times[i + 3]);
    order.push_back(times[i + 1]);
    order.push_back(times[i]);
    order.push_back(times[i + 2]);
  }
  for (; i < times.size(); ++i) order.push_back(times[i]);
  return order;
}

// A screen recording that leaves out frames that repeat the one before:
// of frames at 30 per second in milliseconds, only those `kept` says.
std::vector<std::int64_t> Kept(int count, bool (*kept)(int)) {
  std::vector<std::int64_t> times;
  for (int i = 0; i < count; ++i)
    if (kept(i)) times.push_back(std::llround(i * 1000.0 / 30));
  return times;
}

TEST(FrameSpacingTest, EvenFramesWithRoundingAndReorderingAreNotVariable) {
  struct Row {
    const char* what;
    std::vector<std::int64_t> times;
    bool complete;
    bool uneven;
  };
  const std::vector<Row> rows = {
      {"25 fps in milliseconds", Even(120, 25, 1000), false, false},
      // 33, 33, 34, ...: the rounding of a constant rate, not a variable one.
      {"30000/1001 in milliseconds", Even(120, 30000.0 / 1001, 1000), false, false},
      {"24000/1001 in milliseconds", Even(120, 24000.0 / 1001, 1000), false, false},
      {"60000/1001 in milliseconds (16 and 17)", Even(120, 60000.0 / 1001, 1000), false, false},
      {"30000/1001 in 1/90000", Even(120, 30000.0 / 1001, 90000, 126000), false, false},
      // A time base of the rate itself: 20 fps in 1/30 alternates 1 and 2 ticks.
      {"20 fps in ticks of 1/30", Even(40, 20, 30), true, false},
      {"B-frames, read to the end", DecodingOrder(Even(61, 30000.0 / 1001, 1000)), true, false},
      {"jitter of a fifth of a frame", {0, 40, 88, 120, 160, 192, 240, 280, 328, 360}, true, false},
      {"two frames", {0, 40}, true, false},
      {"one time for all", {7, 7, 7, 7}, true, false},
      {"nothing", {}, true, false},
      // Uneven.
      {"frames that repeat left out", Kept(120, [](int i) { return i % 6 < 3 || i % 7 == 0; }), false, true},
      {"one rate, then a quarter of it",
       [] {
         std::vector<std::int64_t> t = Even(30, 30, 1000);
         for (int i = 1; i <= 30; ++i) t.push_back(1000 + std::llround(i * 1000 / 7.5));
         return t;
       }(),
       false, true},
      // Reordered and cut off: what is left out of the end is no more than the
      // reordering needs, so the slower frames still count.
      {"B-frames, cut off, then a quarter of the rate", DecodingOrder([] {
         std::vector<std::int64_t> t = Even(29, 30, 1000);
         for (int i = 0; i < 8; ++i) t.push_back(1000 + std::llround(i * 1000 / 7.5));
         return t;
       }()),
       false, true},
      {"a single frame left out", {0, 40, 80, 120, 200, 240, 280, 320}, true, true},
      {"a repeated time", {0, 40, 80, 80, 120, 160, 200}, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(probe::IsUnevenlySpaced(row.times, row.complete), row.uneven);
  }
}

// A cut-off read in decoding order misses frames shown between the last
// ones read: judging them all would call a constant rate variable.
TEST(FrameSpacingTest, ACutOffReadLeavesOutTheLastFrames) {
  std::vector<std::int64_t> times = DecodingOrder(Even(121, 25, 1000));
  // The read stopped after an I/P frame whose B-frames came later.
  times.resize(times.size() - 3);
  EXPECT_TRUE(probe::IsUnevenlySpaced(times, true));
  EXPECT_FALSE(probe::IsUnevenlySpaced(times, false));
}

TEST(FrameSpacingTest, OnlyDemuxersWhoseRatesCannotTellReadTimestamps) {
  const struct {
    const char* name;
    bool reads;
  } rows[] = {
      {"matroska,webm", true}, {"webm", true},    {"mpegts", true},     {"mov,mp4,m4a,3gp,3g2,mj2", false},
      {"flv", false},          {"avi", false},    {"mpegtsraw", false}, {"", false},
      {"matroskax", false},    {",mpegts", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(probe::SpacingNeedsTimestamps(row.name), row.reads);
  }
}

}  // namespace
