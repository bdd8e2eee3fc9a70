// The catalogue operations: what the opened input holds, what the converter
// offers, and display names for the format, container and codec numbers.
// None of them changes state, logs or calls the FFmpeg libraries.
#include "converter/video_converter.h"
#include "platform/bstr.h"

namespace {

struct Name {
  std::int32_t value;
  const char16_t* text;
};

template <std::size_t N>
const char16_t* Lookup(const Name (&table)[N], std::int32_t value, const char16_t* fallback) {
  for (const Name& n : table)
    if (n.value == value) return n.text;
  return fallback;
}

// Always an allocated string, the empty one included.
HRESULT NewName(const char16_t* text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

constexpr Name kAudioFormatNames[] = {
    {-3, u"Same as input"}, {-2, u"Raw"},    {0, u"AAC"},   {1, u"MP3"},  {2, u"MP2"},
    {3, u"AMR NB"},         {4, u"AAC"},     {8, u"OGG"},   {9, u"WAV"},  {10, u"WMA"},
    {11, u"MP4"},           {12, u"FLAC"},   {13, u"ALAC"}, {14, u"AC3"}, {20, u"PCM S16LE"},
    {21, u"PCM S32LE"},     {22, u"PCM U8"}, {24, u"M4A"},
};

constexpr Name kVideoFormatNames[] = {
    {-3, u"Same as input"},
    {-2, u"Raw"},
    {0, u"MPEG-4"},
    {4, u"MPEG-4"},
    {1, u"XVID MPEG-4"},
    {2, u"MPEG2"},
    {3, u"H.263"},
    {5, u"H.263"},
    {6, u"H.264 (Main)"},
    {21, u"H.264 (Main)"},
    {7, u"Motion JPEG"},
    {12, u"DVD 4:3"},
    {13, u"DVD 16:9"},
    {14, u"MPEG 1"},
    {22, u"H.264 (Baseline)"},
    {31, u"H.264 (High)"},
    {41, u"H.264"},
    {42, u"H.264"},
    {50, u"MJPEG"},
    {51, u"Nintendo DS"},
    {52, u"MOV"},
    {53, u"WebM"},
    {54, u"Windows Media Video"},
    {55, u"Matroska"},
    {56, u"M2TS"},
    {57, u"OGV"},
};

// The names of the formats offered under the encoding policy, given only to
// a host that has set it.
constexpr Name kPolicyAudioFormatNames[] = {{TSY_AUDIO_FORMAT_OPUS, u"Opus"}};
constexpr Name kPolicyVideoFormatNames[] = {
    {TSY_VIDEO_FORMAT_MP4_HEVC, u"HEVC (MP4)"}, {TSY_VIDEO_FORMAT_MKV_HEVC, u"HEVC (Matroska)"},
    {TSY_VIDEO_FORMAT_WEBM_VP9, u"VP9 (WebM)"}, {TSY_VIDEO_FORMAT_WEBM_AV1, u"AV1 (WebM)"},
    {TSY_VIDEO_FORMAT_GIF, u"Animated GIF"},
};

constexpr Name kCodecNames[] = {
    {TSY_MEDIA_CODEC_ID_MPEG2VIDEO, u"MPEG2"},
    {TSY_MEDIA_CODEC_ID_H263, u"H.263"},
    {TSY_MEDIA_CODEC_ID_MJPEG, u"Motion JPEG"},
    {TSY_MEDIA_CODEC_ID_MPEG4, u"MPEG-4"},
    {TSY_MEDIA_CODEC_ID_MSMPEG4V2, u"XVID MPEG-4"},
    {TSY_MEDIA_CODEC_ID_SVQ3, u"MPEG-4"},
    {TSY_MEDIA_CODEC_ID_H264, u"H.264"},
    {TSY_MEDIA_CODEC_ID_WMV3, u"Windows Media Video 9"},
    {TSY_MEDIA_CODEC_ID_VP8, u"VP8"},
    {TSY_MEDIA_CODEC_ID_H264_BASELINE, u"H.264 (Baseline)"},
    {TSY_MEDIA_CODEC_ID_H264_MAIN, u"H.264 (Main)"},
    {TSY_MEDIA_CODEC_ID_H264_HIGH, u"H.264 (High)"},
    {TSY_MEDIA_CODEC_ID_DIVX, u"DivX"},
};

constexpr Name kContainerNames[] = {
    {0, u"unknown"}, {1, u"mp4"},  {2, u"avi"},  {3, u"3gp"},   {4, u"psp"},  {5, u"swf"},  {6, u"flv"},
    {7, u"jpg"},     {8, u"dvd"},  {9, u"mkv"},  {10, u"mp3"},  {11, u"ogg"}, {12, u"wav"}, {13, u"asf"},
    {14, u"flac"},   {15, u"vob"}, {16, u"mov"}, {17, u"m2ts"}, {18, u"wmv"}, {19, u"m4a"},
};

constexpr Name kVideoCodecNames[] = {
    {0, u"unknown"}, {1, u"mjpeg"},         {2, u"mpeg2"},     {3, u"mpeg4"},     {4, u"xvid"},
    {5, u"h263"},    {6, u"h264 baseline"}, {7, u"h264 main"}, {8, u"h264 high"}, {9, u"wmv2"},
    {10, u"wmv3"},   {11, u"theora"},       {12, u"vp8"},
};

struct Expose {
  std::int32_t format;
  TTSYMediaContainerType container;
  TTSYMediaCodecType codec;
};
constexpr Expose kExpose[] = {
    {TSY_VIDEO_FORMAT_MP4_MPEG4, TSY_MEDIA_CONTAINER_MP4, TSY_MEDIA_CODEC_ID_MPEG4},
    {TSY_VIDEO_FORMAT_AVI_XVID, TSY_MEDIA_CONTAINER_AVI, TSY_MEDIA_CODEC_ID_XVID},
    {TSY_VIDEO_FORMAT_VOB_MPEG2, TSY_MEDIA_CONTAINER_VOB, TSY_MEDIA_CODEC_ID_MPEG2VIDEO},
    {TSY_VIDEO_FORMAT_3GP_H263, TSY_MEDIA_CONTAINER_3GP, TSY_MEDIA_CODEC_ID_H263},
    {TSY_VIDEO_FORMAT_PSP, TSY_MEDIA_CONTAINER_PSP, TSY_MEDIA_CODEC_ID_MPEG4},
    {TSY_VIDEO_FORMAT_SWF, TSY_MEDIA_CONTAINER_SWF, TSY_MEDIA_CODEC_ID_H263},
    {TSY_VIDEO_FORMAT_FLV, TSY_MEDIA_CONTAINER_FLV, TSY_MEDIA_CODEC_ID_H263},
    {TSY_VIDEO_FORMAT_MJPEG, TSY_MEDIA_CONTAINER_IMAGE2, TSY_MEDIA_CODEC_ID_MJPEG},
    {TSY_VIDEO_FORMAT_DVD, TSY_MEDIA_CONTAINER_DVD, TSY_MEDIA_CODEC_ID_MPEG2VIDEO},
    {TSY_VIDEO_FORMAT_MP4_H264_MAIN, TSY_MEDIA_CONTAINER_MP4, TSY_MEDIA_CODEC_ID_H264},
    {TSY_VIDEO_FORMAT_MP4_H264_BASELINE, TSY_MEDIA_CONTAINER_MP4, TSY_MEDIA_CODEC_ID_H264_BASELINE},
    {TSY_VIDEO_FORMAT_MP4_H264_HIGH, TSY_MEDIA_CONTAINER_MP4, TSY_MEDIA_CODEC_ID_H264},
    {TSY_VIDEO_FORMAT_PSP_H264_HARD, TSY_MEDIA_CONTAINER_MP4, TSY_MEDIA_CODEC_ID_H264},
    {TSY_VIDEO_FORMAT_PSP_H264_LITE, TSY_MEDIA_CONTAINER_MP4, TSY_MEDIA_CODEC_ID_H264},
    {TSY_VIDEO_FORMAT_AVI_FOR_WII, TSY_MEDIA_CONTAINER_AVI, TSY_MEDIA_CODEC_ID_MJPEG},
    {TSY_VIDEO_FORMAT_NINTENDO_DS, TSY_MEDIA_CONTAINER_AVI, TSY_MEDIA_CODEC_ID_MPEG4},
    {TSY_VIDEO_FORMAT_MOV, TSY_MEDIA_CONTAINER_MOV, TSY_MEDIA_CODEC_ID_H264},
    {TSY_VIDEO_FORMAT_WEBM, TSY_MEDIA_CONTAINER_MKV, TSY_MEDIA_CODEC_ID_VP8},
    {TSY_VIDEO_FORMAT_WMV, TSY_MEDIA_CONTAINER_ASF, TSY_MEDIA_CODEC_ID_WMV3},
    {TSY_VIDEO_FORMAT_MKV, TSY_MEDIA_CONTAINER_MKV, TSY_MEDIA_CODEC_ID_MPEG4},
    {TSY_VIDEO_FORMAT_M2TS, TSY_MEDIA_CONTAINER_M2TS, TSY_MEDIA_CODEC_ID_MPEG2VIDEO},
};

struct Make {
  std::int32_t container, codec;
  TTSYVideoFormatType format;
};
constexpr Make kMake[] = {
    {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_H264_BASELINE, TSY_VIDEO_FORMAT_MP4_MPEG4},
    {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_H264_MAIN, TSY_VIDEO_FORMAT_MP4_H264_MAIN},
    {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_H264_HIGH, TSY_VIDEO_FORMAT_MP4_H264_HIGH},
    {K_MEDIA_CONTAINER_AVI, K_MEDIA_CODEC_ID_H264_MAIN, TSY_VIDEO_FORMAT_AVI_H264},
    {K_MEDIA_CONTAINER_AVI, K_MEDIA_CODEC_ID_XVID, TSY_VIDEO_FORMAT_AVI_XVID},
    {K_MEDIA_CONTAINER_3GP, K_MEDIA_CODEC_ID_H263, TSY_VIDEO_FORMAT_3GP_H263},
    {K_MEDIA_CONTAINER_PSP, K_MEDIA_CODEC_ID_H264_MAIN, TSY_VIDEO_FORMAT_PSP_H264_HARD},
    {K_MEDIA_CONTAINER_PSP, K_MEDIA_CODEC_ID_H264_BASELINE, TSY_VIDEO_FORMAT_PSP_H264_LITE},
    {K_MEDIA_CONTAINER_SWF, K_MEDIA_CODEC_ID_H263, TSY_VIDEO_FORMAT_SWF},
    {K_MEDIA_CONTAINER_FLV, K_MEDIA_CODEC_ID_H264_BASELINE, TSY_VIDEO_FORMAT_FLV},
    {K_MEDIA_CONTAINER_DVD, K_MEDIA_CODEC_ID_MPEG2, TSY_VIDEO_FORMAT_DVD},
    {K_MEDIA_CONTAINER_MKV, K_MEDIA_CODEC_ID_H264_MAIN, TSY_VIDEO_FORMAT_MKV},
    {K_MEDIA_CONTAINER_MOV, K_MEDIA_CODEC_ID_MPEG4, TSY_VIDEO_FORMAT_MOV},
};

struct CodecByFormat {
  std::int32_t format;
  TTSYMediaCodecType codec;
};
constexpr CodecByFormat kCodecByFormat[] = {
    {0, TSY_MEDIA_CODEC_ID_MPEG4},      {4, TSY_MEDIA_CODEC_ID_MPEG4},          {1, TSY_MEDIA_CODEC_ID_MSMPEG4V2},
    {2, TSY_MEDIA_CODEC_ID_MPEG2VIDEO}, {13, TSY_MEDIA_CODEC_ID_MPEG2VIDEO},    {56, TSY_MEDIA_CODEC_ID_MPEG2VIDEO},
    {3, TSY_MEDIA_CODEC_ID_H263},       {5, TSY_MEDIA_CODEC_ID_H263},           {6, TSY_MEDIA_CODEC_ID_H263},
    {7, TSY_MEDIA_CODEC_ID_MJPEG},      {50, TSY_MEDIA_CODEC_ID_MJPEG},         {14, TSY_MEDIA_CODEC_ID_MPEG1VIDEO},
    {21, TSY_MEDIA_CODEC_ID_H264_MAIN}, {22, TSY_MEDIA_CODEC_ID_H264_BASELINE}, {31, TSY_MEDIA_CODEC_ID_H264_HIGH},
    {41, TSY_MEDIA_CODEC_ID_H264},      {42, TSY_MEDIA_CODEC_ID_H264},          {55, TSY_MEDIA_CODEC_ID_H264},
    {51, TSY_MEDIA_CODEC_ID_DIVX},      {52, TSY_MEDIA_CODEC_ID_SVQ3},          {53, TSY_MEDIA_CODEC_ID_VP8},
    {54, TSY_MEDIA_CODEC_ID_WMV3},      {57, TSY_MEDIA_CODEC_ID_THEORA},
};

HRESULT Count(std::size_t n, ULONG* out) {
  if (!out) return E_POINTER;
  *out = static_cast<ULONG>(n);
  return S_OK;
}

template <typename T>
HRESULT ElementOr(const std::vector<std::int32_t>& list, ULONG index, std::int32_t fallback, T* out) {
  if (!out) return E_POINTER;
  *out = static_cast<T>(index < list.size() ? list[index] : fallback);
  return S_OK;
}

// A supported list followed, for a host that has set the encoding policy,
// by the formats offered under it.
std::vector<std::int32_t> Offered(const std::vector<std::int32_t>& list, const std::vector<std::int32_t>& policy,
                                  bool policySet) {
  std::vector<std::int32_t> all = list;
  if (policySet) all.insert(all.end(), policy.begin(), policy.end());
  return all;
}

}  // namespace

HRESULT CVideoConverter::GetInputAudioStreamCount(ULONG* pnVal) { return Count(m_InAudioStreams.size(), pnVal); }
HRESULT CVideoConverter::GetInputVideoStreamCount(ULONG* pnVal) { return Count(m_InVideoStreams.size(), pnVal); }

HRESULT CVideoConverter::GetInputAudioStream(ULONG nIndex, TTSYAudioStreamOptions* pStreamOptions) {
  if (!pStreamOptions) return E_POINTER;
  if (nIndex >= m_InAudioStreams.size()) return E_INVALIDARG;
  *pStreamOptions = m_InAudioStreams[nIndex].Options;
  return S_OK;
}

HRESULT CVideoConverter::GetInputVideoStream(ULONG nIndex, TTSYVideoStreamOptions* pStreamOptions) {
  if (!pStreamOptions) return E_POINTER;
  if (nIndex >= m_InVideoStreams.size()) return E_INVALIDARG;
  *pStreamOptions = m_InVideoStreams[nIndex].Options;
  return S_OK;
}

HRESULT CVideoConverter::GetAudioFormatName(TTSYAudioFormatType nFormatType, BSTR* pName) {
  const char16_t* policy = Lookup(kPolicyAudioFormatNames, nFormatType, nullptr);
  if (policy && EncodingPolicySet()) return NewName(policy, pName);
  return NewName(Lookup(kAudioFormatNames, nFormatType, u"UNKNOWN"), pName);
}

HRESULT CVideoConverter::GetVideoFormatName(TTSYVideoFormatType nFormatType, BSTR* pName) {
  const char16_t* policy = Lookup(kPolicyVideoFormatNames, nFormatType, nullptr);
  if (policy && EncodingPolicySet()) return NewName(policy, pName);
  return NewName(Lookup(kVideoFormatNames, nFormatType, u""), pName);
}

HRESULT CVideoConverter::GetNumberOfSupportedVideoFormats(ULONG* pnVal) {
  return Count(Offered(m_SupportedVideoFormats, m_PolicyVideoFormats, EncodingPolicySet()).size(), pnVal);
}
HRESULT CVideoConverter::GetSupportedVideoFormatByIndex(ULONG nIndex, TTSYVideoFormatType* pnFormatType) {
  return ElementOr(Offered(m_SupportedVideoFormats, m_PolicyVideoFormats, EncodingPolicySet()), nIndex,
                   TSY_VIDEO_FORMAT_UNKNOWN, pnFormatType);
}
HRESULT CVideoConverter::GetNumberOfSupportedAudioFormats(ULONG* pnVal) {
  return Count(Offered(m_SupportedAudioFormats, m_PolicyAudioFormats, EncodingPolicySet()).size(), pnVal);
}
HRESULT CVideoConverter::GetSupportedAudioFormatByIndex(ULONG nIndex, TTSYAudioFormatType* pnFormatType) {
  return ElementOr(Offered(m_SupportedAudioFormats, m_PolicyAudioFormats, EncodingPolicySet()), nIndex,
                   TSY_AUDIO_FORMAT_UNKNOWN, pnFormatType);
}

HRESULT CVideoConverter::ExposeVideoFormat(TTSYVideoFormatType nVideoFormatType,
                                           TTSYMediaContainerType* pnContainerType,
                                           TTSYMediaCodecType* pnVideoCodecType) {
  if (!pnContainerType || !pnVideoCodecType) return E_POINTER;
  *pnContainerType = TSY_MEDIA_CONTAINER_UNKNOWN;
  *pnVideoCodecType = TSY_MEDIA_CODEC_ID_UNKNOWN;
  for (const Expose& e : kExpose)
    if (e.format == nVideoFormatType) {
      *pnContainerType = e.container;
      *pnVideoCodecType = e.codec;
    }
  return S_OK;
}

HRESULT CVideoConverter::MakeVideoFormat(EMediaContainerType nContainerType, EVideoCodecType nVideoCodecType,
                                         TTSYVideoFormatType* pnVideoFormatType) {
  if (!pnVideoFormatType) return E_POINTER;
  *pnVideoFormatType = TSY_VIDEO_FORMAT_UNKNOWN;
  for (const Make& m : kMake)
    if (m.container == nContainerType && m.codec == nVideoCodecType) *pnVideoFormatType = m.format;
  return S_OK;
}

HRESULT CVideoConverter::GetCodecByFormat(TTSYVideoFormatType nFormatType, BSTR* pName) {
  if (!pName) return E_POINTER;
  if (nFormatType == TSY_VIDEO_FORMAT_SAME_AS_INPUT || nFormatType == TSY_VIDEO_FORMAT_RAW)
    return NewName(u"Same as input", pName);
  // Through the interface, so a host sees the same text GetCodecName gives.
  for (const CodecByFormat& m : kCodecByFormat)
    if (m.format == nFormatType) return static_cast<IAVInformationExtractor2*>(this)->GetCodecName(m.codec, pName);
  return NewName(u"", pName);
}

HRESULT CVideoConverter::GetCodecName(TTSYMediaCodecType nCodecId, BSTR* pName) {
  return NewName(Lookup(kCodecNames, nCodecId, u""), pName);
}

// The [in, out] name operations store a new string without looking at what
// the caller's variable held.
HRESULT CVideoConverter::GetContainerName(EMediaContainerType nContainerType, BSTR* pName) {
  return NewName(Lookup(kContainerNames, nContainerType, u""), pName);
}

HRESULT CVideoConverter::GetNumberSupportedContainers(ULONG* pnVal) {
  return Count(m_SupportedContainers.size(), pnVal);
}
HRESULT CVideoConverter::GetSupportedContainerByIndex(ULONG nIndex, EMediaContainerType* pnContainerType) {
  return ElementOr(m_SupportedContainers, nIndex, K_MEDIA_CONTAINER_UNKNOWN, pnContainerType);
}

HRESULT CVideoConverter::GetVideoCodecName(EVideoCodecType nCodecType, BSTR* pName) {
  return NewName(Lookup(kVideoCodecNames, nCodecType, u""), pName);
}

HRESULT CVideoConverter::GetNumberSupportedVideoCodecs(ULONG* pnVal) {
  return Count(m_SupportedVideoCodecs.size(), pnVal);
}
HRESULT CVideoConverter::GetSupportedVideoCodecByIndex(ULONG nIndex, EVideoCodecType* pnCodecType) {
  return ElementOr(m_SupportedVideoCodecs, nIndex, K_MEDIA_CODEC_ID_UNKNOWN, pnCodecType);
}

HRESULT CVideoConverter::GetSupportedAspectRatio(ULONG* pnX, ULONG* pnY) {
  if (!pnX || !pnY) return E_POINTER;
  *pnX = static_cast<ULONG>(m_nDARx);
  *pnY = static_cast<ULONG>(m_nDARy);
  return S_OK;
}
