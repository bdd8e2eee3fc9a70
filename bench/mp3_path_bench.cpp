// The MP3 path against the FFmpeg program doing the same job: a 60-second
// stereo 44100 Hz input to a 192 kbit/s MP3, each side as a process of its
// own, alternating, five times each. Reports the wall time of each side, their
// ratio (path / program) and each side's peak resident memory.
//
//   mp3_path_bench                 runs the comparison
//   mp3_path_bench --encode IN OUT runs the MP3 path once (the measured child)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "encoders/lame_transcoder.h"
#include "probe/av_library.h"

namespace {

namespace fs = std::filesystem;

// One child process's result. Seconds and peak are filled in even when the child exits non-zero,
// so they mean something only while ok is true.
struct TMeasure {
  bool ok = false;
  double seconds = 0;
  double peakMiB = 0;
};

// Runs one program to its end and measures it. A failed start or wait returns the defaults, so ok
// stays false and callers need only that one check.
TMeasure RunMeasured(const std::vector<std::string>& argv) {
  TMeasure m;
  // Taken before the spawn, so process start-up counts in the time of both sides alike.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = bench::StartQuiet(argv);
  if (pid >= 0) {
    int status = 0;
    struct rusage usage {};
    // wait4 rather than waitpid: it returns the usage of this one child, so a peak from an earlier
    // run can't carry over into this measure.
    if (::wait4(pid, &status, 0, &usage) == pid) {
      m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      // For example, 51200 KiB gives 50 MiB.
      m.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
    }
  }
  return m;
}

// The measured child: one job through the MP3 path, as the component runs it.
int EncodeOnce(const char* input, const char* output) {
  GetAVLibrarySetup();
  CVideoConverter converter;
  // Bits per second; matches the 192k given to the FFmpeg program, so both sides encode at the
  // same rate.
  converter.m_nAudioBitrate = 192000;
  // Declared after the converter whose address it receives, so it is destroyed first.
  CLameTranscoder encoder;
  encoder.initialize(&converter);
  const platform::Bstr in(platform::Utf8ToUtf16(input).value_or(std::u16string()));
  const platform::Bstr out(platform::Utf8ToUtf16(output).value_or(std::u16string()));
  if (!encoder.startConversion(in.get(), out.get())) return 1;
  for (;;) {
    // Reset on every turn: a getProgress that fails without writing a position ends the loop with
    // exit code 2 instead of polling forever.
    double position = -1.0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    const bool ok = encoder.getProgress(&position, &code);
    if (position < 0) return ok && code == TSY_CONVERTER_ERROR_SUCCESS ? 0 : 2;
    // The end is noticed only at the next poll, which can add about 5 ms to the measured time.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void BM_Mp3PathAgainstFFmpegProgram(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "travenor-mp3-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const fs::path scratch = pattern;
  const fs::path input = scratch / "in.wav";
  // Merges two mono sources into one stereo file: 60 s x 44100 x 2 channels x 2 bytes, about 10.6
  // MB of samples.
  const TMeasure made = RunMeasured({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=60", "-f", "lavfi", "-i",
                                     "anoisesrc=duration=60:sample_rate=44100:amplitude=0.1", "-filter_complex",
                                     "[0][1]amerge=inputs=2", "-c:a", "pcm_s16le", input.string()});
  if (!made.ok) {
    state.SkipWithError("the input could not be made");
    fs::remove_all(scratch);
    return;
  }
  // The measured child is this same executable, which main sends to EncodeOnce.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  double pathSeconds = 0, programSeconds = 0, pathPeak = 0, programPeak = 0;
  int runs = 0;
  for (auto _ : state) {
    const TMeasure path = RunMeasured({self, "--encode", input.string(), (scratch / "path.mp3").string()});
    const TMeasure program =
        RunMeasured({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", input.string(), "-vn", "-acodec",
                     "libmp3lame", "-b:a", "192k", (scratch / "program.mp3").string()});
    if (!path.ok || !program.ok) {
      state.SkipWithError(path.ok ? "the FFmpeg program failed" : "the MP3 path failed");
      break;
    }
    // Only the path's time becomes the benchmark's own time; the program's shows in the counters
    // alone.
    state.SetIterationTime(path.seconds);
    pathSeconds += path.seconds;
    programSeconds += program.seconds;
    pathPeak = std::max(pathPeak, path.peakMiB);
    programPeak = std::max(programPeak, program.peakMiB);
    ++runs;
  }
  // No counters without a completed pair, which also keeps the divisions below from dividing by
  // zero.
  if (runs > 0) {
    state.counters["path_s"] = pathSeconds / runs;
    state.counters["ffmpeg_s"] = programSeconds / runs;
    // Ratio of the totals, equal to that of the means: 2.0 s against 2.5 s gives 0.8, and below 1
    // the path is faster.
    state.counters["ratio"] = pathSeconds / programSeconds;
    state.counters["path_peak_MiB"] = pathPeak;
    state.counters["ffmpeg_peak_MiB"] = programPeak;
  }
  fs::remove_all(scratch);
}
BENCHMARK(BM_Mp3PathAgainstFFmpegProgram)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the benchmark library sees the arguments, as it would report --encode as
  // unrecognized.
  if (argc == 4 && std::strcmp(argv[1], "--encode") == 0) return EncodeOnce(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
