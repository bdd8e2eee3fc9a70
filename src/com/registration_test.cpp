// Registration into the registry store, the registrar's script rules, the
// thread locale around them, and activation through what was registered.
#include "com/registration.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "com/com_testing.h"
#include "com/exports.h"
#include "com/module.h"
#include "platform/activation/activation.h"
#include "platform/locale.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using platform::RegistryAccess;
using platform::RegistryKey;
using platform::RegistryRoot;

// When the conversion yields nothing, the result is an empty string, so the failure shows up as a
// mismatch in whichever comparison uses it.
std::wstring W(const std::string& s) { return platform::Utf8ToWide(s).value_or(L""); }

const std::wstring kClsid = W(platform::GuidToString(CLSID_VideoConverter));
// One GUID serves both as the AppID and as the type library's id, so the expected rows use this
// constant for the AppID key, the TypeLib key and the class's own TypeLib value.
const std::wstring kAppId = W(platform::GuidToString(LIBID_Travenor));

// The key helpers open keys for reading only, so a check does not create the key it looks for.
// FileText complements them: it compares the whole store and so notices changes outside the rows a
// test lists.
class RegistrationTest : public testing::Test {
 protected:
  // False stands for every failure to open the key, not just for a missing one.
  static bool KeyExists(const std::wstring& path) {
    RegistryKey key;
    return RegistryKey::Open(RegistryRoot::ClassesRoot, path, RegistryAccess::Read, &key) == ERROR_SUCCESS;
  }
  // A missing key and a missing value both give nullopt, which differs from every expected text,
  // the empty one included.
  static std::optional<std::wstring> Value(const std::wstring& path, const std::wstring& name) {
    RegistryKey key;
    std::wstring text;
    if (RegistryKey::Open(RegistryRoot::ClassesRoot, path, RegistryAccess::Read, &key) != ERROR_SUCCESS ||
        key.ReadText(name, &text) != ERROR_SUCCESS)
      return std::nullopt;
    return text;
  }
  // Read in binary, so two results are equal only if the files match byte for byte. A file that
  // cannot be opened gives an empty string.
  std::string FileText() const {
    std::ifstream in(m_registry.File(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // gtest builds a new fixture object for each test, so every test has a TempRegistry of its own.
  // File() is the path of the store, which some tests delete or overwrite directly.
  comtest::TempRegistry m_registry;
};

// One value that registration must leave behind, and whether its key must be gone after
// unregistration.
struct Row {
  std::wstring path;  // below HKEY_CLASSES_ROOT
  std::wstring name;  // value name, empty for the default value
  std::wstring value;
  bool removed;
};

// Built at run time because two rows hold the module's own path: InprocServer32 and the type
// library's linux64 key. A row is one value, not one key, so the class key and InprocServer32 each
// appear twice and the check for removed keys simply repeats for them.
std::vector<Row> ExpectedRows() {
  const std::wstring module = W(com::CTravenorModule::ModulePath());
  const std::wstring clsidKey = L"CLSID\\" + kClsid;
  const std::wstring friendly = L"CVideoConverter Object";
  return {
      {L"Travenor.VideoConverter.1", L"", friendly, true},
      {L"Travenor.VideoConverter.1\\CLSID", L"", kClsid, true},
      {L"Travenor.VideoConverter", L"", friendly, true},
      {L"Travenor.VideoConverter\\CLSID", L"", kClsid, true},
      {L"Travenor.VideoConverter\\CurVer", L"", L"Travenor.VideoConverter.1", true},
      {clsidKey, L"", friendly, true},
      {clsidKey, L"AppID", kAppId, true},
      {clsidKey + L"\\ProgID", L"", L"Travenor.VideoConverter.1", true},
      {clsidKey + L"\\VersionIndependentProgID", L"", L"Travenor.VideoConverter", true},
      {clsidKey + L"\\InprocServer32", L"", module, true},
      {clsidKey + L"\\InprocServer32", L"ThreadingModel", L"apartment", true},
      {clsidKey + L"\\TypeLib", L"", kAppId, true},
      {L"AppID\\" + kAppId, L"", L"Travenor", true},
      {L"AppID\\Travenor.DLL", L"AppID", kAppId, true},
      {L"TypeLib\\" + kAppId + L"\\1.0", L"", L"Travenor 1.0 Type Library", true},
      {L"TypeLib\\" + kAppId + L"\\1.0\\0\\linux64", L"", module, true},
  };
}

// The order of the steps matters: the foreign and the stale key are in place before the first
// registration, the second registration is measured against the file the first one left, and
// unregistration runs twice so that the second run meets an already clean store.
TEST_F(RegistrationTest, RegisterTwiceThenUnregister) {
  // A class of someone else's stays through all of it.
  RegistryKey other;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::ClassesRoot, L"CLSID\\{11111111-2222-3333-4444-555555555555}", &other),
            ERROR_SUCCESS);
  ASSERT_EQ(other.SetText(L"", L"Another class"), ERROR_SUCCESS);
  // A stale subkey in the class's key goes on registration: it is replaced
  // whole.
  RegistryKey stale;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::ClassesRoot, L"CLSID\\" + kClsid + L"\\Stale", &stale), ERROR_SUCCESS);

  ASSERT_EQ(DllRegisterServer(), S_OK);
  for (const Row& row : ExpectedRows()) {
    SCOPED_TRACE(testing::Message() << platform::WideToUtf8(row.path).value_or("?") << " "
                                    << platform::WideToUtf8(row.name).value_or("?"));
    EXPECT_EQ(Value(row.path, row.name), row.value);
  }
  // This key is checked for existence alone, since a row in ExpectedRows needs a value that can be
  // read.
  EXPECT_TRUE(KeyExists(L"CLSID\\" + kClsid + L"\\Programmable"));
  EXPECT_FALSE(KeyExists(L"CLSID\\" + kClsid + L"\\Stale"));

  // Taken when the stale key is already gone, so equal text afterwards means that the second run
  // neither added, dropped nor reordered anything.
  const std::string once = FileText();
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(FileText(), once);  // one set of keys

  ASSERT_EQ(DllUnregisterServer(), S_OK);
  for (const Row& row : ExpectedRows()) {
    SCOPED_TRACE(platform::WideToUtf8(row.path).value_or("?"));
    if (row.removed) {
      EXPECT_FALSE(KeyExists(row.path));
    }
  }
  // The parent keys are shared with other components, so unregistration may take away the module's
  // own subkeys but not these.
  for (const wchar_t* kept : {L"CLSID", L"AppID", L"TypeLib", L"CLSID\\{11111111-2222-3333-4444-555555555555}"}) {
    SCOPED_TRACE(platform::WideToUtf8(kept).value_or("?"));
    EXPECT_TRUE(KeyExists(kept));
  }
  EXPECT_EQ(DllUnregisterServer(), S_OK);  // nothing left to remove
}

// Processes that register into one store at the same time all succeed, and
// the store ends as one registration leaves it.
TEST_F(RegistrationTest, ConcurrentRegistrationsAllSucceed) {
  // One registration on its own gives the reference text. The file is then removed, so the child
  // processes start without a store and also compete to create it.
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const std::string once = FileText();
  std::filesystem::remove(m_registry.File());

  constexpr int kProcesses = 8;
  constexpr int kRounds = 30;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The exit status counts the failed registrations.
      int failed = 0;
      // The comparison binds tighter than +=, so each failed call adds 1. With 30 rounds the count
      // stays within the 8 bits that an exit status can carry.
      for (int i = 0; i < kRounds; ++i) failed += DllRegisterServer() != S_OK;
      // _exit skips destructors and exit handlers, so a child does not tear down the fixture and
      // the gtest state that it inherited from the parent.
      _exit(failed);
    }
    children.push_back(pid);
  }
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    // WIFEXITED has to hold before WEXITSTATUS is read, because the status has an exit code only
    // after a normal exit and not after death by a signal.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    failed += WEXITSTATUS(status);
  }
  EXPECT_EQ(failed, 0) << "of " << kProcesses * kRounds;
  // After 8 * 30 = 240 registrations the text must equal that of a single one, so no process may
  // lose or double another's rows.
  EXPECT_EQ(FileText(), once);
}

TEST_F(RegistrationTest, ThreadLocaleIsRestoredInEveryCase) {
  // A locale object created here has a handle of its own, so comparing handles proves that exactly
  // this locale was put back and not merely one that behaves the same.
  locale_t mine = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  ASSERT_NE(mine, static_cast<locale_t>(0));
  const locale_t before = uselocale(mine);
  {
    // Checks that the scope really switches the locale. Without it, a scope object that did
    // nothing would pass the check after the block. Calling uselocale with 0 only asks for the
    // current handle.
    platform::ScopedThreadLocale scoped(LOCALE_SYSTEM_DEFAULT);
    EXPECT_NE(uselocale(static_cast<locale_t>(0)), mine);
  }
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), mine);

  EXPECT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), mine);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), mine);

  // A registry file that cannot be read makes registration fail and is
  // left as it is (reading it finds nothing to unregister).
  { std::ofstream(m_registry.File(), std::ios::binary) << "not a registry\n"; }
  EXPECT_EQ(DllRegisterServer(), HRESULT_FROM_WIN32(platform::ERROR_BADDB));
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), mine);
  // The result is left unchecked: what counts for this call is that the locale and the unreadable
  // file stay as they were.
  DllUnregisterServer();
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), mine);
  EXPECT_EQ(FileText(), "not a registry\n");

  // The thread has to leave the locale before it is freed, since freeing a locale object that is
  // still in use is undefined.
  uselocale(before);
  freelocale(mine);
}

// The failing scripts run first and the valid one last. Its key, "k ex", is then the starting
// point for the unregistration check at the end.
TEST_F(RegistrationTest, ScriptRules) {
  const com::Replacements values = {{L"X", L"ex"}};
  struct Case {
    const char* name;
    const wchar_t* script;
    HRESULT expected;
  } cases[] = {
      {"unknown root", L"HKXX { a }", E_INVALIDARG},
      {"unclosed braces", L"HKCR { a { b }", E_INVALIDARG},
      {"unclosed quote", L"HKCR { 'a = s 'b' }", E_INVALIDARG},
      {"unknown replacement", L"HKCR { a = s '%Y%' }", E_INVALIDARG},
      {"value without type", L"HKCR { a = 'b' }", E_INVALIDARG},
      {"replacements, quotes and %%", L"HKCR { 'k %X%' = s 'it''s 100%%' { val n = s '%X%' } }", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is true to register and false to unregister, as in the call further down.
    EXPECT_EQ(com::RunRegistrationScript(c.script, values, true), c.expected);
  }
  // Traced from the last case: %X% becomes "ex", which makes the key "k ex"; the doubled quote
  // inside quotes gives one quote and %% gives one percent sign, so 'it''s 100%%' is stored as
  // it's 100%.
  EXPECT_EQ(Value(L"k ex", L""), L"it's 100%");
  EXPECT_EQ(Value(L"k ex", L"n"), L"ex");
  // In "HKCR { a { b }" the key a comes before the point where the script turns out to be
  // unclosed, so a key written while the script was still being read would be found here.
  EXPECT_FALSE(KeyExists(L"a"));  // failed scripts changed nothing
  // A plain key with a subkey of someone else's stays on unregistration.
  RegistryKey foreign;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::ClassesRoot, L"k ex\\foreign", &foreign), ERROR_SUCCESS);
  EXPECT_EQ(com::RunRegistrationScript(L"HKCR { 'k %X%' = s 'x' }", values, false), S_OK);
  EXPECT_TRUE(KeyExists(L"k ex\\foreign"));
}

// A key of the registration that may not be deleted (the system refuses it
// for lack of rights): unregistering fails with that error and leaves the
// registration whole, rather than reporting success with rows left behind.
// A plain key, a ForceRemove one, and one below a key that has subkeys of
// others (which itself stays without failing).
TEST_F(RegistrationTest, UnregisteringFailsOnAKeyItMayNotDelete) {
  const std::wstring classes = L"SOFTWARE\\Classes\\";
  const struct Case {
    const char* name;
    std::wstring undeletable;
  } cases[] = {
      {"a plain key", L"Travenor.VideoConverter.1\\CLSID"},
      {"a ForceRemove key", L"CLSID\\" + kClsid + L"\\InprocServer32"},
      {"the AppID's key", L"AppID\\Travenor.DLL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(com::CTravenorModule::Instance().RegisterServer(), S_OK);
    platform::registry_testing::SetUndeletableKeys({classes + c.undeletable});
    EXPECT_EQ(com::CTravenorModule::Instance().UnregisterServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    platform::registry_testing::SetUndeletableKeys({});
    EXPECT_TRUE(KeyExists(c.undeletable));
    EXPECT_EQ(Value(L"Travenor.VideoConverter\\CurVer", L""), L"Travenor.VideoConverter.1") << "the update was undone";
    EXPECT_TRUE(KeyExists(L"CLSID\\" + kClsid + L"\\InprocServer32"));
    EXPECT_EQ(com::CTravenorModule::Instance().UnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(c.undeletable));
    EXPECT_FALSE(KeyExists(L"Travenor.VideoConverter"));
  }
}

TEST_F(RegistrationTest, ActivationThroughTheRegistry) {
  // The built component, registered by itself.
  const std::string library = TRAVENOR_COMPONENT_LIBRARY;
  platform::ModuleHandle module = platform::LoadModule(library);
  ASSERT_NE(module, nullptr) << platform::LastModuleError();
  auto reg = reinterpret_cast<HRESULT (*)()>(platform::GetModuleSymbol(module, "DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT (*)()>(platform::GetModuleSymbol(module, "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg);
  ASSERT_EQ(reg(), S_OK);
  // Registered by its soname link, which outlives updates of the library.
  EXPECT_EQ(Value(L"CLSID\\" + kClsid + L"\\InprocServer32", L""), W(library + ".1"));

  for (const wchar_t* name : {L"Travenor.VideoConverter", L"Travenor.VideoConverter.1", kClsid.c_str()}) {
    SCOPED_TRACE(platform::WideToUtf8(name).value_or("?"));
    CLSID clsid{};
    ASSERT_EQ(com::ClassIdFromName(name, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VideoConverter);
    IVideoConverter5* converter = nullptr;
    ASSERT_EQ(com::CreateInstance(clsid, nullptr, IID_IVideoConverter5, reinterpret_cast<void**>(&converter)), S_OK);
    double time = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_UNKNOWN;
    EXPECT_EQ(converter->GetTimeProcessedEx(&time, &code), S_OK);
    EXPECT_EQ(time, -1.0);
    converter->Release();
  }
  CLSID clsid{};
  EXPECT_EQ(com::ClassIdFromName(L"Travenor.NoSuchClass", &clsid), com::CO_E_CLASSSTRING);
  void* p = nullptr;
  EXPECT_EQ(com::CreateInstance(IID_IVideoConverter, nullptr, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);

  EXPECT_EQ(unreg(), S_OK);
  EXPECT_EQ(com::CreateInstance(CLSID_VideoConverter, nullptr, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  // Drops the activation's reference; the test's own keeps the component
  // loaded, as the FFmpeg libraries it set up may still call into it.
  com::FreeUnusedModules();
}

TEST_F(RegistrationTest, ActivationLoadsOnlyFullModulePaths) {
  // The built component, registered under paths that name it only from the
  // build folder, which is the current folder here.
  const std::filesystem::path before = std::filesystem::current_path();
  // Both paths below lead to the built library from this folder, so a failed activation comes from
  // the form of the path and not from a missing file. The current folder belongs to the whole
  // process and is therefore put back at the end.
  std::filesystem::current_path(TRAVENOR_BUILD_DIR);
  for (const wchar_t* server : {L"lib/travenor/libtravenor.so", L"./lib/travenor/libtravenor.so"}) {
    SCOPED_TRACE(platform::WideToUtf8(server).value_or("?"));
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::ClassesRoot, L"CLSID\\" + kClsid + L"\\InprocServer32", &key),
              ERROR_SUCCESS);
    ASSERT_EQ(key.SetText(L"", server), ERROR_SUCCESS);
    void* p = nullptr;
    // Both paths contain a slash, which dlopen would resolve against the current folder, so the
    // refusal has to come before the path gets that far.
    EXPECT_EQ(com::CreateInstance(CLSID_VideoConverter, nullptr, IID_IUnknown, &p),
              HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(p, nullptr);
    // Matters only when the expectations above have failed, since they let the test go on: an
    // object that was created after all is given back.
    if (p) static_cast<IUnknown*>(p)->Release();
  }
  std::filesystem::current_path(before);
}

}  // namespace
