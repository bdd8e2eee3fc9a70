/*
 * Converts one media file into another with the FFmpeg libraries, on the caller's thread. CheckJob
 * judges a job's settings first; RunJob then builds a CTranscoder, which opens source, output,
 * video and audio in that order and feeds packets through decoder, scaler or resampler, encoder
 * and muxer until the source ends or the abort flag is set. Both ways out of that loop flush the
 * codecs and write the trailer. ProbeSource opens a file by the same restricted route but only
 * reads its properties, and FirstAmdRenderNode supplies the device path that switches H.264 jobs
 * to VAAPI. Failures come back as false, null or an error code.
 */
#include "transcode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace xcode {

namespace {

using namespace ati;

// ---- Owners of the libraries' objects ----
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// avformat_free_context does not close the file behind pb, so it is closed first. A job that fails
// before avio_open has a null pb, and formats with AVFMT_NOFILE do their own I/O; both go straight
// to the free.
struct OutputCloser {
  void operator()(AVFormatContext* c) const {
    if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
  }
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
struct SwsCloser {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrCloser {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoCloser {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
// Drops one reference only: a codec context that took its own with av_buffer_ref keeps the device
// or frame pool alive until it is freed too.
struct BufferCloser {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using SwsPtr = std::unique_ptr<SwsContext, SwsCloser>;
using SwrPtr = std::unique_ptr<SwrContext, SwrCloser>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoCloser>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferCloser>;

// Turns away folders, pipes and devices before FFmpeg sees the name. An empty name or a failing
// lookup gives false, never an exception. A symbolic link is judged by its target.
bool IsRegularFile(const std::string& name) {
#ifdef _WIN32
  // The name is UTF-8; the C run time's stat would read it in the ANSI code
  // page.
  std::error_code error;
  return !name.empty() &&
         std::filesystem::is_regular_file(
             std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size())), error);
#else
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

// Opens a local regular file only: no protocol but "file" is allowed.
InputPtr OpenInput(const std::string& name) {
  if (!IsRegularFile(name)) return nullptr;
  AVDictionary* options = nullptr;
  // Input formats that open further files, such as playlists, inherit this list, so entries that
  // point to network addresses are refused as well.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  // The explicit prefix keeps a name such as "a:b.avi" from being parsed as a protocol "a".
  const std::string url = "file:" + name;
  const int r = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  // FFmpeg leaves the options it did not use in the dictionary, so it is freed on success and on
  // failure alike. A failed open has already freed the context itself, which is why raw gets its
  // owner only after the check below.
  av_dict_free(&options);
  if (r < 0) return nullptr;
  InputPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return nullptr;
  return input;
}

// Null marks an unknown codec code, which CheckJob turns into kXCodeErrorCodec. The hardware flag
// changes the answer for the H.264 codes only.
const char* VideoEncoderName(std::int32_t code, bool hardware) {
  switch (code) {
    case kXCodeMpeg1:
      return "mpeg1video";
    case kXCodeMpeg2Dvd:
    case kXCodeMpeg2:
      return "mpeg2video";
    case kXCodeMpeg4:
      return "mpeg4";
    case kXCodeWmv:
      return "wmv2";
    case kXCodeH264Psp:
    case kXCodeH264:
    case kXCodeH264High:
      return hardware ? "h264_vaapi" : "libx264";
    default:
      return nullptr;
  }
}

bool IsH264(std::int32_t code) { return code == kXCodeH264Psp || code == kXCodeH264 || code == kXCodeH264High; }

// The audio encoder of field 100; 0 takes the container's own.
const AVCodec* AudioEncoder(std::int32_t code, const AVOutputFormat* format) {
  switch (code) {
    case 0:
      // Null here can mean that the container has no audio codec of its own; OpenAudio accepts
      // that for code 0 and goes on without sound.
      return format->audio_codec == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(format->audio_codec);
    case 1:
      return avcodec_find_encoder(AV_CODEC_ID_MP2);
    case 2:
      return avcodec_find_encoder_by_name("libmp3lame");
    case 3:
      return avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    default:
      return nullptr;
  }
}

// The display aspect of an aspect code; 0/1 for square pixels.
AVRational DisplayAspect(std::int32_t code) {
  switch (code) {
    case 1:
    case 2:
    case 8:
      return {4, 3};
    case 4:
    case 5:
    case 6:
      return {16, 9};
    case 9:
    case 10:
      return {14, 9};
    default:
      return {0, 1};
  }
}

// Goes by the file name's extension and opens nothing; null when no muxer matches.
// avformat_alloc_output_context2 makes the same guess in OpenOutput, so CheckJob judges the muxer
// that the conversion will use.
const AVOutputFormat* OutputFormat(const std::string& output) {
  return av_guess_format(nullptr, output.c_str(), nullptr);
}

// ---- One running conversion ----
class CTranscoder {
 public:
  // Keeps references, not copies: the job, the flag and the callback must outlive this object.
  CTranscoder(const TJob& job, const std::atomic<bool>& abort, const std::function<void(std::int32_t)>& percent)
      : m_Job(job), m_Abort(abort), m_Percent(percent) {}

  // Runs the conversion once; a second run needs a new object. A stopped job counts as a success
  // if at least one video frame was taken and the file was completed.
  bool Run() {
    // The order matters: OpenVideo and OpenAudio read the decoders' parameters and add their
    // streams to m_Out. The output file is opened only after all four succeed, so a job that fails
    // in its setup leaves an existing file of that name untouched.
    if (!OpenSource() || !OpenOutput() || !OpenVideo() || !OpenAudio()) return false;
    if (!(m_Out->oformat->flags & AVFMT_NOFILE) && avio_open(&m_Out->pb, m_Job.output.c_str(), AVIO_FLAG_WRITE) < 0)
      return false;
    // Needs every stream in place, and may replace the time bases the streams asked for; Encode
    // therefore rescales each packet.
    if (avformat_write_header(m_Out.get(), nullptr) < 0) return false;
    PacketPtr packet(av_packet_alloc());
    if (!packet) return false;
    bool ok = true;
    // The abort flag is looked at between packets, so a stop waits for the current packet to pass
    // through decoder and encoder. It leaves ok true, which lets the flushing below run.
    while (ok && !m_Abort.load()) {
      const int r = av_read_frame(m_In.get(), packet.get());
      if (r == AVERROR_EOF) break;
      if (r < 0) {
        ok = false;
        break;
      }
      if (packet->stream_index == m_nVideoIn) {
        ok = Decode(m_VideoDec.get(), packet.get(), true);
      } else if (packet->stream_index == m_nAudioIn && m_AudioEnc) {
        ok = Decode(m_AudioDec.get(), packet.get(), false);
      }
      av_packet_unref(packet.get());
    }
    // Flush every stage; a stopped job still ends with a complete file.
    if (ok) ok = Decode(m_VideoDec.get(), nullptr, true);
    // The decoders are emptied before the encoders because their last frames still have to be
    // encoded. FlushAudio comes between the two: it moves what the resampler and the FIFO still
    // hold into the encoder, which accepts no frames after its null frame.
    if (ok && m_AudioEnc) ok = Decode(m_AudioDec.get(), nullptr, false) && FlushAudio();
    if (ok) ok = EncodeVideo(nullptr);
    if (ok && m_AudioEnc) ok = EncodeAudio(nullptr);
    // Written after a failed step too, since the header is already in the file; the result still
    // reports the failure. A source whose video gave no frame also counts as failed.
    const bool trailer = av_write_trailer(m_Out.get()) == 0;
    return ok && trailer && m_nVideoFrames > 0;
  }

 private:
  bool OpenSource() {
    m_In = OpenInput(m_Job.input);
    if (!m_In) return false;
    m_nVideoIn = av_find_best_stream(m_In.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_nVideoIn < 0) return false;
    // Naming the video stream as related makes FFmpeg prefer sound of the same program when the
    // file carries several programs.
    m_nAudioIn = av_find_best_stream(m_In.get(), AVMEDIA_TYPE_AUDIO, -1, m_nVideoIn, nullptr, 0);
    m_VideoDec = OpenDecoder(m_nVideoIn);
    if (!m_VideoDec) return false;
    if (m_nAudioIn >= 0) {
      m_AudioDec = OpenDecoder(m_nAudioIn);
      // Sound that cannot be decoded does not fail the job: the index is reset and the conversion
      // goes on with video alone. Missing or undecodable video does fail it.
      if (!m_AudioDec) m_nAudioIn = -1;
    }
    const std::int64_t duration = m_In->duration;
    // AVFormatContext::duration is in microseconds (AV_TIME_BASE). An unknown duration becomes 0,
    // which makes Progress stay silent.
    m_dDuration = duration > 0 ? static_cast<double>(duration) / AV_TIME_BASE : 0.0;
    return true;
  }

  CodecPtr OpenDecoder(int index) {
    const AVStream* stream = m_In->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return nullptr;
    // Tells the decoder the unit of the packets' timestamps, which it needs to derive or adjust
    // timestamps itself.
    ctx->pkt_timebase = stream->time_base;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
  }

  bool OpenOutput() {
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, nullptr, m_Job.output.c_str()) < 0 || !raw) return false;
    m_Out.reset(raw);
    return true;
  }

  // Sets up the encoder, its output stream and the frame that receives scaled pictures. Everything
  // set on the context has to be there before avcodec_open2, which reads it once.
  bool OpenVideo() {
    const TJobRecord& r = m_Job.record;
    const std::int32_t code = r.Get(kJobVideoCodec);
    const bool hardware = IsH264(code) && !m_Job.vaapiNode.empty();
    const AVCodec* codec = avcodec_find_encoder_by_name(VideoEncoderName(code, hardware));
    if (!codec) return false;
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return false;
    const AVCodecParameters* in = m_In->streams[m_nVideoIn]->codecpar;
    int width = in->width;
    int height = in->height;
    // Without the scale flag the source size is kept. With it, a width or height of 0 still keeps
    // the source's value for that side alone, so the aspect is not worked out from the other side.
    if (r.Get(kJobScale) != 0) {
      if (r.Get(kJobWidth) > 0) width = r.Get(kJobWidth);
      if (r.Get(kJobHeight) > 0) height = r.Get(kJobHeight);
    }
    // Rounds down to even numbers, as 4:2:0 chroma has half the size in each direction: 853
    // becomes 852. A side of 1 becomes 0 and is rejected below.
    ctx->width = width & ~1;
    ctx->height = height & ~1;
    if (ctx->width <= 0 || ctx->height <= 0) return false;

    AVRational rate = av_guess_frame_rate(m_In.get(), m_In->streams[m_nVideoIn], nullptr);
    // Files with variable timing can report their clock as a frame rate, 1000/1 for example. Such
    // a value, like a missing one, is replaced by 25.
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 240) rate = {25, 1};
    if (codec->supported_framerates)
      rate = codec->supported_framerates[av_find_nearest_q_idx(rate, codec->supported_framerates)];
    // Stored only after the rate has been fitted to the encoder's list: VideoFrame counts
    // timestamps in this rate, and they must agree with the encoder's time base, its inverse.
    m_VideoRate = rate;
    ctx->time_base = av_inv_q(rate);
    ctx->framerate = rate;

    ctx->bit_rate = std::max(0, r.Get(kJobBitrate));
    if (r.Get(kJobRateCeiling) != 0 && r.Get(kJobPeakBitrate) > 0) {
      ctx->rc_max_rate = r.Get(kJobPeakBitrate);
      // The rate control buffer holds one second at the peak rate: 3000000 bits for a peak of
      // 3000000 bit/s.
      ctx->rc_buffer_size = r.Get(kJobPeakBitrate);
    }
    if (r.Get(kJobGopSize) > 0) ctx->gop_size = r.Get(kJobGopSize);
    ctx->max_b_frames = r.Get(kJobBFrames) != 0 ? 2 : 0;
    const AVRational dar = DisplayAspect(r.Get(kJobAspect));
    // The pixel aspect is the display aspect times height over width: 4:3 at 720x576 gives 4*576 /
    // (3*720) = 16/15. A code without a display aspect gives square pixels.
    ctx->sample_aspect_ratio = dar.num > 0 ? av_mul_q(dar, AVRational{ctx->height, ctx->width}) : AVRational{1, 1};
    // Keeps both terms at 255 or less, taking the nearest fraction when the exact one does not
    // fit.
    av_reduce(&ctx->sample_aspect_ratio.num, &ctx->sample_aspect_ratio.den, ctx->sample_aspect_ratio.num,
              ctx->sample_aspect_ratio.den, 255);
    if (IsH264(code)) {
      const std::int32_t profile = r.Get(kJobProfile);
      // Other profile numbers leave name null, and unless the codec code itself asks for high, the
      // encoder chooses its own profile.
      const char* name = profile == 2 ? "baseline" : profile == 4 ? "high" : profile == 3 ? "main" : nullptr;
      if (code == kXCodeH264High) name = "high";
      if (name) {
        if (hardware) {
          ctx->profile = profile == 2     ? FF_PROFILE_H264_CONSTRAINED_BASELINE
                         : name[0] == 'h' ? FF_PROFILE_H264_HIGH
                                          : FF_PROFILE_H264_MAIN;
        } else {
          av_opt_set(ctx->priv_data, "profile", name, 0);
        }
      }
      // Baseline has no B-frames, so this overrides the job's B-frame setting made above.
      if (profile == 2) ctx->max_b_frames = 0;
      if (!hardware) av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    }
    if (code == kXCodeMpeg4) ctx->codec_tag = MKTAG('X', 'V', 'I', 'D');
    // Containers such as MP4 keep the codec headers once in the file header instead of in the
    // packets. The encoder produces them while it opens, so the flag must be set before that.
    if (m_Out->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->thread_count = 1;

    // The encoder's first listed pixel format is taken. For hardware it is replaced below by NV12,
    // the layout in which pictures are uploaded to the card.
    m_EncodePixFmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    if (hardware) {
      if (av_hwdevice_ctx_create(&m_HwDeviceRaw, AV_HWDEVICE_TYPE_VAAPI, m_Job.vaapiNode.c_str(), nullptr, 0) < 0)
        return false;
      m_HwDevice.reset(m_HwDeviceRaw);
      m_HwFrames.reset(av_hwframe_ctx_alloc(m_HwDevice.get()));
      if (!m_HwFrames) return false;
      auto* fc = reinterpret_cast<AVHWFramesContext*>(m_HwFrames->data);
      fc->format = AV_PIX_FMT_VAAPI;
      fc->sw_format = AV_PIX_FMT_NV12;
      fc->width = ctx->width;
      fc->height = ctx->height;
      fc->initial_pool_size = 20;
      if (av_hwframe_ctx_init(m_HwFrames.get()) < 0) return false;
      ctx->pix_fmt = AV_PIX_FMT_VAAPI;
      // The encoder gets a reference of its own. m_HwFrames stays set for the uploads in
      // VideoFrame, where its being null marks software encoding.
      ctx->hw_frames_ctx = av_buffer_ref(m_HwFrames.get());
      m_EncodePixFmt = AV_PIX_FMT_NV12;
    } else {
      ctx->pix_fmt = m_EncodePixFmt;
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
    AVStream* stream = avformat_new_stream(m_Out.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, ctx.get()) < 0) return false;
    stream->time_base = ctx->time_base;
    stream->sample_aspect_ratio = ctx->sample_aspect_ratio;
    stream->avg_frame_rate = rate;
    m_VideoOut = stream;
    m_VideoEnc = std::move(ctx);
    m_Scaled.reset(av_frame_alloc());
    if (!m_Scaled) return false;
    m_Scaled->format = m_EncodePixFmt;
    m_Scaled->width = m_VideoEnc->width;
    m_Scaled->height = m_VideoEnc->height;
    return av_frame_get_buffer(m_Scaled.get(), 0) == 0;
  }

  // Returns true without an encoder when there is no sound to convert. m_AudioEnc is set last and
  // is what Run tests, so it is non-null only when the resampler and the FIFO are ready as well.
  bool OpenAudio() {
    if (m_nAudioIn < 0) return true;
    const TJobRecord& r = m_Job.record;
    const AVCodec* codec = AudioEncoder(r.Get(kJobAudioCodec), m_Out->oformat);
    if (!codec) return r.Get(kJobAudioCodec) == 0;  // a container without audio of its own gets none
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return false;
    int rate = r.Get(kJobSampleRate) > 0 ? r.Get(kJobSampleRate) : m_AudioDec->sample_rate;
    if (codec->supported_samplerates) {
      int best = codec->supported_samplerates[0];
      // The list ends with 0. The nearest rate wins, and on a tie the earlier entry: for 47000
      // with 44100 and 48000 on offer, 48000 is taken.
      for (const int* p = codec->supported_samplerates; *p; ++p)
        if (std::abs(*p - rate) < std::abs(best - rate)) best = *p;
      rate = best;
    }
    int channels = r.Get(kJobChannels) > 0 ? r.Get(kJobChannels) : m_AudioDec->ch_layout.nb_channels;
    // The output is mono or stereo; six source channels become two, mixed down by the resampler.
    channels = std::clamp(channels, 1, 2);
    ctx->sample_rate = rate;
    av_channel_layout_default(&ctx->ch_layout, channels);
    ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    ctx->bit_rate = r.Get(kJobAudioBitrate) > 0 ? r.Get(kJobAudioBitrate) : 128000;
    ctx->time_base = AVRational{1, rate};
    if (m_Out->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
    AVStream* stream = avformat_new_stream(m_Out.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, ctx.get()) < 0) return false;
    stream->time_base = ctx->time_base;
    m_AudioOut = stream;

    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &ctx->ch_layout, ctx->sample_fmt, ctx->sample_rate, &m_AudioDec->ch_layout,
                            m_AudioDec->sample_fmt, m_AudioDec->sample_rate, 0, nullptr) < 0)
      return false;
    m_Swr.reset(swr);
    if (swr_init(m_Swr.get()) < 0) return false;
    m_Fifo.reset(av_audio_fifo_alloc(ctx->sample_fmt, channels, 1024));
    if (!m_Fifo) return false;
    // A frame_size of 0 means that the encoder takes frames of any length, as PCM encoders do;
    // 1024 samples is then the portion used.
    m_nAudioFrameSize = ctx->frame_size > 0 ? ctx->frame_size : 1024;
    m_AudioEnc = std::move(ctx);
    return true;
  }

  // Sends a packet (null: the end) to a decoder and handles every frame.
  bool Decode(AVCodecContext* dec, const AVPacket* packet, bool video) {
    // Each call reads frames until the decoder asks for more input, so it has room for the next
    // packet and this send does not have to be repeated.
    const int sent = avcodec_send_packet(dec, packet);
    // A damaged packet is skipped; the decoder goes on with the next one.
    if (sent < 0 && sent != AVERROR_EOF && packet) return true;
    FramePtr frame(av_frame_alloc());
    if (!frame) return false;
    for (;;) {
      const int r = avcodec_receive_frame(dec, frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      // While flushing there is no later packet to go on with, so an error then fails the job.
      if (r < 0) return packet != nullptr;  // a damaged frame mid-stream is skipped
      const bool ok = video ? VideoFrame(frame.get()) : AudioFrame(frame.get());
      av_frame_unref(frame.get());
      if (!ok) return false;
    }
  }

  // Places the picture on the constant-rate output timeline, scales it and encodes it. Gaps in the
  // source stay gaps in the timestamps; no picture is repeated to fill them.
  bool VideoFrame(AVFrame* frame) {
    const AVStream* in = m_In->streams[m_nVideoIn];
    std::int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame->pts;
    // Time is counted from the stream's own start. A frame without any timestamp is placed right
    // after the frames taken so far: with 50 taken at 25 frames/s, at 2.0 seconds.
    const double seconds =
        ts == AV_NOPTS_VALUE ? m_nVideoFrames / av_q2d(m_VideoRate) : (ts - StartTime(in)) * av_q2d(in->time_base);
    // At 25 frames/s, 0.04 s gives 1, and 0.05 s gives 1.25, which rounds to 1 as well; the second
    // picture is dropped below because encoders need rising timestamps.
    const std::int64_t pts = std::llround(seconds * av_q2d(m_VideoRate));
    if (m_nLastVideoPts != AV_NOPTS_VALUE && pts <= m_nLastVideoPts) return true;  // more frames than the rate holds
    m_nLastVideoPts = pts;
    Progress(seconds);

    // Ownership passes through the call: the old context is returned if size and format are
    // unchanged, else freed and replaced, so a source that changes size midway still fits
    // m_Scaled. A scale quality of 50 or more selects bicubic.
    m_Sws.reset(sws_getCachedContext(
        m_Sws.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), m_Scaled->width,
        m_Scaled->height, m_EncodePixFmt, m_Job.record.Get(kJobScaleQuality) >= 50 ? SWS_BICUBIC : SWS_BILINEAR,
        nullptr, nullptr, nullptr));
    // The encoder may still hold the previous picture's buffer. This call then gives m_Scaled a
    // fresh one, so that scaling does not overwrite a picture waiting to be encoded.
    if (!m_Sws || av_frame_make_writable(m_Scaled.get()) < 0) return false;
    sws_scale(m_Sws.get(), frame->data, frame->linesize, 0, frame->height, m_Scaled->data, m_Scaled->linesize);
    m_Scaled->pts = pts;
    ++m_nVideoFrames;
    if (!m_HwFrames) return EncodeVideo(m_Scaled.get());
    FramePtr hw(av_frame_alloc());
    if (!hw || av_hwframe_get_buffer(m_HwFrames.get(), hw.get(), 0) < 0 ||
        av_hwframe_transfer_data(hw.get(), m_Scaled.get(), 0) < 0)
      return false;
    // The upload copies pixels only, so the timestamp is set by hand.
    hw->pts = pts;
    return EncodeVideo(hw.get());
  }

  bool AudioFrame(AVFrame* frame) {
    // An upper bound that includes samples the resampler has held back; swr_convert returns the
    // real number, and only that many enter the FIFO.
    const int room = swr_get_out_samples(m_Swr.get(), frame->nb_samples);
    if (room < 0) return false;
    std::vector<std::uint8_t*> planes(8, nullptr);
    int linesize = 0;
    // At least one sample is requested because av_samples_alloc refuses a count of 0. All planes
    // lie in one block that starts at planes[0], so freeing that pointer frees them all.
    if (av_samples_alloc(planes.data(), &linesize, m_AudioEnc->ch_layout.nb_channels, std::max(room, 1),
                         m_AudioEnc->sample_fmt, 0) < 0)
      return false;
    const int n = swr_convert(m_Swr.get(), planes.data(), room, const_cast<const std::uint8_t**>(frame->extended_data),
                              frame->nb_samples);
    const bool ok = n >= 0 && av_audio_fifo_write(m_Fifo.get(), reinterpret_cast<void**>(planes.data()), n) == n;
    av_freep(&planes[0]);
    return ok && DrainFifo(false);
  }

  // Null input makes the resampler give up its delayed samples; without this the last moments of
  // sound would be lost after a rate change.
  bool FlushAudio() {
    const int room = swr_get_out_samples(m_Swr.get(), 0);
    if (room > 0) {
      std::vector<std::uint8_t*> planes(8, nullptr);
      int linesize = 0;
      if (av_samples_alloc(planes.data(), &linesize, m_AudioEnc->ch_layout.nb_channels, room, m_AudioEnc->sample_fmt,
                           0) < 0)
        return false;
      const int n = swr_convert(m_Swr.get(), planes.data(), room, nullptr, 0);
      const bool ok = n >= 0 && av_audio_fifo_write(m_Fifo.get(), reinterpret_cast<void**>(planes.data()), n) == n;
      av_freep(&planes[0]);
      if (!ok) return false;
    }
    return DrainFifo(true);
  }

  // Encodes whole encoder frames from the FIFO; at the end also the rest.
  bool DrainFifo(bool end) {
    const bool variable = m_AudioEnc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    while (av_audio_fifo_size(m_Fifo.get()) >= m_nAudioFrameSize || (end && av_audio_fifo_size(m_Fifo.get()) > 0)) {
      const int available = av_audio_fifo_size(m_Fifo.get());
      int n = std::min(available, m_nAudioFrameSize);
      FramePtr frame(av_frame_alloc());
      if (!frame) return false;
      // With a fixed size of 1024 and 300 samples left, the frame gets 1024 samples, the last 724
      // silent. An encoder with variable frame sizes gets just the 300.
      frame->nb_samples = variable || n == m_nAudioFrameSize ? n : m_nAudioFrameSize;
      frame->format = m_AudioEnc->sample_fmt;
      frame->sample_rate = m_AudioEnc->sample_rate;
      if (av_channel_layout_copy(&frame->ch_layout, &m_AudioEnc->ch_layout) < 0 ||
          av_frame_get_buffer(frame.get(), 0) < 0)
        return false;
      // A short last frame of a fixed-size encoder is padded with silence.
      av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, frame->ch_layout.nb_channels,
                             static_cast<AVSampleFormat>(frame->format));
      if (av_audio_fifo_read(m_Fifo.get(), reinterpret_cast<void**>(frame->extended_data), n) != n) return false;
      // Audio timestamps count samples in the encoder's time base of 1/rate: 0, 1024, 2048 and so
      // on.
      frame->pts = m_nAudioSamples;
      m_nAudioSamples += frame->nb_samples;
      if (!EncodeAudio(frame.get())) return false;
    }
    return true;
  }

  bool EncodeVideo(const AVFrame* frame) { return Encode(m_VideoEnc.get(), m_VideoOut, frame); }
  bool EncodeAudio(const AVFrame* frame) { return Encode(m_AudioEnc.get(), m_AudioOut, frame); }

  // Sends one frame, or null to start the final drain, and writes every packet that is ready.
  // Needing more input is a normal end, as an encoder may hold several frames before its first
  // packet.
  bool Encode(AVCodecContext* enc, AVStream* stream, const AVFrame* frame) {
    if (avcodec_send_frame(enc, frame) < 0) return false;
    PacketPtr packet(av_packet_alloc());
    if (!packet) return false;
    for (;;) {
      const int r = avcodec_receive_packet(enc, packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      // With an encoder time base of 1/25 and a muxer that chose 1/12800, a timestamp of 3 becomes
      // 1536.
      av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The muxer takes over the packet's data and leaves the packet blank, so the same one serves
      // the next round. It also orders the packets of both streams by time.
      if (av_interleaved_write_frame(m_Out.get(), packet.get()) < 0) return false;
    }
  }

  static std::int64_t StartTime(const AVStream* stream) {
    return stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  }

  void Progress(double seconds) {
    if (m_dDuration <= 0) return;
    // Stops at 99: CXCodeService::Run sets 100 itself once the file is complete. The callback
    // takes the service's lock, so it must not be called with that lock held. 30 s of 120 s
    // reports 25.
    m_Percent(static_cast<std::int32_t>(std::clamp(seconds / m_dDuration * 100.0, 0.0, 99.0)));
  }

  const TJob& m_Job;
  const std::atomic<bool>& m_Abort;
  const std::function<void(std::int32_t)>& m_Percent;

  InputPtr m_In;
  OutputPtr m_Out;
  int m_nVideoIn = -1;
  int m_nAudioIn = -1;
  CodecPtr m_VideoDec, m_AudioDec, m_VideoEnc, m_AudioEnc;
  // Both streams belong to m_Out and are freed with it.
  AVStream* m_VideoOut = nullptr;
  AVStream* m_AudioOut = nullptr;
  AVRational m_VideoRate{25, 1};
  AVPixelFormat m_EncodePixFmt = AV_PIX_FMT_YUV420P;
  AVBufferRef* m_HwDeviceRaw = nullptr;
  BufferPtr m_HwDevice, m_HwFrames;
  FramePtr m_Scaled;
  SwsPtr m_Sws;
  SwrPtr m_Swr;
  FifoPtr m_Fifo;
  int m_nAudioFrameSize = 1024;
  std::int64_t m_nAudioSamples = 0;
  std::int64_t m_nLastVideoPts = AV_NOPTS_VALUE;
  std::int64_t m_nVideoFrames = 0;
  double m_dDuration = 0.0;
};

}  // namespace

// Fills in nothing and opens no file. vaapiNode must already be set, because it decides which
// encoder is looked up. The first failing check gives the code.
std::int32_t CheckJob(const TJob& job) {
  const TJobRecord& r = job.record;
  const std::int32_t code = r.Get(kJobVideoCodec);
  if (!VideoEncoderName(code, false)) return kXCodeErrorCodec;
  // 0 is allowed and means the source's size.
  if (r.Get(kJobWidth) < 0 || r.Get(kJobHeight) < 0 || r.Get(kJobWidth) > 8192 || r.Get(kJobHeight) > 8192)
    return kXCodeErrorSize;
  if (r.Get(kJobBitrate) < 0 || r.Get(kJobPeakBitrate) < 0 || r.Get(kJobAudioBitrate) < 0) return kXCodeErrorBitrate;
  if (r.Get(kJobAudioCodec) < 0 || r.Get(kJobAudioCodec) > 3) return kXCodeErrorAudioCodec;
  const AVOutputFormat* format = OutputFormat(job.output);
  if (!format) return kXCodeErrorContainer;
  const bool hardware = IsH264(code) && !job.vaapiNode.empty();
  // A job that asks for hardware but has no render node falls back to libx264; it is refused only
  // when that encoder is missing too.
  if (r.Get(kJobHardware) != 0 && IsH264(code) && !hardware && !avcodec_find_encoder_by_name("libx264"))
    return kXCodeErrorNoHardware;
  const AVCodec* codec = avcodec_find_encoder_by_name(VideoEncoderName(code, hardware));
  if (!codec) return kXCodeErrorCodec;
  // Only a plain 0 refuses the pair; a negative answer means that the muxer cannot tell, and the
  // job is let through.
  if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0) return kXCodeErrorContainer;
  return kXCodeErrorNone;
}

// No exception leaves this function, so none crosses the COM interface of the service that calls
// it. The owners release files and codecs on every way out.
bool RunJob(const TJob& job, const std::atomic<bool>& abort, const std::function<void(std::int32_t)>& percent) {
  try {
    CTranscoder transcoder(job, abort, percent);
    return transcoder.Run();
  } catch (...) {
    return false;
  }
}

// The record is reset first, so a failed probe does not leave the caller with values from an
// earlier file.
bool ProbeSource(const std::string& input, TSourceRecord* record) {
  try {
    *record = TSourceRecord{};
    InputPtr in = OpenInput(input);
    if (!in) return false;
    const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return false;
    const AVStream* stream = in->streams[video];
    const int audio = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    const std::string format = in->iformat->name;
    // The name can be a list such as "mov,mp4,m4a,3gp,3g2,mj2". At most 63 bytes are copied, and
    // no terminator is written here.
    std::memcpy(record->data() + kSourceFormatName, format.data(), std::min<std::size_t>(format.size(), 63));
    record->Set(kSourceWidth, stream->codecpar->width);
    record->Set(kSourceHeight, stream->codecpar->height);
    // Microseconds become milliseconds: 90500000 gives 90500. Longer values stop at INT32_MAX, and
    // an unknown duration gives 0.
    record->Set(kSourceDuration, in->duration > 0
                                     ? static_cast<std::int32_t>(std::min<std::int64_t>(in->duration / 1000, INT32_MAX))
                                     : 0);
    const AVRational rate = av_guess_frame_rate(in.get(), const_cast<AVStream*>(stream), nullptr);
    record->SetDouble(kSourceFrameRate, rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0);
    record->Set(kSourceSampleRate, audio >= 0 ? in->streams[audio]->codecpar->sample_rate : 0);
    return true;
  } catch (...) {
    return false;
  }
}

// Looks through the kernel's list of graphics devices and compares each one's PCI vendor id. An
// empty result, also when the folder does not exist, leaves the job with software encoding.
std::string FirstAmdRenderNode() {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<std::string> nodes;
  for (const auto& entry : fs::directory_iterator("/sys/class/drm", error)) {
    const std::string node = entry.path().filename().string();
    if (node.rfind("renderD", 0) == 0) nodes.push_back(node);
  }
  // Directory order is unspecified; sorting makes the choice repeatable, with renderD128 before
  // renderD129.
  std::sort(nodes.begin(), nodes.end());
  for (const std::string& node : nodes) {
    std::ifstream in(fs::path("/sys/class/drm") / node / "device" / "vendor");
    std::string vendor;
    // A vendor file that cannot be read leaves the text empty, which matches nothing, and the
    // search goes on.
    std::getline(in, vendor);
    if (vendor == "0x1002") return "/dev/dri/" + node;
  }
  return {};
}

}  // namespace xcode
