// Test helpers for the MP3 path: media made with the FFmpeg program in a
// scratch folder, ffprobe answers, and a reader of MP3 frame headers.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace mp3test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder that goes with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "travenor-mp3-XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!m_path.empty()) fs::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs a program (found on PATH) with its output captured through files in
// `scratch`.
inline RunResult Run(const std::vector<std::string>& argv, const fs::path& scratch,
                     const std::vector<std::string>& extraEnv = {}) {
  static int counter = 0;
  const fs::path outFile = scratch / ("run" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
  const fs::path errFile = outFile.string() + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.push_back(*e);
  for (const auto& e : extraEnv) envStrings.push_back(e);
  std::vector<char*> envp, args;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  RunResult r;
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = ReadFile(outFile);
  r.err = ReadFile(errFile);
  std::error_code ignored;
  fs::remove(outFile, ignored);
  fs::remove(errFile, ignored);
  return r;
}

// Makes `file` in `scratch` from the FFmpeg arguments between the quiet
// preamble and the output name. Empty on failure (the reason in *error).
inline fs::path MakeMedia(const fs::path& scratch, const std::string& file, const std::vector<std::string>& args,
                          std::string* error = nullptr) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path out = scratch / file;
  argv.push_back(out.string());
  const RunResult r = Run(argv, scratch);
  if (r.status != 0) {
    if (error) *error = r.err;
    return {};
  }
  return out;
}

// The key=value lines of ffprobe for the first audio stream and the format.
inline std::map<std::string, std::string> Probe(const fs::path& file, const fs::path& scratch) {
  const RunResult r = Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=codec_name,sample_rate,channels,bit_rate,duration:format=duration,bit_rate,"
                           "format_name",
                           "-of", "default=noprint_wrappers=1", file.string()},
                          scratch);
  std::map<std::string, std::string> values;
  if (r.status != 0) return values;
  std::istringstream lines(r.out);
  std::string line;
  // Stream lines come first; format keys of the same name do not replace
  // them, they are kept under "format_" + key.
  bool inFormat = false;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    if (key == "format_name") inFormat = true;
    if (inFormat && key != "format_name") key = "format_" + key;
    values[key] = line.substr(eq + 1);
  }
  return values;
}

// Decodes the whole file with the FFmpeg program to 16-bit mono samples at
// the file's own rate; false when any error is reported.
inline bool DecodesCleanly(const fs::path& file, const fs::path& scratch, std::int64_t* samples = nullptr) {
  const fs::path raw = scratch / (file.filename().string() + ".raw");
  const RunResult r = Run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-xerror", "-i", file.string(),
                           "-ac", "1", "-f", "s16le", raw.string()},
                          scratch);
  const bool ok = r.status == 0 && r.err.empty();
  std::error_code ignored;
  if (samples) *samples = static_cast<std::int64_t>(fs::file_size(raw, ignored)) / 2;
  fs::remove(raw, ignored);
  return ok;
}

// One MPEG audio frame header (layer III).
struct TMp3Frame {
  std::size_t offset = 0;
  std::size_t length = 0;
  int bitrateKbps = 0;
  int sampleRate = 0;
  int channels = 0;
  int samples = 0;
};

// The frames from the start of `data`, up to the first bytes that are not a
// layer III frame header.
inline std::vector<TMp3Frame> Mp3Frames(const std::string& data) {
  static const int kBitratesV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kBitratesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  std::vector<TMp3Frame> frames;
  std::size_t at = 0;
  while (at + 4 <= data.size()) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(data[at + i]); };
    if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) break;
    const int versionBits = (b(1) >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layerBits = (b(1) >> 1) & 3;    // 1 layer III
    const int bitrateIndex = b(2) >> 4;
    const int rateIndex = (b(2) >> 2) & 3;
    if (versionBits == 1 || layerBits != 1 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15) break;
    const bool v1 = versionBits == 3;
    TMp3Frame f;
    f.offset = at;
    f.bitrateKbps = v1 ? kBitratesV1[bitrateIndex] : kBitratesV2[bitrateIndex];
    f.sampleRate = kRates[v1 ? 0 : (versionBits == 2 ? 1 : 2)][rateIndex];
    f.channels = (b(3) >> 6) == 3 ? 1 : 2;
    f.samples = v1 ? 1152 : 576;
    const int padding = (b(2) >> 1) & 1;
    f.length = static_cast<std::size_t>((v1 ? 144000 : 72000) * f.bitrateKbps / f.sampleRate + padding);
    if (at + f.length > data.size()) break;
    frames.push_back(f);
    at += f.length;
  }
  return frames;
}

// What LAME's tag frame (the first frame) says.
struct TLameTag {
  bool found = false;
  std::string header;  // "Xing" (variable bit rate) or "Info" (constant)
  int vbrMethod = -1;  // 1 constant bit rate, 2 average, 3 and up variable
  int preset = -1;     // the preset number, or the bit rate in kbit/s of an average-bit-rate job
};

inline TLameTag ReadLameTag(const std::string& data, const TMp3Frame& first) {
  TLameTag tag;
  const std::string frame = data.substr(first.offset, first.length);
  std::size_t header = frame.find("Xing");
  if (header == std::string::npos) header = frame.find("Info");
  const std::size_t lame = frame.find("LAME");
  if (header == std::string::npos || lame == std::string::npos || lame + 28 > frame.size()) return tag;
  tag.found = true;
  tag.header = frame.substr(header, 4);
  tag.vbrMethod = static_cast<unsigned char>(frame[lame + 9]) & 0x0F;
  tag.preset =
      ((static_cast<unsigned char>(frame[lame + 26]) & 0x07) << 8) | static_cast<unsigned char>(frame[lame + 27]);
  return tag;
}

}  // namespace mp3test
