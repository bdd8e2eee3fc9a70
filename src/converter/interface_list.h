// The description of the converter's dual interfaces, in the manner of an
// IDL file. Both the C++ declarations (converter/interfaces.h) and the
// dispatch tables are generated from it.
//
// An operation is  OP(KIND, DISPID, Name, params...)  with KIND one of
// METHOD, PROPGET, PROPPUT and each parameter  (DIR, Type, name)  with DIR
// one of IN, OUT, INOUT, RETVAL. Property operations are named get_Name and
// put_Name in C++, as an IDL compiler names them.
#pragma once

// clang-format off

// Operations 1-8, shared by every converter face.
#define TSY_OPS_CONVERTER_HEAD(OP) \
  OP(METHOD, 0x1, Save, (IN, BSTR, outFileName)) \
  OP(METHOD, 0x2, Open, (IN, BSTR, inFileName)) \
  OP(METHOD, 0x3, GetTimeProcessed, (RETVAL, double*, pVal)) \
  OP(PROPGET, 0x4, Duration, (RETVAL, double*, pVal)) \
  OP(METHOD, 0x5, Close) \
  OP(METHOD, 0x6, SetOutputVideoFormat, (IN, LONG, Format), (IN, LONG, Width), (IN, LONG, Height), \
     (IN, double, FrameRate), (IN, LONG, Bitrate)) \
  OP(METHOD, 0x7, SetOutputAudioFormat, (IN, LONG, Format), (IN, LONG, Bitrate), (IN, LONG, SampleRate), \
     (IN, LONG, Channels)) \
  OP(METHOD, 0x8, SetTimeInterval, (IN, double, StartOffset), (IN, double, Duration))

// The input properties 0xb-0x13.
#define TSY_OPS_ORIGINALS(OP) \
  OP(PROPGET, 0xb, OriginalVideoCodec, (RETVAL, BSTR*, pVal)) \
  OP(PROPGET, 0xc, OriginalVideoWidth, (RETVAL, LONG*, pVal)) \
  OP(PROPGET, 0xd, OriginalVideoHeight, (RETVAL, LONG*, pVal)) \
  OP(PROPGET, 0xe, OriginalVideoFrameRate, (RETVAL, double*, pVal)) \
  OP(PROPGET, 0xf, OriginalVideoBitrate, (RETVAL, LONG*, pVal)) \
  OP(PROPGET, 0x10, OriginalAudioCodec, (RETVAL, BSTR*, pVal)) \
  OP(PROPGET, 0x11, OriginalAudioSampleRate, (RETVAL, LONG*, pVal)) \
  OP(PROPGET, 0x12, OriginalAudioChannels, (RETVAL, LONG*, pVal)) \
  OP(PROPGET, 0x13, OriginalAudioBitrate, (RETVAL, LONG*, pVal))

// Kept apart from TSY_OPS_ORIGINALS because IVideoConverter3 alone lists it; 4, 5 and 6 get it
// through their base. IVideoConverter and IVideoConverter2 have no such slots, and merging the two
// lists would shift the tag operations of both.
#define TSY_OPS_DISPLAY_ASPECT(OP) \
  OP(PROPGET, 0x14, OriginalVideoDARx, (RETVAL, LONG*, pVal)) \
  OP(PROPGET, 0x15, OriginalVideoDARy, (RETVAL, LONG*, pVal))

// Tags 0x65-0x6a and the frame snapshot.
#define TSY_OPS_TAGS_AND_FRAME(OP) \
  OP(PROPGET, 0x65, Title, (RETVAL, BSTR*, pVal)) OP(PROPPUT, 0x65, Title, (IN, BSTR, newVal)) \
  OP(PROPGET, 0x66, Artist, (RETVAL, BSTR*, pVal)) OP(PROPPUT, 0x66, Artist, (IN, BSTR, newVal)) \
  OP(PROPGET, 0x67, Album, (RETVAL, BSTR*, pVal)) OP(PROPPUT, 0x67, Album, (IN, BSTR, newVal)) \
  OP(PROPGET, 0x68, Year, (RETVAL, LONG*, pVal)) OP(PROPPUT, 0x68, Year, (IN, LONG, newVal)) \
  OP(PROPGET, 0x69, Comment, (RETVAL, BSTR*, pVal)) OP(PROPPUT, 0x69, Comment, (IN, BSTR, newVal)) \
  OP(PROPGET, 0x6a, Track, (RETVAL, LONG*, pVal)) OP(PROPPUT, 0x6a, Track, (IN, LONG, newVal)) \
  OP(METHOD, 0xc8, SaveFrame, (IN, BSTR, FileName), (IN, double, Time))

// The only converter face with 0x9, and here 0xa is outFileName, while in the later lists 0xa is
// OriginalFileFormat. A dispatch number therefore has a meaning only together with its interface.
// The expansion gives 8 + 2 + 9 + 13 = 32 operations, in vtable order.
#define TSY_OPS_IVideoConverter(OP) \
  TSY_OPS_CONVERTER_HEAD(OP) \
  OP(PROPGET, 0x9, InputFileName, (RETVAL, BSTR*, pVal)) \
  OP(PROPGET, 0xa, outFileName, (RETVAL, BSTR*, pVal)) \
  TSY_OPS_ORIGINALS(OP) \
  TSY_OPS_TAGS_AND_FRAME(OP)

// Derives from IDispatch, not from IVideoConverter, and is no extension of it: with one operation
// fewer before the input properties, get_OriginalVideoCodec is the 10th own operation here and the
// 11th there. A pointer to one face must not be used as the other.
#define TSY_OPS_IVideoConverter2(OP) \
  TSY_OPS_CONVERTER_HEAD(OP) \
  OP(PROPGET, 0xa, OriginalFileFormat, (RETVAL, BSTR*, pVal)) \
  TSY_OPS_ORIGINALS(OP) \
  TSY_OPS_TAGS_AND_FRAME(OP)

// The 31 operations of IVideoConverter2 plus the two aspect properties, placed before the tags, so
// the slots agree only up to get_OriginalAudioBitrate. IVideoConverter4, 5 and 6 derive from this
// face, so an operation added here would also move all of their own ones.
#define TSY_OPS_IVideoConverter3(OP) \
  TSY_OPS_CONVERTER_HEAD(OP) \
  OP(PROPGET, 0xa, OriginalFileFormat, (RETVAL, BSTR*, pVal)) \
  TSY_OPS_ORIGINALS(OP) \
  TSY_OPS_DISPLAY_ASPECT(OP) \
  TSY_OPS_TAGS_AND_FRAME(OP)

#define TSY_OPS_IVideoConverter4(OP) \
  OP(METHOD, 0x2bc, AddOutputVideoFormat, (IN, LONG, nInputStreamId), (IN, TTSYVideoStreamOptions, streamOptions)) \
  OP(METHOD, 0x2bd, AddOutputAudioFormat, (IN, LONG, nInputStreamId), (IN, TTSYAudioStreamOptions, streamOptions)) \
  OP(METHOD, 0x2be, ClearOutputVideoFormats) \
  OP(METHOD, 0x2bf, ClearOutputAudioFormats)

// A sibling of IVideoConverter4, not its successor: both start right after the 33 inherited
// operations, so the same slot holds AddOutputVideoFormat there and GetTimeProcessedEx here. A
// host has to query for each face. GetTimeProcessedEx has two results, so both are OUT and neither
// is a RETVAL.
#define TSY_OPS_IVideoConverter5(OP) \
  OP(METHOD, 0x320, GetTimeProcessedEx, (OUT, double*, pdTimeProcessed), \
     (OUT, TTSYConverterErrorCode*, pnInternalErrorCode)) \
  OP(METHOD, 0x321, GetConverterLastError, (RETVAL, TTSYConverterErrorCode*, pnInternalErrorCode))

// Two ways to the same tables, by name and by number. The named pair puts video first, the
// numbered pair audio first (0x336, then 0x337); swapping them for symmetry would change the
// vtable. An unknown key is reported through pnInternalErrorCode while the HRESULT is still S_OK,
// so a host has to look at both.
#define TSY_OPS_IVideoConverter6(OP) \
  OP(METHOD, 0x334, SetExtendedVideoOptions, (IN, BSTR, bstrName), (IN, BSTR, bstrValue), \
     (OUT, TTSYConverterErrorCode*, pnInternalErrorCode)) \
  OP(METHOD, 0x335, SetExtendedAudioOptions, (IN, BSTR, bstrName), (IN, BSTR, bstrValue), \
     (OUT, TTSYConverterErrorCode*, pnInternalErrorCode)) \
  OP(METHOD, 0x336, SetExAudioOptions, (IN, EExtendedParam, kParamType), (IN, BSTR, bstrValue), \
     (OUT, TTSYConverterErrorCode*, pnInternalErrorCode)) \
  OP(METHOD, 0x337, SetExVideoOptions, (IN, EExtendedParam, kParamType), (IN, BSTR, bstrValue), \
     (OUT, TTSYConverterErrorCode*, pnInternalErrorCode))

// The same operations in the same order as IVideoConverter2, under an IID of its own. In a class
// that implements both, one C++ function overrides the matching operation of each, so the faces
// cannot behave differently there.
#define TSY_OPS_IAudioTrackExtractor(OP) \
  TSY_OPS_CONVERTER_HEAD(OP) \
  OP(PROPGET, 0xa, OriginalFileFormat, (RETVAL, BSTR*, pVal)) \
  TSY_OPS_ORIGINALS(OP) \
  TSY_OPS_TAGS_AND_FRAME(OP)

// Formats are listed through a count and a lookup by index because their numbers cannot serve as
// indexes: they begin at -3, while the index is unsigned, and they have gaps, such as the video
// jump from 8 to 12.
#define TSY_OPS_IAVInformationExtractor(OP) \
  OP(METHOD, 0x1f4, GetInputAudioStreamCount, (RETVAL, ULONG*, pnVal)) \
  OP(METHOD, 0x1f5, GetInputVideoStreamCount, (RETVAL, ULONG*, pnVal)) \
  OP(METHOD, 0x1f6, GetInputAudioStream, (IN, ULONG, nIndex), (RETVAL, TTSYAudioStreamOptions*, pStreamOptions)) \
  OP(METHOD, 0x1f7, GetInputVideoStream, (IN, ULONG, nIndex), (RETVAL, TTSYVideoStreamOptions*, pStreamOptions)) \
  OP(METHOD, 0x1f8, GetAudioFormatName, (IN, TTSYAudioFormatType, nFormatType), (RETVAL, BSTR*, pName)) \
  OP(METHOD, 0x1f9, GetVideoFormatName, (IN, TTSYVideoFormatType, nFormatType), (RETVAL, BSTR*, pName)) \
  OP(METHOD, 0x1fa, GetNumberOfSupportedVideoFormats, (RETVAL, ULONG*, pnVal)) \
  OP(METHOD, 0x1fb, GetSupportedVideoFormatByIndex, (IN, ULONG, nIndex), (RETVAL, TTSYVideoFormatType*, pnFormatType)) \
  OP(METHOD, 0x1fc, GetNumberOfSupportedAudioFormats, (RETVAL, ULONG*, pnVal)) \
  OP(METHOD, 0x1fd, GetSupportedAudioFormatByIndex, (IN, ULONG, nIndex), (RETVAL, TTSYAudioFormatType*, pnFormatType))

// Repeats the first extractor's list because its base is IDispatch, which keeps the first ten
// slots equal in both. The order is that of the vtable, not of the numbers: MakeVideoFormat
// (0x201) stands before GetCodecByFormat (0x1ff), so the list must not be sorted.
// ExposeVideoFormat yields the TTSY enumerations while MakeVideoFormat takes the E ones, so the
// output of one is not typed as input for the other. INOUT and RETVAL look alike in C++, since the
// declarations drop the direction.
#define TSY_OPS_IAVInformationExtractor2(OP) \
  TSY_OPS_IAVInformationExtractor(OP) \
  OP(METHOD, 0x1fe, ExposeVideoFormat, (IN, TTSYVideoFormatType, nVideoFormatType), \
     (OUT, TTSYMediaContainerType*, pnContainerType), (OUT, TTSYMediaCodecType*, pnVideoCodecType)) \
  OP(METHOD, 0x201, MakeVideoFormat, (IN, EMediaContainerType, nContainerType), (IN, EVideoCodecType, nVideoCodecType), \
     (OUT, TTSYVideoFormatType*, pnVideoFormatType)) \
  OP(METHOD, 0x1ff, GetCodecByFormat, (IN, TTSYVideoFormatType, nFormatType), (RETVAL, BSTR*, pName)) \
  OP(METHOD, 0x200, GetCodecName, (IN, TTSYMediaCodecType, nCodecId), (RETVAL, BSTR*, pName)) \
  OP(METHOD, 0x202, GetContainerName, (IN, EMediaContainerType, nContainerType), (INOUT, BSTR*, pName)) \
  OP(METHOD, 0x203, GetNumberSupportedContainers, (INOUT, ULONG*, pnVal)) \
  OP(METHOD, 0x204, GetSupportedContainerByIndex, (IN, ULONG, nIndex), (RETVAL, EMediaContainerType*, pnContainerType)) \
  OP(METHOD, 0x205, GetVideoCodecName, (IN, EVideoCodecType, nCodecType), (INOUT, BSTR*, pName)) \
  OP(METHOD, 0x206, GetNumberSupportedVideoCodecs, (INOUT, ULONG*, pnVal)) \
  OP(METHOD, 0x207, GetSupportedVideoCodecByIndex, (IN, ULONG, nIndex), (RETVAL, EVideoCodecType*, pnCodecType)) \
  OP(METHOD, 0x208, GetSupportedAspectRatio, (OUT, ULONG*, pnX), (OUT, ULONG*, pnY))

// Uses 0x1 to 0x3 again, which on the converter faces mean Save, Open and GetTimeProcessed.
// SetProperty and GetProperty are of kind METHOD, so they keep their names in C++ without a put_
// or get_ prefix, and the value comes back through an OUT parameter rather than as a return value.
#define TSY_OPS_ITsyIntegrator(OP) \
  OP(METHOD, 0x1, Initialize, (IN, BSTR, strRequest), (OUT, BSTR*, pstrResponce)) \
  OP(METHOD, 0x2, SetProperty, (IN, INT, param), (IN, INT, value)) \
  OP(METHOD, 0x3, GetProperty, (IN, INT, param), (OUT, INT*, value))

// The interfaces: IFACE(Name, Base, own-operations list, IID).
// A base other than IDispatch contributes its operations ahead of the own
// ones, as in a vtable.
#define TSY_INTERFACE_LIST(IFACE) \
  IFACE(IVideoConverter, IDispatch, TSY_OPS_IVideoConverter, \
        0x8633a76c, 0x1ab3, 0x4404, 0x9c, 0x92, 0xf5, 0x94, 0x9a, 0xbb, 0xca, 0xea) \
  IFACE(IVideoConverter2, IDispatch, TSY_OPS_IVideoConverter2, \
        0xbb91f775, 0xce00, 0x488c, 0x82, 0x93, 0x6f, 0xdc, 0x07, 0x98, 0xf7, 0x79) \
  IFACE(IVideoConverter3, IDispatch, TSY_OPS_IVideoConverter3, \
        0x760128ae, 0x6c63, 0x4d85, 0x87, 0xe6, 0x52, 0x83, 0x34, 0x20, 0x01, 0xe3) \
  IFACE(IVideoConverter4, IVideoConverter3, TSY_OPS_IVideoConverter4, \
        0x0332c007, 0x65cf, 0x4cf8, 0x83, 0xe9, 0x16, 0xfd, 0x7a, 0xe6, 0xa9, 0x14) \
  IFACE(IVideoConverter5, IVideoConverter3, TSY_OPS_IVideoConverter5, \
        0x1bfaf330, 0x21f7, 0x409a, 0x95, 0xae, 0x32, 0x89, 0x87, 0x58, 0x8e, 0x74) \
  IFACE(IVideoConverter6, IVideoConverter3, TSY_OPS_IVideoConverter6, \
        0x58a39861, 0xab3a, 0x43a8, 0xa5, 0x1a, 0xa5, 0x1e, 0x0c, 0x05, 0x5b, 0x8f) \
  IFACE(IAudioTrackExtractor, IDispatch, TSY_OPS_IAudioTrackExtractor, \
        0x2c6319d7, 0x062e, 0x4e2b, 0xbc, 0xc4, 0xe0, 0x65, 0x17, 0xa9, 0xf4, 0x8c) \
  IFACE(IAVInformationExtractor, IDispatch, TSY_OPS_IAVInformationExtractor, \
        0x695885e5, 0x89f4, 0x4259, 0x8a, 0xf9, 0x7b, 0xf1, 0x5a, 0x1e, 0x55, 0x5c) \
  IFACE(IAVInformationExtractor2, IDispatch, TSY_OPS_IAVInformationExtractor2, \
        0x4befa466, 0x54bb, 0x4495, 0x99, 0x28, 0x5c, 0xd6, 0x75, 0xe1, 0xcc, 0x20) \
  IFACE(ITsyIntegrator, IDispatch, TSY_OPS_ITsyIntegrator, \
        0x75b616be, 0xf4a9, 0x45cc, 0xb7, 0x7d, 0xe3, 0x74, 0x43, 0x4e, 0x81, 0xa6)

// Class, type library (also the AppID) and record identifiers.
#define TSY_CLSID_VideoConverter 0x0e257ba4, 0xb810, 0x46e6, 0xb8, 0x4c, 0x6c, 0xaf, 0x4d, 0x47, 0x82, 0x73
// A bare list of eleven numbers without braces: one of 32 bits, two of 16 and eight bytes, the
// field order of a GUID. The user adds the braces, as converter/interfaces.h does for its
// constants.
#define TSY_LIBID_Travenor 0x293afd64, 0x7a8d, 0x4551, 0xb0, 0x8c, 0x82, 0x74, 0x75, 0xfc, 0x2e, 0x46
// Identifies the video stream record to hosts that marshal it as a user-defined type. It stands
// for the 56-byte layout asserted in converter/types.h, so fields and identifier belong together.
#define TSY_GUID_TTSYVideoStreamOptions 0x7058e767, 0x99f9, 0x4b80, 0x9d, 0x6f, 0x56, 0xb7, 0x30, 0x17, 0xa9, 0xed
// The same for the 32-byte audio stream record.
#define TSY_GUID_TTSYAudioStreamOptions 0x7fe4e8e6, 0xfdfe, 0x47d8, 0x9c, 0xcf, 0xe7, 0x24, 0xc0, 0x92, 0xdf, 0xce

// clang-format on
