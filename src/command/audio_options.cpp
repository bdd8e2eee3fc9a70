#include "command/composition.h"
#include "platform/text.h"

namespace command {

namespace {

bool HasAudioInput(const TConversion& c) { return c.m_bstrInAudioCodec && c.m_bstrInAudioCodec[0] != 0; }

// The input audio stream with this index, or null.
const TAudioStreamEntry* FindInputAudio(const TConversion& c, std::int32_t index) {
  for (const TAudioStreamEntry& e : c.m_InAudioStreams)
    if (e.Options.nIndex == index) return &e;
  return nullptr;
}

}  // namespace

void AppendAudioBlock(CArgumentText& text, const TConversion& c) {
  if (!HasAudioInput(c) || c.m_nAudioFormat == TSY_AUDIO_FORMAT_UNKNOWN) {
    text.Append(L" -an");
    return;
  }
  if (c.m_nAudioFormat == TSY_AUDIO_FORMAT_RAW) {
    text.Append(L" -acodec copy");
    return;
  }
  if (c.m_nAudioFormat < 0) return;
  switch (c.m_nAudioFormat) {
    case TSY_AUDIO_FORMAT_AAC:
    case TSY_AUDIO_FORMAT_AAC_2:
    case TSY_AUDIO_FORMAT_PCM_S32LE:
    case TSY_AUDIO_FORMAT_M4A:
      text.Append(L" -acodec libvo_aacenc");
      break;
    case TSY_AUDIO_FORMAT_MP3:
      text.Append(L" -acodec libmp3lame");
      break;
    case TSY_AUDIO_FORMAT_MP2:
      text.Append(L" -acodec mp2");
      break;
    case TSY_AUDIO_FORMAT_AMR_NB:
      text.Append(L" -acodec libopencore_amrnb");
      break;
    case TSY_AUDIO_FORMAT_WMAV2:
      text.Append(L" -acodec wmav2");
      break;
    case TSY_AUDIO_FORMAT_ALAC:
      text.Append(L" -acodec alac");
      break;
    case TSY_AUDIO_FORMAT_AC3:
      text.Append(L" -acodec ac3");
      break;
    case TSY_AUDIO_FORMAT_PCM_S16LE:
      text.Append(L" -acodec pcm_s16le");
      break;
    case TSY_AUDIO_FORMAT_PCM_U8:
      text.Append(L" -acodec pcm_u8");
      break;
    case TSY_AUDIO_FORMAT_VORBIS:
      text.Append(L" -acodec libvorbis");
      break;
    case TSY_AUDIO_FORMAT_OPUS:
      text.Append(L" -acodec libopus");
      break;
    default:
      // OGG, WAV, MP4, FLAC and the rest: the container decides the codec.
      break;
  }
  if (c.m_nAudioBitrate != 0) text.Append(L" -b:a ", Int(c.m_nAudioBitrate));
  if (c.m_nSampleRate != 0) text.Append(L" -ar ", Int(c.m_nSampleRate));
  if (c.m_nChannels != 0) text.Append(L" -ac ", Int(c.m_nChannels));
}

void AppendFurtherAudioStreams(CArgumentText& text, const TConversion& c) {
  for (std::size_t i = 1; i < c.m_OutAudioStreams.size(); ++i) {
    const TTSYAudioStreamOptions& o = c.m_OutAudioStreams[i].Options;
    switch (o.nFormatType) {
      case TSY_AUDIO_FORMAT_RAW:
        text.Append(L" -acodec copy");
        break;
      case TSY_AUDIO_FORMAT_AAC:
      case TSY_AUDIO_FORMAT_AAC_2:
        text.Append(L" -acodec libvo_aacenc");
        break;
      case TSY_AUDIO_FORMAT_MP3:
        text.Append(L" -acodec libmp3lame");
        break;
      case TSY_AUDIO_FORMAT_MP2:
        text.Append(L" -acodec mp2");
        break;
      case TSY_AUDIO_FORMAT_AMR_NB:
        text.Append(L" -acodec libopencore_amrnb");
        break;
      case TSY_AUDIO_FORMAT_WMAV2:
        text.Append(L" -acodec wmav2");
        break;
      default:
        break;
    }
    if (o.nBitRate != 0)
      text.Append(L" -ab ", Int(o.nBitRate));
    else if (o.nNativeFormatType == TSY_MEDIA_CODEC_ID_AAC)
      text.Append(L" -ab 128k");
    if (o.nSampleRate != 0) text.Append(L" -ar ", Int(o.nSampleRate));
    if (const TAudioStreamEntry* in = FindInputAudio(c, o.nIndex); in && o.nChannels >= 1)
      text.Append(L" -ac ", Int(in->Options.nChannels == 4 ? 4 : o.nChannels));
  }
}

}  // namespace command
