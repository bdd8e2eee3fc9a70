// Open and SaveFrame against the least the same work can cost:
//   - Open against a minimal probe written directly on the libraries (open,
//     read the stream information, close), file by file, alternating;
//   - Open against running ffprobe on each file;
//   - SaveFrame against the FFmpeg program run directly with the same
//     arguments.
// Each benchmark reports the mean milliseconds of both sides per file and
// their ratio (ours over theirs).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "exec/startup.h"

namespace {

namespace fs = std::filesystem;
using bench::Name;
using bench::Spawn;

std::string FFmpeg() { return TRAVENOR_CONFIGURED_FFMPEG; }
std::string FFprobe() { return (fs::path(FFmpeg()).parent_path() / "ffprobe").string(); }

// The generated files, made once for the whole run.
class CMedia {
 public:
  CMedia() {
    char pattern[] = "/tmp/travenor-bench-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    m_folder = pattern;
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"};
    const std::vector<std::string> audio = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};
    Make("clip.mp4", {video, audio, {"-c:v", "mpeg4", "-c:a", "aac"}});
    Make("clip.mkv", {video, audio, {"-c:v", "mpeg4", "-c:a", "flac"}});
    Make("clip.avi", {video, audio, {"-c:v", "mpeg4", "-c:a", "libmp3lame"}});
    Make("clip.ts", {video, audio, {"-c:v", "mpeg2video", "-c:a", "mp2"}});
    Make("clip.wav", {audio, {"-c:a", "pcm_s16le"}});
    Make("clip.mp3", {audio, {"-c:a", "libmp3lame"}});
    // The component runs the program beside it.
    fs::create_directories(m_folder + "/component");
    fs::create_symlink(FFmpeg(), m_folder + "/component/ffmpeg");
  }
  ~CMedia() { fs::remove_all(m_folder); }

  const std::vector<std::string>& Files() const { return m_files; }
  const std::string& Folder() const { return m_folder; }

 private:
  void Make(const std::string& name, std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> args = {FFmpeg(), "-nostdin", "-v", "error", "-y"};
    for (const auto& p : parts) args.insert(args.end(), p.begin(), p.end());
    args.push_back(m_folder + "/" + name);
    if (!Spawn(args)) std::abort();
    m_files.push_back(m_folder + "/" + name);
  }

  std::string m_folder;
  std::vector<std::string> m_files;
};

const CMedia& Media() {
  static const CMedia media;
  return media;
}

void Report(benchmark::State& state, double ours, double theirs, std::size_t runs) {
  state.counters["ours_ms"] = ours * 1000.0 / static_cast<double>(runs);
  state.counters["theirs_ms"] = theirs * 1000.0 / static_cast<double>(runs);
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0.0;
}

// Runs `ours` and `theirs` in turn, swapping which goes first every time, so
// that neither profits from the other warming the caches.
template <typename Ours, typename Theirs>
void Alternate(benchmark::State& state, const std::vector<std::string>& items, Ours ours, Theirs theirs) {
  double oursTotal = 0, theirsTotal = 0;
  std::size_t runs = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    for (const std::string& item : items) {
      const bench::Turn turn = bench::RunTurn(
          oursFirst, [&] { return ours(item); }, [&] { return theirs(item); });
      oursTotal += turn.ours;
      theirsTotal += turn.theirs;
      if (!turn.ok) state.SkipWithError("a run failed");
      oursFirst = !oursFirst;
      ++runs;
    }
  }
  Report(state, oursTotal, theirsTotal, runs);
}

void BM_OpenAgainstMinimalProbe(benchmark::State& state) {
  CVideoConverter c;
  Alternate(
      state, Media().Files(), [&](const std::string& file) { return bench::OpenWith(c, file); }, bench::MinimalProbe);
}

void BM_OpenAgainstFFprobe(benchmark::State& state) {
  CVideoConverter c;
  Alternate(
      state, Media().Files(), [&](const std::string& file) { return bench::OpenWith(c, file); },
      [](const std::string& file) {
        return Spawn({FFprobe(), "-v", "quiet", "-show_format", "-show_streams", file});
      });
}

void BM_SaveFrameAgainstFFmpeg(benchmark::State& state) {
  startup::SetFoldersForTesting(L"", platform::Utf8ToWide(Media().Folder() + "/component/").value());
  CVideoConverter c;
  const std::string input = Media().Files().front();
  const std::string out = Media().Folder() + "/frame.jpg";
  const platform::Bstr in = Name(input);
  platform::AssignBstr(&c.m_bstrInFileName, in.get());
  const platform::Bstr outName = Name(out);
  Alternate(
      state, {input}, [&](const std::string&) { return c.SaveFrame(outName.get(), 0.5) == S_OK; },
      [&](const std::string&) {
        return Spawn({Media().Folder() + "/component/ffmpeg", "-ss", "00:00:00.50", "-i", input, "-an", "-r", "1",
                      "-vframes", "1", "-y", "-f", "mjpeg", out});
      });
  startup::SetFoldersForTesting(L"", L"");
}

BENCHMARK(BM_OpenAgainstMinimalProbe)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenAgainstFFprobe)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveFrameAgainstFFmpeg)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
