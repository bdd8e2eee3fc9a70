// Open against the bare libraries (avformat_open_input and
// avformat_find_stream_info, then close) on MP4 and Matroska inputs of 10 s,
// 10 min and 1 h, at the log level this process runs with: the cost of the
// log bridge grows with the number of index entries of the input, and Open
// reads the first video packets of a Matroska input to judge their spacing.
//
//   open_length_bench [LEVEL [RUNS]]   LEVEL 0-6 (default 4), RUNS per side
//   open_length_bench --once ours|bare FILE LEVEL [N]
//                                     one Open (or N in a row), for callgrind
//                                     or perf
//
// The log goes to a temporary file at LEVEL; its line count is printed, so
// that a run with no logging module found shows as such (0 lines at 4+).
// The sides alternate, the first one changing every time; medians are
// printed with their ratio (ours over bare).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "probe/av_library.h"

namespace {

namespace fs = std::filesystem;

// ffmpeg's errors stay on the terminal.
bool Spawn(const std::vector<std::string>& args) { return bench::Spawn(args, true); }

// The libraries alone: FFmpeg's own log callback, not the bridge that a
// converter's set-up installed, for the length of the probe.
bool BareProbe(const std::string& path) {
  const bool bridged = av_testing::IsBuilt(av_testing::EAVTable::kSetup);
  const int level = av_log_get_level();
  if (bridged) {
    av_log_set_callback(&av_log_default_callback);
    av_log_set_level(AV_LOG_INFO);  // the libraries' own default
  }
  const bool ok = bench::MinimalProbe(path);
  if (bridged) {
    av_log_set_level(level);
    av_log_set_callback(InstalledAVLogCallback());
  }
  return ok;
}

bool OursProbe(CVideoConverter& c, const std::string& path) { return bench::OpenWith(c, path); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long Lines(const std::string& path) {
  std::ifstream in(path);
  long n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The log at `level` in `folder`, through the logging module of this build
// (named as the shared folder in a registry of the folder's own).
void SetLog(const std::string& folder, const char* level) {
  std::ofstream(folder + "/registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                          << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n"
                                          << "\"SharedDir\"=\"" TRAVENOR_BUILD_DIR "/lib/tessaly\"\n";
  setenv("TSY_REGISTRY", (folder + "/registry.reg").c_str(), 1);
  setenv("TSY_LOG_LEVEL", level, 1);
  setenv("TSY_LOG_FILE", (folder + "/bench.log").c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ffmpeg = TRAVENOR_CONFIGURED_FFMPEG;
  if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--once") {
    const int times = argc == 6 ? std::max(1, std::atoi(argv[5])) : 1;
    char pattern[] = "/tmp/travenor-open-once-XXXXXX";
    if (!::mkdtemp(pattern)) return 2;
    SetLog(pattern, argv[4]);
    bool ok = true;
    const bool bare = std::string(argv[2]) == "bare";
    std::optional<CVideoConverter> c;
    if (!bare) c.emplace();
    for (int i = 0; i < times && ok; ++i) ok = bare ? BareProbe(argv[3]) : OursProbe(*c, argv[3]);
    std::printf("log lines: %ld\n", Lines(std::string(pattern) + "/bench.log"));
    fs::remove_all(pattern);
    return ok ? 0 : 1;
  }
  const char* level = argc > 1 ? argv[1] : "4";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 11;

  char pattern[] = "/tmp/travenor-open-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const std::string folder = pattern;
  SetLog(folder, level);
  // A 10 s clip; the long ones repeat it without encoding again.
  const std::string clip = folder + "/10s.mp4";
  if (!Spawn({ffmpeg,
              "-nostdin",
              "-v",
              "error",
              "-y",
              "-f",
              "lavfi",
              "-i",
              "testsrc=size=320x240:rate=25:duration=10",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440:sample_rate=44100:duration=10",
              "-c:v",
              "libx264",
              "-preset",
              "ultrafast",
              "-g",
              "50",
              "-c:a",
              "aac",
              "-shortest",
              clip}))
    return 2;
  const std::vector<std::pair<std::string, int>> lengths = {{"10s", 0}, {"10min", 59}, {"1h", 359}};
  for (const auto& [name, loops] : lengths) {
    const std::string file = folder + "/" + name + ".mp4";
    if (loops > 0 && !Spawn({ffmpeg, "-nostdin", "-v", "error", "-y", "-stream_loop", std::to_string(loops), "-i", clip,
                             "-c", "copy", file}))
      return 2;
    if (!Spawn({ffmpeg, "-nostdin", "-v", "error", "-y", "-i", file, "-c", "copy", folder + "/" + name + ".mkv"}))
      return 2;
  }

  CVideoConverter c;
  std::printf("log level %s, %d runs a side\n", level, runs);
  std::printf("%-10s %12s %12s %7s %10s\n", "input", "Open ms", "bare ms", "ratio", "log lines");
  for (const char* extension : {".mp4", ".mkv"}) {
    for (const auto& [length, loops] : lengths) {
      const std::string name = length + extension;
      const std::string file = folder + "/" + name;
      std::vector<double> ours, bare;
      const long before = Lines(folder + "/bench.log");
      OursProbe(c, file);  // warm the page cache and the libraries
      BareProbe(file);
      const long perOpen = Lines(folder + "/bench.log") - before;
      for (int i = 0; i < runs; ++i) {
        const bench::Turn turn = bench::RunTurn(
            i % 2 == 0, [&] { return OursProbe(c, file); }, [&] { return BareProbe(file); });
        if (!turn.ok) {
          std::fprintf(stderr, "a probe of %s failed\n", file.c_str());
          return 1;
        }
        ours.push_back(turn.ours * 1000.0);
        bare.push_back(turn.theirs * 1000.0);
      }
      const double o = Median(ours), b = Median(bare);
      std::printf("%-10s %12.3f %12.3f %7.3f %10ld\n", name.c_str(), o, b, b > 0 ? o / b : 0.0, perOpen);
    }
  }
  fs::remove_all(folder);
  return 0;
}
