// Folders of the installed tree, and existence tests on file-system paths.
// Paths are UTF-8.
//
// The installed tree is found from the module the code runs in: for the
// component at <P>/lib/travenor/libtravenor.so, and for the host at
// <P>/bin/travenor, the tree's prefix is P. Code that does not
// lie in such a tree (a test program linking the internal libraries) has no
// prefix, and the folders derived from it are empty.
#pragma once

#include <optional>
#include <string>

namespace platform {

// True for a full path ("/..." here, "C:\..." or "\\server\..." on Windows).
bool IsAbsolutePath(const std::string& path);
// Opens a file for reading as a descriptor of the C run time (binary, never
// inherited by a child, and on POSIX without waiting for a FIFO's writer);
// -1 on failure. The caller closes it.
int OpenForReading(const std::string& path);

// True when `path` can be examined and is a directory.
bool IsDirectory(const std::string& path);
// True when `path` can be examined and is not a directory.
bool IsFile(const std::string& path);

// What tells one state of an existing file from another: which file it is
// and when it was last written.
struct FileStamp {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long modifiedNs = 0;  // time of the last write
  long long changedNs = 0;   // time of the last change of its contents or attributes
  unsigned long long size = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file `path` names (following links); none when it cannot
// be examined.
std::optional<FileStamp> StampOf(const std::string& path);

// True when both paths name one existing file: the same name, another
// spelling of it, a symbolic or a hard link.
bool IsSameFile(const std::string& first, const std::string& second);

// Prefix of the tree holding the component; empty when there is none.
std::string InstallPrefix();
// The same rule for a module at `modulePath`, one for every program and
// library of the tree: the folder above "lib/travenor" for the component and
// the modules beside it, the folder above "bin" for a program there when that
// folder also holds "lib/travenor"; empty otherwise.
std::string InstallPrefixOf(const std::string& modulePath);

// Folder of the machine-wide settings of the tree at `prefix`: <P>/etc, or
// /etc for a tree installed under /usr. Empty for an empty prefix.
std::string ConfigFolderOf(const std::string& prefix);

// The folder shared with other products of the same maker:
// <P>/lib/tessaly. Empty when there is no prefix.
std::string CommonFilesFolder();

// Creates `path` and its missing parents (new folders get `mode`, less the
// umask). True when `path` is a directory afterwards.
bool CreateFolders(const std::string& path, unsigned mode = 0755);

}  // namespace platform
