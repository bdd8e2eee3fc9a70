// SaveFrame: one picture of the input, written by the FFmpeg program beside
// the component with the argument texts of command/snapshot.h.
#include "command/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "command/composition.h"
#include "command/input_facts.h"
#include "converter/video_converter.h"
#include "exec/execute.h"
#include "exec/startup.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace {

enum class EOutput { kMissing, kEmpty, kCut, kWritten };

// A JPEG picture begins with the start-of-image marker and ends with the
// end-of-image marker; FFmpeg leaves a picture cut short when the disk
// fills (and still exits with 0).
bool IsWholePicture(int fd, long long size) {
  unsigned char head[2] = {}, tail[2] = {};
  auto readAt = [fd](unsigned char* bytes, long long at) {
    return ::lseek(fd, static_cast<off_t>(at), SEEK_SET) == at && ::read(fd, bytes, 2) == 2;
  };
  return size >= 4 && readAt(head, 0) && readAt(tail, size - 2) && head[0] == 0xFF && head[1] == 0xD8 &&
         tail[0] == 0xFF && tail[1] == 0xD9;
}

// What the program left at `path`. Anything but a regular file counts as no
// picture, and so does a file that is still as it was before the call
// (`before`): a picture is one written by this call.
EOutput InspectOutput(const std::string& path, const std::optional<platform::FileStamp>& before) {
  const int fd = platform::OpenForReading(path);
  if (fd < 0) return EOutput::kMissing;
  struct stat info {};
  const bool ok = ::fstat(fd, &info) == 0;
  const bool whole = ok && S_ISREG(info.st_mode) && IsWholePicture(fd, info.st_size);
  ::close(fd);
  if (!ok || !S_ISREG(info.st_mode)) return EOutput::kMissing;
  if (before && platform::StampOf(path) == before) return EOutput::kMissing;
  if (info.st_size == 0) return EOutput::kEmpty;
  return whole ? EOutput::kWritten : EOutput::kCut;
}

}  // namespace

HRESULT CVideoConverter::SaveFrame(BSTR FileName, double Time) {
  try {
    const std::optional<std::wstring> out = platform::Utf16ToWide(FileName);
    const std::optional<std::wstring> in = platform::Utf16ToWide(m_bstrInFileName);
    const std::optional<std::string> outPath = out ? platform::WideToUtf8(*out) : std::nullopt;
    if (!FileName || !out || !outPath || out->empty() || !in || in->empty()) return E_FAIL;

    // Both texts are composed before anything runs: a name too long for the
    // argument buffer fails before the first run.
    std::wstring first, second;
    if (!command::SnapshotArguments(1, *in, *out, Time, &first) ||
        !command::SnapshotArguments(2, *in, *out, Time, &second))
      return E_FAIL;

    // FFmpeg would overwrite the input before reading it.
    if (command::IsOutputAnInput(*in, *out)) {
      SetLastError(TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME);
      return E_FAIL;
    }

    // Always the program beside the component.
    const std::wstring folder = startup::ComponentFolder();
    if (folder.empty()) return E_FAIL;
    const std::wstring program = folder + startup::kFFmpegProgramFile;
    CExecute runner(program.c_str(), false, true, command::kSnapshotTimeout);
    // What Open found goes to the launcher, as for a conversion: without it
    // the launcher would load the libraries and probe the input again.
    runner.m_Environment = {
        {*platform::Utf8ToWide(exec::kInputFactsVariable),
         platform::Utf8ToWide(exec::FormatInputFacts(command::InputFactsOf(*this, *in))).value_or(L"")}};

    // The first run seeks before decoding; the output file decides. A file
    // already at the output path counts only once it has been rewritten.
    const std::optional<platform::FileStamp> before = platform::StampOf(*outPath);
    // A picture cut short is removed: the disk is full or refused the data.
    auto cut = [&] {
      platform::RemoveFile(*outPath);
      SetLastError(TSY_CONVERTER_ERROR_ENCODE_FAILED);
      return E_FAIL;
    };
    runner.Execute(first.c_str());
    const EOutput firstResult = InspectOutput(*outPath, before);
    if (firstResult == EOutput::kWritten) return S_OK;
    if (firstResult == EOutput::kCut) return cut();

    // No picture (an empty file, or none at all): decode from the start.
    runner.Execute(second.c_str());
    const EOutput result = InspectOutput(*outPath, before);
    if (result == EOutput::kWritten) return S_OK;
    if (result == EOutput::kCut) return cut();
    if (result == EOutput::kEmpty) platform::RemoveFile(*outPath);
    return E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}
