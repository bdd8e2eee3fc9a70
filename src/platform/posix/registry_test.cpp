/*
 * Checks the registry end to end: changes go in through RegistryKey handles and are verified by
 * opening keys afresh, by the raw bytes of the file, and by what is left in its folder. The
 * fixture names the file through an environment variable, which forked writers inherit, so several
 * processes can compete for one file or be killed halfway. Further tests need no fixture: they
 * pass text through Parse and Serialize and compare the keys in memory, or derive the install and
 * config folders from a module's path.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/posix/registry_text.h"

namespace {

namespace fs = std::filesystem;
using platform::RegistryAccess;
using platform::RegistryKey;
using platform::RegistryRoot;

// Each test gets its own registry file in a fresh temporary folder.
class RegistryTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X's in place, so it needs a mutable buffer and
  // `pattern` holds the real folder afterwards. The "etc" folder is deliberately not made here:
  // MissingFileIsAnEmptyRegistry checks that reading does not make it either.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "registry-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    m_file = m_dir / "etc" / "registry.reg";
    setenv("TSY_REGISTRY", m_file.c_str(), 1);
  }
  // The variable belongs to the whole process, so it is removed along with the folder; otherwise
  // it would go on naming a deleted file. remove_all deletes symbolic links themselves and does
  // not follow them, which the link tests rely on.
  void TearDown() override {
    unsetenv("TSY_REGISTRY");
    fs::remove_all(m_dir);
  }

  // Reads in binary so that line ends are compared exactly as stored. A file that cannot be opened
  // gives an empty string, not an error.
  std::string FileText() const {
    std::ifstream in(m_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Overwrites the file in place, past the registry's own lock and rename, so use it only while no
  // writer runs. The temporary stream is closed at the end of its statement, so the text is in the
  // file on return.
  void WriteFile(const std::string& text) const {
    fs::create_directories(m_file.parent_path());
    std::ofstream(m_file, std::ios::binary) << text;
  }
  // Files in the registry's folder other than the registry itself.
  std::vector<std::string> StrayFiles() const {
    std::vector<std::string> stray;
    // directory_iterator would throw on a missing folder; before the first change there is none,
    // and so nothing stray.
    if (!fs::exists(m_file.parent_path())) return stray;
    for (const auto& entry : fs::directory_iterator(m_file.parent_path()))
      if (entry.path() != m_file) stray.push_back(entry.path().filename().string());
    // The order is whatever the directory yields; a caller that compares several names must sort
    // them first.
    return stray;
  }

  fs::path m_dir;
  // Only a path after SetUp: the file appears with a test's first successful change or with
  // WriteFile.
  fs::path m_file;
};

// Opens the key anew for each call, so the answer comes from a fresh handle. `*error` gets the
// code of the first step that failed; a missing key and a missing value both give
// ERROR_FILE_NOT_FOUND, and tests that must tell them apart open the key themselves.
std::wstring Read(RegistryRoot root, const wchar_t* path, const wchar_t* name, DWORD* error) {
  RegistryKey key;
  std::wstring text;
  *error = RegistryKey::Open(root, path, RegistryAccess::Read, &key);
  if (*error == ERROR_SUCCESS) *error = key.ReadText(name, &text);
  return text;
}

TEST_F(RegistryTest, RoundTripsTextValues) {
  {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", &key), ERROR_SUCCESS);
    EXPECT_EQ(key.SetText(L"SharedDir", L"/opt/tessaly shared"), ERROR_SUCCESS);
    EXPECT_EQ(key.SetText(L"", L"default text"), ERROR_SUCCESS);
    EXPECT_EQ(key.SetText(L"Empty", L""), ERROR_SUCCESS);
    // Must replace the value written as "SharedDir" above instead of adding a second one; the
    // first two cases below read "/opt/replaced" under both spellings.
    EXPECT_EQ(key.SetText(L"shareddir", L"/opt/replaced"), ERROR_SUCCESS);  // names ignore case
    EXPECT_EQ(key.SetText(L"Unicode", L"K\u00F6ln \u20AC \U0001F3AC"), ERROR_SUCCESS);
  }
  EXPECT_TRUE(StrayFiles().empty());

  struct Case {
    const wchar_t* path;
    const wchar_t* name;
    DWORD error;
    std::wstring text;
  };
  // The paths also vary in case and end in a backslash, which must lead to the same key. The empty
  // value and the missing one both read as empty text, so only the error code separates them.
  const Case cases[] = {
      {L"SOFTWARE\\Tessaly\\", L"SharedDir", ERROR_SUCCESS, L"/opt/replaced"},
      {L"software\\TESSALY", L"SHAREDDIR", ERROR_SUCCESS, L"/opt/replaced"},
      {L"SOFTWARE\\Tessaly", L"", ERROR_SUCCESS, L"default text"},
      {L"SOFTWARE\\Tessaly", L"Empty", ERROR_SUCCESS, L""},
      {L"SOFTWARE\\Tessaly", L"Unicode", ERROR_SUCCESS, L"K\u00F6ln \u20AC \U0001F3AC"},
      {L"SOFTWARE\\Tessaly", L"Missing", ERROR_FILE_NOT_FOUND, L""},
      {L"SOFTWARE", L"SharedDir", ERROR_FILE_NOT_FOUND, L""},  // the parent exists, without values
      {L"SOFTWARE\\Other", L"SharedDir", ERROR_FILE_NOT_FOUND, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " " << c.name);
    DWORD error = 0;
    EXPECT_EQ(Read(RegistryRoot::LocalMachine, c.path, c.name, &error), c.text);
    EXPECT_EQ(error, c.error);
  }

  // The access asked for on opening decides what a handle may do: each change is refused even
  // though the file itself can be written.
  RegistryKey readOnly;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", RegistryAccess::Read, &readOnly),
            ERROR_SUCCESS);
  EXPECT_EQ(readOnly.SetText(L"SharedDir", L"/elsewhere"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(readOnly.DeleteValue(L"SharedDir"), ERROR_ACCESS_DENIED);
  RegistryKey sub;
  EXPECT_EQ(readOnly.CreateSubKey(L"Sub", &sub), ERROR_ACCESS_DENIED);
  // A handle that was never opened answers with an error of its own, distinct from a missing
  // value.
  RegistryKey closed;
  std::wstring text;
  EXPECT_EQ(closed.ReadText(L"SharedDir", &text), platform::ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, MissingFileIsAnEmptyRegistry) {
  DWORD error = 0;
  Read(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", L"SharedDir", &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  RegistryKey root;
  // The empty path names the root itself, which opens even with no file: an empty registry still
  // has its root key.
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::LocalMachine, L"", RegistryAccess::Read, &root), ERROR_SUCCESS);
  std::wstring text;
  EXPECT_EQ(root.ReadText(L"x", &text), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(m_file.parent_path()));  // reading creates nothing
  RegistryKey writable;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::LocalMachine, L"", RegistryAccess::ReadWrite, &writable), ERROR_SUCCESS);
  EXPECT_EQ(writable.DeleteTree(L"SOFTWARE"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(m_file));  // nor does a change that fails
}

TEST_F(RegistryTest, WritesTheExportFormatWithEscapes) {
  {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", &key), ERROR_SUCCESS);
    ASSERT_EQ(key.SetText(L"", L"C:\\Program Files\\"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetText(L"Say \"hi\"", L"a \"quoted\" \\\\server\\share"), ERROR_SUCCESS);
  }
  EXPECT_EQ(FileText(),
            "Windows Registry Editor Version 5.00\n"
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n"
            "@=\"C:\\\\Program Files\\\\\"\n"
            "\"Say \\\"hi\\\"\"=\"a \\\"quoted\\\" \\\\\\\\server\\\\share\"\n");
  DWORD error = 0;
  EXPECT_EQ(Read(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", L"Say \"hi\"", &error),
            L"a \"quoted\" \\\\server\\share");
  EXPECT_EQ(error, ERROR_SUCCESS);

  // A file written by hand, with other value types, comments and CRLF line
  // ends, is read, and its other values survive a change.
  WriteFile(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
      "; settings\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\r\n"
      "\"SharedDir\" = \"/opt/t \\\"x\\\"\"\r\n"
      "\"Flags\"=dword:00000001\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  03\r\n"
      "[HKEY_CLASSES_ROOT\\.mp4]\r\n"
      "@=\"clip\"\r\n");
  // The blanks around the equals sign in the handwritten line are trimmed by the parser, and the
  // byte order mark at the start of the file is skipped.
  EXPECT_EQ(Read(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", L"SharedDir", &error), L"/opt/t \"x\"");
  EXPECT_EQ(error, ERROR_SUCCESS);
  Read(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", L"Flags", &error);
  // The value exists but is not text, so the answer must differ from the one for a missing value.
  EXPECT_EQ(error, platform::ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(Read(RegistryRoot::ClassesRoot, L".mp4", L"", &error), L"clip");
  {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Open(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", RegistryAccess::ReadWrite, &key),
              ERROR_SUCCESS);
    // Adding one value makes the store write the whole file anew, which is what puts the untouched
    // values to the test.
    ASSERT_EQ(key.SetText(L"New", L"1"), ERROR_SUCCESS);
  }
  const std::string text = FileText();
  // The rewrite normalises the file: carriage returns are gone, and the continued value is joined,
  // "hex:01,02,\" losing its backslash and gaining the trimmed "03" to become "hex:01,02,03". The
  // HKEY_CLASSES_ROOT section comes back under its place in HKEY_LOCAL_MACHINE, as SectionPath
  // puts SOFTWARE\Classes in front of its path.
  EXPECT_NE(text.find("\"Flags\"=dword:00000001\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Blob\"=hex:01,02,03\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.mp4]\n@=\"clip\"\n"), std::string::npos) << text;
}

TEST_F(RegistryTest, ClassesRootIsTheClassesKeyOfLocalMachine) {
  {
    RegistryKey clsid;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::ClassesRoot, L"CLSID\\{0A1B}", &clsid), ERROR_SUCCESS);
    RegistryKey server;
    ASSERT_EQ(clsid.CreateSubKey(L"InprocServer32", &server), ERROR_SUCCESS);
    ASSERT_EQ(server.SetText(L"", L"/usr/lib/travenor/libtravenor.so"), ERROR_SUCCESS);
    ASSERT_EQ(server.SetText(L"ThreadingModel", L"Apartment"), ERROR_SUCCESS);
  }
  DWORD error = 0;
  // Reads through the other root what was written through ClassesRoot, and spells the key {0a1b}
  // instead of {0A1B}, so both the mapping and the case folding of key names must hold.
  EXPECT_EQ(Read(RegistryRoot::LocalMachine, L"SOFTWARE\\Classes\\CLSID\\{0a1b}\\InprocServer32", L"", &error),
            L"/usr/lib/travenor/libtravenor.so");
  EXPECT_EQ(error, ERROR_SUCCESS);
  RegistryKey classes;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::ClassesRoot, L"", RegistryAccess::Read, &classes), ERROR_SUCCESS);
  RegistryKey server;
  // Subkey paths may span several levels and are taken relative to the open key.
  ASSERT_EQ(classes.OpenSubKey(L"CLSID\\{0A1B}\\InprocServer32", RegistryAccess::Read, &server), ERROR_SUCCESS);
  std::wstring model;
  EXPECT_EQ(server.ReadText(L"ThreadingModel", &model), ERROR_SUCCESS);
  EXPECT_EQ(model, L"Apartment");
}

TEST_F(RegistryTest, DeletesValuesKeysAndTrees) {
  RegistryKey clsid;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::ClassesRoot, L"CLSID", &clsid), ERROR_SUCCESS);
  // {A} and {B} are never created by name; they come into being as parents. Each leaf stores its
  // own path as its default value, so a later read shows that the right key survived.
  for (const wchar_t* path : {L"{A}\\InprocServer32", L"{A}\\TypeLib", L"{B}\\InprocServer32"}) {
    RegistryKey key;
    ASSERT_EQ(clsid.CreateSubKey(path, &key), ERROR_SUCCESS);
    ASSERT_EQ(key.SetText(L"", path), ERROR_SUCCESS);
  }
  ASSERT_EQ(clsid.SetText(L"Kept", L"1"), ERROR_SUCCESS);
  ASSERT_EQ(clsid.SetText(L"Gone", L"1"), ERROR_SUCCESS);

  // The first call deletes through a different spelling; the second, with the original one, then
  // finds nothing.
  EXPECT_EQ(clsid.DeleteValue(L"GONE"), ERROR_SUCCESS);
  EXPECT_EQ(clsid.DeleteValue(L"Gone"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(clsid.DeleteKey(L"{A}"), ERROR_ACCESS_DENIED);  // still has subkeys
  EXPECT_EQ(clsid.DeleteKey(L"{A}\\TypeLib"), ERROR_SUCCESS);
  EXPECT_EQ(clsid.DeleteKey(L"{A}\\TypeLib"), ERROR_FILE_NOT_FOUND);

  RegistryKey b;
  // This handle has to be opened before the tree is deleted. Writing through it afterwards must
  // fail and must not bring the key back.
  ASSERT_EQ(clsid.OpenSubKey(L"{B}", RegistryAccess::ReadWrite, &b), ERROR_SUCCESS);
  EXPECT_EQ(clsid.DeleteTree(L"{B}"), ERROR_SUCCESS);
  EXPECT_EQ(b.SetText(L"x", L"y"), platform::ERROR_KEY_DELETED);  // a handle to a deleted key
  RegistryKey gone;
  EXPECT_EQ(clsid.OpenSubKey(L"{B}\\InprocServer32", RegistryAccess::Read, &gone), ERROR_FILE_NOT_FOUND);
  // A failed open leaves the handle closed, so a caller can test it without keeping the error
  // code.
  EXPECT_FALSE(gone.IsOpen());

  DWORD error = 0;
  // Neither deleting the sibling TypeLib nor deleting the tree {B} may touch this key.
  EXPECT_EQ(Read(RegistryRoot::ClassesRoot, L"CLSID\\{A}\\InprocServer32", L"", &error), L"{A}\\InprocServer32");
  // An empty path empties the key itself but keeps it.
  EXPECT_EQ(clsid.DeleteTree(L""), ERROR_SUCCESS);
  Read(RegistryRoot::ClassesRoot, L"CLSID\\{A}", L"", &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  Read(RegistryRoot::ClassesRoot, L"CLSID", L"Kept", &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  RegistryKey kept;
  EXPECT_EQ(RegistryKey::Open(RegistryRoot::ClassesRoot, L"CLSID", RegistryAccess::Read, &kept), ERROR_SUCCESS);
  EXPECT_TRUE(StrayFiles().empty());
}

// In plain character order "Prog.1" falls between "Prog" and "Prog\CLSID", because a dot sorts
// before a backslash. Code that walks on from "Prog" and stops at the first name that is not its
// subkey would miss "Prog\CLSID"; code that matches the bare prefix "Prog" would take the sibling
// too. Both mistakes are caught here.
TEST_F(RegistryTest, TreesEndWhereTheirSubkeysEnd) {
  // Beside a key lie others whose names continue its own with a character
  // that sorts before the backslash ("Travenor.VideoConverter.1" beside
  // "Travenor.VideoConverter").
  const wchar_t* const siblings[] = {L"Prog.1", L"Prog 2", L"Prog-x", L"Prog#"};
  for (const wchar_t* sibling : siblings) {
    SCOPED_TRACE(testing::Message() << sibling);
    // Each sibling starts from an empty registry, so keys of the previous round cannot stand
    // between the names under test.
    fs::remove(m_file);
    RegistryKey classes;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::ClassesRoot, L"", &classes), ERROR_SUCCESS);
    for (const std::wstring& path : {std::wstring(L"Prog\\CLSID"), std::wstring(sibling) + L"\\CLSID"}) {
      RegistryKey key;
      ASSERT_EQ(classes.CreateSubKey(path, &key), ERROR_SUCCESS);
      ASSERT_EQ(key.SetText(L"", path), ERROR_SUCCESS);
    }

    EXPECT_EQ(classes.DeleteKey(L"Prog"), ERROR_ACCESS_DENIED);  // it still has its subkey
    EXPECT_EQ(classes.DeleteTree(L"Prog"), ERROR_SUCCESS);
    RegistryKey gone;
    EXPECT_EQ(classes.OpenSubKey(L"Prog", RegistryAccess::Read, &gone), ERROR_FILE_NOT_FOUND);
    // Asked for separately because a subkey could be left behind when only its parent was removed.
    EXPECT_EQ(classes.OpenSubKey(L"Prog\\CLSID", RegistryAccess::Read, &gone), ERROR_FILE_NOT_FOUND);
    DWORD error = 0;
    // The sibling's subkey holds its own path as its value, which shows that it was neither
    // deleted nor mixed up with the one under "Prog".
    EXPECT_EQ(Read(RegistryRoot::ClassesRoot, (std::wstring(sibling) + L"\\CLSID").c_str(), L"", &error),
              std::wstring(sibling) + L"\\CLSID");
    EXPECT_EQ(error, ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, ReadsLongTextsThroughTheSecondQuery) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", &key), ERROR_SUCCESS);
  // 2048 bytes hold 2048 / sizeof(wchar_t) characters with the terminator.
  const std::size_t fits = 2048 / sizeof(wchar_t) - 1;
  // The lengths lie on both sides of the limit. With a four-byte wchar_t, 2048 / 4 - 1 = 511
  // characters just fit beside the terminator, 512 are the first that do not, and 5000 are far
  // beyond it.
  for (std::size_t length : {fits, fits + 1, std::size_t{5000}}) {
    SCOPED_TRACE(length);
    const std::wstring text(length, L'x');
    ASSERT_EQ(key.SetText(L"Long", text), ERROR_SUCCESS);
    std::wstring read;
    EXPECT_EQ(key.ReadText(L"Long", &read), ERROR_SUCCESS);
    EXPECT_EQ(read, text);
  }
  // The last round left 5000 characters under "Long". The size goes in as the buffer's bytes and
  // comes back as the bytes needed, terminator included: 5001 * 4 = 20004 with a four-byte
  // wchar_t.
  wchar_t small[4] = {};
  DWORD size = sizeof small;
  EXPECT_EQ(key.QueryValue(L"Long", small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5001 * sizeof(wchar_t));
}

TEST_F(RegistryTest, RefusesTextsTheFileCannotHold) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", &key), ERROR_SUCCESS);
  // Creating the key has already written the file, so the comparison at the end is against real
  // content and not against an empty string.
  const std::string before = FileText();
  EXPECT_EQ(key.SetText(L"Name", L"two\nlines"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key.SetText(L"Na\rme", L"x"), ERROR_INVALID_PARAMETER);
  // The length is given because a constructor taking only the pointer would stop at the NUL: 3
  // characters, the NUL and 6 more make 10.
  EXPECT_EQ(key.SetText(L"Name", std::wstring(L"nul\0inside", 10)), ERROR_INVALID_PARAMETER);
  RegistryKey sub;
  EXPECT_EQ(key.CreateSubKey(L"bad\nkey", &sub), ERROR_INVALID_PARAMETER);
  // The parser cuts lines at each line feed, so a name or text containing one could not be read
  // back. The refusal has to come before anything is written.
  EXPECT_EQ(FileText(), before);
}

TEST_F(RegistryTest, LeavesACorruptFileUntouched) {
  const std::string header = "Windows Registry Editor Version 5.00\n";
  // Each entry makes Parse give up for a different reason: a wrong header line, a value before any
  // section, a missing closing quote, a backslash before an ordinary letter, a root it does not
  // know, a missing bracket, the two deletion forms with a minus sign, and a UTF-8 lead byte
  // without its continuation.
  const std::string files[] = {
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n",
      header + "\"Orphan\"=\"value before any key\"\n",
      header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"SharedDir\"=\"unterminated\n",
      header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"SharedDir\"=\"bad \\escape\"\n",
      header + "[HKEY_CURRENT_USER\\SOFTWARE\\Tessaly]\n",
      header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly\n",
      header + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n",
      header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"SharedDir\"=-\n",
      header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"SharedDir\"=\"\xC3\"\n",
  };
  for (const std::string& corrupt : files) {
    SCOPED_TRACE(corrupt);
    // A well-formed section with the wanted value follows the broken part. A reader that merely
    // skipped bad lines would find "/opt", so the checks below prove that the file is refused as a
    // whole.
    WriteFile(corrupt + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"SharedDir\"=\"/opt\"\n");
    const std::string before = FileText();

    DWORD error = 0;
    Read(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", L"SharedDir", &error);
    // To a reader an unparsable file looks like a missing key, while changes report ERROR_BADDB.
    // The difference matters: a writer that took the file for an empty registry would replace it
    // and destroy its content.
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    RegistryKey root;
    // The root opens for writing in spite of the broken file; the failure shows only when a change
    // has to read it.
    ASSERT_EQ(RegistryKey::Open(RegistryRoot::LocalMachine, L"", RegistryAccess::ReadWrite, &root), ERROR_SUCCESS);
    EXPECT_EQ(root.SetText(L"x", L"y"), platform::ERROR_BADDB);
    EXPECT_EQ(root.DeleteTree(L"SOFTWARE"), platform::ERROR_BADDB);
    RegistryKey created;
    EXPECT_EQ(RegistryKey::Create(RegistryRoot::ClassesRoot, L"CLSID", &created), platform::ERROR_BADDB);
    EXPECT_FALSE(created.IsOpen());

    EXPECT_EQ(FileText(), before);
    EXPECT_TRUE(StrayFiles().empty());
  }
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kValuesEach = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each writer opens the key afresh for every value, as separate
      // registrations would.
      int failures = 0;
      for (int i = 0; i < kValuesEach; ++i) {
        RegistryKey key;
        const std::wstring name = L"w" + std::to_wstring(w) + L"v" + std::to_wstring(i);
        // All writers add values to this one key, so an update based on an outdated state would
        // drop another writer's value. The second Create gives each writer keys of its own and
        // tests the same for whole keys.
        if (RegistryKey::Create(RegistryRoot::ClassesRoot, L"CLSID\\Shared", &key) != ERROR_SUCCESS ||
            key.SetText(name, name) != ERROR_SUCCESS)
          ++failures;
        RegistryKey own;
        if (RegistryKey::Create(RegistryRoot::ClassesRoot, L"Writer" + std::to_wstring(w) + L"\\" + name, &own) !=
            ERROR_SUCCESS)
          ++failures;
      }
      // Leaves without returning into the test framework, so the child neither runs TearDown,
      // which would delete the folder under the other writers, nor reports results of its own. The
      // exit status carries the outcome to the parent.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Every child must have ended before the registry is checked; one that was killed or counted a
  // failure is reported here.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  RegistryKey shared;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::ClassesRoot, L"CLSID\\Shared", RegistryAccess::Read, &shared),
            ERROR_SUCCESS);
  // 4 writers with 25 values each must leave 100 values in the shared key and 100 keys of their
  // own. Each value holds its own name, so swapped contents would show as well.
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesEach; ++i) {
      const std::wstring name = L"w" + std::to_wstring(w) + L"v" + std::to_wstring(i);
      std::wstring text;
      EXPECT_EQ(shared.ReadText(name, &text), ERROR_SUCCESS) << w << " " << i;
      EXPECT_EQ(text, name);
      RegistryKey own;
      EXPECT_EQ(RegistryKey::Open(RegistryRoot::ClassesRoot, L"Writer" + std::to_wstring(w) + L"\\" + name,
                                  RegistryAccess::Read, &own),
                ERROR_SUCCESS);
    }
  }
  EXPECT_TRUE(StrayFiles().empty());
}

// Where the store's name is a symbolic link, the registry lives in the
// link's final target: that is read and replaced, and the links stay links.
TEST_F(RegistryTest, WritesThroughLinksToTheirTarget) {
  // A link's content starting with "@" is made absolute by putting the test folder in its place,
  // as that folder's name is known only at run time. Other contents are stored as they are and
  // resolve from the folder the link lies in: "../shared/real.reg" in "etc" leads to
  // "shared/real.reg".
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (below the test folder) -> what it holds
    std::string target;                                      // the file that must hold the registry
  };
  const Case cases[] = {
      {"absolute link into another folder", {{"etc/registry.reg", "@/shared/real.reg"}}, "shared/real.reg"},
      {"relative link", {{"etc/registry.reg", "../shared/real.reg"}}, "shared/real.reg"},
      {"link to a link", {{"etc/registry.reg", "../hop.reg"}, {"hop.reg", "shared/real.reg"}}, "shared/real.reg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case. The links go, not what they point to, so "shared" has to be
    // removed separately.
    fs::remove_all(m_dir / "etc");
    fs::remove_all(m_dir / "shared");
    fs::remove(m_dir / "hop.reg");
    fs::create_directories(m_dir / "etc");
    fs::create_directories(m_dir / "shared");
    // The links dangle at first, since no target exists yet; the first change must still follow
    // them and create the file at their end.
    for (const auto& [link, to] : c.links)
      fs::create_symlink(to[0] == '@' ? (m_dir.string() + to.substr(1)) : to, m_dir / link);

    // The first change makes the target; a later one replaces it.
    for (const wchar_t* text : {L"first", L"second"}) {
      RegistryKey key;
      ASSERT_EQ(RegistryKey::Create(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", &key), ERROR_SUCCESS);
      ASSERT_EQ(key.SetText(L"SharedDir", text), ERROR_SUCCESS);
      DWORD error = 0;
      EXPECT_EQ(Read(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", L"SharedDir", &error), text);
      EXPECT_EQ(error, ERROR_SUCCESS);
    }
    // Renaming a new file onto the link's own name would turn the link into a regular file and
    // leave the target outdated; this catches that.
    for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(m_dir / link)) << link;
    std::ifstream in(m_dir / c.target);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"SharedDir\"=\"second\""), std::string::npos) << text.str();
    // The new file was made beside the target, and nothing is left over.
    std::vector<std::string> shared;
    for (const auto& entry : fs::directory_iterator(m_dir / "shared")) shared.push_back(entry.path().filename());
    EXPECT_EQ(shared, std::vector<std::string>{"real.reg"});
  }
}

TEST_F(RegistryTest, LinksInACircleFailWithoutWriting) {
  fs::create_directories(m_file.parent_path());
  // registry.reg leads to other.reg and that leads back, so following the links never reaches a
  // file.
  fs::create_symlink("other.reg", m_file);
  fs::create_symlink("registry.reg", m_file.parent_path() / "other.reg");
  RegistryKey key;
  // Which error comes back is left open; it only has to be a failure, with both links still in
  // place.
  EXPECT_NE(RegistryKey::Create(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", &key), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_symlink(m_file));
  EXPECT_TRUE(fs::is_symlink(m_file.parent_path() / "other.reg"));
}

// A writer killed between making its new file and moving it in place leaves
// that file behind; the next writer, holding the lock, removes it.
TEST_F(RegistryTest, TheNextWriterRemovesFilesOfKilledWriters) {
  WriteFile("Windows Registry Editor Version 5.00\n");
  const fs::path folder = m_file.parent_path();
  // These names have the form a writer gives its new file: the registry's name, a dot and six
  // letters or digits.
  for (const char* name : {"registry.reg.a1B2c3", "registry.reg.ZZZZZZ"}) std::ofstream(folder / name) << "partial";
  // Not what a writer makes: kept.
  for (const char* name : {"registry.reg.bak", "registry.reg.a1B2c3d", "other.reg.a1B2c3", "registry.reg.a1-2c3"})
    std::ofstream(folder / name) << "kept";
  // The name fits the pattern, but this is a symbolic link and not a regular file, so it must
  // stay.
  fs::create_symlink("elsewhere", folder / "registry.reg.L1nk00");

  RegistryKey key;
  // CLSID is not in the file yet, so this is a real change that takes the lock and with it the
  // duty to clean up.
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::ClassesRoot, L"CLSID", &key), ERROR_SUCCESS);
  std::vector<std::string> stray = StrayFiles();
  // Sorting makes the comparison independent of directory order. Capitals sort before small
  // letters, hence "L1nk00" comes before the names starting with "a1".
  std::sort(stray.begin(), stray.end());
  EXPECT_EQ(stray, (std::vector<std::string>{"other.reg.a1B2c3", "registry.reg.L1nk00", "registry.reg.a1-2c3",
                                             "registry.reg.a1B2c3d", "registry.reg.bak"}));
}

// Killing writers at random moments never loses the registry, and what
// they leave behind goes with the next change.
TEST_F(RegistryTest, KilledWritersLeaveNoFilesAfterTheNextChange) {
  WriteFile("Windows Registry Editor Version 5.00\n");
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Runs until the parent kills it. The keys repeat after 50 passes, which bounds the file's
      // size, while the number at the end of the text differs on every pass, so each SetText is a
      // real change and rewrites the file.
      for (int i = 0;; ++i) {
        RegistryKey key;
        RegistryKey::Create(RegistryRoot::ClassesRoot, L"Round\\" + std::to_wstring(i % 50), &key);
        key.SetText(L"v", std::wstring(4096, L'x') + std::to_wstring(i));
      }
    }
    // Spreads the kills over different points of a write, yet the same way on every run: round 0
    // waits 2000 microseconds, round 1 3237, and round 8 2896, since 8 * 1237 = 9896 wraps at
    // 9000.
    usleep(static_cast<useconds_t>(2000 + (round * 1237) % 9000));
    // SIGKILL cannot be caught, so the child gets no chance to remove its unfinished file.
    kill(pid, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so that it cannot write on during the next round or
    // the final checks.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::ClassesRoot, L"After", &key), ERROR_SUCCESS);
  EXPECT_TRUE(StrayFiles().empty());
  RegistryKey round;
  // That this key opens shows that changes made before the kills were kept and that the file still
  // parses.
  EXPECT_EQ(RegistryKey::Open(RegistryRoot::ClassesRoot, L"Round", RegistryAccess::Read, &round), ERROR_SUCCESS);
}

// Only a real change replaces the file.
TEST_F(RegistryTest, AChangeToTheSameStateWritesNothing) {
  {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly\\Sub", &key), ERROR_SUCCESS);
    ASSERT_EQ(key.SetText(L"SharedDir", L"/opt"), ERROR_SUCCESS);
  }
  // A rewrite replaces the file; a freed inode number may come back, so
  // the change time (in nanoseconds) tells the files apart as well.
  auto inode = [this]() {
    struct stat st {};
    // A missing file gives an empty string, which differs from the stamp of any existing one.
    if (stat(m_file.c_str(), &st) != 0) return std::string();
    return std::to_string(st.st_ino) + "." + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
  };
  const auto first = inode();
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly\\Sub", &key), ERROR_SUCCESS);
  // The spelling differs but the value is the same, so this must not count as a change.
  EXPECT_EQ(key.SetText(L"shareddir", L"/opt"), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteTree(L"Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.DeleteValue(L"Missing"), ERROR_FILE_NOT_FOUND);
  // Inside an update the nested calls work on the update's registry, which is stored once at the
  // end. Here the state comes out as it went in, so even the end of the update must not write.
  EXPECT_EQ(platform::UpdateRegistry([&]() -> DWORD {
              RegistryKey inner;
              const DWORD e = RegistryKey::Create(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly\\Sub", &inner);
              return e == ERROR_SUCCESS ? inner.SetText(L"SharedDir", L"/opt") : e;
            }),
            ERROR_SUCCESS);
  EXPECT_EQ(inode(), first) << "nothing changed";
  // The counterpart to the checks above: a different text must replace the file, or an unchanged
  // stamp would prove nothing.
  EXPECT_EQ(key.SetText(L"SharedDir", L"/srv"), ERROR_SUCCESS);
  EXPECT_NE(inode(), first);
  const auto second = inode();
  RegistryKey parent;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly", RegistryAccess::ReadWrite, &parent),
            ERROR_SUCCESS);
  EXPECT_EQ(parent.DeleteTree(L""), ERROR_SUCCESS);  // its subkey goes
  EXPECT_NE(inode(), second);
  DWORD error = 0;
  Read(RegistryRoot::LocalMachine, L"SOFTWARE\\Tessaly\\Sub", L"SharedDir", &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

// Every file the reader accepts is written in a form it reads back exactly.
TEST(RegistryTextTest, WhatIsWrittenReadsBackTheSame) {
  using platform::registry_text::Parse;
  using platform::registry_text::Serialize;
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      // "a" takes its place before "b" and ends in a backslash, because it
      // is the file's last line.
      {"raw value ending in a backslash",
       header + "[HKEY_LOCAL_MACHINE\\k]\n\"a\"=dword:0\n\"b\"=\"kept\"\n\"a\"=hex:01,\\"},
      {"raw value ending in a blank", header + "[HKEY_LOCAL_MACHINE\\k]\n\"a\"=hex:01, \\\n\n\"b\"=\"kept\"\n"},
      {"raw value ending in a tab", header + "[HKEY_LOCAL_MACHINE\\k]\n\"a\"=hex:01,\t\\\n\n\"b\"=\"kept\"\n"},
      {"raw value ending in a carriage return", header + "[HKEY_LOCAL_MACHINE\\k]\n\"a\"=hex:01\r\r\n\"b\"=\"kept\"\n"},
      {"continuation lines", header + "[HKEY_LOCAL_MACHINE\\k]\n\"a\"=hex:01,02,\\\n  03,04\n\"b\"=dword:00000001\n"},
      {"texts with escapes", header + "[HKEY_LOCAL_MACHINE\\k]\n@=\"C:\\\\dir\\\\\"\n\"q\\\"\"=\"say \\\"hi\\\"\"\n"},
      {"key names with brackets and blanks", header + "[HKEY_LOCAL_MACHINE\\ a ]\n[HKEY_CLASSES_ROOT\\b]]\n@=\"x\"\n"},
  };
  // The keys in memory are compared and not the texts, because writing normalises: continuation
  // lines are joined, and HKEY_CLASSES_ROOT sections come back under HKEY_LOCAL_MACHINE.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto first = Parse(k.text);
    ASSERT_TRUE(first.has_value());
    const auto text = Serialize(*first);
    ASSERT_TRUE(text.has_value());
    const auto second = Parse(*text);
    ASSERT_TRUE(second.has_value()) << *text;
    EXPECT_EQ(*second, *first) << *text;
  }
  // The value after the one that ended in a backslash is still there.
  const auto hive = Parse(cases[0].text);
  const auto again = Parse(*Serialize(*hive));
  ASSERT_TRUE(again.has_value());
  const auto& values = again->at(L"k").values;
  // The text names "a" twice, but the second entry replaces the first in its place: two values
  // remain, with "a" still ahead of "b".
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].data, L"hex:01,\\");
  EXPECT_EQ(values[1].data, L"kept");
}

TEST(FoldersTest, TreeFoldersFollowTheComponent) {
  struct Case {
    const char* module;
    const char* prefix;
    const char* config;
  };
  // The prefix is what stands before lib/travenor in an absolute path. The config folder is etc
  // below it, except that /usr goes with /etc; with no prefix there is no config folder either.
  const Case cases[] = {
      {"/opt/tv/lib/travenor/libtravenor.so", "/opt/tv", "/opt/tv/etc"},
      {"/usr/lib/travenor/libtravenor.so", "/usr", "/etc"},
      {"/usr/local/lib/travenor/libtravenor.so", "/usr/local", "/usr/local/etc"},
      {"/home/u/build/tests/platform_tests", "", ""},  // not in an installed tree
      {"/opt/tv/lib/libtravenor.so", "", ""},
      {"lib/travenor/libtravenor.so", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const std::string prefix = platform::InstallPrefixOf(c.module);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(platform::ConfigFolderOf(prefix), c.config);
  }
  // This test program is no installed tree.
  EXPECT_EQ(platform::InstallPrefix(), "");
}

// A program in the tree's bin folder finds the tree, and so the registry the
// component beside it writes; a bin folder of another tree is none.
TEST(FoldersTest, ProgramsOfTheTreeFindItsPrefix) {
  // Unlike the test above, this one needs real folders: the two bin paths differ only in whether
  // lib/travenor exists beside them. The process number keeps runs at the same time apart.
  const fs::path root = fs::temp_directory_path() / ("folders-test-" + std::to_string(getpid()));
  fs::create_directories(root / "tree/lib/travenor");
  fs::create_directories(root / "tree/bin");
  fs::create_directories(root / "other/bin");
  struct Case {
    fs::path module;
    std::string prefix;
  };
  // Only folders were made, so the programs themselves need not exist. The sbin path has no prefix
  // although the tree around it is complete: just bin and lib/travenor count.
  const Case cases[] = {
      {root / "tree/bin/travenor", (root / "tree").string()},
      {root / "tree/lib/travenor/libtravenor.so", (root / "tree").string()},
      {root / "tree/lib/travenor/ffmpeg", (root / "tree").string()},
      {root / "other/bin/travenor", ""},
      {root / "tree/sbin/travenor", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module.string());
    EXPECT_EQ(platform::InstallPrefixOf(c.module.string()), c.prefix);
  }
  fs::remove_all(root);
  EXPECT_EQ(platform::CommonFilesFolder(), "");
}

}  // namespace
