// The whole argument text of a conversion, in its order, and the rules for
// the file names in it.
#include <optional>
#include <string>

#include "command/composition.h"
#include "exec/command_line.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace command {

namespace {

bool IsFullPath(const std::wstring& name) {
  if (!name.empty() && name.front() == L'/') return true;
#ifdef _WIN32
  return platform::IsAbsolutePath(platform::WideToUtf8(name).value_or(std::string()));
#else
  return false;
#endif
}

}  // namespace

std::wstring QuoteFileName(const std::wstring& given) {
  // FFmpeg reads a word that begins with '-' as an option, also in quotes,
  // and a relative name with a ':' in it as a protocol ("pipe:1",
  // "http://...", "subfile,...:", or none at all for ":x"). The same file
  // named from the current folder is read as a local file, the way the input
  // was opened. A full path ("/..."; on Windows also "C:\..." and
  // "\\server\...", whose drive letter FFmpeg reads as a path) is always a
  // local file.
  const bool mark =
      !given.empty() && (given.front() == L'-' || (!IsFullPath(given) && given.find(L':') != std::wstring::npos));
  const std::wstring name = mark ? L"./" + given : given;
  std::wstring quoted = exec::QuoteArgument(name);
  if (!quoted.empty() && quoted.front() == L'"') return quoted;
  // A name without blanks or quotes reads the same in double quotes, unless
  // it ends with a backslash, which would then escape the closing quote.
  if (!name.empty() && name.back() == L'\\') return quoted;
  return L"\"" + name + L"\"";
}

bool ComposeArguments(CArgumentText& text, TConversion& c, const std::wstring& inFileName,
                      const std::wstring& outFileName, const TVideoOptionValues& options, TVideoWork& work) {
  const bool extended = !c.m_OutAudioStreams.empty() || !c.m_OutVideoStreams.empty();
  const std::wstring& picture = options.strJoinJpeg;
  text.Append(L" -y");
  text.Append(L" -strict experimental");
  text.Append(L" -i ", QuoteFileName(inFileName));
  if (!picture.empty()) text.Append(L" -i ", QuoteFileName(picture));
  if (c.m_nInVideoStream != -1 && c.m_nVideoFormat != TSY_VIDEO_FORMAT_UNKNOWN) {
    if (!c.m_InVideoStreams.empty())
      text.Append(L" -map 0:", Int(c.m_nInVideoStream));
    else if (!picture.empty())
      text.Append(L" -map 1:v");
  }
  if (c.m_nInAudioStream != -1 && c.m_nAudioFormat != TSY_AUDIO_FORMAT_UNKNOWN) {
    if (c.m_OutAudioStreams.empty())
      text.Append(L" -map 0:", Int(c.m_nInAudioStream));
    else
      for (const TAudioStreamEntry& e : c.m_OutAudioStreams) text.Append(L" -map 0:", Int(e.Options.nIndex));
  }
  if (c.m_dIntervalDuration > 0) text.Append(L" -t ", Fixed(c.m_dIntervalDuration, 2));
  text.Append(L" -ss ", Fixed(c.m_dStartOffset, 2));
  AppendVideoBlock(text, c, options.bSameQuality, picture, work);
  AppendAudioBlock(text, c);
  if (extended) AppendFurtherAudioStreams(text, c);
  AppendSameQuality(text, c, options.bSameQuality);
  AppendContainerBlock(text, c);
  if (!options.strAdditionalCmdLine.empty()) text.Append(L" ", options.strAdditionalCmdLine);
  text.Append(L" ", QuoteFileName(outFileName));
  return !text.Overflowed();
}

bool IsOutputAnInput(const std::wstring& inFileName, const std::wstring& outFileName) {
  const std::optional<std::string> in = platform::WideToUtf8(inFileName);
  const std::optional<std::string> out = platform::WideToUtf8(outFileName);
  return in && out && platform::IsSameFile(*in, *out);
}

}  // namespace command
