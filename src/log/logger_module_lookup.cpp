#include "log/logger_module_lookup.h"

#include "platform/folders.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace logger {
namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The range holds the control characters 7 to 13, which include tab, line feed and carriage
// return.
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\a' && c <= L'\r'); }

std::string Narrow(const std::wstring& path) { return platform::WideToUtf8(path).value_or(std::string()); }

std::wstring Wide(const std::string& path) { return platform::Utf8ToWide(path).value_or(std::wstring()); }

// Only absolute paths are taken: a relative one would depend on the host's
// current folder.
bool IsAbsolute(const std::wstring& path) { return platform::IsAbsolutePath(Narrow(path)); }

#ifdef _WIN32
constexpr wchar_t kJoinSeparator = L'\\';
#else
constexpr wchar_t kJoinSeparator = L'/';
#endif

bool IsExistingDirectory(const std::wstring& path) { return IsAbsolute(path) && platform::IsDirectory(Narrow(path)); }

bool IsExistingFile(const std::wstring& path) { return IsAbsolute(path) && platform::IsFile(Narrow(path)); }

// One step of Unquote; false when it finds no pair of quotes.
bool StripOneQuotePair(std::wstring& text) {
  std::size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  if (first == text.size() || text[first] != L'"') return false;
  const std::size_t innerStart = first + 1;
  // The text is not empty here, so size() - 1 cannot wrap. An opening quote in the last or
  // next-to-last position ends the step, so a bare pair of quotes stays as it is.
  if (innerStart >= text.size() - 1) return false;
  std::size_t last = text.size() - 1;
  while (last > 0 && IsBlank(text[last])) --last;
  if (last < innerStart || text[last] != L'"') return false;
  // Blanks outside the quotes go and those inside stay. For the six characters ' "ab" ' first is
  // 1, innerStart 2 and last 4, so two characters from index 2 remain.
  text = text.substr(innerStart, last - innerStart);
  return true;
}

}  // namespace

// Read in the 64-bit view first, then in the 32-bit one: a 32-bit installer
// of the shared modules writes there, and a 32-bit host reads only there
// by default.
std::optional<std::wstring> CLoggerModulePlaces::SharedDirSetting() const {
  for (const platform::RegistryAccess view :
       {platform::RegistryAccess::Read64View, platform::RegistryAccess::Read32View}) {
    platform::RegistryKey key;
    if (platform::RegistryKey::Open(platform::RegistryRoot::LocalMachine, kSharedDirKey, view, &key) != ERROR_SUCCESS)
      continue;
    std::wstring value;
    if (key.ReadText(kSharedDirValue, &value) == ERROR_SUCCESS) return value;
  }
  return std::nullopt;
}

std::wstring CLoggerModulePlaces::CommonFilesFolder() const { return Wide(platform::CommonFilesFolder()); }

std::wstring CLoggerModulePlaces::ExecutablePath() const { return Wide(platform::ExecutablePath()); }

// Exactly one separator ends up between the parts, however many they bring: "/a//" and "/b" give
// "/a/b". A root folder "/" is stripped to nothing and gets its separator back. An empty folder
// gives the name alone, without leading separators.
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
  std::wstring joined;
  if (!folder.empty()) {
    while (!folder.empty() && IsSeparator(folder.back())) folder.remove_suffix(1);
    joined.assign(folder);
    joined += kJoinSeparator;
  }
  while (!name.empty() && IsSeparator(name.front())) name.remove_prefix(1);
  joined += name;
  return joined;
}

std::wstring Unquote(std::wstring text) {
  // Nested pairs come off one at a time, and the loop ends because each successful step shortens
  // the text by at least two characters.
  while (StripOneQuotePair(text)) {
  }
  return text;
}

std::wstring FindSharedFolder(const CLoggerModulePlaces& places) {
  std::wstring folder;
  if (std::optional<std::wstring> setting = places.SharedDirSetting()) {
    folder = Unquote(std::move(*setting));
    if (!IsExistingDirectory(folder)) folder.clear();
  }
  if (folder.empty()) {
    std::wstring common = places.CommonFilesFolder();
    if (IsExistingDirectory(common)) folder = std::move(common);
  }
  return folder;
}

std::wstring FindLoggerModulePath(const CLoggerModulePlaces& places) {
  const std::wstring shared = FindSharedFolder(places);
  if (!shared.empty()) {
    std::wstring path = JoinPath(JoinPath(shared, kSharedLibFolder), kLoggerModuleFileName);
    // A shared folder that lacks the module does not end the search.
    if (IsExistingFile(path)) return path;
  }
  // The executable's folder: its path cut before the last separator. An
  // unknown folder is not searched (a bare name would be looked for in the
  // current folder).
  std::wstring folder = places.ExecutablePath();
  const std::size_t cut = folder.find_last_of(L"/\\");
  // "/opt/app/tool" is cut at index 8 to "/opt/app". For "/tool" the cut is 0, and one character
  // is kept so that the root remains.
  if (cut != std::wstring::npos) folder.resize(cut == 0 ? 1 : cut);
  if (!IsAbsolute(folder)) return {};
  std::wstring path = JoinPath(folder, kLoggerModuleFileName);
  return IsExistingFile(path) ? path : std::wstring();
}

}  // namespace logger
