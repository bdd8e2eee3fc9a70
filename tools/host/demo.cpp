// demo: generates a clip and probes, converts and snapshots it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "child.h"
#include "commands.h"
#include "probe.h"
#include "progress.h"
#include "system.h"

namespace host {

// Each step after the first reads the generated clip, so the order is fixed and the first failure
// that is detected ends the demo with its exit code. Files already made stay in the folder. Every
// step makes its own Converter, released at the end of its scope, so no settings carry over from
// one to the next.
int Demo(const Args& a) {
  if (a.operands.size() > 1) return Usage("demo takes at most one FOLDER", "demo");
  const std::string folder = a.operands.empty() ? "./travenor-demo" : a.operands[0];
  std::error_code ignored;
  // The error is ignored because the check below decides: a folder that is already there is as
  // good as a new one.
  std::filesystem::create_directories(sys::PathOf(folder), ignored);
  if (!std::filesystem::is_directory(sys::PathOf(folder), ignored)) {
    std::fprintf(stderr, "travenor: cannot use folder %s\n", folder.c_str());
    return kExitUsage;
  }
  const std::string clip = folder + "/sample.mp4";
  const std::string webm = folder + "/sample.webm";
  const std::string mp3 = folder + "/sample.mp3";
  const std::string jpg = folder + "/sample.jpg";
  std::printf("Generating a 10-second sample clip: %s\n", clip.c_str());
  // The picture and the tone are both synthesized by FFmpeg's lavfi sources, so the demo needs no
  // input file: 10 s at 25 frames per second is 250 frames. The -y lets a second run replace the
  // clip without a question.
  const int gen = sys::Run({FFmpegProgram(ActivationFrom(a)), "-hide_banner", "-y", "-f", "lavfi", "-i",
                            "testsrc=duration=10:size=320x240:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=10:sample_rate=44100", "-c:v", "mpeg4", "-q:v", "5", "-c:a",
                            "aac", "-shortest", clip});
  if (gen != 0) {
    std::fprintf(stderr, "travenor: could not generate the sample clip\n");
    return kExitJob;
  }
  auto wrote = [](const std::string& file, double seconds) {
    // Opened at its end, the stream's position is the file's size in bytes; a file that cannot be
    // opened is shown as 0 bytes.
    std::ifstream in(sys::PathOf(file), std::ios::binary | std::ios::ate);
    std::printf("wrote %s: %lld bytes in %.2f s\n", file.c_str(), in ? static_cast<long long>(in.tellg()) : 0LL,
                seconds);
  };

  std::printf("\n== probe ==\n");
  {
    Converter c;
    if (!Create(a, c)) return kExitCreate;
    const ProbeResult r = OpenInput(c, clip);
    // Printed before the result is checked, so that a failed open is shown too.
    PrintProbeText(clip, r, ReadInput(c));
    if (r.openResult != S_OK) return kExitOpen;
  }

  // Makes one output from the clip with the formats given, through the same settle, apply and run
  // steps as ConvertOne. The exit code goes back to Demo, which stops on anything but kExitOk.
  auto convert = [&](const std::string& out, std::int32_t video, std::int32_t audio) -> int {
    Converter c;
    if (!Create(a, c)) return kExitCreate;
    const ProbeResult r = OpenInput(c, clip);
    if (r.openResult != S_OK) return kExitOpen;
    ConvertSettings s;
    s.videoFormat = video;
    s.audioFormat = audio;
    // Descriptor 2 is standard error. When it is redirected there is no bar, and `wrote` reports
    // the file instead.
    s.progress = sys::IsTerminal(2) ? "bar" : "none";
    SettleOffered(c, s);
    Settle(c, s);
    ApplySettings(c, s);
    double duration = 0;
    c.v6->get_Duration(&duration);
    const auto started = std::chrono::steady_clock::now();
    const int rc = RunJob(c, clip, out, s, duration);
    // On a terminal the bar's end line has said it.
    if (rc == kExitOk && s.progress != "bar")
      wrote(out, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return rc;
  };
  std::printf("\n== convert to WebM ==\n");
  if (int rc = convert(webm, 60, 25); rc != kExitOk) return rc;  // VP9 and Opus under the encoding policy
  std::printf("\n== convert the sound to MP3 ==\n");
  if (int rc = convert(mp3, TSY_VIDEO_FORMAT_UNKNOWN, TSY_AUDIO_FORMAT_MP3); rc != kExitOk) return rc;

  std::printf("\n== snapshot at 5 s ==\n");
  {
    Converter c;
    if (!Create(a, c)) return kExitCreate;
    OpenInput(c, clip);
    const auto started = std::chrono::steady_clock::now();
    // The temporary Bstr lives until the end of the full expression, so its string stays valid for
    // the whole call. The time, 5.0 s, is the middle of the 10 s clip.
    const HRESULT hr = c.v6->SaveFrame(ToBstr(jpg).get(), 5.0);
    if (hr != S_OK) {
      std::fprintf(stderr, "travenor: snapshot failed (%s)\n", host::ResultText(hr).c_str());
      return kExitJob;
    }
    wrote(jpg, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  std::printf("\nFiles:\n  sample   %s\n  WebM     %s\n  MP3      %s\n  snapshot %s\n", clip.c_str(), webm.c_str(),
              mp3.c_str(), jpg.c_str());
  return kExitOk;
}

}  // namespace host
