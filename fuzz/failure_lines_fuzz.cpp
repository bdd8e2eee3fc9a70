// The failure-line matcher: FFmpeg's output for a job whose file names and
// input tags are anything at all, cut into chunks anywhere. The names and
// the tags never read as a failure; a real failure line after them is still
// found (unless a name takes some of its bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "exec/monitor.h"
#include "exec/output_lines.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A tag value as FFmpeg's dump of the metadata prints it: a carriage return
// becomes a space, a line feed starts an indented continuation, other line
// controls are dropped.
std::string DumpedTag(const std::string& tag) {
  std::string out;
  for (char ch : tag) {
    if (ch == '\r')
      out += ' ';
    else if (ch == '\n')
      out += "\n                    : ";
    else if (ch != '\b' && ch != '\v' && ch != '\f' && ch != 0)
      out += ch;
  }
  return out;
}

std::string Output(const std::string& in, const std::string& out, const std::string& tag, unsigned pick) {
  const std::string t = DumpedTag(tag);
  const std::string lines[] = {
      "ffmpeg version 5.1 Copyright (c) 2000-2022 the FFmpeg developers\n",
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '" + in + "':\n  Metadata:\n    title           : " + t +
          "\n  Duration: 00:00:01.00, start: 0.000000, bitrate: 800 kb/s\n  Stream #0:0(und): Video: h264\n"
          "    Metadata:\n      handler_name    : " +
          t + "\n",
      "Codec AVOption b (set bitrate) specified for output file #0 (" + out +
          ") has not been used for any stream. The most likely reason is either wrong type (e.g. a video option "
          "with no video streams) or that it is a private option of some encoder which was not selected.\n",
      "Stream mapping:\n  Stream #0:0 -> #0:0 (h264 (native) -> mpeg4 (native))\nPress [q] to stop, [?] for help\n",
      "Output #0, mp4, to '" + out + "':\n  Metadata:\n    title           : " + t + "\n    encoder         : " + t +
          "\n",
      "[mp4 @ 0x55d0] Opening '" + out + "' for writing\n",
      "[image2 @ 0x55d0] The specified filename '" + out + "' does not contain an image sequence pattern\n",
      "frame=   25 fps=0.0 q=2.0 size=     128kB time=00:00:01.00 bitrate= 800.0kbits/s speed=2.1x\r",
      "video:10kB audio:2kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 1.5%\n",
  };
  std::string text;
  for (std::size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i)
    if (pick & (1u << i) || i == 2) text += lines[i];
  return text;
}

}  // namespace

// The input: a byte choosing the lines, a byte for the chunk size, then the
// output name, the input name and the tag, separated by zero bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned pick = data[0] | (static_cast<unsigned>(data[0]) << 8);
  const std::size_t chunkSize = 1 + data[1] % 128 * 9;
  std::vector<std::string> parts(3);
  std::size_t part = 0;
  for (std::size_t i = 2; i < size; ++i) {
    const char ch = static_cast<char>(data[i]);
    if (ch == 0 && part < 2) {
      ++part;
      continue;
    }
    // A name with a line break may end the description it appears in;
    // names here are single lines, as FFmpeg's output describes them.
    if (part < 2 && (ch == '\n' || ch == '\r' || ch == 0)) continue;
    parts[part] += ch;
  }
  const std::string& out = parts[0];
  const std::string& in = parts[1];
  const std::string& tag = parts[2];
  // A name that is a shorter part of a failure text cannot be told from
  // FFmpeg's own words ("av_interleaved_write_frame(" followed by the
  // warning's ")"); it is taken as FFmpeg's, so that a short name such as
  // "e" never hides a real failure.
  static const char* const kFailureTexts[] = {
      "Error writing trailer",
      "av_interleaved_write_frame()",
      "Error closing file",
      "No space left on device",
      "Broken pipe",
      "Error while opening encoder",
      "maybe incorrect parameters",
      "Error while decoding stream",
      "Unknown encoder",
      "channel element",
      "is not allocated",
      "Could not write header for output file",
  };
  for (const std::string& name : {in, out})
    for (const char* text : kFailureTexts) {
      const std::string failureText = text;
      if (!name.empty() && name.size() < failureText.size() && failureText.find(name) != std::string::npos) return 0;
    }

  exec::COutputLines lines;
  lines.SetNames({in, out});
  auto noFailure = [&](const std::string& messages) {
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    Check(!DetectFFmpegError(messages.c_str(), messages.size(), &code, lines.Names()));
    Check(code == TSY_CONVERTER_ERROR_SUCCESS);
  };
  const std::string text = Output(in, out, tag, pick);
  for (std::size_t at = 0; at < text.size(); at += chunkSize)
    noFailure(lines.Read(text.substr(at, chunkSize)).messages);

  // FFmpeg's own failure line still counts.
  const std::string failure = "Unknown encoder 'libfdk_aac'\n";
  const std::string messages = lines.Read(failure).messages;
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  const bool found = DetectFFmpegError(messages.c_str(), messages.size(), &code, lines.Names());
  // A name that takes bytes of the failure text hides it, unless it is a
  // shorter part of it.
  const std::string needle = "Unknown encoder";
  bool hidden = false;
  for (const std::string& name : {in, out})
    if (!name.empty() && failure.find(name) != std::string::npos &&
        !(name.size() < needle.size() && needle.find(name) != std::string::npos))
      hidden = true;
  if (!hidden) Check(found && code == TSY_CONVERTER_ERROR_CODEC_MISSING);
  return 0;
}
