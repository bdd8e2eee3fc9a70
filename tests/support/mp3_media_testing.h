// Test helpers for the MP3 path: media made with the FFmpeg program in a
// scratch folder, ffprobe answers, and a reader of MP3 frame headers.
//
// On Windows "ffmpeg" is the Windows FFmpeg beside the test program
// (ffmpeg-real.exe), run through platform::Process; there is no ffprobe
// there, so Probe finds nothing.
#pragma once

#ifdef _WIN32
#include <chrono>
#include <random>

#include "platform/module.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/text.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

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
#ifdef _WIN32
    std::random_device seed;
    std::mt19937 random(seed() ^ static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int i = 0; i < 100 && m_path.empty(); ++i) {
      const fs::path folder = fs::temp_directory_path() / ("travenor-mp3-" + std::to_string(random() % 1000000000));
      std::error_code error;
      if (fs::create_directory(folder, error)) m_path = folder;
    }
#else
    std::string pattern = (fs::temp_directory_path() / "travenor-mp3-XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_path = pattern;
#endif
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

#ifdef _WIN32
// Writes a 16-bit WAV of `seconds` at `rate` whose channel c at time t holds
// sample(c, t) (of full scale), in place of what lavfi's aevalsrc and
// amerge, which the Windows FFmpeg lacks, would make. Six channels are 5.1,
// two stereo, one mono.
inline fs::path WriteTones(const fs::path& path, int rate, int channels, double seconds,
                           const std::function<double(int, double)>& sample) {
  auto u16 = [](std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::string& s, unsigned v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  std::string data;
  const int frames = static_cast<int>(rate * seconds);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      u16(data,
          static_cast<std::uint16_t>(static_cast<std::int16_t>(32767.0 * sample(c, static_cast<double>(i) / rate))));
  std::string format;  // WAVE_FORMAT_EXTENSIBLE, with the channel mask
  u16(format, 0xFFFE);
  u16(format, channels);
  u32(format, rate);
  u32(format, rate * channels * 2);
  u16(format, channels * 2);
  u16(format, 16);
  u16(format, 22);
  u16(format, 16);
  u32(format, channels == 6 ? 0x60Fu : channels == 2 ? 0x3u : 0x4u);
  // KSDATAFORMAT_SUBTYPE_PCM
  format += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  std::string wav = "RIFF";
  u32(wav, static_cast<unsigned>(4 + 8 + format.size() + 8 + data.size()));
  wav += "WAVEfmt ";
  u32(wav, static_cast<unsigned>(format.size()));
  wav += format + "data";
  u32(wav, static_cast<unsigned>(data.size()));
  wav += data;
  std::ofstream(path, std::ios::binary) << wav;
  return path;
}

// Runs "ffmpeg" (the one beside the test program) or a program found on the
// PATH, with its output captured through pipes. `extraEnv` holds NAME=VALUE
// texts.
inline RunResult Run(const std::vector<std::string>& argv, const fs::path&,
                     const std::vector<std::string>& extraEnv = {}) {
  RunResult r;
  platform::ProcessStartInfo info;
  if (argv.empty()) return r;
  if (argv[0] == "ffmpeg") {
    info.program =
        (fs::path(platform::Utf8ToWide(platform::ExecutablePath()).value_or(L"")).parent_path() / "ffmpeg-real.exe")
            .wstring();
  } else {
    info.program = platform::Utf8ToWide(argv[0]).value_or(L"");
  }
  for (const auto& a : argv) info.arguments.push_back(platform::Utf8ToWide(a).value_or(L""));
  for (const auto& e : extraEnv) {
    const std::size_t eq = e.find('=');
    info.environment.emplace_back(platform::Utf8ToWide(e.substr(0, eq)).value_or(L""),
                                  platform::Utf8ToWide(e.substr(eq + 1)).value_or(L""));
  }
  platform::PipeHandle outWrite, errWrite;
  platform::BufferedPipeReader out, err;
  if (!out.Create(outWrite, 1 << 20) || !err.Create(errWrite, 1 << 20)) return r;
  info.stdOut = &outWrite;
  info.stdErr = &errWrite;
  platform::Process process;
  if (!process.Start(info)) return r;
  outWrite.Close();
  errWrite.Close();
  char buffer[4096];
  auto drain = [&] {
    while (std::size_t n = out.Read(buffer, sizeof buffer)) r.out.append(buffer, n);
    while (std::size_t n = err.Read(buffer, sizeof buffer)) r.err.append(buffer, n);
  };
  while (!process.WaitForEnd(5)) drain();
  drain();
  r.status = process.Release().code;
  return r;
}
#else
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
#endif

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

#ifdef _WIN32
// What the FFmpeg program says of the file's first audio stream and its
// format (there is no ffprobe on Windows): codec_name, sample_rate,
// channels (mono and stereo), format_duration.
inline std::map<std::string, std::string> Probe(const fs::path& file, const fs::path& scratch) {
  const RunResult r = Run({"ffmpeg", "-hide_banner", "-nostdin", "-i", file.string()}, scratch);
  std::map<std::string, std::string> values;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t duration = line.find("Duration: ");
    if (duration != std::string::npos && !values.count("format_duration")) {
      int h = 0, m = 0;
      double s = 0;
      if (std::sscanf(line.c_str() + duration + 10, "%d:%d:%lf", &h, &m, &s) == 3)
        values["format_duration"] = std::to_string(h * 3600 + m * 60 + s);
    }
    const std::size_t audio = line.find(": Audio: ");
    if (audio == std::string::npos || values.count("codec_name")) continue;
    std::istringstream fields(line.substr(audio + 9));
    std::string codec, rate, layout;
    std::getline(fields, codec, ',');
    std::getline(fields, rate, ',');
    std::getline(fields, layout, ',');
    values["codec_name"] = codec.substr(0, codec.find(' '));
    values["sample_rate"] = std::to_string(std::atoi(rate.c_str()));
    if (layout == " mono") values["channels"] = "1";
    if (layout == " stereo") values["channels"] = "2";
  }
  return values;
}
#else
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
#endif

// The FFmpeg arguments that write 16-bit little-endian samples, and those
// samples from what they wrote. (The Windows FFmpeg has no raw muxer: there
// it is a WAV file and its data chunk.)
inline std::vector<std::string> SixteenBitOutput() {
#ifdef _WIN32
  return {"-c:a", "pcm_s16le", "-f", "wav"};
#else
  return {"-f", "s16le"};
#endif
}
inline std::string SixteenBitSamples(const std::string& written) {
#ifdef _WIN32
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(written[at + i]);
    return static_cast<std::size_t>(v);
  };
  for (std::size_t at = 12; at + 8 <= written.size();) {
    const std::size_t size = le32(at + 4);
    if (written.compare(at, 4, "data") == 0) return written.substr(at + 8, size);
    at += 8 + size + (size & 1);
  }
  return {};
#else
  return written;
#endif
}

// Decodes the whole file with the FFmpeg program to 16-bit mono samples at
// the file's own rate; false when any error is reported.
inline bool DecodesCleanly(const fs::path& file, const fs::path& scratch, std::int64_t* samples = nullptr) {
  const fs::path raw = scratch / (file.filename().string() + ".raw");
  std::vector<std::string> argv = {"ffmpeg",  "-hide_banner", "-nostdin",    "-v",  "error", "-y",
                                   "-xerror", "-i",           file.string(), "-ac", "1"};
  for (const std::string& a : SixteenBitOutput()) argv.push_back(a);
  argv.push_back(raw.string());
  const RunResult r = Run(argv, scratch);
  const bool ok = r.status == 0 && r.err.empty();
  std::error_code ignored;
#ifdef _WIN32
  if (samples) *samples = static_cast<std::int64_t>(SixteenBitSamples(ReadFile(raw)).size()) / 2;
#else
  if (samples) *samples = static_cast<std::int64_t>(fs::file_size(raw, ignored)) / 2;
#endif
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
