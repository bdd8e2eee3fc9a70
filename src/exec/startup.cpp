// What start-up looks for: the folders, the FFmpeg program and the
// supported-output lists.
#include "exec/startup.h"

#include <mutex>

#include "contract/types.h"
#include "platform/folders.h"
#include "platform/module.h"
#include "platform/text.h"
#include "probe/av_library.h"

namespace startup {

namespace {

// Answers two questions: which folders belong to the host and the component, and which formats to
// offer given the encoders at hand. The folder functions return a replacement when one is set and
// otherwise ask the platform; g_FoldersLock guards both replacement strings. The list functions
// overwrite their targets, so they can be called again on the same TSupportedLists; the one
// without flags asks the codec library and passes the answers to the other two.
std::mutex g_FoldersLock;
std::wstring g_strTestHostFolder;
std::wstring g_strTestComponentFolder;

// The folder of a module path, with its trailing separator.
std::wstring FolderOf(const std::string& path) {
  if (path.empty()) return {};
  std::wstring folder = platform::Utf8ToWide(platform::DirectoryOf(path)).value_or(std::wstring());
  if (folder.empty()) return {};
  // Windows paths may use either separator, so '/' is accepted there too, and a folder that
  // already ends in one does not get a second.
  if (folder.back() != L'/' && folder.back() != kFolderSeparator) folder += kFolderSeparator;
  return folder;
}

}  // namespace

std::wstring ComponentFolder() {
  {
    std::lock_guard<std::mutex> lock(g_FoldersLock);
    if (!g_strTestComponentFolder.empty()) return g_strTestComponentFolder;
  }
  // The function's own address tells which module it was loaded with. It must therefore stay
  // compiled into the component, or the folder found would be that of another module.
  return FolderOf(platform::ModulePathOf(reinterpret_cast<const void*>(&ComponentFolder)));
}

std::wstring HostFolder() {
  {
    std::lock_guard<std::mutex> lock(g_FoldersLock);
    if (!g_strTestHostFolder.empty()) return g_strTestHostFolder;
  }
  return FolderOf(platform::ExecutablePath());
}

bool IsProgramCandidate(const std::wstring& path) {
  const auto narrow = platform::WideToUtf8(path);
  // A path that has no UTF-8 form or is relative is refused before the file system is asked; a
  // relative one would depend on the process's current folder.
  return narrow && platform::IsAbsolutePath(*narrow) && platform::IsFile(*narrow);
}

void SetFoldersForTesting(const std::wstring& hostFolder, const std::wstring& componentFolder) {
  // Both strings change under one lock, and an empty one brings the real folder back.
  std::lock_guard<std::mutex> lock(g_FoldersLock);
  g_strTestHostFolder = hostFolder;
  g_strTestComponentFolder = componentFolder;
}

}  // namespace startup

namespace startup {

void FillSupportedLists(TSupportedLists& c) {
  const CAVCodecFunctions& codec = GetAVCodec();
  FillSupportedLists(c, codec.avcodec_find_encoder_by_name("mpeg4") != nullptr,
                     codec.avcodec_find_encoder_by_name("libx264") != nullptr);
  FillPolicyLists(c, [&codec](const char* name) { return codec.avcodec_find_encoder_by_name(name) != nullptr; });
}

void FillSupportedLists(TSupportedLists& c, bool mpeg4, bool x264) {
  auto& video = c.m_SupportedVideoFormats;
  // The order is fixed and the encoder groups are put in between: the list has 14 entries with
  // neither encoder, 19 with mpeg4 alone, 21 with x264 alone and 26 with both.
  video.assign({TSY_VIDEO_FORMAT_SAME_AS_INPUT, TSY_VIDEO_FORMAT_RAW});
  if (mpeg4)
    video.insert(video.end(), {TSY_VIDEO_FORMAT_MP4_MPEG4, TSY_VIDEO_FORMAT_PSP, TSY_VIDEO_FORMAT_NINTENDO_DS,
                               TSY_VIDEO_FORMAT_MOV, TSY_VIDEO_FORMAT_AVI_XVID});
  video.insert(video.end(),
               {TSY_VIDEO_FORMAT_MPEG1, TSY_VIDEO_FORMAT_VOB_MPEG2, TSY_VIDEO_FORMAT_3GP_H263, TSY_VIDEO_FORMAT_SWF,
                TSY_VIDEO_FORMAT_MJPEG, TSY_VIDEO_FORMAT_DVD_JAMAICA, TSY_VIDEO_FORMAT_DVD});
  if (x264)
    video.insert(video.end(), {TSY_VIDEO_FORMAT_MP4_H264_MAIN, TSY_VIDEO_FORMAT_MP4_H264_BASELINE,
                               TSY_VIDEO_FORMAT_MP4_H264_HIGH, TSY_VIDEO_FORMAT_PSP_H264_HARD,
                               TSY_VIDEO_FORMAT_PSP_H264_LITE, TSY_VIDEO_FORMAT_FLV, TSY_VIDEO_FORMAT_MKV});
  video.insert(video.end(), {TSY_VIDEO_FORMAT_AVI_FOR_WII, TSY_VIDEO_FORMAT_WEBM, TSY_VIDEO_FORMAT_WMV,
                             TSY_VIDEO_FORMAT_M2TS, TSY_VIDEO_FORMAT_OGV});

  c.m_SupportedContainers.assign({K_MEDIA_CONTAINER_UNKNOWN, K_MEDIA_CONTAINER_MP4, K_MEDIA_CONTAINER_AVI,
                                  K_MEDIA_CONTAINER_MKV, K_MEDIA_CONTAINER_3GP, K_MEDIA_CONTAINER_SWF,
                                  K_MEDIA_CONTAINER_FLV, K_MEDIA_CONTAINER_MOV, K_MEDIA_CONTAINER_DVD,
                                  K_MEDIA_CONTAINER_PSP});

  c.m_SupportedVideoCodecs.clear();
  // Takes the numbers from UNKNOWN to VP8, both included, so a gap in the codec ids would be
  // listed as a codec, and a codec numbered after VP8 is left out.
  for (std::int32_t codecType = K_MEDIA_CODEC_ID_UNKNOWN; codecType <= K_MEDIA_CODEC_ID_VP8; ++codecType)
    c.m_SupportedVideoCodecs.push_back(codecType);

  c.m_SupportedAudioFormats.assign({TSY_AUDIO_FORMAT_SAME_AS_INPUT, TSY_AUDIO_FORMAT_RAW, TSY_AUDIO_FORMAT_AAC,
                                    TSY_AUDIO_FORMAT_MP3, TSY_AUDIO_FORMAT_MP2, TSY_AUDIO_FORMAT_AMR_NB,
                                    TSY_AUDIO_FORMAT_OGG, TSY_AUDIO_FORMAT_WAV, TSY_AUDIO_FORMAT_WMAV2,
                                    TSY_AUDIO_FORMAT_MP4, TSY_AUDIO_FORMAT_FLAC, TSY_AUDIO_FORMAT_ALAC,
                                    TSY_AUDIO_FORMAT_AC3, TSY_AUDIO_FORMAT_PCM_U8, TSY_AUDIO_FORMAT_PCM_S16LE,
                                    TSY_AUDIO_FORMAT_PCM_S32LE, TSY_AUDIO_FORMAT_VORBIS, TSY_AUDIO_FORMAT_M4A});
}

void FillPolicyLists(TSupportedLists& c, const std::function<bool(const char*)>& hasEncoder) {
  // The formats numbered after the type library's, with the encoders each
  // can use, the preferred first.
  struct Needs {
    std::int32_t format;
    bool video;
    std::vector<const char*> encoders;
  };
  static const Needs kNeeds[] = {
      {TSY_VIDEO_FORMAT_MP4_HEVC, true, {"libx265"}},
      {TSY_VIDEO_FORMAT_MKV_HEVC, true, {"libx265"}},
      {TSY_VIDEO_FORMAT_WEBM_VP9, true, {"libvpx-vp9"}},
      {TSY_VIDEO_FORMAT_WEBM_AV1, true, {"libsvtav1", "libaom-av1"}},
      {TSY_VIDEO_FORMAT_GIF, true, {"gif"}},
      {TSY_AUDIO_FORMAT_OPUS, false, {"libopus"}},
  };
  c.m_PolicyVideoFormats.clear();
  c.m_PolicyAudioFormats.clear();
  // Cleared with the lists, so that a name found by an earlier call does not remain when the
  // encoder is no longer found.
  c.m_strAv1Encoder.clear();
  for (const Needs& f : kNeeds) {
    const char* found = nullptr;
    // The first encoder present wins and later ones are not asked for. With libaom-av1 alone,
    // libsvtav1 is refused, the WebM AV1 format is added once and m_strAv1Encoder becomes
    // libaom-av1.
    for (const char* e : f.encoders)
      if (!found && hasEncoder(e)) found = e;
    if (!found) continue;
    (f.video ? c.m_PolicyVideoFormats : c.m_PolicyAudioFormats).push_back(f.format);
    if (f.format == TSY_VIDEO_FORMAT_WEBM_AV1) c.m_strAv1Encoder = platform::Utf8ToWide(found).value_or(L"");
  }
}

}  // namespace startup
