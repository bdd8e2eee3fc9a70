// Input probing: CInputFile and what Open reads of an input.
#include "probe/open.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/bstr.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "probe/frame_spacing.h"
#include "probe/frame_spacing_read.h"
#include "probe/orientation.h"
#include "probe/probe_rules.h"
#include "probe_legacy_tables.h"

namespace {

constexpr const wchar_t* kTag = L"CVT";

// The system errors of a name that cannot be converted, as HRESULTs.
constexpr HRESULT kNameTooLong = static_cast<HRESULT>(0x8007007Au);         // insufficient buffer
constexpr HRESULT kNameNotConvertible = static_cast<HRESULT>(0x80070459u);  // no Unicode translation

// Bytes of the file itself searched for protection objects.
constexpr std::size_t kProtectionSearchBytes = 32768;

// Contract codec ids of the Windows Media audio codecs that may be protected:
// WMA version 1 and 2, Voice, Pro and Lossless.
constexpr std::int32_t kWindowsMediaAudio[] = {86023, 86024, 86053, 86054, 86055};

bool IsWindowsMediaAudio(std::int32_t codecId) {
  for (std::int32_t id : kWindowsMediaAudio)
    if (id == codecId) return true;
  return false;
}

// The contract codec id of a stream, translated by the codec's name.
std::int32_t ContractCodecId(const AVCodecParameters* par) {
  const char* name = GetAVCodec().avcodec_get_name(par->codec_id);
  return name ? probe::LegacyCodecId(name) : 0;
}

probe::TRatio Ratio(AVRational r) { return {r.num, r.den}; }

// The transfer characteristics of high dynamic range that the launcher
// treats; others are "".
std::string TransferName(AVColorTransferCharacteristic transfer) {
  if (transfer == AVCOL_TRC_SMPTE2084) return "smpte2084";
  if (transfer == AVCOL_TRC_ARIB_STD_B67) return "arib-std-b67";
  return "";
}

// Owns the dictionaries of one call, one per slot.
class CDictionaries {
 public:
  explicit CDictionaries(std::size_t count) : m_items(count, nullptr) {}
  ~CDictionaries() {
    for (AVDictionary*& d : m_items) GetAVUtil().av_dict_free(&d);
  }
  CDictionaries(const CDictionaries&) = delete;
  CDictionaries& operator=(const CDictionaries&) = delete;
  AVDictionary** Data() { return m_items.data(); }
  AVDictionary*& operator[](std::size_t i) { return m_items[i]; }

 private:
  std::vector<AVDictionary*> m_items;
};

struct CPacketFree {
  void operator()(AVPacket* packet) const { GetAVCodec().av_packet_free(&packet); }
};

class CFileDescriptor {
 public:
  explicit CFileDescriptor(int fd) : m_fd(fd) {}
  ~CFileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CFileDescriptor(const CFileDescriptor&) = delete;
  CFileDescriptor& operator=(const CFileDescriptor&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

// Up to `size` bytes from the start of the file at `path`; nothing when it
// cannot be opened.
std::optional<std::string> ReadHead(const std::string& path, std::size_t size) {
  const CFileDescriptor file(path.empty() ? -1 : platform::OpenForReading(path));
  if (file.Get() < 0) return std::nullopt;
  std::string head(size, '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    const ssize_t n = ::read(file.Get(), head.data() + filled, head.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  head.resize(filled);
  return head;
}

std::u16string ToUtf16(const char* text) { return platform::Utf8ToUtf16(text ? text : "").value_or(std::u16string()); }

// The codec text of a stream: the display name Open reports for it.
std::string CodecTextOf(const AVCodecParameters* par, std::int32_t contractId) {
  const AVCodec* decoder = GetAVCodec().FindDecoder(par->codec_id);
  // The installed libraries keep no separate codec name beside the id.
  return probe::CodecText(decoder ? decoder->name : nullptr, contractId, {}, par->codec_tag);
}

// The display rotation of a stream: its display matrix, else its "rotate"
// tag, else none.
std::int32_t StreamRotation(const AVStream* stream) {
  for (int i = 0; i < stream->nb_side_data; ++i) {
    const AVPacketSideData& side = stream->side_data[i];
    if (side.type != AV_PKT_DATA_DISPLAYMATRIX || side.size < 9 * sizeof(std::int32_t)) continue;
    std::int32_t matrix[9];
    std::memcpy(matrix, side.data, sizeof matrix);
    if (const std::optional<std::int32_t> rotation = probe::DisplayMatrixRotation(matrix)) return *rotation;
  }
  if (const AVDictionaryEntry* tag = GetAVUtil().av_dict_get(stream->metadata, "rotate", nullptr, 0); tag && tag->value)
    return probe::RotateTagRotation(tag->value).value_or(0);
  return 0;
}

// ---- Opening ----

using IoOpen = decltype(AVFormatContext::io_open);

// The libraries' own way of opening what a demuxer names; the same for
// every context.
std::atomic<IoOpen> g_libraryIoOpen{nullptr};

// The local path the file protocol would read for `url`, or nothing when the
// url names another protocol (the protocol list refuses those). A protocol
// is the longest run of scheme characters followed by a colon.
std::optional<std::string> FileProtocolPath(std::string_view url) {
  constexpr std::string_view kSchemeCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
  const std::size_t scheme = url.find_first_not_of(kSchemeCharacters);
  if (scheme == std::string_view::npos || url[scheme] != ':') return std::string(url);
  if (url.substr(0, scheme) == "file") return std::string(url.substr(scheme + 1));
  return std::nullopt;
}

// True when `head`, the first bytes of a file, start as a concatenation list
// does. Such a list opens the files it names on contexts of its own, past
// OpenRegularFilesOnly, so a named pipe among them would block the open for
// good.
bool IsConcatenationListHead(std::string_view head) {
  constexpr std::string_view kSignature = "ffconcat version 1.0";
  return head == kSignature;
}

// Every file a demuxer opens, the input itself and whatever it refers to (a
// playlist's segments, a concatenation list's files), must be a regular
// file: a named pipe or a device would block the open or never end. The
// input itself (opened into the context's own I/O context) must not be a
// concatenation list either: its first bytes are read through the context
// just opened, the very bytes the demuxer is then chosen by, before any
// demuxer sees them.
int OpenRegularFilesOnly(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                         AVDictionary** options) {
  if (const std::optional<std::string> path = FileProtocolPath(url ? url : ""); path && !platform::IsRegularFile(*path))
    return AVERROR(ENOENT);
  const IoOpen open = g_libraryIoOpen.load();
  if (!open) return AVERROR(ENOSYS);
  const int opened = open(context, pb, url, flags, options);
  if (opened < 0 || pb != &context->pb || !*pb) return opened;
  const CAVFormatFunctions& format = GetAVFormat();
  unsigned char head[20];
  const int read = format.avio_read(*pb, head, sizeof head);
  const bool refused =
      IsConcatenationListHead(std::string_view(reinterpret_cast<const char*>(head), read > 0 ? read : 0));
  // Back to the start, inside the read buffer.
  if (!refused && format.avio_seek(*pb, 0, SEEK_SET) == 0) return opened;
  if (context->io_close2)
    context->io_close2(context, *pb);
  else
    context->io_close(context, *pb);
  *pb = nullptr;
  return AVERROR(ENOENT);
}

}  // namespace

int OpenLocalMediaFile(AVFormatContext** context, const std::string& name) {
  const CAVFormatFunctions& format = GetAVFormat();
  // Only a regular file: a device or a named pipe could block the call. A
  // concatenation list is no media file, and the files it names could be
  // either (OpenRegularFilesOnly refuses it by its first bytes).
  if (name.empty() || !platform::IsRegularFile(name)) {
    format.avformat_free_context(*context);
    *context = nullptr;
    return AVERROR(ENOENT);
  }
  if (!*context) *context = format.avformat_alloc_context();
  if (!*context) return AVERROR(ENOMEM);
  if ((*context)->io_open != &OpenRegularFilesOnly) {
    g_libraryIoOpen.store((*context)->io_open);
    (*context)->io_open = &OpenRegularFilesOnly;
  }
  // The name is a local file whatever it looks like ("concat:", "pipe:" and
  // the like name no protocol), and whatever the file refers to is read from
  // local regular files only.
  const std::string url = "file:" + name;
  CDictionaries options(1);
  GetAVUtil().av_dict_set(&options[0], "protocol_whitelist", "file", 0);
  return format.avformat_open_input(context, url.c_str(), nullptr, &options[0]);
}

// ---- CInputFile ----

void CInputFile::CContextCloser::operator()(AVFormatContext* context) const {
  GetAVFormat().avformat_close_input(&context);
}

void CInputFile::Close() {
  m_pFormatCtx.reset();
  m_strFileName.clear();
}

HRESULT CInputFile::Open(const char16_t* name) {
  Close();
  if (!name) return E_INVALIDARG;
  const std::optional<std::wstring> wide = platform::Utf16ToWide(name);
  const std::optional<std::string> utf8 = wide ? platform::WideToUtf8(*wide) : std::nullopt;
  if (!utf8) return kNameNotConvertible;
  if (utf8->size() + 1 > kMaxInputNameBytes) return kNameTooLong;
  m_strFileName = *wide;

  const CAVFormatFunctions& format = GetAVFormat();
  const CAVUtilFunctions& util = GetAVUtil();
  // The interrupt callback is copied into the I/O context when the input
  // opens: the spacing bound goes in before.
  AVFormatContext* context = format.avformat_alloc_context();
  if (!context) return kInputOpenFailed;
  m_spacingBound.Install(context);
  if (OpenLocalMediaFile(&context, *utf8) < 0) return kInputOpenFailed;
  m_pFormatCtx.reset(context);

  if (IsProtectedWindowsMedia()) return kInputProtected;

  // AMV files carry no usable duration: scan them before the stream
  // information is read.
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (ContractCodecId(context->streams[i]->codecpar) == probe::kCodecAmv) {
      ScanDuration();
      break;
    }
  }

  // Experimental codecs are probed as well. The level by its name: a
  // number would be read through the libraries' expression parser, every
  // time a probing decoder opens.
  CDictionaries streamOptions(context->nb_streams);
  for (unsigned i = 0; i < context->nb_streams; ++i) util.av_dict_set(&streamOptions[i], "strict", "experimental", 0);
  if (format.avformat_find_stream_info(context, streamOptions.Data()) < 0) return kInputOpenFailed;
  if (context->pb) context->pb->eof_reached = 0;

  std::vector<std::int64_t> durations;
  for (unsigned i = 0; i < context->nb_streams; ++i) durations.push_back(context->streams[i]->duration);
  if (probe::AnnouncesNoDuration(context->duration, durations.data(), durations.size())) ScanDuration();

  return context->iformat ? S_OK : kInputOpenFailed;
}

bool CInputFile::IsProtectedWindowsMedia() const {
  AVFormatContext* context = m_pFormatCtx.get();
  bool windowsMedia = false;
  for (unsigned i = 0; i < context->nb_streams && !windowsMedia; ++i)
    windowsMedia = IsWindowsMediaAudio(ContractCodecId(context->streams[i]->codecpar));
  // Every such stream would search the same bytes: one search answers for
  // all of them.
  if (!windowsMedia) return false;

  // The read buffer as far as it holds bytes of this file: past buf_end it
  // holds whatever its memory held before, the bytes of an earlier file
  // among them.
  if (const AVIOContext* io = context->pb; io && io->buffer && io->buf_end > io->buffer)
    if (probe::ContainsProtectionGuid(io->buffer, static_cast<std::size_t>(io->buf_end - io->buffer))) return true;

  const std::optional<std::string> head =
      ReadHead(platform::WideToUtf8(m_strFileName).value_or(std::string()), kProtectionSearchBytes);
  // A file that cannot be read counts as protected.
  if (!head) return true;
  return probe::ContainsProtectionGuid(reinterpret_cast<const unsigned char*>(head->data()), head->size());
}

void CInputFile::ScanDuration() {
  AVFormatContext* context = m_pFormatCtx.get();
  const unsigned count = context->nb_streams;
  if (count == 0) return;
  const CAVFormatFunctions& format = GetAVFormat();
  const CAVCodecFunctions& codec = GetAVCodec();

  std::vector<std::int64_t> last(count, 0);
  std::vector<bool> found(count, false);
  const std::unique_ptr<AVPacket, CPacketFree> packet(codec.av_packet_alloc());
  if (!packet) return;
  while (format.av_read_frame(context, packet.get()) >= 0) {
    const int stream = packet->stream_index;
    // A packet without a timestamp says nothing about the end.
    if (stream >= 0 && static_cast<unsigned>(stream) < count && packet->pts != AV_NOPTS_VALUE) {
      last[static_cast<unsigned>(stream)] = packet->pts;
      found[static_cast<unsigned>(stream)] = true;
    }
    codec.av_packet_unref(packet.get());
  }

  // A duration the scan found no timestamp for stays as it was when it was
  // unknown: the scan learned nothing, and a duration of 0 would tell a host
  // that the input is empty (elementary streams, program streams whose
  // packets carry no timestamps). A duration of 0 takes the scanned value.
  unsigned chosen = 0;
  for (unsigned i = 0; i < count; ++i) {
    AVStream* stream = context->streams[i];
    if (found[i] || stream->duration != AV_NOPTS_VALUE) stream->duration = last[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) chosen = i;
  }
  if (found[chosen] || context->duration != AV_NOPTS_VALUE) {
    const std::int64_t microseconds =
        GetAVUtil().av_rescale_q(last[chosen], context->streams[chosen]->time_base, AVRational{1, 1000000});
    context->duration = probe::ScannedDuration(microseconds, context->start_time);
  }
  format.av_seek_frame(context, 0, 0, 0);
}

// ---- Open ----

namespace probe {

namespace {

bool LogOn(logs::CLogger* logger, std::int32_t level) { return logger && logger->GetLevel() >= level; }

}  // namespace

HRESULT ReadMediaInfo(BSTR inFileName, logs::CLogger* logger, TMediaInfo& info) {
  // Open and probe. The libraries' set-up (with the bridge that keeps
  // their messages in the log) is in place before their first call.
  auto input = std::make_unique<CInputFile>();
  HRESULT hr = kInputOpenFailed;
  try {
    GetAVLibrarySetup();
    hr = input->Open(inFileName);
  } catch (const AVException&) {
    hr = kInputOpenFailed;
  }
  if (FAILED(hr)) {
    if (LogOn(logger, 4)) logger->MakeRecord(4, kTag) << L"Open. Error File Format\r\n";
    input.reset();
    return E_FAIL;
  }
  AVFormatContext* context = input->Context();

  // Name, container and its duration.
  platform::AssignBstr(&info.m_bstrInFileName, inFileName);
  platform::AssignBstr(&info.m_bstrInFormatName, ToUtf16(context->iformat->name).c_str());
  bool durationFixed = false;
  info.m_dDuration = probe::ContainerDuration(context->duration, &durationFixed);
  if (durationFixed && LogOn(logger, 4)) logger->MakeRecord(4, kTag) << L"Open. Duration was fixed to '-1'.";

  // The chosen streams and the file size.
  const CAVFormatFunctions& format = GetAVFormat();
  const int bestVideo = format.av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int bestAudio = format.av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const std::int64_t fileSize = context->pb ? format.avio_size(context->pb) : -1;

  // Every stream in file order.
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    const int position = static_cast<int>(i);
    info.m_dDuration = probe::StreamDurationFallback(info.m_dDuration, stream->duration, Ratio(stream->time_base));
    const std::int32_t codecId = ContractCodecId(par);

    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      // The installed libraries expose no codec time base for a stream;
      // the average frame rate stands in for it.
      const double frameRate = probe::FrameRate(probe::CodecTimeBaseFromAverageRate(Ratio(stream->avg_frame_rate)), 1,
                                                Ratio(stream->r_frame_rate));
      const std::string text = CodecTextOf(par, codecId);
      if (position == bestVideo) {
        info.m_nInVideoStream = position;
        info.m_nInVideoCodecId = codecId;
        const probe::TVideoBitRate rate =
            probe::VideoBitRate(par->bit_rate, context->bit_rate, fileSize, info.m_dDuration);
        if (rate.bFromContainer && LogOn(logger, 3))
          logger->MakeRecord(3, kTag) << L"Using bitrate estimation from filesize: "
                                      << static_cast<long>(context->bit_rate);
        info.m_nInVideoBitrate = rate.nBitRate;
        info.m_nInWidth = par->width;
        info.m_nInHeight = par->height;
        info.m_dInFrameRate = frameRate;
        info.m_bInVariableFrameRate =
            probe::IsVariableFrameRate(Ratio(stream->avg_frame_rate), Ratio(stream->r_frame_rate));
        info.m_strInColorTransfer = TransferName(par->color_trc);
        platform::AssignBstr(&info.m_bstrInVideoCodec, ToUtf16(text.c_str()).c_str());
        const probe::TAspect aspect =
            probe::Aspect(Ratio(par->sample_aspect_ratio), Ratio(stream->sample_aspect_ratio), par->width, par->height);
        info.m_nInSARx = aspect.nSARx;
        info.m_nInSARy = aspect.nSARy;
        info.m_nInDARx = aspect.nDARx;
        info.m_nInDARy = aspect.nDARy;
        info.m_nInRotation = StreamRotation(stream);
      }
      if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && info.m_nInCoverStream == -1)
        info.m_nInCoverStream = position;
      TVideoStreamEntry entry;
      TTSYVideoStreamOptions& r = entry.Options;
      r.nId = stream->id;
      r.nIndex = stream->index;
      r.nWidth = par->width;
      r.nHeight = par->height;
      r.nBitRate = static_cast<std::int32_t>(std::clamp<std::int64_t>(par->bit_rate, 0, INT32_MAX));
      r.dFrameRate = frameRate;
      const char* pixelFormat = GetAVUtil().av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
      r.nPixelFormat = pixelFormat ? probe::LegacyPixelFormat(pixelFormat) : -1;
      if (pixelFormat) entry.strPixelFormat = pixelFormat;
      r.nNativeFormatType = codecId;
      r.nFormatType = probe::VideoFormatType(codecId);
      r.nContainerType = K_MEDIA_CONTAINER_UNKNOWN;
      r.nVideoCodecType = K_MEDIA_CODEC_ID_UNKNOWN;
      entry.strCodecName = text;
      entry.nCodecId = static_cast<std::int32_t>(par->codec_id);
      entry.nRotation = StreamRotation(stream);
      if (position == bestVideo)
        info.m_InVideoStreams.insert(info.m_InVideoStreams.begin(), std::move(entry));
      else
        info.m_InVideoStreams.push_back(std::move(entry));
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      const std::string text = CodecTextOf(par, codecId);
      const std::int32_t channels = par->ch_layout.nb_channels;
      const std::int32_t bitRate = probe::AudioBitRate(codecId, channels, par->sample_rate, par->bit_rate);
      if (position == bestAudio) {
        platform::AssignBstr(&info.m_bstrInAudioCodec, ToUtf16(text.c_str()).c_str());
        if (!text.empty()) {
          info.m_nInAudioStream = position;
          info.m_nInSampleRate = par->sample_rate;
          info.m_nInChannels = channels;
          info.m_nInAudioBitrate = bitRate;
          info.m_nInAudioCodecId = codecId;
          info.m_bInAudioLayoutUnknown = par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC;
        }
      }
      TAudioStreamEntry entry;
      TTSYAudioStreamOptions& r = entry.Options;
      r.nId = stream->id;
      r.nIndex = stream->index;
      r.nBitRate = bitRate;
      r.nSampleRate = par->sample_rate;
      r.nChannels = channels;
      r.nSampleFormat = probe::LegacySampleFormat(par->format);
      r.nNativeFormatType = codecId;
      r.nFormatType = probe::AudioFormatType(codecId);
      entry.strCodecName = text;
      entry.nCodecId = static_cast<std::int32_t>(par->codec_id);
      if (r.nBitRate != 0 || r.nSampleRate != 0 || r.nChannels != 0) {
        if (position == bestAudio)
          info.m_InAudioStreams.insert(info.m_InAudioStreams.begin(), std::move(entry));
        else
          info.m_InAudioStreams.push_back(std::move(entry));
      }
    }
  }

  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* par = context->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    const char* name = GetAVCodec().avcodec_get_name(par->codec_id);
    if (!info.m_strInSubtitles.empty()) info.m_strInSubtitles += ',';
    info.m_strInSubtitles += std::to_string(i) + ":" + (name ? name : "none");
  }

  // Where the header's rates cannot show a variable rate, the first
  // packets' timestamps do. Last: the reading leaves the input past them.
  if (info.m_nInVideoStream >= 0 && !info.m_bInVariableFrameRate &&
      probe::SpacingNeedsTimestamps(context->iformat->name)) {
    const CAVCodecFunctions& codec = GetAVCodec();
    const probe::TSpacingFunctions functions{codec.av_packet_alloc.pfn, codec.av_packet_free.pfn,
                                             codec.av_packet_unref.pfn, format.av_read_frame.pfn};
    info.m_bInVariableFrameRate =
        probe::ReadsUnevenlySpaced(context, info.m_nInVideoStream, functions, input->SpacingBound());
  }

  // The file is not kept open.
  input.reset();

  return S_OK;
}

}  // namespace probe
