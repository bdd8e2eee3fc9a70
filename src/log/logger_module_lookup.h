// Finding the logging module. Candidates, in order:
//   1. <shared folder>/lib/libTsyServiceBridge.so. The shared folder is the
//      machine-wide setting HKEY_LOCAL_MACHINE\SOFTWARE\Tessaly "SharedDir"
//      (enclosing quotes removed; used only when it is an absolute path of an
//      existing directory), or else the common program files folder.
//   2. libTsyServiceBridge.so in the host executable's folder.
// The component's own folder is not searched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace logger {

#ifdef _WIN32
inline constexpr wchar_t kLoggerModuleFileName[] = L"TsyServiceBridge.dll";
#else
inline constexpr wchar_t kLoggerModuleFileName[] = L"libTsyServiceBridge.so";
#endif
inline constexpr wchar_t kSharedDirKey[] = L"SOFTWARE\\Tessaly\\";
inline constexpr wchar_t kSharedDirValue[] = L"SharedDir";
inline constexpr wchar_t kSharedLibFolder[] = L"lib";

// The places the lookup consults. This class answers with the platform's;
// tests substitute their own.
class CLoggerModulePlaces {
 public:
  virtual ~CLoggerModulePlaces() = default;
  // The machine-wide setting naming the shared folder, as stored; nullopt
  // when there is none.
  virtual std::optional<std::wstring> SharedDirSetting() const;
  // The common program files folder; empty when there is none.
  virtual std::wstring CommonFilesFolder() const;
  // Full path of the host executable; empty when it cannot be told.
  virtual std::wstring ExecutablePath() const;
};

// The shared folder: the setting when it names an existing directory, else
// the common program files folder when it exists; empty when neither does.
std::wstring FindSharedFolder(const CLoggerModulePlaces& places = CLoggerModulePlaces());

// Full path of an existing module file, or empty.
std::wstring FindLoggerModulePath(const CLoggerModulePlaces& places = CLoggerModulePlaces());

// `folder` without its trailing separators ('/' or '\'), one '/', then
// `name` without its leading separators. An empty folder gives `name` alone.
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name);

// Removes enclosing double quotes (and the white space around them), as
// often as there are pairs. A text without quotes is left as it is.
std::wstring Unquote(std::wstring text);

}  // namespace logger
