// Facts of a broken input (a frame rate that is no number or none a video
// has, a zero bit rate, a huge picture) make the launcher's rules leave the
// options as composed: never "-r" with an empty value, never "-b:v 0".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "adapt.h"
#include "exec/input_facts.h"
#include "support/media_testing.h"

namespace {

using Words = std::vector<std::string>;

exec::TInputFacts Facts(double rate, int width = 640, int height = 480) {
  exec::TInputFacts f;
  f.file = "in.mov";
  f.pixelFormat = "yuv420p";
  f.width = width;
  f.height = height;
  f.frameRate = rate;
  f.sampleRate = 44100;
  f.channels = 2;
  return f;
}

TEST(LauncherAbsurdFactsTest, OptionsStayAsComposed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    std::string given;
    exec::TInputFacts facts;
  } cases[] = {
      {"nan frame rate, MPEG-1", " -vcodec mpeg1video -b:v 40000 -f mpeg", Facts(nan)},
      {"1e308 frame rate, MPEG-1", " -vcodec mpeg1video -b:v 40000 -f mpeg", Facts(1e308)},
      {"infinite frame rate, MPEG-2", " -vcodec mpeg2video -b:v 40000 -f vob", Facts(inf)},
      {"nan frame rate, bit-rate floor", " -vcodec mpeg4 -s 640x480 -b:v 40000", Facts(nan)},
      {"1e308 frame rate, bit-rate floor", " -vcodec mpeg4 -s 640x480 -b:v 0", Facts(1e308)},
      {"a huge picture", " -vcodec mpeg4 -b:v 0", Facts(60, 1 << 30, 1 << 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Words given = {"-y", "-i", "in.mov"};
    for (const std::string& w : testmedia::Split(c.given)) given.push_back(w);
    given.push_back("out.x");
    const launcher::TAdapted adapted = launcher::AdaptArguments(given, &c.facts);
    EXPECT_EQ(adapted.arguments, given);
    for (std::size_t i = 0; i + 1 < adapted.arguments.size(); ++i) {
      if (adapted.arguments[i] == "-r") {
        EXPECT_FALSE(adapted.arguments[i + 1].empty());
      }
    }
  }
}

}  // namespace
