// A poll reads at most a bounded share of the child's output, so that a
// child that writes without pause cannot hold it; and a single bogus
// progress time does not decide the position of the rest of the job.
#include <gtest/gtest.h>

#include <string>

#include "converter/monitor_testing.h"
#include "exec/monitor.h"

namespace {

using monitortest::CannedChild;
using monitortest::InstallRecordingLogger;

// A child that writes forever (a flood of lines on its standard error).
// After `limit` reads it falls silent, so that a poll without bounds ends
// and shows how much it read.
class FloodingChild : public CannedChild {
 public:
  explicit FloodingChild(int limit) : m_limit(limit) {}
  DWORD ReadOutput(void* buffer, DWORD size) override {
    if (++reads > m_limit) return 0;
    std::string line = "x\n";
    for (DWORD i = 0; i < size; ++i) static_cast<char*>(buffer)[i] = line[i % 2];
    return size;
  }

 private:
  int m_limit;
};

std::string Progress(const std::string& time) {
  return "frame=  10 fps=0.0 q=2.0 size=       1kB time=" + time + " bitrate= 100.0kbits/s speed=1x\n";
}

class MonitorBounds : public ::testing::Test {
 protected:
  MonitorBounds() { InstallRecordingLogger(c, 1); }
  CVideoConverter c;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
};

TEST_F(MonitorBounds, APollWhileTheChildFloodsItsOutputReadsABoundedShare) {
  constexpr int kSilentAfter = 1'000'000;  // about 1 GB: far more than one poll may read
  FloodingChild child(kSilentAfter);
  c.m_dDuration = 10;
  for (int poll = 0; poll < 3; ++poll) {
    const int before = child.reads;
    monitor::RunningPass(c.JobPass(), child, &code);
    EXPECT_LE(child.reads - before, 65) << "at most 64 KiB per poll";
    EXPECT_GE(child.reads - before, 1);
  }
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
}

// Once the child has ended, what a process it left behind keeps writing is
// not drained for ever: the end pass reads what the pipe can hold and closes
// it.
TEST_F(MonitorBounds, TheEndPassEndsWhileALeftoverProcessFloodsThePipe) {
  constexpr int kSilentAfter = 1'000'000;
  FloodingChild child(kSilentAfter);
  child.state = 0;
  monitor::EndPass(c.JobPass(), child, &code);
  EXPECT_LE(child.reads, 5 * 1024 + 1) << "at most what the runner and the pipe hold";
  EXPECT_EQ(child.pipesClosed, 1);
}

TEST_F(MonitorBounds, ABogusProgressTimeDoesNotPinThePosition) {
  struct Case {
    const char* name;
    double duration;
    std::vector<std::string> times;
    std::vector<double> positions;
  };
  const Case cases[] = {
      {"one bogus time during the job",
       120,
       {"00:00:05.00", "27:46:40.00", "00:00:06.00", "00:00:09.00"},
       {5, 5, 6, 9}},
      {"a bogus first time", 120, {"27:46:40.00", "00:00:02.00", "00:00:04.00"}, {0, 2, 4}},
      {"timestamps that start far in stay an offset",
       120,
       {"10:00:00.00", "10:00:05.00", "27:46:40.00", "10:00:07.00"},
       {0, 5, 5, 7}},
      {"a job that runs a little past its length goes on",
       10,
       {"00:00:08.00", "00:00:11.00", "00:00:12.00"},
       {8, 11, 12}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.m_dDuration = k.duration;
    c.m_dLastTime = 0;
    c.m_dTimeOffset = 0;
    CannedChild child;
    for (std::size_t i = 0; i < k.times.size(); ++i) {
      SCOPED_TRACE(k.times[i]);
      child.chunks = {Progress(k.times[i])};
      EXPECT_EQ(monitor::RunningPass(c.JobPass(), child, &code), k.positions[i]);
    }
  }
}

}  // namespace
