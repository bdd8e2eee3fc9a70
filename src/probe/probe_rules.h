// The rules by which Open turns what the FFmpeg libraries report into the
// converter's input properties. Each rule is a pure function of the values
// it needs, so that it can be checked without a file or the libraries.
//
// Codec ids, pixel formats and sample formats that reach hosts are numbered
// as the older library generation numbered them (the hosts' contract); the
// translation from the installed libraries goes by name through the tables
// embedded at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "contract/types.h"

namespace probe {

// A ratio as the libraries report it (time bases, frame rates, aspects).
struct TRatio {
  std::int64_t num = 0;
  std::int64_t den = 0;
};

// ---- Contract numbers ----

// Codec ids of the older generation that the rules compare with.
inline constexpr std::int32_t kCodecMpeg2Video = 2;
inline constexpr std::int32_t kCodecH263 = 5;
inline constexpr std::int32_t kCodecMjpeg = 8;
inline constexpr std::int32_t kCodecMpeg4 = 13;
inline constexpr std::int32_t kCodecH264 = 28;
inline constexpr std::int32_t kCodecAmv = 109;
inline constexpr std::int32_t kCodecPcmS16le = 0x10000;
inline constexpr std::int32_t kCodecMpeg2Ts = 0x20000;

// The older generation's codec id for an installed codec name ("h264",
// "pcm_s16le", ...); 0 for a codec that generation did not know.
std::int32_t LegacyCodecId(std::string_view codecName);
// The older generation's pixel format for an installed pixel-format name;
// -1 for a format it did not know.
std::int32_t LegacyPixelFormat(std::string_view pixelFormatName);
// Sample formats U8 to DBLP (0-9) are numbered alike in both generations;
// every other value gives -1.
std::int32_t LegacySampleFormat(std::int32_t sampleFormat);

// ---- Stream properties ----

// Frames per second of a video stream from its codec time base, the codec's
// ticks per frame and the stream's r_frame_rate. A codec time base with a
// zero numerator is not known and r_frame_rate is taken; a rate outside
// (0.001, 200) falls back to r_frame_rate and then to 25.0.
double FrameRate(TRatio codecTimeBase, std::int64_t ticksPerFrame, TRatio rFrameRate);

// The codec time base the frame rate starts from. The installed libraries
// keep none for a stream; the older ones gave, for the decoders concerned,
// the inverse of the stream's average frame rate (with one tick per frame).
// So that is taken when both terms of the average are positive; otherwise
// the time base is unknown ({0, 1}).
TRatio CodecTimeBaseFromAverageRate(TRatio avgFrameRate);

// Whether a video stream's frames are unevenly spaced: its average frame
// rate differs by more than 2 per cent from its r_frame_rate (the rate that
// all its timestamps fit). An r_frame_rate of twice the average is the field
// rate of interlaced video, not a variable rate. False when either is not
// known.
bool IsVariableFrameRate(TRatio avgFrameRate, TRatio rFrameRate);

// Bits per second of the chosen video stream.
struct TVideoBitRate {
  std::int32_t nBitRate = 0;
  // True when the codec reported none and the container's rate was taken;
  // Open logs that.
  bool bFromContainer = false;
};
// The codec's rate, else the container's (at most 10000000), else the file
// size spread over the duration known so far. Without a positive duration
// and file size there is no estimate: 0.
TVideoBitRate VideoBitRate(std::int64_t codecBitRate, std::int64_t containerBitRate, std::int64_t fileSize,
                           double duration);

// Bits per second of an audio stream: computed from the format for the PCM
// codecs, otherwise the codec's rate. `codecId` is a contract number.
std::int32_t AudioBitRate(std::int32_t codecId, std::int64_t channels, std::int64_t sampleRate,
                          std::int64_t codecBitRate);

// Sample and display aspect of the chosen video stream.
struct TAspect {
  std::int32_t nSARx = 0;
  std::int32_t nSARy = 0;
  std::int32_t nDARx = 0;
  std::int32_t nDARy = 0;
};
// The codec's sample aspect when its numerator is set, else the stream's; an
// aspect with a zero term is 1:1. The display aspect is the picture size
// scaled by the sample aspect, reduced.
TAspect Aspect(TRatio codecSampleAspect, TRatio streamSampleAspect, std::int64_t width, std::int64_t height);

// Format types of the input streams from their contract codec ids.
TTSYVideoFormatType VideoFormatType(std::int32_t codecId);
TTSYAudioFormatType AudioFormatType(std::int32_t codecId);

// ---- Codec texts ----

// The display text of a stream's codec: the decoder's name when there is a
// decoder (`decoderName` not null), "mpeg2ts" for the transport-stream id,
// the codec's own name when it has one, else its four-character tag as
// "DX50 / 0x30355844" when all four bytes are printable, "0x0001" for other
// tags, and the empty text for tag 0.
std::string CodecText(const char* decoderName, std::int32_t codecId, std::string_view codecName,
                      std::uint32_t codecTag);

// True when a codec text names a protected codec ("drm", "wvp2" in any
// letter case). An empty text is supported.
bool IsUnsupportedCodec(std::u16string_view text);

// ---- Durations ----

// Seconds of a container duration given in microseconds. A negative value
// (unknown) becomes -1.0 and `fixed` is set.
double ContainerDuration(std::int64_t duration, bool* fixed);

// The duration fallback of the stream walk: while the duration is still
// negative, a stream with a positive duration supplies it in seconds.
double StreamDurationFallback(double current, std::int64_t streamDuration, TRatio timeBase);

// True when neither the container nor any stream gives a duration (0 or the
// unknown value); the duration scan then reads the whole file.
bool AnnouncesNoDuration(std::int64_t containerDuration, const std::int64_t* streamDurations, std::size_t count);

// The container duration the duration scan sets, in microseconds: the last
// timestamp (already in microseconds) less the start time when that is known
// (`startTime` is the libraries' no-timestamp value otherwise), cut to whole
// seconds.
std::int64_t ScannedDuration(std::int64_t lastTimestampMicroseconds, std::int64_t startTime);

// ---- Files ----

// True when `data` holds one of the three ASF object identifiers that mark
// protected Windows Media: Content Encryption, Extended Content Encryption
// and Digital Signature, in their binary GUID form.
bool ContainsProtectionGuid(const unsigned char* data, std::size_t size);

// The title default: the file-name part of a path without its folder and
// extension, at most 255 characters.
std::u16string TitleFromPath(std::u16string_view path);

}  // namespace probe
