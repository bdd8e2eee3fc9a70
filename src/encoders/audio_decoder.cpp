/*
 * Turns one audio stream of a media file into interleaved 16-bit samples. The calls go in the
 * order OpenInput, SelectStream, OpenDecoder, then Decode until it returns false. Decode takes
 * frames from the codec and calls FeedDecoder when the codec has none to give; each frame then
 * goes through PrepareResampler, which fits the converter to its shape, and AppendConverted, which
 * runs it. At the end of the input the codec is emptied first (m_bDraining) and the converter
 * after it, and m_bEnded keeps Decode at false until OpenDecoder clears both flags.
 */
#include "encoders/audio_decoder.h"

#include <cerrno>
#include <cstring>

#include "probe/open.h"

namespace {

// The decoders may use codecs that FFmpeg marks experimental.
constexpr int kStrictness = FF_COMPLIANCE_EXPERIMENTAL;

}  // namespace

void CAudioDecoder::FormatContextCloser::operator()(AVFormatContext* context) const {
  // FFmpeg's closing and freeing calls take the address of a pointer and null it. Here that is the
  // by-value parameter, so only the local copy is cleared; the deleters below work the same way.
  GetAVFormat().avformat_close_input(&context);
}

void CAudioDecoder::CodecContextFreer::operator()(AVCodecContext* context) const {
  GetAVCodec().avcodec_free_context(&context);
}

void CAudioDecoder::PacketFreer::operator()(AVPacket* packet) const { GetAVCodec().av_packet_free(&packet); }

void CAudioDecoder::FrameFreer::operator()(AVFrame* frame) const { GetAVUtil().av_frame_free(&frame); }

void CAudioDecoder::ResamplerFreer::operator()(SwrContext* resampler) const { GetSwResample().swr_free(&resampler); }

CAudioDecoder::CAudioDecoder()
    : m_Format(GetAVFormat()), m_Codec(GetAVCodec()), m_Util(GetAVUtil()), m_SwResample(GetSwResample()) {}

CAudioDecoder::~CAudioDecoder() {
  // The converter and the decoder go before the file they read.
  m_pResampler.reset();
  m_pFrame.reset();
  m_pPacket.reset();
  m_pCodecContext.reset();
  m_pFormatContext.reset();
  // The layouts are plain structs without a deleter, yet one with a custom channel order owns a
  // heap-allocated map, so they are released by hand. A layout that is still all zero may be
  // passed too.
  m_Util.av_channel_layout_uninit(&m_InLayout);
  m_Util.av_channel_layout_uninit(&m_OutLayout);
}

bool CAudioDecoder::OpenInput(const std::string& fileName) {
  m_pFormatContext.reset();
  AVFormatContext* context = m_Format.avformat_alloc_context();
  if (!context) return false;
  context->strict_std_compliance = kStrictness;
  // Read as Open reads it: a local regular file, never a protocol or a pipe
  // that could block the job. A failed open frees the context.
  if (OpenLocalMediaFile(&context, fileName) < 0) return false;
  // Ownership moves to the member only after the open succeeded; held earlier, a context freed by
  // a failed open would be freed a second time.
  m_pFormatContext.reset(context);

  // The probing decoders get the same strictness.
  std::vector<AVDictionary*> options(context->nb_streams, nullptr);
  // avformat_find_stream_info expects an array with one dictionary per stream known before the
  // call.
  for (AVDictionary*& entry : options) m_Util.av_dict_set(&entry, "strict", "experimental", 0);
  const int found = m_Format.avformat_find_stream_info(context, options.empty() ? nullptr : options.data());
  // What the call leaves in the dictionaries is still ours to free. The loop walks the vector and
  // not nb_streams, because probing can add streams and raise that count.
  for (AVDictionary*& entry : options) m_Util.av_dict_free(&entry);
  if (found < 0) {
    m_pFormatContext.reset();
    return false;
  }
  m_Format.av_dump_format(context, 0, fileName.c_str(), 0);
  return true;
}

TInputTags CAudioDecoder::Tags() const {
  TInputTags tags;
  const AVFormatContext* context = m_pFormatContext.get();
  if (!context) return tags;
  auto get = [this, context](const char* key) {
    // Matched without regard to case: "TITLE" of a FLAC file, "title" of MP4.
    const AVDictionaryEntry* entry = m_Util.av_dict_get(context->metadata, key, nullptr, 0);
    // A missing tag becomes an empty string.
    return entry && entry->value ? std::string(entry->value) : std::string();
  };
  tags.title = get("title");
  tags.artist = get("artist");
  tags.album = get("album");
  tags.date = get("date");
  tags.track = get("track");
  tags.genre = get("genre");
  tags.comment = get("comment");
  // FFmpeg presents cover art as a stream of its own and keeps the picture in attached_pic, so no
  // packet has to be read. A flagged stream without bytes is passed over and the search goes on.
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0) continue;
    tags.cover.assign(stream->attached_pic.data, stream->attached_pic.data + stream->attached_pic.size);
    break;
  }
  return tags;
}

bool CAudioDecoder::SelectStream(std::int32_t requested, TAudioStreamInfo* info) {
  AVFormatContext* context = m_pFormatContext.get();
  if (!context || !info) return false;
  std::int32_t index = requested;
  if (index < 0) {
    index = m_Format.av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return false;
  } else if (static_cast<unsigned>(index) >= context->nb_streams ||
             context->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    return false;
  }
  const AVStream* stream = context->streams[index];
  const AVCodecParameters* parameters = stream->codecpar;
  // Stored only after the checks, so a refused choice leaves the index alone. On a new object it
  // is then still -1, and OpenDecoder fails as well.
  m_nStreamIndex = index;
  info->nStreamIndex = index;
  info->nSampleRate = parameters->sample_rate;
  info->nChannels = parameters->ch_layout.nb_channels;
  info->nFrameSize = parameters->frame_size;
  if (stream->duration != AV_NOPTS_VALUE && stream->time_base.den > 0) {
    // The duration counts units of time_base: 44100 units of 1/44100 s give 44100 * 1000 * 1 /
    // 44100 = 1000 ms. Multiplying before dividing keeps the part below a second.
    info->nDurationMs = stream->duration * 1000 * stream->time_base.num / stream->time_base.den;
  } else if (context->duration != AV_NOPTS_VALUE) {
    // The file's duration is in microseconds, and adding 0.5 rounds it to the nearest millisecond:
    // 1234567 becomes 1235.067 and is cut to 1235.
    info->nDurationMs = static_cast<std::int64_t>(static_cast<double>(context->duration) * 1000 / 1000000 + 0.5);
  } else {
    info->nDurationMs = 0;
  }
  if (info->nDurationMs < 0) info->nDurationMs = 0;
  return true;
}

bool CAudioDecoder::OpenDecoder(std::int32_t channels, std::int32_t sampleRate) {
  AVFormatContext* formatContext = m_pFormatContext.get();
  if (!formatContext || m_nStreamIndex < 0 || channels < 1 || channels > 2 || sampleRate <= 0) return false;
  const AVStream* stream = formatContext->streams[m_nStreamIndex];
  const AVCodec* decoder = m_Codec.avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return false;
  std::unique_ptr<AVCodecContext, CodecContextFreer> context(m_Codec.avcodec_alloc_context3(decoder));
  if (!context) return false;
  if (m_Codec.avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return false;
  context->strict_std_compliance = kStrictness;
  // The codec parameters carry no time base, so the decoder is told here in which unit the
  // packets' timestamps count.
  context->pkt_timebase = stream->time_base;
  if (m_Codec.avcodec_open2(context.get(), decoder, nullptr) < 0) return false;

  std::unique_ptr<AVPacket, PacketFreer> packet(m_Codec.av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(m_Util.av_frame_alloc());
  if (!packet || !frame) return false;

  // Everything that can fail was built in locals, so an early return above leaves the members as
  // they were.
  m_pCodecContext = std::move(context);
  m_pPacket = std::move(packet);
  m_pFrame = std::move(frame);
  m_Util.av_channel_layout_uninit(&m_OutLayout);
  m_Util.av_channel_layout_default(&m_OutLayout, channels);
  m_nOutChannels = channels;
  m_nOutSampleRate = sampleRate;
  m_bDraining = false;
  m_bEnded = false;
  return true;
}

bool CAudioDecoder::Decode(std::vector<std::int16_t>* samples) {
  samples->clear();
  if (!m_pCodecContext || m_bEnded) return false;
  // A frame may yield no samples yet because the converter holds them back, so the loop goes on
  // until there is something to return or the input ends.
  while (samples->empty()) {
    // The decoder is asked for frames before it gets another packet, since one packet can hold
    // several.
    const int received = m_Codec.avcodec_receive_frame(m_pCodecContext.get(), m_pFrame.get());
    if (received == 0) {
      const bool converted = PrepareResampler(*m_pFrame, samples) && AppendConverted(m_pFrame.get(), samples);
      m_Util.av_frame_unref(m_pFrame.get());
      if (!converted) {
        // Samples flushed from an old converter may already be in the vector; they are dropped so
        // that false comes with an empty vector.
        samples->clear();
        m_bEnded = true;
        return false;
      }
      continue;
    }
    if (m_bDraining) {
      // The decoder is empty (or fails while it drains): what the converter
      // still holds ends the stream.
      if (m_pResampler) AppendConverted(nullptr, samples);
      // The converter's tail is still returned with true; the next call then stops at the m_bEnded
      // check.
      m_bEnded = true;
      return !samples->empty();
    }
    // AVERROR(EAGAIN) wants the next packet; any other failure belongs to
    // the packet just sent, which is left behind.
    FeedDecoder();
  }
  return true;
}

void CAudioDecoder::FeedDecoder() {
  if (m_bDraining) return;
  for (;;) {
    m_Codec.av_packet_unref(m_pPacket.get());
    const int read = m_Format.av_read_frame(m_pFormatContext.get(), m_pPacket.get());
    if (read == AVERROR(EAGAIN)) continue;
    if (read < 0) {
      // The end of the file, or a read error: the decoder gives what it
      // still holds.
      m_Codec.avcodec_send_packet(m_pCodecContext.get(), nullptr);
      m_bDraining = true;
      return;
    }
    // Packets of other streams are dropped; the unref at the top of the loop releases them.
    if (m_pPacket->stream_index != m_nStreamIndex) continue;
    const int sent = m_Codec.avcodec_send_packet(m_pCodecContext.get(), m_pPacket.get());
    m_Codec.av_packet_unref(m_pPacket.get());
    // A packet the decoder rejects is skipped; the next one is tried.
    if (sent < 0 && sent != AVERROR(EAGAIN)) continue;
    return;
  }
}

bool CAudioDecoder::PrepareResampler(const AVFrame& frame, std::vector<std::int16_t>* samples) {
  // The sample rate must be positive because AppendConverted divides by it.
  if (frame.nb_samples <= 0 || frame.sample_rate <= 0 || frame.ch_layout.nb_channels <= 0) return false;
  AVChannelLayout layout{};
  // A stream that does not name its channels gets the usual layout of its
  // channel count, so that the downmix knows what it mixes.
  if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    m_Util.av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
  } else if (m_Util.av_channel_layout_copy(&layout, &frame.ch_layout) < 0) {
    return false;
  }
  // The usual case: the frame has the shape of the one before, so the converter and the samples it
  // holds are kept.
  if (m_pResampler && frame.format == m_nInFormat && frame.sample_rate == m_nInSampleRate &&
      m_Util.av_channel_layout_compare(&layout, &m_InLayout) == 0) {
    m_Util.av_channel_layout_uninit(&layout);
    return true;
  }
  // The frames of the old shape that the converter still holds come first.
  if (m_pResampler && !AppendConverted(nullptr, samples)) {
    m_Util.av_channel_layout_uninit(&layout);
    return false;
  }

  m_pResampler.reset();
  SwrContext* resampler = nullptr;
  if (m_SwResample.swr_alloc_set_opts2(&resampler, &m_OutLayout, AV_SAMPLE_FMT_S16, m_nOutSampleRate, &layout,
                                       static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0 ||
      !resampler) {
    m_Util.av_channel_layout_uninit(&layout);
    m_SwResample.swr_free(&resampler);
    return false;
  }
  // Owned before swr_init, so that the reset below frees it when the initialization fails.
  m_pResampler.reset(resampler);
  if (m_SwResample.swr_init(resampler) < 0) {
    m_pResampler.reset();
    m_Util.av_channel_layout_uninit(&layout);
    return false;
  }
  // The old layout is released first, as the plain assignment would overwrite its pointer. The
  // shape fields change only now because emptying the old converter above still needed the old
  // m_nInSampleRate.
  m_Util.av_channel_layout_uninit(&m_InLayout);
  m_InLayout = layout;  // takes over what the copy allocated
  m_nInFormat = frame.format;
  m_nInSampleRate = frame.sample_rate;
  return true;
}

bool CAudioDecoder::AppendConverted(const AVFrame* frame, std::vector<std::int16_t>* samples) {
  SwrContext* resampler = m_pResampler.get();
  const int inSamples = frame ? frame->nb_samples : 0;
  // Asked for in units of the input rate, so the delay can be added to the frame's sample count.
  const std::int64_t delay = m_SwResample.swr_get_delay(resampler, m_nInSampleRate);
  // An upper estimate in samples per channel: 1024 new and 16 held samples from 48000 to 44100
  // give 955.5, rounded up to 956, plus 16 makes 972. For stereo the vector then grows by 1944
  // values.
  const std::int64_t room =
      m_Util.av_rescale_rnd(delay + inSamples, m_nOutSampleRate, m_nInSampleRate, AV_ROUND_UP) + 16;
  const std::size_t start = samples->size();
  samples->resize(start + static_cast<std::size_t>(room) * m_nOutChannels);
  // Taken after the resize, which may move the data. Interleaved output has a single plane, so one
  // pointer is enough.
  auto* out = reinterpret_cast<std::uint8_t*>(samples->data() + start);
  const int produced =
      m_SwResample.swr_convert(resampler, &out, static_cast<int>(room),
                               frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inSamples);
  if (produced < 0) {
    samples->resize(start);
    return false;
  }
  // Cuts the estimate down to what was written: 940 samples per channel in stereo keep 1880 values
  // after `start`.
  samples->resize(start + static_cast<std::size_t>(produced) * m_nOutChannels);
  return true;
}
