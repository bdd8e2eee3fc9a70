// The fields of the two stream records, in declaration order, as
// F(Type, name). The type library and the public header are made from them.
#pragma once

// clang-format off
#define TSY_RECORD_FIELDS_TTSYVideoStreamOptions(F) \
  F(LONG, nId) F(LONG, nIndex) F(LONG, nWidth) F(LONG, nHeight) F(LONG, nBitRate) F(double, dFrameRate) \
  F(LONG, nPixelFormat) F(LONG, nNativeFormatType) F(TTSYVideoFormatType, nFormatType) \
  F(EMediaContainerType, nContainerType) F(EVideoCodecType, nVideoCodecType)

#define TSY_RECORD_FIELDS_TTSYAudioStreamOptions(F) \
  F(LONG, nId) F(LONG, nIndex) F(LONG, nBitRate) F(LONG, nSampleRate) F(LONG, nChannels) F(LONG, nSampleFormat) \
  F(LONG, nNativeFormatType) F(TTSYAudioFormatType, nFormatType)

// The records: R(Name, GUID macro).
#define TSY_RECORD_LIST(R) \
  R(TTSYVideoStreamOptions, TSY_GUID_TTSYVideoStreamOptions) \
  R(TTSYAudioStreamOptions, TSY_GUID_TTSYAudioStreamOptions)

// The enumerations: E(Name, members function of contract/types.h).
#define TSY_ENUMERATION_LIST(E) \
  E(TTSYVideoFormatType, VideoFormatTypes) E(TTSYAudioFormatType, AudioFormatTypes) \
  E(EMediaContainerType, MediaContainerTypes) E(EVideoCodecType, VideoCodecTypes) \
  E(TTSYConverterErrorCode, ConverterErrorCodes) E(EExtendedParam, ExtendedParams) \
  E(TTSYMediaContainerType, TsyMediaContainerTypes) E(TTSYMediaCodecType, MediaCodecTypes)
// clang-format on
