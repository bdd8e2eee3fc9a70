#include "exec/output_check.h"

#include <sys/stat.h>

#include <chrono>

#include "platform/bstr.h"
#include "platform/text.h"
#include "probe/av_library.h"

namespace exec {
namespace {

// Enough packets to pass over those of streams without a decoder (data,
// attachments) that some muxers write first.
constexpr int kPacketsLooked = 256;

// How long the check may read.
constexpr int kCheckTimeLimitMs = 5000;

struct Deadline {
  std::chrono::steady_clock::time_point end;
  bool passed = false;
};

// The libraries' interrupt callback: nonzero ends the blocking operation.
int PastDeadline(void* opaque) {
  auto* deadline = static_cast<Deadline*>(opaque);
  if (std::chrono::steady_clock::now() >= deadline->end) deadline->passed = true;
  return deadline->passed ? 1 : 0;
}

// The extension of a file name in lower case, "" for none.
std::string ExtensionOf(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return "";
  std::string extension = path.substr(dot + 1);
  for (char& ch : extension)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return extension;
}

}  // namespace

bool OutputHoldsMedia(const std::string& utf8Path) {
  // Only a regular file can be read back: a FIFO's reader has taken the
  // stream, and a device (/dev/null, /dev/full) gives nothing or no end.
  // A name that is none (a picture pattern) is left to the libraries.
  struct stat st {};
  if (::stat(utf8Path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return true;
  try {
    // The libraries' messages about a broken file go to the log bridge.
    GetAVLibrarySetup();
    const CAVFormatFunctions& format = GetAVFormat();
    const CAVCodecFunctions& codec = GetAVCodec();
    // The reading is bounded in time: a file on a stalled disk or share does
    // not hold the poll. Out of time, nothing can be told.
    Deadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(kCheckTimeLimitMs)};
    AVFormatContext* context = nullptr;
    auto open = [&](const AVInputFormat* byName) {
      context = format.avformat_alloc_context();
      if (!context) return false;
      context->interrupt_callback.callback = &PastDeadline;
      context->interrupt_callback.opaque = &deadline;
      // On failure the context is freed.
      return format.avformat_open_input(&context, utf8Path.c_str(), byName, nullptr) >= 0;
    };
    // The demuxer named by the file's extension first: it is the one the
    // job's muxer writes for, and naming it spares the probe of every
    // demuxer (most of the check's time). A raw stream of one frame (a
    // 10 ms clip as AC-3 is one 32 ms frame) also scores too low in that
    // probe to be recognised. A file that this demuxer cannot open is
    // probed.
    const AVInputFormat* byName = format.av_find_input_format(ExtensionOf(utf8Path).c_str());
    if (!byName || !open(byName)) {
      if (deadline.passed) return true;
      if (!open(nullptr)) return deadline.passed;
    }
    // Whether one of the first packets read is one to decode. Most
    // demuxers name their streams' codecs from the header, so the packets
    // tell at once; reading the stream information (which decodes frames)
    // is needed only where they do not, and is then done on a fresh start.
    auto holdsMedia = [&](AVFormatContext* input) {
      bool found = false;
      AVPacket* packet = codec.av_packet_alloc();
      for (int i = 0; packet && !found && i < kPacketsLooked && format.av_read_frame(input, packet) >= 0; ++i) {
        const AVStream* stream = input->streams[packet->stream_index];
        const AVMediaType type = stream->codecpar->codec_type;
        found = packet->size > 0 && (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) &&
                codec.avcodec_find_decoder(stream->codecpar->codec_id) != nullptr;
        codec.av_packet_unref(packet);
      }
      codec.av_packet_free(&packet);
      return found;
    };
    bool found = holdsMedia(context);
    if (!found && !deadline.passed) {
      const AVInputFormat* const demuxer = context->iformat;
      format.avformat_close_input(&context);
      if (!open(demuxer)) return deadline.passed;
      found = format.avformat_find_stream_info(context, nullptr) >= 0 && holdsMedia(context);
    }
    format.avformat_close_input(&context);
    return found || deadline.passed;
  } catch (const AVException&) {
    return true;
  }
}

void CheckJobOutput(const monitor::TPass& c, TTSYConverterErrorCode* code) {
  if (!c.job.m_bCheckOutput) return;
  c.job.m_bCheckOutput = false;
  if (*code != TSY_CONVERTER_ERROR_SUCCESS || c.lastError.Get() != TSY_CONVERTER_ERROR_SUCCESS) return;
  const std::optional<std::wstring> name = platform::Utf16ToWide(c.m_bstrOutFileName);
  if (!name) return;
  const std::optional<std::string> path = platform::WideToUtf8(*name);
  if (!path || OutputHoldsMedia(*path)) return;
  *code = TSY_CONVERTER_ERROR_ENCODE_FAILED;
  c.lastError.Set(TSY_CONVERTER_ERROR_ENCODE_FAILED);
  if (c.m_pLogger && c.m_pLogger->GetLevel() >= 2)
    c.m_pLogger->MakeRecord(2, L"CVT") << L"[GetTimeProcessedEx] The output holds no stream to decode";
}

}  // namespace exec
