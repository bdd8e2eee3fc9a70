/*
 * Writes the sound options of the FFmpeg argument text from a conversion's fields. The main output
 * comes first: sound switched off, a plain copy, or an encoder with its rate and channel options.
 * The extra output streams follow in list order, each matched by index to an input stream before
 * its channel count is written. Refused fragments are not checked here, so the caller must look at
 * the text's overflow state afterwards.
 */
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

// The encoder option of an output audio format; null for OGG, WAV, MP4,
// FLAC and the rest, whose container decides the codec.
const wchar_t* AudioCodecOption(std::int32_t format) {
  switch (format) {
    case TSY_AUDIO_FORMAT_AAC:
    case TSY_AUDIO_FORMAT_AAC_2:
    case TSY_AUDIO_FORMAT_PCM_S32LE:
    case TSY_AUDIO_FORMAT_M4A:
      return L" -acodec libvo_aacenc";
    case TSY_AUDIO_FORMAT_MP3:
      return L" -acodec libmp3lame";
    case TSY_AUDIO_FORMAT_MP2:
      return L" -acodec mp2";
    case TSY_AUDIO_FORMAT_AMR_NB:
      return L" -acodec libopencore_amrnb";
    case TSY_AUDIO_FORMAT_WMAV2:
      return L" -acodec wmav2";
    case TSY_AUDIO_FORMAT_ALAC:
      return L" -acodec alac";
    case TSY_AUDIO_FORMAT_AC3:
      return L" -acodec ac3";
    case TSY_AUDIO_FORMAT_PCM_S16LE:
      return L" -acodec pcm_s16le";
    case TSY_AUDIO_FORMAT_PCM_U8:
      return L" -acodec pcm_u8";
    case TSY_AUDIO_FORMAT_VORBIS:
      return L" -acodec libvorbis";
    case TSY_AUDIO_FORMAT_OPUS:
      return L" -acodec libopus";
    default:
      return nullptr;
  }
}

// The formats a further audio stream names its encoder for; the others
// leave it to the container.
bool NamedForFurtherStreams(std::int32_t format) {
  // Each format listed here must also have a case in AudioCodecOption: its result is appended
  // without a null test, and a null pointer cannot become a string view.
  switch (format) {
    case TSY_AUDIO_FORMAT_AAC:
    case TSY_AUDIO_FORMAT_AAC_2:
    case TSY_AUDIO_FORMAT_MP3:
    case TSY_AUDIO_FORMAT_MP2:
    case TSY_AUDIO_FORMAT_AMR_NB:
    case TSY_AUDIO_FORMAT_WMAV2:
      return true;
    default:
      return false;
  }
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
  // A negative format still left here, such as an unsettled same-as-input (-3), gets no options at
  // all, not even rates.
  if (c.m_nAudioFormat < 0) return;
  if (const wchar_t* codec = AudioCodecOption(c.m_nAudioFormat)) text.Append(codec);
  // Zero means "not set" for these three fields; the option is left out and FFmpeg decides.
  if (c.m_nAudioBitrate != 0) text.Append(L" -b:a ", Int(c.m_nAudioBitrate));
  if (c.m_nSampleRate != 0) text.Append(L" -ar ", Int(c.m_nSampleRate));
  if (c.m_nChannels != 0) text.Append(L" -ac ", Int(c.m_nChannels));
}

void AppendFurtherAudioStreams(CArgumentText& text, const TConversion& c) {
  // Entry 0 is the main output, which AppendAudioBlock writes from the conversion's own fields.
  for (std::size_t i = 1; i < c.m_OutAudioStreams.size(); ++i) {
    const TTSYAudioStreamOptions& o = c.m_OutAudioStreams[i].Options;
    if (o.nFormatType == TSY_AUDIO_FORMAT_RAW)
      text.Append(L" -acodec copy");
    else if (NamedForFurtherStreams(o.nFormatType))
      text.Append(AudioCodecOption(o.nFormatType));
    if (o.nBitRate != 0)
      text.Append(L" -ab ", Int(o.nBitRate));
    else if (o.nNativeFormatType == TSY_MEDIA_CODEC_ID_AAC)
      text.Append(L" -ab 128k");
    if (o.nSampleRate != 0) text.Append(L" -ar ", Int(o.nSampleRate));
    // A four-channel input stays at four whatever was asked: input 4, asked 2 gives " -ac 4",
    // while input 6, asked 2 gives " -ac 2".
    if (const TAudioStreamEntry* in = FindInputAudio(c, o.nIndex); in && o.nChannels >= 1)
      text.Append(L" -ac ", Int(in->Options.nChannels == 4 ? 4 : o.nChannels));
  }
}

}  // namespace command
