// Conversion benchmarks: the cost of one progress poll while FFmpeg streams
// its output, and the overhead of a whole job run through the converter
// against the FFmpeg program run directly with the same arguments.
//
//   build/bench/bench/conversion_bench
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "command/composition.h"
#include "converter/video_converter.h"
#include "exec/command_line.h"
#include "platform/bstr.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
extern char** environ;

namespace {

int Spawn(std::vector<std::string> argv, bool quiet = true) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A converter opened on the clip with the job's settings.
struct Job {
  CVideoConverter c;
  explicit Job(const fs::path& clip) {
    if (c.FinalConstruct() != S_OK) throw std::runtime_error("start-up failed (no FFmpeg beside the benchmark?)");
    platform::Bstr in(platform::Utf8ToUtf16(clip.string()).value());
    if (c.Open(in.get()) != S_OK) throw std::runtime_error("Open failed");
    c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 640, 480, 25.0, 1500000);
    c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_AAC, 128000, 44100, 2);
  }
  ~Job() { c.Close(); }
};

// Runs one job through the converter, polling every `pollMs`; gives the wall
// time and collects the duration of every poll.
double RunThroughConverter(const fs::path& clip, const fs::path& out, int pollMs, std::vector<double>* pollMicros) {
  Job job(clip);
  platform::Bstr name(platform::Utf8ToUtf16(out.string()).value());
  const auto start = Clock::now();
  if (job.c.Save(name.get()) != S_OK) throw std::runtime_error("Save failed");
  for (;;) {
    double position = 0;
    const auto before = Clock::now();
    const HRESULT hr = job.c.GetTimeProcessed(&position);
    const auto after = Clock::now();
    if (pollMicros) pollMicros->push_back(std::chrono::duration<double, std::micro>(after - before).count());
    if (hr != S_OK || position < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The argument list the converter would give FFmpeg for this job.
std::vector<std::string> DirectArguments(const fs::path& clip, const fs::path& out) {
  Job job(clip);
  command::CArgumentText text;
  command::TVideoWork work;
  const std::wstring in = platform::Utf8ToWide(clip.string()).value();
  const std::wstring outName = platform::Utf8ToWide(out.string()).value();
  // The settlements Save makes before it composes the text.
  CVideoConverter& c = job.c;
  command::SettleContainer(c);
  if (c.m_nWidth == 0) c.m_nWidth = c.m_nInWidth;
  if (c.m_nHeight == 0) c.m_nHeight = c.m_nInHeight;
  command::SettleGeometry(c, std::wstring(), work);
  if (c.m_nAudioBitrate <= 0) c.m_nAudioBitrate = std::min(c.m_nInAudioBitrate, 320000);
  if (c.m_nVideoBitrate <= 0) c.m_nVideoBitrate = std::min(c.m_nInVideoBitrate, 9000000);
  if (!command::ComposeArguments(text, job.c, in, outName, job.c.ReadVideoOptions(), work))
    throw std::runtime_error("argument text too long");
  std::vector<std::string> argv = {platform::WideToUtf8(job.c.m_strFFmpegPath).value()};
  for (const std::wstring& a : exec::SplitArguments(text.Text())) argv.push_back(platform::WideToUtf8(a).value());
  return argv;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("travenor-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path clip = dir / "clip.mp4";
  if (Spawn({"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc=duration=10:size=640x480:rate=25", "-f",
             "lavfi", "-i", "sine=frequency=440:duration=10", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
             clip.string()}) != 0) {
    std::fprintf(stderr, "cannot generate the clip\n");
    return 1;
  }
  try {
    std::vector<double> polls;
    RunThroughConverter(clip, dir / "poll.mp4", 1, &polls);
    std::sort(polls.begin(), polls.end());
    std::printf("poll cost over %zu polls: median %.1f us, max %.1f us (goals: 20 us, 1000 us)\n", polls.size(),
                Median(polls), polls.empty() ? 0.0 : polls.back());

    const std::vector<std::string> direct = DirectArguments(clip, dir / "direct.mp4");
    std::vector<double> viaConverter, viaProgram;
    for (int i = 0; i < 5; ++i) {
      viaConverter.push_back(RunThroughConverter(clip, dir / "job.mp4", 100, nullptr));
      const auto start = Clock::now();
      if (Spawn(direct) != 0) {
        std::string line;
        for (const auto& a : direct) line += " [" + a + "]";
        throw std::runtime_error("direct FFmpeg run failed:" + line);
      }
      viaProgram.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double a = Median(viaConverter), b = Median(viaProgram);
    std::printf("10 s 640x480 MPEG-4 job: converter median %.3f s, FFmpeg directly %.3f s, ratio %.3f (goal 1.03)\n", a,
                b, a / b);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
