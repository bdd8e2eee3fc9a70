/*
 * Checks that registry changes made inside an update are undone when it fails and stay when it
 * succeeds, and that a read in one registry view does not see the other. The fixture builds a
 * known tree through the raw Windows calls, so the code under test has no part in preparing its
 * own input. A textual dump of that tree, taken before and after a failed update, is what the
 * rollback cases compare. The tests write to HKEY_LOCAL_MACHINE and therefore need a process with
 * the rights to do so.
 */
#include "platform/win32/win32_api.h"
//
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

using platform::RegistryAccess;
using platform::RegistryKey;
using platform::RegistryRoot;

constexpr const wchar_t* kTestKey = L"SOFTWARE\\TravenorRegistryTest";

// The key `path` below HKLM with everything in it, as text: each key's path,
// then its values with their types and bytes, in the system's order.
std::string Dump(const std::wstring& path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "(none)";
  std::string out = platform::win32::Narrow(path) + "\n";
  // Any failure ends this loop, ERROR_MORE_DATA as well as the end of the list, so values put into
  // the test key must fit in 1024 bytes and their names in 255 characters.
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // The call overwrites both lengths with what it found, so they are set to the full capacity
    // again for the next value.
    DWORD length = 256, type = 0, size = 1024;
    BYTE data[1024];
    if (::RegEnumValueW(key, i, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    out += "  " + platform::win32::Narrow(std::wstring(name, length)) + " " + std::to_string(type) + ":";
    for (DWORD b = 0; b < size; ++b) {
      // Two digits and the terminator. The number 0x12345678 has its low byte first and so prints
      // as "Number 4:78563412", 4 being REG_DWORD.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", data[b]);
      out += hex;
    }
    out += "\n";
  }
  // The names are gathered first so that this key is closed before the recursion, which opens the
  // subkeys by path.
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (::RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, length);
  }
  ::RegCloseKey(key);
  for (const std::wstring& sub : subkeys) out += Dump(path + L"\\" + sub);
  return out;
}

// A null `name` writes the key's default value, and `size` counts bytes, terminator included. A
// failed assertion returns from this helper only; the caller goes on.
void SetRaw(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  ASSERT_EQ(::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

// A test key holding values of several types (text, number, expandable
// text, bytes, a default value) and subkeys two levels deep; a volatile
// subkey, below which no lasting key can be made, for a change that fails.
class Win32RegistryUpdateTest : public testing::Test {
 protected:
  void SetUp() override { Prepare(); }
  void TearDown() override { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestKey); }

  // Builds the tree from nothing, so it can run again between cases. The result of the first
  // delete is ignored because the key normally does not exist yet.
  void Prepare() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestKey);
    HKEY key = nullptr, old = nullptr, deeper = nullptr, shortLived = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t text[] = L"kept text";
    const DWORD number = 0x12345678;
    const wchar_t expand[] = L"%SystemRoot%\\x";
    const BYTE bytes[] = {0, 1, 2, 0xFF};
    // The literal's size includes its terminator: 8 units of 2 bytes, 16 bytes.
    SetRaw(key, nullptr, REG_SZ, L"default", sizeof L"default");
    SetRaw(key, L"Text", REG_SZ, text, sizeof text);
    SetRaw(key, L"Number", REG_DWORD, &number, sizeof number);
    SetRaw(key, L"Expand", REG_EXPAND_SZ, expand, sizeof expand);
    ASSERT_EQ(::RegCreateKeyExW(key, L"Old", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &old, nullptr), ERROR_SUCCESS);
    SetRaw(old, L"Bytes", REG_BINARY, bytes, sizeof bytes);
    ASSERT_EQ(::RegCreateKeyExW(old, L"Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
              ERROR_SUCCESS);
    SetRaw(deeper, nullptr, REG_SZ, L"deep", sizeof L"deep");
    ASSERT_EQ(::RegCreateKeyExW(key, L"ShortLived", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                &shortLived, nullptr),
              ERROR_SUCCESS);
    for (HKEY h : {deeper, old, shortLived, key}) ::RegCloseKey(h);
    // Taken last, when the tree is complete; this is the state a failed update has to return to.
    m_before = Dump(kTestKey);
  }

  std::string m_before;
};

// Every kind of change an update makes is put back when the update fails,
// whether it answers a failure of its own or a change of it failed: the
// test key reads back byte for byte as it was.
TEST_F(Win32RegistryUpdateTest, AFailedUpdateLeavesTheRegistryAsItWas) {
  using Change = std::function<DWORD(const RegistryKey&)>;
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"new keys and values",
       [](const RegistryKey& k) {
         RegistryKey added;
         // Three keys are made, but the journal notes only the first missing one, "New"; removing
         // its tree takes the other two and their values along.
         EXPECT_EQ(k.CreateSubKey(L"New\\Two\\Three", &added), ERROR_SUCCESS);
         EXPECT_EQ(added.SetText(L"", L"new"), ERROR_SUCCESS);
         EXPECT_EQ(added.SetText(L"Other", L"new"), ERROR_SUCCESS);
         EXPECT_EQ(k.SetText(L"Added", L"new"), ERROR_SUCCESS);
         return DWORD{ERROR_CANCELLED};
       }},
      {"values overwritten, also of other types",
       [](const RegistryKey& k) {
         EXPECT_EQ(k.SetText(L"", L"changed"), ERROR_SUCCESS);
         EXPECT_EQ(k.SetText(L"Text", L"changed"), ERROR_SUCCESS);
         // SetText always stores REG_SZ, so undoing this must bring back the type REG_DWORD as
         // well as the four bytes.
         EXPECT_EQ(k.SetText(L"Number", L"changed"), ERROR_SUCCESS);
         // Value names compare without regard to case, so this overwrites "Expand", whose stored
         // spelling stays.
         EXPECT_EQ(k.SetText(L"expand", L"changed"), ERROR_SUCCESS);
         return DWORD{ERROR_CANCELLED};
       }},
      {"values deleted",
       [](const RegistryKey& k) {
         EXPECT_EQ(k.DeleteValue(L"Text"), ERROR_SUCCESS);
         EXPECT_EQ(k.DeleteValue(L"Number"), ERROR_SUCCESS);
         EXPECT_EQ(k.DeleteValue(L""), ERROR_SUCCESS);
         return DWORD{ERROR_CANCELLED};
       }},
      {"a key deleted",
       [](const RegistryKey& k) {
         // DeleteKey refuses a key that has subkeys, hence the innermost one here.
         EXPECT_EQ(k.DeleteKey(L"Old\\Deeper"), ERROR_SUCCESS);
         return DWORD{ERROR_CANCELLED};
       }},
      {"a tree deleted and made anew",
       [](const RegistryKey& k) {
         EXPECT_EQ(k.DeleteTree(L"Old"), ERROR_SUCCESS);
         RegistryKey again;
         // The journal now holds "restore Old", then "remove Old", and the next line adds "remove
         // the default value". Undone backwards, the new "Old" goes before the saved one is
         // written; in forward order the restored tree would be deleted again.
         EXPECT_EQ(k.CreateSubKey(L"Old\\Deeper", &again), ERROR_SUCCESS);
         EXPECT_EQ(again.SetText(L"", L"other"), ERROR_SUCCESS);
         return DWORD{ERROR_CANCELLED};
       }},
      {"the key emptied",
       [](const RegistryKey& k) {
         // An empty path removes the values and subkeys but leaves the key itself, so the open
         // handle can still be used.
         EXPECT_EQ(k.DeleteTree(L""), ERROR_SUCCESS);
         return DWORD{ERROR_CANCELLED};
       }},
      {"a change that fails after others",
       [](const RegistryKey& k) {
         RegistryKey added, refused;
         EXPECT_EQ(k.CreateSubKey(L"New", &added), ERROR_SUCCESS);
         EXPECT_EQ(k.SetText(L"Text", L"changed"), ERROR_SUCCESS);
         EXPECT_EQ(k.DeleteTree(L"Old"), ERROR_SUCCESS);
         // CreateSubKey asks for a lasting key, which the system refuses below a volatile one.
         // Nothing was created, so this call adds no undo step; the three changes before it are
         // the ones put back.
         const DWORD error = k.CreateSubKey(L"ShortLived\\Lasting", &refused);
         EXPECT_NE(error, ERROR_SUCCESS);
         return error;
       }},
      {"an inner update that succeeded, inside one that failed",
       [](const RegistryKey& k) {
         // The inner call finds the journal of its own thread and just runs the function: it takes
         // no second lock and its success settles nothing, so its changes fall with the outer
         // update.
         EXPECT_EQ(platform::UpdateRegistry([&] {
                     RegistryKey added;
                     EXPECT_EQ(k.CreateSubKey(L"Inner", &added), ERROR_SUCCESS);
                     return k.SetText(L"Text", L"inner");
                   }),
                   ERROR_SUCCESS);
         return DWORD{ERROR_CANCELLED};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for each case, even after a clean rollback: emptying the key brings "ShortLived" back
    // as a lasting key, which the dump does not show, and the next case relies on it being
    // volatile.
    Prepare();
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Open(RegistryRoot::LocalMachine, kTestKey, RegistryAccess::ReadWrite, &key), ERROR_SUCCESS);
    const DWORD result = platform::UpdateRegistry([&] { return c.change(key); });
    EXPECT_NE(result, ERROR_SUCCESS);
    key.Close();
    EXPECT_EQ(Dump(kTestKey), m_before);
  }
}

// An update that succeeds keeps its changes, and changes made outside an
// update are kept at once.
TEST_F(Win32RegistryUpdateTest, SucceededUpdatesAndSingleChangesStay) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::LocalMachine, kTestKey, RegistryAccess::ReadWrite, &key), ERROR_SUCCESS);
  EXPECT_EQ(platform::UpdateRegistry([&] {
              RegistryKey added;
              EXPECT_EQ(key.CreateSubKey(L"New", &added), ERROR_SUCCESS);
              EXPECT_EQ(key.DeleteTree(L"Old"), ERROR_SUCCESS);
              return key.SetText(L"Text", L"changed");
            }),
            ERROR_SUCCESS);
  std::wstring text;
  EXPECT_EQ(key.ReadText(L"Text", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"changed");
  RegistryKey probe;
  EXPECT_EQ(key.OpenSubKey(L"New", RegistryAccess::Read, &probe), ERROR_SUCCESS);
  // A failed OpenSubKey leaves its output alone, so `probe` still holds "New" here.
  EXPECT_EQ(key.OpenSubKey(L"Old", RegistryAccess::Read, &probe), ERROR_FILE_NOT_FOUND);

  RegistryKey refused;
  // With no update running there is no journal, so the failure on the next line does not take this
  // value back.
  EXPECT_EQ(key.SetText(L"Single", L"kept"), ERROR_SUCCESS);
  EXPECT_NE(key.CreateSubKey(L"ShortLived\\Lasting", &refused), ERROR_SUCCESS);
  EXPECT_EQ(key.ReadText(L"Single", &text), ERROR_SUCCESS);
}

// A value written in one view of the registry is read in that view and not
// in the other: the two views of SOFTWARE are two keys on a 64-bit system.
TEST(Win32RegistryViewTest, EachViewReadsItsOwnKey) {
  BOOL wow64 = FALSE;
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  if (system.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_AMD64 && !::IsWow64Process(::GetCurrentProcess(), &wow64))
    GTEST_SKIP() << "no second view on this system";
  struct Case {
    REGSAM writtenIn;
    RegistryAccess readsIt;
    RegistryAccess missesIt;
  };
  const Case cases[] = {{KEY_WOW64_32KEY, RegistryAccess::Read32View, RegistryAccess::Read64View},
                        {KEY_WOW64_64KEY, RegistryAccess::Read64View, RegistryAccess::Read32View}};
  const std::wstring path = std::wstring(kTestKey) + L"\\Views";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writtenIn == KEY_WOW64_32KEY ? "written in the 32-bit view" : "written in the 64-bit view");
    HKEY written = nullptr;
    // The raw call is used because RegistryKey::Create takes no view.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | c.writtenIn, nullptr,
                                &written, nullptr),
              ERROR_SUCCESS);
    const wchar_t text[] = L"C:\\Shared";
    ASSERT_EQ(::RegSetValueExW(written, L"SharedDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    ::RegCloseKey(written);
    RegistryKey key;
    std::wstring value;
    ASSERT_EQ(RegistryKey::Open(RegistryRoot::LocalMachine, path, c.readsIt, &key), ERROR_SUCCESS);
    EXPECT_EQ(key.ReadText(L"SharedDir", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, text);
    EXPECT_EQ(key.SetText(L"Other", L"x"), ERROR_ACCESS_DENIED) << "a view is opened for reading only";
    RegistryKey other;
    std::wstring none;
    // Only the written view got the key, so failing to open it in the other view is also a correct
    // miss.
    if (RegistryKey::Open(RegistryRoot::LocalMachine, path, c.missesIt, &other) == ERROR_SUCCESS) {
      EXPECT_EQ(other.ReadText(L"SharedDir", &none), ERROR_FILE_NOT_FOUND);
    }
    // This test has no fixture to clean up after it; deleting in both views keeps one case's value
    // out of the next case's check.
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0);
  }
}

}  // namespace
