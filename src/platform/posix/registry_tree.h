// The registry's keys and values in memory, as the text of its file holds
// them (registry_text.h): names compared without letter case, key paths
// joined from their components, and the keys below a key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/registry_text.h"

namespace platform::registry_tree {

using registry_text::Hive;
using registry_text::Key;
using registry_text::Value;

// The path of HKEY_CLASSES_ROOT below HKEY_LOCAL_MACHINE.
inline constexpr std::wstring_view kClassesPath = L"SOFTWARE\\Classes";

// ---- Names and paths ----

// `text` with the letters A to Z made lower case: the form keys are sorted
// and compared by.
std::wstring Fold(std::wstring_view text);
// Whether two names are the same but for the letter case of A to Z.
bool SameName(std::wstring_view a, std::wstring_view b);
// Texts the file can hold on one line.
bool Storable(std::wstring_view text);
// Appends the non-empty components of `path` to `base`. Nullopt when a
// component cannot be stored.
std::optional<std::wstring> JoinKeyPath(std::wstring_view base, std::wstring_view path);
// Whether the folded path lies below the folded parent ("" is the root).
bool IsBelow(std::wstring_view folded, std::wstring_view foldedParent);

// ---- The tree in memory ----

// The key at `path`, made with its missing parents; *added (optional)
// tells whether one was made.
Key& EnsureKey(Hive& hive, const std::wstring& path, bool* added = nullptr);
Key* FindKey(Hive& hive, const std::wstring& path);
Value* FindValue(Key& key, std::wstring_view name);
// True when the key changed.
bool SetValue(Key& key, Value value);
// The first key below `folded` (see registry_tree.cpp for the order).
Hive::const_iterator FirstBelow(const Hive& hive, const std::wstring& folded);
bool HasSubKeys(const Hive& hive, const std::wstring& folded);
// Erases the keys below `path`, and the key itself when `withKey`.
// True when a key was erased.
bool EraseTree(Hive& hive, const std::wstring& path, bool withKey);

}  // namespace platform::registry_tree
