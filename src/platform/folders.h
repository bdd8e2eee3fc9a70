// Folders of the installed tree, and existence tests on file-system paths.
// Paths are UTF-8.
//
// The installed tree is found from the component itself: for a component at
// <P>/lib/travenor/libtravenor.so the tree's prefix is P. Code that does not
// lie in such a tree (a test program linking the internal libraries) has no
// prefix, and the folders derived from it are empty.
#pragma once

#include <string>

namespace platform {

// True when `path` can be examined and is a directory.
bool IsDirectory(const std::string& path);
// True when `path` can be examined and is not a directory.
bool IsFile(const std::string& path);

// Prefix of the tree holding the component; empty when there is none.
std::string InstallPrefix();
// The same rule for a component at `modulePath`: the folder above
// "lib/travenor", or empty when the module does not lie in such a folder.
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
