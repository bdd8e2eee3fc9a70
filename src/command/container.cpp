/*
 * Settles which container a conversion writes and turns that choice into muxer options. A token is
 * picked from the input's extension and libavformat's name list, mapped to a video and audio
 * format pair, and possibly replaced by the one the output name asks for; the pair then fills the
 * fields that say "same as input". The muxer options are chosen later from those same fields, by
 * video format first and audio format second, so the settlement has to run before them.
 */
#include <string_view>

#include "command/composition.h"
#include "platform/text.h"

namespace command {

std::wstring ContainerToken(const std::wstring& inFileName, const std::wstring& inFormatName) {
  // With the list "mov,mp4,m4a" and "clip.mp4", the extension is found at 4 and the next comma at
  // 7, which gives "mp4". "clip.mkv" against "matroska,webm" is not found and gives "matroska". A
  // name without a dot has an empty extension, which is found at position 0, so it also gives the
  // first name.
  const std::size_t dot = inFileName.rfind(L'.');
  const std::wstring extension = dot == std::wstring::npos ? std::wstring() : inFileName.substr(dot + 1);
  const std::size_t p = inFormatName.find(extension);
  if (p == std::wstring::npos) return inFormatName.substr(0, inFormatName.find(L','));
  const std::size_t comma = inFormatName.find(L',', p);
  return inFormatName.substr(p, comma == std::wstring::npos ? std::wstring::npos : comma - p);
}

namespace {

// Equality leaves out the known flag and compares formats only, so two tokens for one container,
// such as "mkv" and "matroska", count as the same choice.
struct TFormatPair {
  std::int32_t video = TSY_VIDEO_FORMAT_MP4_H264_MAIN;
  std::int32_t audio = TSY_AUDIO_FORMAT_AAC;
  bool known = false;  // the token named a container of the table
  bool operator==(const TFormatPair& o) const { return video == o.video && audio == o.audio; }
};

// The formats that keep a container token's container (and, where the
// container offers a choice, the input's codec).
TFormatPair FormatsOfToken(const TConversion& c, const std::wstring& token) {
  auto is = [&token](std::initializer_list<std::wstring_view> names) {
    for (std::wstring_view n : names)
      if (token == n) return true;
    return false;
  };
  // These values stand for a token that matches no branch: the last branch clears only the known
  // flag, so a same-as-input field still ends up with a concrete format.
  std::int32_t video = TSY_VIDEO_FORMAT_MP4_H264_MAIN;
  std::int32_t audio = TSY_AUDIO_FORMAT_AAC;
  bool known = true;
  if (is({L"mp4"})) {
    video =
        c.m_nInVideoCodecId == TSY_MEDIA_CODEC_ID_H264 ? TSY_VIDEO_FORMAT_MP4_H264_MAIN : TSY_VIDEO_FORMAT_MP4_MPEG4;
    audio = TSY_AUDIO_FORMAT_AAC;
  } else if (is({L"3gp"})) {
    video = TSY_VIDEO_FORMAT_3GP_H263, audio = TSY_AUDIO_FORMAT_MP3;
  } else if (is({L"avi"})) {
    video = TSY_VIDEO_FORMAT_AVI_XVID, audio = TSY_AUDIO_FORMAT_MP3;
  } else if (is({L"mov"})) {
    video = TSY_VIDEO_FORMAT_MOV, audio = TSY_AUDIO_FORMAT_AAC;
  } else if (is({L"flv"})) {
    video = TSY_VIDEO_FORMAT_FLV, audio = TSY_AUDIO_FORMAT_MP3;
  } else if (is({L"wmv", L"asf", L"wma"})) {
    video = TSY_VIDEO_FORMAT_WMV, audio = TSY_AUDIO_FORMAT_WMAV2;
  } else if (is({L"webm"})) {
    video = TSY_VIDEO_FORMAT_WEBM, audio = TSY_AUDIO_FORMAT_VORBIS;
  } else if (is({L"mkv", L"matroska"})) {
    video = TSY_VIDEO_FORMAT_MKV, audio = TSY_AUDIO_FORMAT_AAC;
  } else if (is({L"ogv", L"ogg"})) {
    video = TSY_VIDEO_FORMAT_OGV, audio = TSY_AUDIO_FORMAT_VORBIS;
  } else if (is({L"mp3"})) {
    // The sound-only tokens set the video format to unknown, which has no case in
    // AppendContainerBlock's first switch, so the audio format picks the muxer.
    video = TSY_VIDEO_FORMAT_UNKNOWN, audio = TSY_AUDIO_FORMAT_MP3;
  } else if (is({L"m4a"})) {
    video = TSY_VIDEO_FORMAT_UNKNOWN, audio = TSY_AUDIO_FORMAT_M4A;
  } else if (is({L"mpg", L"mpeg"})) {
    video = c.m_nInVideoCodecId == TSY_MEDIA_CODEC_ID_MPEG1VIDEO ? TSY_VIDEO_FORMAT_MPEG1 : TSY_VIDEO_FORMAT_VOB_MPEG2;
    audio = TSY_AUDIO_FORMAT_MP2;
  } else {
    known = false;
  }
  return {video, audio, known};
}

// The lower-case extension of a file name; empty for none.
std::wstring ExtensionOf(const std::wstring& name) {
  const std::size_t dot = name.rfind(L'.');
  // A slash after the last dot means the dot belongs to a folder: "/a.b/clip" has no extension.
  // Only A to Z are lowered, which is enough for the plain ASCII tokens of the table and does not
  // depend on the locale.
  if (dot == std::wstring::npos || name.find_first_of(L"/\\", dot) != std::wstring::npos) return {};
  std::wstring extension = name.substr(dot + 1);
  for (wchar_t& ch : extension)
    if (ch >= L'A' && ch <= L'Z') ch = static_cast<wchar_t>(ch - L'A' + L'a');
  return extension;
}

}  // namespace

std::wstring SettleContainer(TConversion& c) {
  // A name that cannot be converted counts as empty. If both are empty, so is the token, and the
  // pair falls back to H.264 and AAC in MP4.
  std::wstring token = ContainerToken(platform::Utf16ToWide(c.m_bstrInFileName).value_or(std::wstring()),
                                      platform::Utf16ToWide(c.m_bstrInFormatName).value_or(std::wstring()));
  TFormatPair formats = FormatsOfToken(c, token);
  // "The same as the input" keeps the input's container only where the
  // output's name asks for that container: a name whose extension stands
  // for another container of the table gets that container, so that the
  // file is what its name says (a Matroska input saved as .mp4 is MP4).
  const bool same =
      c.m_nVideoFormat == TSY_VIDEO_FORMAT_SAME_AS_INPUT || c.m_nAudioFormat == TSY_AUDIO_FORMAT_SAME_AS_INPUT;
  if (same && c.m_bstrOutFileName) {
    const std::wstring extension = ExtensionOf(platform::Utf16ToWide(c.m_bstrOutFileName).value_or(std::wstring()));
    const TFormatPair named = FormatsOfToken(c, extension);
    // An extension outside the table, such as "xyz", changes nothing, and the input's container
    // stays. When the extension leads to the same pair, the input's own token is kept and
    // returned.
    if (named.known && !(named == formats)) {
      token = extension;
      formats = named;
    }
  }
  // The two fields are settled separately, so a format the host chose for one of them survives:
  // with video same-as-input and audio set to MP3, only the video field is written.
  if (c.m_nVideoFormat == TSY_VIDEO_FORMAT_SAME_AS_INPUT) c.m_nVideoFormat = formats.video;
  if (c.m_nAudioFormat == TSY_AUDIO_FORMAT_SAME_AS_INPUT) c.m_nAudioFormat = formats.audio;
  return token;
}

void AppendContainerBlock(CArgumentText& text, const TConversion& c) {
  // FFmpeg reads a thread count of 0 as "choose the number yourself".
  const std::wstring threads = Int(0);
  auto muxer = [&](const wchar_t* name) { text.Append(L" -f ", name, L" -async 1 -threads ", threads); };
  // Each listed video format returns from the function, so the audio switch below is reached
  // through the default case alone and two muxers are never named.
  switch (c.m_nVideoFormat) {
    case TSY_VIDEO_FORMAT_MP4_MPEG4:
    case TSY_VIDEO_FORMAT_MP4_H264_MAIN:
    case TSY_VIDEO_FORMAT_MP4_H264_BASELINE:
    case TSY_VIDEO_FORMAT_MP4_H264_HIGH:
    case TSY_VIDEO_FORMAT_PSP_H264_HARD:
    case TSY_VIDEO_FORMAT_PSP_H264_LITE:
      return muxer(L"mp4");
    case TSY_VIDEO_FORMAT_AVI_XVID:
    case TSY_VIDEO_FORMAT_AVI_FOR_WII:
      return muxer(L"avi");
    case TSY_VIDEO_FORMAT_VOB_MPEG2:
      return muxer(L"vob");
    case TSY_VIDEO_FORMAT_3GP_H263:
      return muxer(L"3gp");
    case TSY_VIDEO_FORMAT_PSP:
      return muxer(L"psp");
    case TSY_VIDEO_FORMAT_SWF:
      return muxer(L"swf");
    case TSY_VIDEO_FORMAT_FLV:
      return muxer(L"flv");
    case TSY_VIDEO_FORMAT_MJPEG:
      text.Append(L" -f image2 -threads ", threads);
      return;
    case TSY_VIDEO_FORMAT_DVD_JAMAICA:
      // Equal upper and lower limits hold the stream at a constant rate. The bitrate is read here
      // after AppendVideoBlock, which may have changed it, and with a zero bitrate the limits are
      // left out.
      if (c.m_nVideoBitrate != 0) {
        const std::wstring rate = Int(c.m_nVideoBitrate);
        text.Append(L" -maxrate ", rate, L" -minrate ", rate, L" -bufsize 1835k");
      }
      return muxer(L"dvd");
    case TSY_VIDEO_FORMAT_DVD:
      return muxer(L"dvd");
    case TSY_VIDEO_FORMAT_MPEG1:
      return muxer(L"mpeg");
    case TSY_VIDEO_FORMAT_NINTENDO_DS:
      text.Append(L" -f avi -g 200 -vtag DIVX -sameq -threads ", threads);
      return;
    case TSY_VIDEO_FORMAT_MOV:
      return muxer(L"mov");
    case TSY_VIDEO_FORMAT_WEBM:
      return muxer(L"webm");
    case TSY_VIDEO_FORMAT_WMV:
      return muxer(L"asf");
    case TSY_VIDEO_FORMAT_MKV:
      return muxer(L"matroska");
    case TSY_VIDEO_FORMAT_M2TS:
      return muxer(L"mpegts");
    case TSY_VIDEO_FORMAT_OGV:
      return muxer(L"ogg");
    case TSY_VIDEO_FORMAT_MP4_HEVC:
      return muxer(L"mp4");
    case TSY_VIDEO_FORMAT_MKV_HEVC:
      return muxer(L"matroska");
    case TSY_VIDEO_FORMAT_WEBM_VP9:
    case TSY_VIDEO_FORMAT_WEBM_AV1:
      return muxer(L"webm");
    case TSY_VIDEO_FORMAT_GIF:
      text.Append(L" -f gif -threads ", threads);
      return;
    default:
      break;
  }
  // No muxer of its own for the video format: the audio format decides.
  switch (c.m_nAudioFormat) {
    case TSY_AUDIO_FORMAT_MP3:
      text.Append(L" -f mp3 -threads ", threads);
      break;
    // AudioCodecOption gives no encoder for this format, so Vorbis is named here together with the
    // muxer.
    case TSY_AUDIO_FORMAT_OGG:
      text.Append(L" -acodec libvorbis");
      text.Append(L" -f ogg -threads ", threads);
      break;
    case TSY_AUDIO_FORMAT_WAV:
      text.Append(L" -f wav");
      break;
    case TSY_AUDIO_FORMAT_WMAV2:
      text.Append(L" -f asf");
      break;
    case TSY_AUDIO_FORMAT_MP4:
      text.Append(L" -f mp4 -strict experimental -threads ", threads);
      break;
    case TSY_AUDIO_FORMAT_FLAC:
      text.Append(L" -f flac");
      break;
    case TSY_AUDIO_FORMAT_OPUS:
      text.Append(L" -f ogg -threads ", threads);
      break;
    case TSY_AUDIO_FORMAT_ALAC:
    case TSY_AUDIO_FORMAT_M4A:
      text.Append(L" -f ipod -threads ", threads);
      break;
    // The sound is copied unencoded, so the container has to suit the input's codec. For codecs
    // other than these three no muxer is named, and FFmpeg goes by the output name's extension.
    case TSY_AUDIO_FORMAT_RAW:
      if (c.m_nInAudioCodecId == TSY_MEDIA_CODEC_ID_MP3)
        text.Append(L" -f mp3 -threads ", threads);
      else if (c.m_nInAudioCodecId == TSY_MEDIA_CODEC_ID_AAC)
        text.Append(L" -f ipod -threads ", threads);
      else if (c.m_nInAudioCodecId == TSY_MEDIA_CODEC_ID_VORBIS)
        text.Append(L" -f ogg -threads ", threads);
      break;
    default:
      break;
  }
}

}  // namespace command
