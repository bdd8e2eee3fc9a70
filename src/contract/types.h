// The enumerations and stream records exchanged with hosts. Every number is
// a public contract: gaps stay gaps and nothing is renumbered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/media_codec_list.h"

// clang-format off
#define TSY_VIDEO_FORMAT_LIST(X) \
  X(TSY_VIDEO_FORMAT_SAME_AS_INPUT, -3) X(TSY_VIDEO_FORMAT_RAW, -2) X(TSY_VIDEO_FORMAT_UNKNOWN, -1) \
  X(TSY_VIDEO_FORMAT_MP4_MPEG4, 0) X(TSY_VIDEO_FORMAT_AVI_XVID, 1) X(TSY_VIDEO_FORMAT_VOB_MPEG2, 2) \
  X(TSY_VIDEO_FORMAT_3GP_H263, 3) X(TSY_VIDEO_FORMAT_PSP, 4) X(TSY_VIDEO_FORMAT_SWF, 5) \
  X(TSY_VIDEO_FORMAT_FLV, 6) X(TSY_VIDEO_FORMAT_MJPEG, 7) X(TSY_VIDEO_FORMAT_AVI_H264, 8) \
  X(TSY_VIDEO_FORMAT_DVD_JAMAICA, 12) X(TSY_VIDEO_FORMAT_DVD, 13) X(TSY_VIDEO_FORMAT_MPEG1, 14) \
  X(TSY_VIDEO_FORMAT_MP4_H264_MAIN, 21) X(TSY_VIDEO_FORMAT_MP4_H264_BASELINE, 22) \
  X(TSY_VIDEO_FORMAT_MP4_H264_HIGH, 31) X(TSY_VIDEO_FORMAT_PSP_H264_HARD, 41) \
  X(TSY_VIDEO_FORMAT_PSP_H264_LITE, 42) X(TSY_VIDEO_FORMAT_AVI_FOR_WII, 50) \
  X(TSY_VIDEO_FORMAT_NINTENDO_DS, 51) X(TSY_VIDEO_FORMAT_MOV, 52) X(TSY_VIDEO_FORMAT_WEBM, 53) \
  X(TSY_VIDEO_FORMAT_WMV, 54) X(TSY_VIDEO_FORMAT_MKV, 55) X(TSY_VIDEO_FORMAT_M2TS, 56) \
  X(TSY_VIDEO_FORMAT_OGV, 57)

// Numbers 5 to 7 and 15 to 19 are gaps. The number after the last member, 25, is already taken by
// TSY_AUDIO_FORMAT_OPUS below, outside this list.
#define TSY_AUDIO_FORMAT_LIST(X) \
  X(TSY_AUDIO_FORMAT_SAME_AS_INPUT, -3) X(TSY_AUDIO_FORMAT_RAW, -2) X(TSY_AUDIO_FORMAT_UNKNOWN, -1) \
  X(TSY_AUDIO_FORMAT_AAC, 0) X(TSY_AUDIO_FORMAT_MP3, 1) X(TSY_AUDIO_FORMAT_MP2, 2) \
  X(TSY_AUDIO_FORMAT_AMR_NB, 3) X(TSY_AUDIO_FORMAT_AAC_2, 4) X(TSY_AUDIO_FORMAT_OGG, 8) \
  X(TSY_AUDIO_FORMAT_WAV, 9) X(TSY_AUDIO_FORMAT_WMAV2, 10) X(TSY_AUDIO_FORMAT_MP4, 11) \
  X(TSY_AUDIO_FORMAT_FLAC, 12) X(TSY_AUDIO_FORMAT_ALAC, 13) X(TSY_AUDIO_FORMAT_AC3, 14) \
  X(TSY_AUDIO_FORMAT_PCM_S16LE, 20) X(TSY_AUDIO_FORMAT_PCM_S32LE, 21) X(TSY_AUDIO_FORMAT_PCM_U8, 22) \
  X(TSY_AUDIO_FORMAT_VORBIS, 23) X(TSY_AUDIO_FORMAT_M4A, 24)

// In the order the type library declares them.
#define EMEDIA_CONTAINER_LIST(X) \
  X(K_MEDIA_CONTAINER_SAME_AS_INPUT, -1) X(K_MEDIA_CONTAINER_UNKNOWN, 0) X(K_MEDIA_CONTAINER_MP4, 1) \
  X(K_MEDIA_CONTAINER_AVI, 2) X(K_MEDIA_CONTAINER_MKV, 9) X(K_MEDIA_CONTAINER_3GP, 3) \
  X(K_MEDIA_CONTAINER_SWF, 5) X(K_MEDIA_CONTAINER_FLV, 6) X(K_MEDIA_CONTAINER_JPG, 7) \
  X(K_MEDIA_CONTAINER_MP3, 10) X(K_MEDIA_CONTAINER_OGG, 11) X(K_MEDIA_CONTAINER_WAV, 12) \
  X(K_MEDIA_CONTAINER_ASF, 13) X(K_MEDIA_CONTAINER_FLAC, 14) X(K_MEDIA_CONTAINER_VOB, 15) \
  X(K_MEDIA_CONTAINER_MOV, 16) X(K_MEDIA_CONTAINER_M2TS, 17) X(K_MEDIA_CONTAINER_WMV, 18) \
  X(K_MEDIA_CONTAINER_M4A, 19) X(K_MEDIA_CONTAINER_ALAC, 20) X(K_MEDIA_CONTAINER_M4R, 21) \
  X(K_MEDIA_CONTAINER_AAC, 22) X(K_MEDIA_CONTAINER_WMA, 23) X(K_MEDIA_CONTAINER_AMR, 24) \
  X(K_MEDIA_CONTAINER_MPG, 25) X(K_MEDIA_CONTAINER_WebM, 26) X(K_MEDIA_CONTAINER_DVD, 8) \
  X(K_MEDIA_CONTAINER_PSP, 4)

// These numbers are not the installed libraries' codec ids and must not be compared with them:
// H.264 has three members here, 6 to 8, one for each profile.
#define EVIDEO_CODEC_LIST(X) \
  X(K_MEDIA_CODEC_ID_SAME_AS_INPUT, -1) X(K_MEDIA_CODEC_ID_UNKNOWN, 0) X(K_MEDIA_CODEC_ID_MJPEG, 1) \
  X(K_MEDIA_CODEC_ID_MPEG2, 2) X(K_MEDIA_CODEC_ID_MPEG4, 3) X(K_MEDIA_CODEC_ID_XVID, 4) \
  X(K_MEDIA_CODEC_ID_H263, 5) X(K_MEDIA_CODEC_ID_H264_BASELINE, 6) X(K_MEDIA_CODEC_ID_H264_MAIN, 7) \
  X(K_MEDIA_CODEC_ID_H264_HIGH, 8) X(K_MEDIA_CODEC_ID_WMV2, 9) X(K_MEDIA_CODEC_ID_WMV3, 10) \
  X(K_MEDIA_CODEC_ID_THEORA, 11) X(K_MEDIA_CODEC_ID_VP8, 12)

// Zero is the only success, so a caller can test a result against it; the failures run from 1 to
// 17 without a gap.
#define TSY_CONVERTER_ERROR_LIST(X) \
  X(TSY_CONVERTER_ERROR_SUCCESS, 0) X(TSY_CONVERTER_ERROR_UNKNOWN, 1) X(TSY_CONVERTER_ERROR_INTERNAL, 2) \
  X(TSY_CONVERTER_ERROR_INVALID_PRESET, 3) X(TSY_CONVERTER_ERROR_INVALID_INPUT_FILE_NAME, 4) \
  X(TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME, 5) X(TSY_CONVERTER_ERROR_UNDEFINED_INPUT_FILE, 6) \
  X(TSY_CONVERTER_ERROR_UNDEFINED_OUTPUT_FILE, 7) X(TSY_CONVERTER_ERROR_OPEN_FAILED, 8) \
  X(TSY_CONVERTER_ERROR_DECODE_FAILED, 9) X(TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC, 10) \
  X(TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_VIDEO_OPTIONS, 11) X(TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_AUDIO_OPTIONS, 12) \
  X(TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS, 13) X(TSY_CONVERTER_ERROR_INVALID_EXT_AUDIO_OPTIONS, 14) \
  X(TSY_CONVERTER_ERROR_DAMAGED_INPUT_FILE, 15) X(TSY_CONVERTER_ERROR_CODEC_MISSING, 16) \
  X(TSY_CONVERTER_ERROR_ENCODE_FAILED, 17)

// The enumerations made from these lists are unscoped, so even these short k names land in the
// global namespace and must not clash with other names there.
#define EEXTENDED_PARAM_LIST(X) \
  X(kSameQualityExtParam, 0) X(kKeepAspectExtParam, 1) X(kAdditionalCmdArgs, 2) X(kArtworkFileName, 3)

// The numbers 0 to 17 match those of EMEDIA_CONTAINER_LIST, with 7 named IMAGE2 here and JPG
// there. This list has no counterpart for -1 or for 18 to 26, so a number from the other list may
// have no member here.
#define TSY_MEDIA_CONTAINER_LIST(X) \
  X(TSY_MEDIA_CONTAINER_UNKNOWN, 0) X(TSY_MEDIA_CONTAINER_MP4, 1) X(TSY_MEDIA_CONTAINER_AVI, 2) \
  X(TSY_MEDIA_CONTAINER_3GP, 3) X(TSY_MEDIA_CONTAINER_PSP, 4) X(TSY_MEDIA_CONTAINER_SWF, 5) \
  X(TSY_MEDIA_CONTAINER_FLV, 6) X(TSY_MEDIA_CONTAINER_IMAGE2, 7) X(TSY_MEDIA_CONTAINER_DVD, 8) \
  X(TSY_MEDIA_CONTAINER_MKV, 9) X(TSY_MEDIA_CONTAINER_MP3, 10) X(TSY_MEDIA_CONTAINER_OGG, 11) \
  X(TSY_MEDIA_CONTAINER_WAV, 12) X(TSY_MEDIA_CONTAINER_ASF, 13) X(TSY_MEDIA_CONTAINER_FLAC, 14) \
  X(TSY_MEDIA_CONTAINER_VOB, 15) X(TSY_MEDIA_CONTAINER_MOV, 16) X(TSY_MEDIA_CONTAINER_M2TS, 17)
// clang-format on

#define TSY_ENUM_MEMBER(name, value) name = value,

// The fixed underlying type makes every enumeration four bytes wide, which the record layouts
// below depend on. It also lets a variable hold a number that is no member, such as 58, without
// undefined behaviour.
enum TTSYVideoFormatType : std::int32_t { TSY_VIDEO_FORMAT_LIST(TSY_ENUM_MEMBER) };
enum TTSYAudioFormatType : std::int32_t { TSY_AUDIO_FORMAT_LIST(TSY_ENUM_MEMBER) };
enum EMediaContainerType : std::int32_t { EMEDIA_CONTAINER_LIST(TSY_ENUM_MEMBER) };
enum EVideoCodecType : std::int32_t { EVIDEO_CODEC_LIST(TSY_ENUM_MEMBER) };
enum TTSYConverterErrorCode : std::int32_t { TSY_CONVERTER_ERROR_LIST(TSY_ENUM_MEMBER) };
enum EExtendedParam : std::int32_t { EEXTENDED_PARAM_LIST(TSY_ENUM_MEMBER) };
enum TTSYMediaContainerType : std::int32_t { TSY_MEDIA_CONTAINER_LIST(TSY_ENUM_MEMBER) };

// Output formats numbered after the type library's own. They are not members
// of its enumerations: a host sees them only when it sets the encoding policy
// (command/encoding_policy.h), which they need.
inline constexpr std::int32_t TSY_VIDEO_FORMAT_MP4_HEVC = 58;  // libx265 in MP4
// AppendCodec in command/video_options.cpp gives this format the encoder alone, whereas the MP4
// one also gets the hvc1 tag.
inline constexpr std::int32_t TSY_VIDEO_FORMAT_MKV_HEVC = 59;  // libx265 in Matroska
inline constexpr std::int32_t TSY_VIDEO_FORMAT_WEBM_VP9 = 60;  // libvpx-vp9 in WebM
// The encoder is settled per job: AppendCodec takes the one named in strAv1Encoder, or libaom-av1
// when that is empty.
inline constexpr std::int32_t TSY_VIDEO_FORMAT_WEBM_AV1 = 61;  // SVT-AV1 or libaom in WebM
// AppendVideoBlock adds the palette filters for this number after any rotation and padding, so
// that the palette is made from the final picture.
inline constexpr std::int32_t TSY_VIDEO_FORMAT_GIF = 62;       // animated GIF with its own palette
// Shares its number with K_MEDIA_CONTAINER_MPG, which does no harm as formats and containers are
// separate numberings.
inline constexpr std::int32_t TSY_AUDIO_FORMAT_OPUS = 25;      // libopus

// The codec list gives an explicit number only to entries passed to this macro; the next one
// leaves the number out, so the compiler adds one to the entry before.
#define TSY_MEDIA_CODEC_FIRST_MEMBER(value, name) TSY_MEDIA_CODEC_ID_##name = value,
#define TSY_MEDIA_CODEC_NEXT_MEMBER(name) TSY_MEDIA_CODEC_ID_##name,
// Order in the list is therefore part of the contract: an entry inserted in the middle of a run
// moves every later number of that run, up to the next entry with an explicit value.
enum TTSYMediaCodecType : std::int32_t {
  TSY_MEDIA_CODEC_LIST(TSY_MEDIA_CODEC_FIRST_MEMBER, TSY_MEDIA_CODEC_NEXT_MEMBER)
};
#undef TSY_MEDIA_CODEC_FIRST_MEMBER
#undef TSY_MEDIA_CODEC_NEXT_MEMBER

#pragma pack(push, 8)
// A record with a fixed binary layout. Reordering, resizing or inserting a field changes what a
// host reads, so the offsets are pinned by the assertions below.
struct TTSYVideoStreamOptions {
  std::int32_t nId;
  // Counted over all streams of the input, of whatever kind, so the first video stream need not be
  // 0. It is the number a stream copy puts after "0:" in -map.
  std::int32_t nIndex;
  std::int32_t nWidth;
  std::int32_t nHeight;
  std::int32_t nBitRate;
  // The five integers before it end at byte 20; four bytes of padding bring the double to its
  // eight-byte boundary at 24.
  double dFrameRate;
  std::int32_t nPixelFormat;
  std::int32_t nNativeFormatType;
  TTSYVideoFormatType nFormatType;
  EMediaContainerType nContainerType;
  // Ends at byte 52, and the alignment of the double rounds the record up to 56, so an array of
  // records has a stride of 56.
  EVideoCodecType nVideoCodecType;
};

// Eight four-byte fields and no double, hence 32 bytes with no padding.
struct TTSYAudioStreamOptions {
  std::int32_t nId;
  // Uses the same count as the video record's index: in an input with video as stream 0, the first
  // audio stream is 1.
  std::int32_t nIndex;
  std::int32_t nBitRate;
  std::int32_t nSampleRate;
  std::int32_t nChannels;
  std::int32_t nSampleFormat;
  std::int32_t nNativeFormatType;
  TTSYAudioFormatType nFormatType;
};
#pragma pack(pop)

// Stops the build if a compiler or a packing option lays the records out differently. An ABI that
// aligns doubles to four bytes, for instance, would put dFrameRate at 20, because the pack setting
// can lower an alignment but not raise it.
static_assert(sizeof(TTSYVideoStreamOptions) == 56);
static_assert(offsetof(TTSYVideoStreamOptions, dFrameRate) == 24);
static_assert(offsetof(TTSYVideoStreamOptions, nContainerType) == 44);
static_assert(sizeof(TTSYAudioStreamOptions) == 32);
static_assert(offsetof(TTSYAudioStreamOptions, nFormatType) == 28);

namespace tsy {

// One named member of an enumeration.
struct EnumMember {
  // A string literal made from the member's identifier by the preprocessor, so the pointer stays
  // valid and is not to be freed.
  const char* name;
  std::int32_t value;
};

// The members of each enumeration, in declaration order.
struct EnumMembers {
  // Points into a constant array in types.cpp. Copying the view copies only this pointer and the
  // count.
  const EnumMember* begin_;
  std::size_t size_;
  const EnumMember* begin() const { return begin_; }
  // One past the last member. Together with begin() it allows a range-based for loop, which Find
  // itself uses.
  const EnumMember* end() const { return begin_ + size_; }
  std::size_t size() const { return size_; }
  // The member with `value`, or null for a number that is not a member.
  const EnumMember* Find(std::int32_t value) const;
};

// The formats 58 to 62 are left out, so Find(58) on this view gives null although the number is a
// valid output format.
EnumMembers VideoFormatTypes();
EnumMembers AudioFormatTypes();
// A position in this view is not a value: the fifth member is MKV, with the number 9. Look numbers
// up with Find instead of indexing.
EnumMembers MediaContainerTypes();  // EMediaContainerType
EnumMembers VideoCodecTypes();      // EVideoCodecType
EnumMembers ConverterErrorCodes();
EnumMembers ExtendedParams();
EnumMembers TsyMediaContainerTypes();  // TTSYMediaContainerType
// The prefix is spelled out in types.cpp when the names are built, because the codec list holds
// only the part after it.
EnumMembers MediaCodecTypes();         // TTSYMediaCodecType, names with their prefix

}  // namespace tsy
