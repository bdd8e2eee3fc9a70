#include "probe_input.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "platform/module.h"
#include "probe/frame_spacing.h"
#include "probe/frame_spacing_read.h"
#include "probe/orientation.h"

namespace launcher {
namespace {

#define TRAVENOR_STRINGIFY_(x) #x
#define TRAVENOR_STRINGIFY(x) TRAVENOR_STRINGIFY_(x)

// The libraries of the generation the launcher was built against: on
// Windows the DLLs beside the launcher (where the real program and its
// libraries lie), elsewhere found by the loader's search.
#ifdef _WIN32
std::string LibraryPath(const char* name) { return platform::DirectoryOf(platform::ExecutablePath()) + "\\" + name; }
constexpr const char* kFormatLibrary = "avformat-" TRAVENOR_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR) ".dll";
constexpr const char* kUtilLibrary = "avutil-" TRAVENOR_STRINGIFY(LIBAVUTIL_VERSION_MAJOR) ".dll";
constexpr const char* kCodecLibrary = "avcodec-" TRAVENOR_STRINGIFY(LIBAVCODEC_VERSION_MAJOR) ".dll";
#else
std::string LibraryPath(const char* name) { return name; }
constexpr const char* kFormatLibrary = "libavformat.so." TRAVENOR_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* kUtilLibrary = "libavutil.so." TRAVENOR_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kCodecLibrary = "libavcodec.so." TRAVENOR_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
#endif

// A library loaded for the probe, and freed again.
class CLibrary {
 public:
  explicit CLibrary(const char* name) : m_handle(platform::LoadModule(LibraryPath(name))) {}
  ~CLibrary() { platform::FreeModule(m_handle); }
  CLibrary(const CLibrary&) = delete;
  CLibrary& operator=(const CLibrary&) = delete;
  template <typename F>
  F* Get(const char* name) const {
    return reinterpret_cast<F*>(platform::GetModuleSymbol(m_handle, name));
  }

 private:
  platform::ModuleHandle m_handle;
};

// As the component judges it: an average rate more than 2 per cent off the
// rate of the timestamps, which is not twice the average (a field rate).
bool VariableFrameRate(AVRational average, AVRational timestamps) {
  if (average.num <= 0 || average.den <= 0 || timestamps.num <= 0 || timestamps.den <= 0) return false;
  const double a = static_cast<double>(average.num) / average.den;
  const double t = static_cast<double>(timestamps.num) / timestamps.den;
  auto near = [](double x, double y) { return x > y * 0.98 && x < y * 1.02; };
  return !near(a, t) && !near(t, 2 * a);
}

}  // namespace

std::optional<exec::TInputFacts> ProbeInput(const std::string& file) {
  const CLibrary util(kUtilLibrary);
  const CLibrary codec(kCodecLibrary);
  const CLibrary format(kFormatLibrary);
  auto* codecName = codec.Get<decltype(avcodec_get_name)>("avcodec_get_name");
  auto* setLevel = util.Get<decltype(av_log_set_level)>("av_log_set_level");
  auto* pixelFormatName = util.Get<decltype(av_get_pix_fmt_name)>("av_get_pix_fmt_name");
  auto* open = format.Get<decltype(avformat_open_input)>("avformat_open_input");
  auto* findInfo = format.Get<decltype(avformat_find_stream_info)>("avformat_find_stream_info");
  auto* findBest = format.Get<decltype(av_find_best_stream)>("av_find_best_stream");
  auto* close = format.Get<decltype(avformat_close_input)>("avformat_close_input");
  auto* allocContext = format.Get<decltype(avformat_alloc_context)>("avformat_alloc_context");
  // The spacing check needs these; without them the header's rates judge.
  const probe::TSpacingFunctions spacing{
      codec.Get<decltype(av_packet_alloc)>("av_packet_alloc"), codec.Get<decltype(av_packet_free)>("av_packet_free"),
      codec.Get<decltype(av_packet_unref)>("av_packet_unref"), format.Get<decltype(av_read_frame)>("av_read_frame")};
  const bool canReadSpacing = spacing.packetAlloc && spacing.packetFree && spacing.packetUnref && spacing.readFrame;
  if (!setLevel || !pixelFormatName || !codecName || !open || !findInfo || !findBest || !close) return std::nullopt;
  // FFmpeg itself reports on the input in a moment; the probe says nothing.
  setLevel(AV_LOG_QUIET);

  // The spacing read's bound goes in before the input opens (its I/O
  // context copies the interrupt callback); it outlives the context. A
  // failed open frees the context.
  probe::CSpacingBound bound;
  AVFormatContext* context = allocContext ? allocContext() : nullptr;
  bound.Install(context);
  if (open(&context, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<exec::TInputFacts> facts;
  bool checkSpacing = false;
  int video = -1;
  if (findInfo(context, nullptr) >= 0) {
    facts.emplace();
    facts->file = file;
    video = findBest(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) {
      const AVStream* stream = context->streams[video];
      const AVCodecParameters* par = stream->codecpar;
      if (const char* name = pixelFormatName(static_cast<AVPixelFormat>(par->format))) facts->pixelFormat = name;
      facts->width = par->width;
      facts->height = par->height;
      const AVRational rate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
      if (rate.num > 0 && rate.den > 0) facts->frameRate = static_cast<double>(rate.num) / rate.den;
      facts->variableFrameRate = VariableFrameRate(stream->avg_frame_rate, stream->r_frame_rate);
      // As Open judges it: where the header's rates cannot show a variable
      // rate, the first packets' timestamps do (read last, below).
      checkSpacing = !facts->variableFrameRate && canReadSpacing && context->iformat &&
                     probe::SpacingNeedsTimestamps(context->iformat->name);
      if (par->color_trc == AVCOL_TRC_SMPTE2084) facts->colorTransfer = "smpte2084";
      if (par->color_trc == AVCOL_TRC_ARIB_STD_B67) facts->colorTransfer = "arib-std-b67";
      for (int i = 0; i < stream->nb_side_data; ++i) {
        const AVPacketSideData& side = stream->side_data[i];
        if (side.type != AV_PKT_DATA_DISPLAYMATRIX || side.size < 9 * sizeof(std::int32_t)) continue;
        std::int32_t matrix[9];
        std::memcpy(matrix, side.data, sizeof matrix);
        facts->rotation = probe::DisplayMatrixRotation(matrix).value_or(0);
      }
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const AVStream* stream = context->streams[i];
      const AVMediaType type = stream->codecpar->codec_type;
      if (type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && facts->coverStream < 0)
        facts->coverStream = static_cast<int>(i);
      if (type != AVMEDIA_TYPE_SUBTITLE) continue;
      if (!facts->subtitles.empty()) facts->subtitles += ',';
      facts->subtitles += std::to_string(i) + ":" + codecName(stream->codecpar->codec_id);
    }
    const int audio = findBest(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio >= 0) {
      const AVCodecParameters* par = context->streams[audio]->codecpar;
      facts->sampleRate = par->sample_rate;
      facts->channels = par->ch_layout.nb_channels;
      facts->layoutUnknown = par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC;
    }
  }
  if (checkSpacing) facts->variableFrameRate = probe::ReadsUnevenlySpaced(context, video, spacing, &bound);
  close(&context);
  return facts;
}

}  // namespace launcher
