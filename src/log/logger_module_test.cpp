/*
 * Checks the way from a machine setting to a working logger: the lookup picks a module file, Bind
 * loads it, and lines written through it reach a log file. ModuleLayout builds a machine in a
 * temporary folder and points the registry and the log file there through environment variables,
 * so a layout must exist before a setting is stored or its module initialized. Smaller tables
 * check JoinPath and Unquote on plain texts.
 */
#include "log/logger_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "log/log_testing.h"
#include "log/logger_impl.h"
#include "log/logger_module_lookup.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using logtest::ScopedEnv;
using logtest::TempFolder;

std::wstring Wide(const fs::path& path) { return platform::Utf8ToWide(path.string()).value(); }

// RTLD_NOLOAD gives a handle only when the library is already in the process, so asking does not
// load it. That handle is a reference of its own and is closed again, or the check itself would
// keep the module loaded.
bool IsLoaded(const std::wstring& path) {
  void* handle = dlopen(platform::WideToUtf8(path).value().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

void SetSharedDir(const std::wstring& value) {
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryRoot::LocalMachine, logger::kSharedDirKey, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(key.SetText(logger::kSharedDirValue, value), ERROR_SUCCESS);
}

// A machine laid out in a temporary folder: the registry, a shared folder
// whose name has a space, the common program files folder and the host
// executable's folder.
class ModuleLayout {
 public:
  ModuleLayout()
      : registry("TSY_REGISTRY", (m_root.Path() / "registry.reg").string()),
        logFile("TSY_LOG_FILE", (m_root.Path() / "travenor.log").string()) {
    // copy_file creates no folders, so each place gets its lib folder beforehand. The one under
    // the executable's folder stays empty: there the module lies directly in bin.
    for (const fs::path& folder : {Shared(), Common(), ExeFolder()}) fs::create_directories(folder / "lib");
  }

  fs::path Shared() const { return m_root.Path() / "shared dir"; }
  fs::path Common() const { return m_root.Path() / "common"; }
  fs::path ExeFolder() const { return m_root.Path() / "bin"; }
  fs::path LogFile() const { return m_root.Path() / "travenor.log"; }

  // SharedDirSetting is not overridden, so the setting goes through the real registry reading,
  // while the two folders come from the layout.
  class Places : public logger::CLoggerModulePlaces {
   public:
    explicit Places(const ModuleLayout& layout) : m_layout(layout) {}
    std::wstring CommonFilesFolder() const override { return Wide(m_layout.Common()); }
    std::wstring ExecutablePath() const override { return Wide(m_layout.ExeFolder() / "host"); }

   private:
    const ModuleLayout& m_layout;
  };

 private:
  // Declared first because the variables below take their values from its path. Destruction runs
  // in reverse, so they are restored before the folder object goes.
  TempFolder m_root;
  ScopedEnv registry;
  ScopedEnv logFile;
};

TEST(LoggerModuleLookupTest, FindsAndBindsTheModule) {
  ASSERT_TRUE(fs::exists(logtest::kBuiltModule)) << logtest::kBuiltModule;
  ASSERT_TRUE(fs::exists(logtest::kIncompleteModule)) << logtest::kIncompleteModule;
  // The values index modulePaths below, so the two must keep the same order; kNowhere takes the
  // empty path at 0.
  enum Place { kNowhere, kShared, kCommon, kExe };
  struct Case {
    const char* name;
    std::optional<std::wstring> setting;  // "{shared}" stands for the shared folder
    std::vector<Place> modules;           // where the module lies
    bool incomplete;                      // the module lacks WriteLoggerLine
    Place found;
    DWORD bindError;
    bool bindTwice;
  };
  // In the first case Unquote strips the blanks and quotes and keeps the space in the folder's
  // name. The missing and the relative setting are both refused by FindSharedFolder, which then
  // turns to the common folder.
  const Case cases[] = {
      {"quoted setting with spaces", L" \"{shared}\"  ", {kShared, kExe}, false, kShared, ERROR_SUCCESS, false},
      {"setting naming a missing folder",
       L"{shared}/missing",
       {kShared, kCommon},
       false,
       kCommon,
       ERROR_SUCCESS,
       false},
      {"setting with trailing separators", L"{shared}//", {kShared}, false, kShared, ERROR_SUCCESS, false},
      {"relative setting", L".", {kCommon}, false, kCommon, ERROR_SUCCESS, false},
      {"module only beside the executable", std::nullopt, {kExe}, false, kExe, ERROR_SUCCESS, false},
      {"module in both places", L"{shared}", {kShared, kExe}, false, kShared, ERROR_SUCCESS, false},
      {"module with five of the six names", L"{shared}", {kShared}, true, kShared, ERROR_PROC_NOT_FOUND, false},
      {"no module anywhere", L"{shared}", {}, false, kNowhere, ERROR_MOD_NOT_FOUND, false},
      {"second bind", L"{shared}", {kShared}, false, kShared, ERROR_SUCCESS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh layout for each case, so no module or setting carries over from the one before.
    ModuleLayout layout;
    const fs::path modulePaths[] = {{},
                                    layout.Shared() / "lib/libTsyServiceBridge.so",
                                    layout.Common() / "lib/libTsyServiceBridge.so",
                                    layout.ExeFolder() / "libTsyServiceBridge.so"};
    for (Place place : c.modules)
      fs::copy_file(c.incomplete ? logtest::kIncompleteModule : logtest::kBuiltModule, modulePaths[place]);
    if (c.setting) {
      std::wstring setting = *c.setting;
      const std::wstring mark = L"{shared}";
      if (const auto at = setting.find(mark); at != setting.npos)
        setting.replace(at, mark.size(), Wide(layout.Shared()));
      SetSharedDir(setting);
    }

    const std::wstring path = logger::FindLoggerModulePath(ModuleLayout::Places(layout));
    EXPECT_EQ(path, c.found == kNowhere ? L"" : Wide(modulePaths[c.found]));

    logger::CLoggerModule module;
    ASSERT_EQ(module.Bind(path.c_str()), c.bindError);
    if (c.bindError != ERROR_SUCCESS) {
      EXPECT_FALSE(module.IsBound());
      EXPECT_EQ(module.GetLoggerLevel, nullptr);
      EXPECT_EQ(module.FreeLogger, nullptr);
      if (!path.empty()) {
        EXPECT_FALSE(IsLoaded(path)) << "released after the failed binding";
      }
      continue;
    }
    ASSERT_TRUE(module.IsBound());
    if (c.bindTwice) {
      void* const handle = module.hModule;
      // No module lies at kExe in this case, so success can only come from Bind's early return on
      // a bound binding.
      EXPECT_EQ(module.Bind(Wide(modulePaths[kExe]).c_str()), ERROR_SUCCESS);
      EXPECT_EQ(module.hModule, handle);
    }
    // The bound module is the one found, and it works.
    module.InitLogger();
    module.WriteLoggerLine(4, L"Exec", L"Created", 0);
    module.FreeLogger();
    const auto lines = logtest::ReadLines(layout.LogFile());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" 4 Exec Created")) << lines[0];
    module.Unbind();
    EXPECT_FALSE(module.IsBound());
    // In the second bind case this also shows that the repeated Bind took no further reference:
    // one Unbind is enough.
    EXPECT_FALSE(IsLoaded(path)) << "one binding is one reference";
  }
}

TEST(LoggerModuleLookupTest, BindRefusesWhatIsNoModule) {
  TempFolder folder;
  logtest::WriteText(folder.Path() / "libTsyServiceBridge.so", "not a library");
  const std::wstring notALibrary = Wide(folder.Path() / "libTsyServiceBridge.so");
  struct Case {
    const wchar_t* path;
    DWORD error;
  };
  // The null path is refused before any load, and a file that exists but is no library gives the
  // same error as a missing one.
  const Case cases[] = {
      {nullptr, ERROR_INVALID_PARAMETER},
      {L"", ERROR_MOD_NOT_FOUND},
      {L"/nonexistent/libTsyServiceBridge.so", ERROR_MOD_NOT_FOUND},
      {notALibrary.c_str(), ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.path ? c.path : L"(null)"));
    logger::CLoggerModule module;
    EXPECT_EQ(module.Bind(c.path), c.error);
    EXPECT_FALSE(module.IsBound());
  }
}

TEST(LoggerModuleLookupTest, JoinsWithOneSeparator) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* name;
    const wchar_t* joined;
  };
  // A folder of / loses its only separator and gets it back from the join, giving /lib. An empty
  // folder adds none, so the name stays bare.
  const Case cases[] = {
      {L"/opt/shared", L"lib", L"/opt/shared/lib"},
      {L"/opt/shared//", L"/lib", L"/opt/shared/lib"},
      {L"/opt/shared\\\\", L"\\lib", L"/opt/shared/lib"},
      {L"/", L"lib", L"/lib"},
      {L"", L"libTsyServiceBridge.so", L"libTsyServiceBridge.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.folder << " + " << c.name);
    EXPECT_EQ(logger::JoinPath(c.folder, c.name), c.joined);
  }
}

TEST(LoggerModuleLookupTest, UnquotesEnclosingQuotes) {
  struct Case {
    const wchar_t* text;
    const wchar_t* unquoted;
  };
  // Doubled quotes take two passes: the first leaves one pair around /opt/x, the second removes
  // it. The bare pair stays, as innerStart 1 already reaches size() - 1.
  const Case cases[] = {
      {L"\"/opt/my shared\" ", L"/opt/my shared"},
      {L" \t\"/opt/x\"\r\n", L"/opt/x"},
      {L"\"\"/opt/x\"\"", L"/opt/x"},          // as often as there are pairs
      {L"\" /opt/x\t\"", L" /opt/x\t"},        // white space inside the quotes stays
      {L"  /opt/plain  ", L"  /opt/plain  "},  // no quotes: not trimmed
      {L"\"/opt/unclosed", L"\"/opt/unclosed"},
      {L"/opt/x\"", L"/opt/x\""},
      {L"\"\"", L"\"\""},
      {L"\"", L"\""},
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.text << "]");
    EXPECT_EQ(logger::Unquote(c.text), c.unquoted);
  }
}

// The whole chain: the machine setting names the shared folder, the logger
// binds the module there and its lines reach the log file.
TEST(LoggerModuleLookupTest, LoggerBindsTheModuleOfTheMachineSetting) {
  ModuleLayout layout;
  fs::copy_file(logtest::kBuiltModule, layout.Shared() / "lib/libTsyServiceBridge.so");
  SetSharedDir(L"\"" + Wide(layout.Shared()) + L"\"");
  ScopedEnv level("TSY_LOG_LEVEL", "5");
  {
    // The constructor binds and initializes the module at once, so the setting and the level must
    // be in place before it. The block's end runs FreeLogger before the file is read.
    logger::CLoggerImpl log;
    ASSERT_TRUE(log.IsBound());
    EXPECT_EQ(log.GetLevel(), 5);
    log.MakeRecord(4, L"Exec") << L"Created";
    log.MakeRecord(6, L"Exec") << L"too detailed";
  }
  const auto lines = logtest::ReadLines(layout.LogFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" 4 Exec Created")) << lines[0];
}

}  // namespace
