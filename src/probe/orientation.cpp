#include "probe/orientation.h"

#include <charconv>
#include <cmath>
#include <numbers>

namespace probe {

namespace {

// Any angle in degrees to the nearest quarter turn in [0, 360).
std::int32_t NearestQuarter(double degrees) {
  const long quarters = std::lround(degrees / 90.0);
  return static_cast<std::int32_t>(((quarters % 4) + 4) % 4) * 90;
}

}  // namespace

std::optional<std::int32_t> DisplayMatrixRotation(const std::int32_t (&matrix)[9]) {
  // The matrix maps (x, y, 1) of the stored picture; its first two columns
  // in 16.16 fixed point.
  const double a = matrix[0] / 65536.0, b = matrix[1] / 65536.0;
  const double c = matrix[3] / 65536.0, d = matrix[4] / 65536.0;
  const double scaleX = std::hypot(a, c), scaleY = std::hypot(b, d);
  if (scaleX == 0.0 || scaleY == 0.0) return std::nullopt;
  // The libraries name the matrix's angle counter-clockwise as the
  // negation of this one: the clockwise turn of the picture for display.
  return NearestQuarter(std::atan2(b / scaleY, a / scaleX) * 180.0 / std::numbers::pi);
}

std::optional<std::int32_t> RotateTagRotation(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return NearestQuarter(value);
}

}  // namespace probe
