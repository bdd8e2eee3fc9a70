// The monitor's running and end passes fed with canned output: whatever
// FFmpeg (or a hostile input's tags and names) writes, positions are finite
// and never negative while the job runs, the end is -1.0, and every code
// comes from the table.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "converter/video_converter.h"
#include "exec/monitor.h"

namespace {

// Builds every record, writes nothing.
class CDiscardingLogger : public logs::CLogger {
 public:
  std::int32_t GetLevel() override { return 6; }
  void Write(const wchar_t*, std::int32_t, const wchar_t*) override {}
};

class CCannedChild : public IMonitoredChild {
 public:
  std::deque<std::string> chunks;
  LONG state = 1;
  bool echo = true;
  EChildEnd end = EChildEnd::kFinished;

  DWORD ReadOutput(void* buffer, DWORD size) override {
    if (chunks.empty()) return 0;
    std::string& front = chunks.front();
    const std::size_t n = front.size() < size ? front.size() : size;
    std::memcpy(buffer, front.data(), n);
    front.erase(0, n);
    if (front.empty()) chunks.pop_front();
    return static_cast<DWORD>(n);
  }
  LONG State() override { return state; }
  bool& EchoOutput() override { return echo; }
  void Terminate() override { state = -1; }
  void ClosePipes() override { chunks.clear(); }
  EChildEnd End() override { return end; }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

bool InTable(TTSYConverterErrorCode code) {
  switch (code) {
#define TSY_FUZZ_CASE(name, value) case name:
    TSY_CONVERTER_ERROR_LIST(TSY_FUZZ_CASE)
#undef TSY_FUZZ_CASE
    return true;
    default:
      return false;
  }
}

CVideoConverter& Converter() {
  static CVideoConverter* c = [] {
    auto* converter = new CVideoConverter();
    delete converter->m_pLogger;
    converter->m_pLogger = new CDiscardingLogger();
    return converter;
  }();
  return *c;
}

}  // namespace

// The input: one byte choosing the input's duration and how the child
// ends, then the chunks, separated by the byte 0xFF; a chunk that begins
// with 0xFE is followed by a poll.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  CVideoConverter& c = Converter();
  static const double kDurations[] = {-1.0, 0.0, 1.0, 120.0, 86400.0, 1e300, -1e300, 5.5};
  c.m_dDuration = kDurations[data[0] & 7];
  c.m_dLastTime = 0;
  c.m_dTimeOffset = 0;
  c.m_nDecodeErrorCount = 0;
  c.SetLastError(TSY_CONVERTER_ERROR_SUCCESS);
  CCannedChild child;
  child.end = static_cast<EChildEnd>((data[0] >> 3) % 4);

  auto poll = [&] {
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    const double position = monitor::RunningPass(c.JobPass(), child, &code);
    Check(std::isfinite(position) && position >= 0);
    Check(InTable(code));
  };
  std::string chunk;
  for (std::size_t i = 1; i <= size; ++i) {
    if (i < size && data[i] != 0xFF) {
      chunk.push_back(static_cast<char>(data[i]));
      continue;
    }
    const bool pollNow = !chunk.empty() && static_cast<unsigned char>(chunk[0]) == 0xFE;
    if (!chunk.empty()) child.chunks.push_back(chunk);
    chunk.clear();
    if (pollNow) poll();
  }
  poll();

  child.state = 0;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  monitor::EndPass(c.JobPass(), child, &code);
  Check(InTable(code));
  Check(InTable(c.GetLastError()));
  return 0;
}
