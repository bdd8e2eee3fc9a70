/*
 * Exercises creating, examining and removing files under names that mix Cyrillic and CJK, which a
 * conversion through one ANSI code page would spoil. Each test gets its own temporary folder from
 * the fixture, builds UTF-8 paths in it, passes them to the platform functions and checks the
 * outcome through std::filesystem.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Going through char8_t makes std::filesystem read the bytes as UTF-8; on Windows a path built
// from a plain std::string is taken in the ANSI code page.
fs::path FromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// A fresh folder whose name, like the names made in it, lies outside any
// ANSI code page: Cyrillic and CJK together.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / FromUtf8("file-test папка 日本 " + std::to_string(std::random_device()()));
    // False when the folder already exists, so no test starts among another run's leftovers.
    ASSERT_TRUE(fs::create_directory(m_dir));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  std::string Name(const char* utf8) const { return Utf8(m_dir / FromUtf8(utf8)); }
  void Write(const std::string& path, const std::string& text) const {
    std::ofstream(FromUtf8(path), std::ios::binary) << text;
  }

  fs::path m_dir;
};

bool Inherited(std::FILE* file) {
#ifdef _WIN32
  DWORD flags = 0;
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  // A failed query counts as inherited, so the test cannot pass on an unreadable handle.
  return !::GetHandleInformation(handle, &flags) || (flags & HANDLE_FLAG_INHERIT);
#else
  return !(::fcntl(::fileno(file), F_GETFD) & FD_CLOEXEC);
#endif
}

TEST_F(FileTest, CreateForWritingEmptiesAnExistingFileAndKeepsItFromChildren) {
  const std::string path = Name("клип 日本.mp3");
  // With 25 bytes here, the final size of 3 proves that the old contents were dropped, not just
  // overwritten at the start.
  Write(path, "older and longer contents");
  std::FILE* file = platform::CreateForWriting(path);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(Inherited(file));
  EXPECT_EQ(std::fwrite("new", 1, 3, file), 3u);
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(fs::file_size(FromUtf8(path)), 3u);

  // The parent folder is missing, and creating a file must not create it.
  EXPECT_EQ(platform::CreateForWriting(Name("нет 日本/клип.mp3")), nullptr);
}

TEST_F(FileTest, OnlyFilesAreRegularAndRemoved) {
  const std::string file = Name("файл 日本.avi");
  Write(file, "x");
  const std::string folder = Name("папка 日本");
  fs::create_directory(FromUtf8(folder));
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
  const std::string fifo = Name("канал 日本");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif
  struct Case {
    const char* what;
    std::string path;
    bool regular;
  };
  const Case cases[] = {
      {"a file", file, true},
      {"a folder", folder, false},
      {"a missing name", Name("нет 日本.avi"), false},
      {"an empty name", "", false},
      {"not UTF-8", Utf8(m_dir) + "/\xff\xfe.avi", false},
      {"a device", device, false},
#ifndef _WIN32
      {"a FIFO", fifo, false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::IsRegularFile(c.path), c.regular);
  }

  // The folder is empty, so a plain std::remove would delete it on POSIX; RemoveFile has to refuse
  // it.
  EXPECT_FALSE(platform::RemoveFile(folder));
  EXPECT_TRUE(fs::is_directory(FromUtf8(folder)));
  EXPECT_TRUE(platform::RemoveFile(file));
  EXPECT_FALSE(fs::exists(FromUtf8(file)));
  EXPECT_FALSE(platform::RemoveFile(file));
}

}  // namespace
