// libZiroZivoradadi.so (ZiroZivoradadi.dll on Windows): the NVIDIA card's
// H.264 encoder behind ICudaEncoder.
//
// A job decodes the chosen video stream of the input with libavcodec, scales
// every picture to the record's size with libswscale, brings it to the
// record's frame rate (pictures are repeated or dropped by their time
// stamps), encodes it with h264_nvenc and writes a raw H.264 elementary
// stream (Annex B, parameter sets in band, no B-frames) into the output
// file. With
// TSY_GPU_SIMULATE=nvidia, libx264 stands in for h264_nvenc and the card is
// "Simulated NVIDIA"; nothing else differs.
//
// The library writes nothing to the console; libavcodec's messages go where
// the process sends them.
#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "encoder_opens.h"
#include "encoders/cuda_encoder_api.h"
#include "gpu_helper.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// GetResult's answers.
enum : std::int32_t {
  kResultSuccess = 0,
  kResultPending = 1,        // no job has finished yet, or one runs
  kResultStopped = 2,        // Stop ended the job
  kResultInputFailed = 3,    // the input cannot be opened or read
  kResultNoVideo = 4,        // no such video stream, or no decoder for it
  kResultEncoderFailed = 5,  // the encoder does not open or fails
  kResultOutputFailed = 6,   // the output cannot be written
  kResultInternal = 7,       // out of memory, scaling failed
};

// Start's answers other than 0.
enum : std::int32_t { kStartBusy = 1, kStartNoFiles = 2, kStartBadSettings = 3, kStartNoThread = 4 };

const char* EncoderName() { return gpuhelper::Simulated("nvidia") ? "libx264" : "h264_nvenc"; }

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return {};  // a lone surrogate names no file
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TCudaEncodeParams DefaultParams() {
  TCudaEncodeParams p{};
  p.nOutputKind = 0;
  p.nProfile = 1;
  p.nInputStream = -1;
  p.nRefFrames = 0;
  p.nClosedGop = 0;
  p.nRateControl = 1;
  p.nSlices = 1;
  p.nGopLength = 250;
  p.nBufferMs = 1000;
  p.nAverageBitrate = 2000000;
  p.nPeakBitrate = 3000000;
  p.nPreset = 1;
  p.nFrameRateNum = 0;
  p.nFrameRateDen = 1;
  return p;
}

bool Valid(const TCudaEncodeParams& p) {
  return p.nOutputKind >= 0 && p.nOutputKind <= 2 && p.nProfile >= 0 && p.nProfile <= 2 && p.nWidth >= 0 &&
         p.nHeight >= 0 && p.nAspectX >= 0 && p.nAspectY >= 0 && p.nRefFrames >= 0 && p.nSlices >= 0 &&
         p.nGopLength >= 0 && p.nBufferMs >= 0 && p.nAverageBitrate >= 0 && p.nPeakBitrate >= 0 && p.nPreset >= 0 &&
         p.nPreset <= 2 && p.nFrameRateNum >= 0 && (p.nFrameRateNum == 0 || p.nFrameRateDen > 0);
}

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleCloser {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// One job: its settings, and the progress it reports.
class CJob {
 public:
  CJob(std::string input, std::string output, const TCudaEncodeParams& params, std::atomic<bool>& stop,
       std::atomic<double>& fraction)
      : m_input(std::move(input)), m_output(std::move(output)), m_params(params), m_stop(stop), m_fraction(fraction) {}

  std::int32_t Run();

 private:
  std::int32_t Open();
  std::int32_t Picture(AVFrame* decoded);
  std::int32_t Encode(const AVFrame* frame);

  const std::string m_input, m_output;
  const TCudaEncodeParams m_params;
  std::atomic<bool>& m_stop;
  std::atomic<double>& m_fraction;

  std::unique_ptr<AVFormatContext, FormatCloser> m_format;
  std::unique_ptr<AVCodecContext, CodecCloser> m_decoder;
  std::unique_ptr<AVCodecContext, CodecCloser> m_encoder;
  std::unique_ptr<SwsContext, ScaleCloser> m_scale;
  std::unique_ptr<AVFrame, FrameCloser> m_scaled;
  std::unique_ptr<AVPacket, PacketCloser> m_packet;
  std::unique_ptr<std::FILE, FileCloser> m_file;
  int m_nStream = -1;
  AVRational m_streamTimeBase{1, 1};
  AVRational m_frameRate{25, 1};
  double m_dDuration = 0;  // seconds, 0 unknown
  double m_dFirstTime = std::numeric_limits<double>::quiet_NaN();
  double m_dLastTime = 0;
  std::int64_t m_nNextPicture = 0;
};

std::int32_t CJob::Open() {
  AVFormatContext* format = nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(&format, ("file:" + m_input).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return kResultInputFailed;
  m_format.reset(format);
  if (avformat_find_stream_info(format, nullptr) < 0) return kResultInputFailed;

  m_nStream = m_params.nInputStream;
  if (m_nStream < 0) m_nStream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (m_nStream < 0 || m_nStream >= static_cast<int>(format->nb_streams) ||
      format->streams[m_nStream]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
    return kResultNoVideo;
  AVStream* stream = format->streams[m_nStream];
  m_streamTimeBase = stream->time_base;
  if (format->duration > 0)
    m_dDuration = static_cast<double>(format->duration) / AV_TIME_BASE;
  else if (stream->duration > 0)
    m_dDuration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);

  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return kResultNoVideo;
  m_decoder.reset(avcodec_alloc_context3(decoder));
  if (!m_decoder) return kResultInternal;
  if (avcodec_parameters_to_context(m_decoder.get(), stream->codecpar) < 0) return kResultNoVideo;
  m_decoder->pkt_timebase = stream->time_base;
  if (avcodec_open2(m_decoder.get(), decoder, nullptr) < 0) return kResultNoVideo;

  const AVCodec* encoder = avcodec_find_encoder_by_name(EncoderName());
  if (!encoder) return kResultEncoderFailed;
  m_encoder.reset(avcodec_alloc_context3(encoder));
  if (!m_encoder) return kResultInternal;
  AVCodecContext* e = m_encoder.get();
  // 4:2:0 pictures need even sizes.
  const int width = m_params.nWidth > 0 ? m_params.nWidth : stream->codecpar->width;
  const int height = m_params.nHeight > 0 ? m_params.nHeight : stream->codecpar->height;
  e->width = std::max(2, width & ~1);
  e->height = std::max(2, height & ~1);
  e->pix_fmt = AV_PIX_FMT_YUV420P;
  if (m_params.nAspectX > 0 && m_params.nAspectY > 0)
    av_reduce(&e->sample_aspect_ratio.num, &e->sample_aspect_ratio.den, m_params.nAspectX, m_params.nAspectY, 1 << 30);
  else
    e->sample_aspect_ratio = stream->codecpar->sample_aspect_ratio;
  if (m_params.nFrameRateNum > 0)
    m_frameRate = AVRational{m_params.nFrameRateNum, m_params.nFrameRateDen};
  else if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
    m_frameRate = stream->avg_frame_rate;
  else if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0)
    m_frameRate = stream->r_frame_rate;
  e->framerate = m_frameRate;
  e->time_base = av_inv_q(m_frameRate);
  const std::int64_t average = m_params.nAverageBitrate > 0 ? m_params.nAverageBitrate : 2000000;
  const std::int64_t peak =
      m_params.nRateControl == 1 ? std::max<std::int64_t>(average, m_params.nPeakBitrate) : average;
  e->bit_rate = average;
  e->rc_max_rate = peak;
  e->rc_buffer_size = static_cast<int>(
      std::min<std::int64_t>(peak * std::max(m_params.nBufferMs, 1) / 1000, std::numeric_limits<int>::max()));
  e->gop_size = m_params.nGopLength > 0 ? m_params.nGopLength : 250;
  const bool simulated = std::strcmp(encoder->name, "libx264") == 0;
  // No B-frames: a raw stream carries no presentation times, and the copy
  // into a container can time every picture only when they come in order.
  e->max_b_frames = 0;
  if (m_params.nRefFrames > 0) e->refs = std::min(m_params.nRefFrames, simulated ? 16 : 4);
  e->slices = std::max(1, m_params.nSlices);
  if (m_params.nClosedGop == 1) e->flags |= AV_CODEC_FLAG_CLOSED_GOP;
  static const char* const kProfiles[] = {"baseline", "main", "high"};
  static const char* const kX264Presets[] = {"veryfast", "medium", "slow"};
  static const char* const kNvencPresets[] = {"fast", "medium", "slow"};
  av_opt_set(e->priv_data, "profile", kProfiles[m_params.nProfile], 0);
  av_opt_set(e->priv_data, "preset", (simulated ? kX264Presets : kNvencPresets)[m_params.nPreset], 0);
  if (!simulated) av_opt_set(e->priv_data, "rc", m_params.nRateControl == 1 ? "vbr" : "cbr", 0);
  if (avcodec_open2(e, encoder, nullptr) < 0) return kResultEncoderFailed;

  m_scaled.reset(av_frame_alloc());
  m_packet.reset(av_packet_alloc());
  if (!m_scaled || !m_packet) return kResultInternal;
  m_scaled->format = e->pix_fmt;
  m_scaled->width = e->width;
  m_scaled->height = e->height;
  if (av_frame_get_buffer(m_scaled.get(), 0) < 0) return kResultInternal;

#ifdef _WIN32
  // The name is UTF-8; the C run time's fopen would read it in the ANSI code
  // page.
  const std::filesystem::path output(std::u8string(reinterpret_cast<const char8_t*>(m_output.data()), m_output.size()));
  m_file.reset(_wfopen(output.c_str(), L"wb"));
#else
  m_file.reset(std::fopen(m_output.c_str(), "wbe"));
#endif
  if (!m_file) return kResultOutputFailed;
  return kResultSuccess;
}

std::int32_t CJob::Encode(const AVFrame* frame) {
  if (avcodec_send_frame(m_encoder.get(), frame) < 0) return kResultEncoderFailed;
  for (;;) {
    const int received = avcodec_receive_packet(m_encoder.get(), m_packet.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return kResultSuccess;
    if (received < 0) return kResultEncoderFailed;
    const bool written = std::fwrite(m_packet->data, 1, static_cast<std::size_t>(m_packet->size), m_file.get()) ==
                         static_cast<std::size_t>(m_packet->size);
    av_packet_unref(m_packet.get());
    if (!written) return kResultOutputFailed;
  }
}

// One decoded picture: scaled, then handed to the encoder as often as the
// output's frame rate wants it (never, once, or repeated over a gap).
std::int32_t CJob::Picture(AVFrame* decoded) {
  double time = m_dLastTime + av_q2d(av_inv_q(m_frameRate));
  if (decoded->best_effort_timestamp != AV_NOPTS_VALUE)
    time = static_cast<double>(decoded->best_effort_timestamp) * av_q2d(m_streamTimeBase);
  if (std::isnan(m_dFirstTime)) m_dFirstTime = time;
  m_dLastTime = time;
  if (m_dDuration > 0) m_fraction.store(std::clamp((time - m_dFirstTime) / m_dDuration, 0.0, 1.0));

  const std::int64_t wanted = std::llround((time - m_dFirstTime) * av_q2d(m_frameRate));
  if (wanted < m_nNextPicture) return kResultSuccess;
  // A jump in the time stamps is not filled with copies of one picture.
  if (wanted - m_nNextPicture > 10 * std::max(1, m_frameRate.num / std::max(1, m_frameRate.den)))
    m_nNextPicture = wanted;

  m_scale.reset(sws_getCachedContext(m_scale.release(), decoded->width, decoded->height,
                                     static_cast<AVPixelFormat>(decoded->format), m_scaled->width, m_scaled->height,
                                     AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!m_scale || av_frame_make_writable(m_scaled.get()) < 0) return kResultInternal;
  if (sws_scale(m_scale.get(), decoded->data, decoded->linesize, 0, decoded->height, m_scaled->data,
                m_scaled->linesize) <= 0)
    return kResultInternal;
  for (; m_nNextPicture <= wanted; ++m_nNextPicture) {
    if (m_stop.load()) return kResultStopped;
    m_scaled->pts = m_nNextPicture;
    if (const std::int32_t result = Encode(m_scaled.get()); result != kResultSuccess) return result;
  }
  return kResultSuccess;
}

std::int32_t CJob::Run() {
  if (const std::int32_t result = Open(); result != kResultSuccess) return result;
  std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameCloser> decoded(av_frame_alloc());
  if (!packet || !decoded) return kResultInternal;
  auto drain = [&]() -> std::int32_t {
    for (;;) {
      const int received = avcodec_receive_frame(m_decoder.get(), decoded.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return kResultSuccess;
      if (received < 0) return kResultInputFailed;
      const std::int32_t result = Picture(decoded.get());
      av_frame_unref(decoded.get());
      if (result != kResultSuccess) return result;
    }
  };
  for (;;) {
    if (m_stop.load()) return kResultStopped;
    const int read = av_read_frame(m_format.get(), packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return kResultInputFailed;
    if (packet->stream_index != m_nStream) {
      av_packet_unref(packet.get());
      continue;
    }
    // A damaged packet is skipped, as players do.
    avcodec_send_packet(m_decoder.get(), packet.get());
    av_packet_unref(packet.get());
    if (const std::int32_t result = drain(); result != kResultSuccess) return result;
  }
  avcodec_send_packet(m_decoder.get(), nullptr);
  if (const std::int32_t result = drain(); result != kResultSuccess) return result;
  if (m_nNextPicture == 0) return kResultInputFailed;  // not one picture
  if (const std::int32_t result = Encode(nullptr); result != kResultSuccess) return result;
  if (std::fflush(m_file.get()) != 0 || std::fclose(m_file.release()) != 0) return kResultOutputFailed;
  m_fraction.store(1.0);
  return kResultSuccess;
}

class CCudaEncoder final : public ICudaEncoder {
 public:
  CCudaEncoder() : m_params(DefaultParams()) {}
  ~CCudaEncoder() { Stop(); }

  void SetOutputFile(const char16_t* path) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_output = path ? path : u"";
  }
  void SetInputFile(const char16_t* path) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_input = path ? path : u"";
  }
  void SetParameters(const TCudaEncodeParams* params) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (params) m_params = *params;
  }
  void GetParameters(TCudaEncodeParams* params) override {
    if (params) *params = DefaultParams();
  }

  std::int32_t Start() override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bRunning.load()) return kStartBusy;
    if (m_thread.joinable()) m_thread.join();
    const std::string input = Utf8(m_input);
    const std::string output = Utf8(m_output);
    if (input.empty() || output.empty()) return kStartNoFiles;
    if (!Valid(m_params)) return kStartBadSettings;
    m_stop.store(false);
    m_fraction.store(0.0);
    m_nResult.store(kResultPending);
    m_bRunning.store(true);
    try {
      m_thread = std::thread([this, input, output, params = m_params] {
        std::int32_t result = kResultInternal;
        try {
          CJob job(input, output, params, m_stop, m_fraction);
          result = job.Run();
        } catch (...) {
        }
        m_nResult.store(result);
        m_bRunning.store(false);
      });
    } catch (...) {
      m_bRunning.store(false);
      m_nResult.store(kResultInternal);
      return kStartNoThread;
    }
    return 0;
  }

  void Stop() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
  }

  double QueryProgress(double* fraction) override {
    const double value = m_fraction.load();
    if (fraction) *fraction = value;
    return value;
  }
  std::int32_t GetResult() override { return m_nResult.load(); }
  bool IsFinished() override { return !m_bRunning.load(); }

 private:
  std::mutex m_lock;  // the settings and the thread object
  std::u16string m_input, m_output;
  TCudaEncodeParams m_params;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_bRunning{false};
  std::atomic<double> m_fraction{0.0};
  std::atomic<std::int32_t> m_nResult{kResultPending};
};

// The card's name as its driver gives it, when the driver can be asked.
#ifdef _WIN32
void* OpenDriver() { return reinterpret_cast<void*>(LoadLibraryW(L"nvcuda.dll")); }
void* DriverFunction(void* driver, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(driver), name));
}
void CloseDriver(void* driver) { FreeLibrary(static_cast<HMODULE>(driver)); }
#else
void* OpenDriver() { return dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL); }
void* DriverFunction(void* driver, const char* name) { return dlsym(driver, name); }
void CloseDriver(void* driver) { dlclose(driver); }
#endif

std::string DriverCardName() {
  void* cuda = OpenDriver();
  if (!cuda) return {};
  using Init = int (*)(unsigned);
  using DeviceGet = int (*)(int*, int);
  using DeviceGetName = int (*)(char*, int, int);
  std::string name;
  const auto init = reinterpret_cast<Init>(DriverFunction(cuda, "cuInit"));
  const auto get = reinterpret_cast<DeviceGet>(DriverFunction(cuda, "cuDeviceGet"));
  const auto getName = reinterpret_cast<DeviceGetName>(DriverFunction(cuda, "cuDeviceGetName"));
  int device = 0;
  char text[256] = {};
  if (init && get && getName && init(0) == 0 && get(&device, 0) == 0 && getName(text, sizeof text - 1, device) == 0)
    name = text;
  CloseDriver(cuda);
  return name;
}

// The processor figure the component computes: the performance counter's
// frequency (on Linux the monotonic counter's, 10^9 ticks per second) times
// the processors times 4, in 32-bit unsigned arithmetic.
std::uint32_t ProcessorFigure() {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
#ifdef _WIN32
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return static_cast<std::uint32_t>(frequency.QuadPart) * processors * 4u;
#else
  return static_cast<std::uint32_t>(1000000000u) * processors * 4u;
#endif
}

}  // namespace

TSY_GPU_EXPORT void CreateZIROZivoradadi(ICudaEncoder** encoder) {
  if (!encoder) return;
  try {
    *encoder = new CCudaEncoder();
  } catch (...) {
    *encoder = nullptr;
  }
}

TSY_GPU_EXPORT void FreeZIROZivoradadi(ICudaEncoder* encoder) { delete static_cast<CCudaEncoder*>(encoder); }

TSY_GPU_EXPORT bool IsCUDAAvailable() {
  std::string why;
  return gpuhelper::EncoderOpens(EncoderName(), &why);
}

// The speed figure: the card's H.264 encoder counts as twice as fast as all
// processors together, so it is twice the processor figure, held at the
// largest 32-bit value when that does not fit. The component's ratio is then
// at least 1 (the card is used). Only a card whose encoder opens is reported.
TSY_GPU_EXPORT void GetCUDAInfo(ICudaEncoder*, TCudaInfo* info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  std::string name;
  if (gpuhelper::Simulated("nvidia")) {
    name = "Simulated NVIDIA";
  } else {
    name = DriverCardName();
    if (name.empty()) name = "NVIDIA GPU";
  }
  std::snprintf(info->szName, sizeof info->szName, "%s", name.c_str());
  std::string why;
  if (gpuhelper::EncoderOpens(EncoderName(), &why))
    info->nPerformance = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(2ull * ProcessorFigure(), std::numeric_limits<std::uint32_t>::max()));
}
