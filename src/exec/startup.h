// What the converter's start-up (CVideoConverter::FinalConstruct) looks
// for: the FFmpeg program and what the installed libraries can make.
//
// The program is looked for in two places, in this order:
//   <host folder>ffmpeg/ffmpeg   the folder of the process's executable
//   <component folder>ffmpeg     the folder of the component library
// (ffmpeg\ffmpeg.exe and ffmpeg.exe on Windows). A candidate is accepted
// when it exists and is not a directory. Folders keep their trailing
// separator.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace startup {

// The name of the host's FFmpeg subfolder, the file name of the FFmpeg
// program, and the separator that folders end with.
inline constexpr const wchar_t* kFFmpegProgram = L"ffmpeg";
#ifdef _WIN32
inline constexpr const wchar_t* kFFmpegProgramFile = L"ffmpeg.exe";
inline constexpr wchar_t kFolderSeparator = L'\\';
#else
inline constexpr const wchar_t* kFFmpegProgramFile = L"ffmpeg";
inline constexpr wchar_t kFolderSeparator = L'/';
#endif

// The folder of the loaded component library, found from one of its own
// symbols; empty when it cannot be told.
std::wstring ComponentFolder();
// The folder of the process's executable; empty when it cannot be told.
std::wstring HostFolder();
// Whether `path` names an existing file system entry that is not a
// directory.
bool IsProgramCandidate(const std::wstring& path);

// For tests: replaces both folders while the strings are not empty. Hosts
// cannot reach it, the component exports none of its internal symbols.
void SetFoldersForTesting(const std::wstring& hostFolder, const std::wstring& componentFolder);

// The formats, containers and codecs the converter offers, as start-up
// finds them.
struct TSupportedLists {
  std::vector<std::int32_t> m_SupportedVideoFormats;
  std::vector<std::int32_t> m_SupportedAudioFormats;
  std::vector<std::int32_t> m_SupportedContainers;
  std::vector<std::int32_t> m_SupportedVideoCodecs;
  // The formats numbered after the type library's that the installed FFmpeg
  // can write, offered only under the encoding policy; the AV1 encoder found.
  std::vector<std::int32_t> m_PolicyVideoFormats;
  std::vector<std::int32_t> m_PolicyAudioFormats;
  std::wstring m_strAv1Encoder;
};

// The four supported lists, in their order, for the encoders "mpeg4" and
// "libx264" being present or not.
void FillSupportedLists(TSupportedLists& c, bool mpeg4, bool x264);
// The same for the encoders the installed libraries have.
void FillSupportedLists(TSupportedLists& c);
// The formats offered under the encoding policy (command/encoding_policy.h)
// whose encoder the installed FFmpeg has.
void FillPolicyLists(TSupportedLists& c, const std::function<bool(const char*)>& hasEncoder);

}  // namespace startup
