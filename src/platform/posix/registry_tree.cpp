#include "platform/posix/registry_tree.h"

namespace platform::registry_tree {
namespace {

wchar_t FoldChar(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

}  // namespace

// ---------------------------------------------------------------------------
// Names and paths

std::wstring Fold(std::wstring_view text) {
  std::wstring folded(text);
  for (wchar_t& c : folded) c = FoldChar(c);
  return folded;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}

// Texts the file can hold on one line.
bool Storable(std::wstring_view text) { return text.find_first_of(std::wstring_view(L"\0\r\n", 3)) == text.npos; }

// Appends the non-empty components of `path` to `base`. Nullopt when a
// component cannot be stored.
std::optional<std::wstring> JoinKeyPath(std::wstring_view base, std::wstring_view path) {
  std::wstring joined(base);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == path.npos) end = path.size();
    const std::wstring_view part = path.substr(start, end - start);
    if (!part.empty()) {
      if (!Storable(part)) return std::nullopt;
      if (!joined.empty()) joined += L'\\';
      joined += part;
    }
    start = end + 1;
  }
  return joined;
}

bool IsBelow(std::wstring_view folded, std::wstring_view foldedParent) {
  if (foldedParent.empty()) return !folded.empty();
  return folded.size() > foldedParent.size() && folded.compare(0, foldedParent.size(), foldedParent) == 0 &&
         folded[foldedParent.size()] == L'\\';
}

// ---------------------------------------------------------------------------
// The tree in memory

// The key at `path`, made with its missing parents; *added (optional)
// tells whether one was made.
Key& EnsureKey(Hive& hive, const std::wstring& path, bool* added) {
  bool made = false;
  // Parents first, so that every key's parent exists.
  for (std::size_t slash = path.find(L'\\'); slash != path.npos; slash = path.find(L'\\', slash + 1)) {
    const std::wstring parent = path.substr(0, slash);
    made |= hive.try_emplace(Fold(parent), Key{parent, {}}).second;
  }
  const auto [it, inserted] = hive.try_emplace(Fold(path), Key{path, {}});
  if (added) *added = made || inserted;
  return it->second;
}

Key* FindKey(Hive& hive, const std::wstring& path) {
  const auto it = hive.find(Fold(path));
  return it == hive.end() ? nullptr : &it->second;
}

Value* FindValue(Key& key, std::wstring_view name) {
  for (Value& v : key.values)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

// True when the key changed.
bool SetValue(Key& key, Value value) {
  if (Value* old = FindValue(key, value.name)) {
    // The value keeps the name it was created with, as Windows' registry
    // does; a name that differs only in letter case is the same value.
    value.name = old->name;
    if (*old == value) return false;
    *old = std::move(value);
  } else {
    key.values.push_back(std::move(value));
  }
  return true;
}

// The first key below `folded`. The keys below it follow one another from
// there; keys that only share its text ("a.1" beside "a") sort between the
// key and its first subkey, since they continue with a character that comes
// before the backslash.
Hive::const_iterator FirstBelow(const Hive& hive, const std::wstring& folded) {
  return folded.empty() ? hive.upper_bound(folded) : hive.lower_bound(folded + L'\\');
}

bool HasSubKeys(const Hive& hive, const std::wstring& folded) {
  const auto it = FirstBelow(hive, folded);
  return it != hive.end() && IsBelow(it->first, folded);
}

// Erases the keys below `path`, and the key itself when `withKey`.
// True when a key was erased.
bool EraseTree(Hive& hive, const std::wstring& path, bool withKey) {
  const std::wstring folded = Fold(path);
  bool erased = false;
  for (auto it = FirstBelow(hive, folded); it != hive.end() && IsBelow(it->first, folded); erased = true)
    it = hive.erase(it);
  if (withKey) erased |= hive.erase(folded) > 0;
  return erased;
}

}  // namespace platform::registry_tree
