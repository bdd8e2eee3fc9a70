/*
 * Runs CreateTempFile against real directories nested deeper than MAX_PATH. The fixture builds the
 * chain before each test and records every folder it made; tests add the files they create, and
 * teardown uses both lists to clean up.
 */
#include "platform/win32/win32_api.h"
//
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/temp_file.h"

namespace {

// Expects an absolute path with backslashes, since the system does not normalise what follows this
// prefix.
std::wstring Long(const std::wstring& path) { return L"\\\\?\\" + path; }

// A folder of its own below the system's temporary folder, some 400
// characters long (past MAX_PATH), removed with what it holds.
class LongTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring path = platform::win32::Wide(platform::TempFolder());
    ASSERT_FALSE(path.empty());
    if (path.back() != L'\\') path += L'\\';
    path += L"travenor-temp-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(Long(path).c_str(), nullptr)) << ::GetLastError();
    m_folders.push_back(path);
    // Each pass adds 45 characters, so the final length is 400 to 444.
    while (path.size() < 400) {
      path += L"\\a folder with a rather long name, 0123456789";
      ASSERT_TRUE(::CreateDirectoryW(Long(path).c_str(), nullptr)) << ::GetLastError();
      m_folders.push_back(path);
    }
  }
  void TearDown() override {
    for (const std::wstring& file : m_files) ::DeleteFileW(Long(file).c_str());
    // Deepest first, because RemoveDirectoryW only takes an empty folder.
    for (auto folder = m_folders.rbegin(); folder != m_folders.rend(); ++folder)
      EXPECT_TRUE(::RemoveDirectoryW(Long(*folder).c_str())) << "something was left in the folder";
  }
  std::wstring Deepest() const { return m_folders.back(); }
  std::vector<std::wstring> m_folders;
  std::vector<std::wstring> m_files;
};

TEST_F(LongTempFolder, FilesAreMadeInAFolderPastMaxPath) {
  std::set<std::wstring> names;
  for (int i = 0; i < 3; ++i) {
    const auto made = platform::CreateTempFile(platform::win32::Narrow(Deepest()), "tsyLong");
    ASSERT_TRUE(made.has_value()) << "file " << i;
    const std::wstring name = platform::win32::Wide(*made);
    // Recorded before the checks, so a failed one still leaves the file to TearDown.
    m_files.push_back(name);
    EXPECT_TRUE(names.insert(name).second) << "the same name twice";
    // Only "tsy" of "tsyLong" reaches the name; rfind from 0 tests for a prefix.
    EXPECT_EQ(name.rfind(Deepest() + L"\\tsy", 0), 0u) << *made;
    EXPECT_EQ(name.substr(name.size() - 4), L".tmp");
    // Made, and empty.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExW(Long(name).c_str(), GetFileExInfoStandard, &data)) << ::GetLastError();
    EXPECT_EQ(data.nFileSizeLow, 0u);
  }
}

TEST_F(LongTempFolder, AFolderThatDoesNotExistGivesNone) {
  // A missing parent is not a name collision, so CreateTempFile gives up without trying another
  // name.
  EXPECT_FALSE(platform::CreateTempFile(platform::win32::Narrow(Deepest() + L"\\missing"), "tsy").has_value());
}

}  // namespace
