// The input side of the MP3 path: demuxes one audio stream of a file with the
// bound FFmpeg libraries, decodes it and converts every decoded frame to
// interleaved signed 16-bit samples with a channel count of the caller's
// choosing (the downmix of a 5.1 stream to stereo, or to mono, happens here)
// at one fixed sample rate.
//
// One decoder serves one input. Every libav object it holds is released with
// the decoder. Its operations never throw, except the constructor, which
// passes on the AVException of a library that cannot be bound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "probe/av_library.h"

// What the stream says about itself before decoding.
struct TAudioStreamInfo {
  std::int32_t nStreamIndex = -1;
  std::int32_t nSampleRate = 0;
  std::int32_t nChannels = 0;
  std::int32_t nFrameSize = 0;
  // Milliseconds; 0 when neither the stream nor the file knows its length.
  std::int64_t nDurationMs = 0;
};

// The tags of an input that an MP3 file keeps (UTF-8; "" when not given),
// and its cover: the bytes of the first attached picture, empty for none.
struct TInputTags {
  std::string title, artist, album, date, track, genre, comment;
  std::vector<unsigned char> cover;
};

class CAudioDecoder {
 public:
  CAudioDecoder();
  ~CAudioDecoder();
  CAudioDecoder(const CAudioDecoder&) = delete;
  CAudioDecoder& operator=(const CAudioDecoder&) = delete;

  // Opens and probes the file (UTF-8 name) with experimental codecs
  // allowed, and writes its description to FFmpeg's log. The name is a
  // local regular file, never a protocol's address or a named pipe.
  bool OpenInput(const std::string& fileName);

  // Chooses the stream to decode: `requested` when it is not negative (it
  // must then be an audio stream of the file), otherwise the file's best
  // audio stream. False when there is none.
  bool SelectStream(std::int32_t requested, TAudioStreamInfo* info);

  // Opens the decoder of the chosen stream. Decode then gives `channels`
  // (1 or 2) interleaved channels at `sampleRate` samples per second.
  bool OpenDecoder(std::int32_t channels, std::int32_t sampleRate);

  // Replaces `samples` with the next decoded samples, channels interleaved.
  // False once the input has ended (`samples` is then empty): at the end of
  // the file, on a read error, or when a frame cannot be converted. Packets
  // the decoder rejects are skipped.
  bool Decode(std::vector<std::int16_t>* samples);

  std::int32_t Channels() const { return m_nOutChannels; }

  // The opened input's global tags and cover.
  TInputTags Tags() const;

 private:
  struct FormatContextCloser {
    void operator()(AVFormatContext* context) const;
  };
  struct CodecContextFreer {
    void operator()(AVCodecContext* context) const;
  };
  struct PacketFreer {
    void operator()(AVPacket* packet) const;
  };
  struct FrameFreer {
    void operator()(AVFrame* frame) const;
  };
  struct ResamplerFreer {
    void operator()(SwrContext* resampler) const;
  };

  // Makes the converter for frames shaped like `frame` unless the one held
  // already fits them; what an old converter still holds goes to `samples`.
  bool PrepareResampler(const AVFrame& frame, std::vector<std::int16_t>* samples);
  // Appends the samples of `frame` (null: what the converter still holds).
  bool AppendConverted(const AVFrame* frame, std::vector<std::int16_t>* samples);
  // Reads packets until one of the stream is handed to the decoder; at the
  // end of the file the decoder is told to drain instead.
  void FeedDecoder();

  const CAVFormatFunctions& m_Format;
  const CAVCodecFunctions& m_Codec;
  const CAVUtilFunctions& m_Util;
  const CSwResampleFunctions& m_SwResample;

  std::unique_ptr<AVFormatContext, FormatContextCloser> m_pFormatContext;
  std::int32_t m_nStreamIndex = -1;
  std::unique_ptr<AVCodecContext, CodecContextFreer> m_pCodecContext;
  std::unique_ptr<AVPacket, PacketFreer> m_pPacket;
  std::unique_ptr<AVFrame, FrameFreer> m_pFrame;
  std::unique_ptr<SwrContext, ResamplerFreer> m_pResampler;

  // The shape of the frames the converter was made for.
  AVChannelLayout m_InLayout{};
  std::int32_t m_nInFormat = -1;
  std::int32_t m_nInSampleRate = 0;

  AVChannelLayout m_OutLayout{};
  std::int32_t m_nOutChannels = 0;
  std::int32_t m_nOutSampleRate = 0;

  bool m_bDraining = false;  // the end of the file has been sent to the decoder
  bool m_bEnded = false;
};
