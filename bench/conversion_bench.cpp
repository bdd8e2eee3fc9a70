// Conversion benchmarks: the cost of one progress poll while FFmpeg streams
// its output, the overhead of a whole job run through the converter (and so
// through the launcher) against the real FFmpeg program run directly with the
// list the launcher hands it, and the launcher's own start-up cost with and
// without the facts about the input.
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

#include "adapt.h"
#include "command/composition.h"
#include "command/input_facts.h"
#include "converter/video_converter.h"
#include "exec/command_line.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "rewrite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
extern char** environ;

namespace {

int Spawn(std::vector<std::string> argv, bool quiet = true, const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.push_back(*e);
  envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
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

// The argument list the launcher hands the real FFmpeg for this job, with
// the real FFmpeg in front.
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
  std::vector<std::string> composed;
  for (const std::wstring& a : exec::SplitArguments(text.Text())) composed.push_back(platform::WideToUtf8(a).value());
  exec::TInputFacts facts = command::InputFactsOf(c, in);
  std::vector<std::string> argv = {TRAVENOR_CONFIGURED_FFMPEG};
  for (std::string& a : launcher::AdaptArguments(launcher::RewriteArguments(composed), &facts).arguments)
    argv.push_back(std::move(a));
  return argv;
}

// Median wall time of `runs` runs of `argv`.
double TimeRuns(const std::vector<std::string>& argv, int runs, const std::vector<std::string>& env = {}) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (Spawn(argv, true, env) != 0) throw std::runtime_error("run failed: " + argv.front());
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return Median(times);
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

    // The launcher's own cost: a run that opens the input and ends at once,
    // by FFmpeg directly, through the launcher with the facts (as the
    // component runs it), and without them (it probes the input itself).
    const fs::path launcher = fs::path(TRAVENOR_BUILD_DIR) / "lib/travenor/ffmpeg";
    const std::vector<std::string> tail = {"-nostdin",  "-v", "quiet", "-i",   clip.string(),
                                           "-frames:v", "0",  "-f",    "null", "-"};
    std::vector<std::string> plain = {TRAVENOR_CONFIGURED_FFMPEG}, launched = {launcher.string()};
    plain.insert(plain.end(), tail.begin(), tail.end());
    launched.insert(launched.end(), tail.begin(), tail.end());
    exec::TInputFacts facts;
    facts.file = clip.string();
    facts.pixelFormat = "yuv420p";
    facts.width = 640;
    facts.height = 480;
    facts.frameRate = 25;
    facts.sampleRate = 44100;
    facts.channels = 2;
    const std::string variable = std::string(exec::kInputFactsVariable) + "=" + exec::FormatInputFacts(facts);
    constexpr int kRuns = 21;
    TimeRuns(plain, 3);
    const double alone = TimeRuns(plain, kRuns);
    const double withFacts = TimeRuns(launched, kRuns, {variable});
    const double probing = TimeRuns(launched, kRuns);
    std::printf(
        "launcher start-up (median of %d): FFmpeg alone %.1f ms, launcher with facts +%.1f ms, "
        "launcher probing +%.1f ms\n",
        kRuns, alone * 1000, (withFacts - alone) * 1000, (probing - alone) * 1000);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
