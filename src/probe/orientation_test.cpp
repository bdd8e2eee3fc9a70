/*
 * Runs the two rotation functions over tables of matrices and tag texts and compares each result
 * with the expected quarter turn or with no value. A loop walks each table and traces the row's
 * name or text, so a failed comparison tells its row and the rows after it still run. No media
 * file is needed.
 */
#include "probe/orientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr std::int32_t kOne = 65536;  // 1.0 in 16.16
constexpr std::int32_t kW = 1 << 30;  // 1.0 in 2.30

struct Matrix {
  std::int32_t m[9];
};

TEST(OrientationTest, DisplayMatrixGivesTheClockwiseTurn) {
  struct Case {
    const char* what;
    Matrix matrix;
    std::optional<std::int32_t> expected;
  };
  // The matrices as the installed mp4 demuxer reports them; ffprobe shows
  // the negated angle ("rotation=-90" for a phone held upright).
  const Case cases[] = {
      {"identity", {{kOne, 0, 0, 0, kOne, 0, 0, 0, kW}}, 0},
      {"phone upright, ffprobe -90", {{0, kOne, 0, -kOne, 0, 0, 0, 0, kW}}, 90},
      {"phone upside down, ffprobe 90", {{0, -kOne, 0, kOne, 0, 0, 0, 0, kW}}, 270},
      {"half turn", {{-kOne, 0, 0, 0, -kOne, 0, 0, 0, kW}}, 180},
      {"89.4 degrees", {{686, 65532, 0, -65532, 686, 0, 0, 0, kW}}, 90},
      {"mirrored quarter", {{0, kOne, 0, kOne, 0, 0, 0, 0, kW}}, 90},
      {"scaled twice, still a quarter", {{0, 2 * kOne, 0, -2 * kOne, 0, 0, 0, 0, kW}}, 90},
      {"a side scaled to nothing", {{0, 0, 0, 0, kOne, 0, 0, 0, kW}}, std::nullopt},
  };
  // In the 89.4 degree row, atan2(65532, 686) divided by 90 is about 0.993, which rounds to one
  // quarter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(probe::DisplayMatrixRotation(c.matrix.m), c.expected);
  }
}

TEST(OrientationTest, RotateTagToTheNearestQuarter) {
  const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
      {"90", 90},
      {"270", 270},
      {"-90", 270},
      {"450", 90},
      {"180.0", 180},
      {" 0 ", 0},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"90deg", std::nullopt},
      {"nan", std::nullopt},
  };
  // "-90" is -1 quarter, brought to 3 and so 270; "450" is 5 quarters, brought to 1. "90deg"
  // leaves text unread, while "nan" does parse and is refused as not finite.
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(probe::RotateTagRotation(text), expected);
  }
}

}  // namespace
