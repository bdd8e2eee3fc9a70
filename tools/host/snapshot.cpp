// snapshot: one frame of an input as a JPEG picture.
#include <cctype>
#include <cstdio>
#include <fstream>

#include "commands.h"
#include "progress.h"
#include "system.h"

namespace host {

// Saves the frame at a given time and checks the result on disk. Everything that can be refused
// without the component is tested first: operands, time, extension, an existing output, its name
// and the input. Then the converter is created, opens the input and saves the frame, in that
// order. On failure it asks the same converter for facts that explain it.
int Snapshot(const Args& a) {
  if (a.operands.size() != 3) return Usage("snapshot takes INPUT TIME OUTPUT.jpg", "snapshot");
  const std::string& input = a.operands[0];
  const std::string& output = a.operands[2];
  double at = 0;
  if (!ParseTime(a.operands[1], at))
    return Usage("bad TIME " + a.operands[1] + " (seconds, or [HH:]MM:SS[.mmm])", "snapshot");
  std::string ext = Extension(output);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char of a non-ASCII name can have.
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext != "jpg" && ext != "jpeg")
    return Usage("a snapshot is a JPEG picture: " + output + " must end in .jpg or .jpeg", "snapshot");
  if (a.Has("no-overwrite") && sys::Exists(output)) {
    std::fprintf(stderr, "travenor: %s exists; not overwritten (--no-overwrite)\n", output.c_str());
    return kExitSave;
  }
  if (const std::string problem = NameProblem(output, "output"); !problem.empty()) {
    std::fprintf(stderr, "travenor: %s\n", problem.c_str());
    return kExitSave;
  }
  if (!InputReadable(input)) return kExitOpen;
  Converter c;
  if (!Create(a, c)) return kExitCreate;
  const ProbeResult r = OpenInput(c, input);
  if (r.openResult != S_OK || r.lastError != TSY_CONVERTER_ERROR_SUCCESS) {
    std::fprintf(stderr, "travenor: cannot open %s: %s\n", input.c_str(), OpenFailure(r, input).c_str());
    return kExitOpen;
  }
  if (JobLog* const log = ThreadLog()) log->Mark();
  const HRESULT hr = c.v6->SaveFrame(ToBstr(output).get(), at);
  if (a.Has("verbose")) ShowVerbose(nullptr);
  // Opened at its end, so the position is the file's size; a file that can't be opened counts as
  // 0.
  std::ifstream written(sys::PathOf(output), std::ios::binary | std::ios::ate);
  const long long size = written ? static_cast<long long>(written.tellg()) : 0;
  // S_OK alone isn't enough: an empty or missing file is a failure too.
  if (hr != S_OK || size <= 0) {
    // The likely cause, from what is known of the input and the output.
    ULONG videoStreams = 0;
    double length = 0;
    TTSYConverterErrorCode err{};
    c.v5->GetConverterLastError(&err);
    c.v6->get_Duration(&length);
    std::string why;
    // The first match wins, so the order runs from causes that rule out a frame to the component's
    // general error. An input without video is named as such even when the time is also past its
    // end.
    if (c.info->GetInputVideoStreamCount(&videoStreams) == S_OK && videoStreams == 0)
      why = "the input has no video stream";
    else if (const std::string problem = OutputFolderProblem(output); !problem.empty())
      why = problem;
    else if (err == TSY_CONVERTER_ERROR_ENCODE_FAILED)
      why = "the picture could not be written whole";
    else if (length > 0 && at >= length)
      why = "the time is past the input's end (" + std::to_string(length) + " s)";
    else if (err != TSY_CONVERTER_ERROR_SUCCESS)
      why = Explained(err);
    else
      why = "FFmpeg wrote no picture";
    std::fprintf(stderr, "travenor: no frame written to %s (%s): %s\n", output.c_str(), host::ResultText(hr).c_str(),
                 why.c_str());
    PrintFFmpegLines();
    return kExitJob;
  }
  std::printf("%s\n", output.c_str());
  return kExitOk;
}

}  // namespace host
