// The registry kept in one text file in the registry export format
// (registry_text.cpp), read and changed as a whole under the file's lock
// (registry_store.cpp): the keys and values that RegistryKey opens, reads
// and changes.
#include "platform/registry.h"

#include <cwchar>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/registry_store.h"
#include "platform/posix/registry_text.h"
#include "platform/posix/registry_tree.h"

namespace platform {

// Opens, reads and changes registry keys through handles that keep no lock and no pointer into the
// store, just a path, an access right and a root flag. Each read or change goes through
// ReadRegistry or Modify and looks the path up again, so a handle can outlive its key and then
// report ERROR_KEY_DELETED. Changes run as callbacks on an Edit and must raise its changed flag,
// or the store writes nothing. Inside UpdateRegistry, calls on the same thread share one Edit, so
// later reads see earlier changes before the file is replaced.
struct RegistryKey::State {
  std::wstring path;  // below HKEY_LOCAL_MACHINE, as the caller spelled it
  // Enforced by the changing methods themselves, before they reach the store; reads do not check
  // it.
  RegistryAccess access;
  bool isRoot;  // a root key exists always
};

namespace {

constexpr DWORD kFirstReadBytes = 2048;

using registry_store::Edit;
using registry_store::Modify;
using registry_store::ReadRegistry;
using registry_text::Hive;
using registry_text::Key;
using registry_text::Value;
using registry_tree::EnsureKey;
using registry_tree::EraseTree;
using registry_tree::FindKey;
using registry_tree::Fold;
using registry_tree::HasSubKeys;
using registry_tree::JoinKeyPath;
using registry_tree::kClassesPath;
using registry_tree::SameName;
using registry_tree::SetValue;
using registry_tree::Storable;

// The key of `state` in `hive`, created when it is a root.
Key* KeyOf(Edit& edit, const RegistryKey::State& state, bool create) {
  if (state.isRoot && create) {
    bool added = false;
    Key& key = EnsureKey(edit.hive, state.path, &added);
    // Or-ed in, not assigned: an Edit shared by several changes of one UpdateRegistry must keep
    // the flag an earlier one raised.
    edit.changed |= added;
    return &key;
  }
  // Null for a key that is gone; a handle below a root must not bring a deleted key back by
  // writing to it.
  return FindKey(edit.hive, state.path);
}

const Key* FindKeyIn(const Hive& hive, const std::wstring& path) {
  const auto it = hive.find(Fold(path));
  return it == hive.end() ? nullptr : &it->second;
}

// Guards the list against being replaced while Undeletable walks it.
std::mutex g_undeletableLock;
std::vector<std::wstring> g_undeletable;  // folded

// Whether the key `folded` or one below it may not be deleted.
bool Undeletable(const std::wstring& folded) {
  std::lock_guard<std::mutex> lock(g_undeletableLock);
  // The backslash test keeps siblings apart: with a\b\c in the list, a\b is refused because c lies
  // below it, but with only a\bc in the list a\b may go, since the character after the prefix is
  // c.
  for (const std::wstring& path : g_undeletable)
    if (path == folded ||
        (path.size() > folded.size() && path.compare(0, folded.size(), folded) == 0 && path[folded.size()] == L'\\'))
      return true;
  return false;
}

// A root counts as existing even when the file has no entry for it, so it is never reported as
// deleted.
DWORD MissingKey(const RegistryKey::State& state) { return state.isRoot ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED; }

DWORD OpenAt(const RegistryKey::State* base, std::wstring_view root, std::wstring_view path, RegistryAccess access,
             bool create, std::unique_ptr<RegistryKey::State>* opened) {
  // With a base the path is joined to the base's own, and `root` is ignored.
  const std::optional<std::wstring> full = JoinKeyPath(base ? std::wstring_view(base->path) : root, path);
  if (!full) return ERROR_INVALID_PARAMETER;
  // The new handle is a root only if it starts from one and the path adds nothing. Such a handle
  // is made without touching the store.
  const bool isRoot = (base ? base->isRoot : true) && *full == (base ? base->path : std::wstring(root));
  if (create) {
    if (base && base->access != RegistryAccess::ReadWrite) return ERROR_ACCESS_DENIED;
    if (!isRoot) {
      const DWORD error = Modify([&](Edit& edit) -> DWORD {
        // Checked in the same Modify as the creation, so no other writer can delete the base in
        // between; without it EnsureKey would be asked to build below a deleted key.
        if (base && !base->isRoot && !FindKey(edit.hive, base->path)) return ERROR_KEY_DELETED;
        bool added = false;
        EnsureKey(edit.hive, *full, &added);
        // Creating a key that is there already succeeds and leaves the file unwritten.
        edit.changed |= added;
        return ERROR_SUCCESS;
      });
      if (error != ERROR_SUCCESS) return error;
    }
  } else if (!isRoot) {
    const DWORD error = ReadRegistry(ERROR_FILE_NOT_FOUND, [&](const Hive& hive) -> DWORD {
      return FindKeyIn(hive, *full) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (error != ERROR_SUCCESS) return error;
  }
  *opened = std::make_unique<RegistryKey::State>(RegistryKey::State{*full, access, isRoot});
  return ERROR_SUCCESS;
}

// Paths are relative to HKEY_LOCAL_MACHINE, hence the empty default. CurrentUserClasses would get
// it too, so Open and Create turn that root away first.
std::wstring_view RootPath(RegistryRoot root) {
  return root == RegistryRoot::ClassesRoot ? kClassesPath : std::wstring_view();
}

}  // namespace

// These members are defined here because State is complete only in this file, and the unique_ptr
// needs the full type to destroy it.
RegistryKey::RegistryKey() = default;
RegistryKey::RegistryKey(std::unique_ptr<State> state) : m_state(std::move(state)) {}
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept = default;

bool RegistryKey::IsOpen() const { return m_state != nullptr; }
void RegistryKey::Close() { m_state.reset(); }

DWORD RegistryKey::Open(RegistryRoot root, std::wstring_view path, RegistryAccess access, RegistryKey* key) {
  if (!key) return ERROR_INVALID_PARAMETER;
  // Closed before anything can fail, so a failed Open never leaves the previous key in place.
  key->Close();
  if (root == RegistryRoot::CurrentUserClasses) return ERROR_NOT_SUPPORTED;
  return OpenAt(nullptr, RootPath(root), path, access, false, &key->m_state);
}

DWORD RegistryKey::Create(RegistryRoot root, std::wstring_view path, RegistryKey* key) {
  if (!key) return ERROR_INVALID_PARAMETER;
  key->Close();
  if (root == RegistryRoot::CurrentUserClasses) return ERROR_NOT_SUPPORTED;
  return OpenAt(nullptr, RootPath(root), path, RegistryAccess::ReadWrite, true, &key->m_state);
}

DWORD RegistryKey::OpenSubKey(std::wstring_view path, RegistryAccess access, RegistryKey* key) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!key) return ERROR_INVALID_PARAMETER;
  // Opened into a local because `key` may be this very handle, whose state is still the base
  // during OpenAt. After a failure the local is null, so `key` ends up closed.
  std::unique_ptr<State> opened;
  const DWORD error = OpenAt(m_state.get(), {}, path, access, false, &opened);
  key->m_state = std::move(opened);
  return error;
}

DWORD RegistryKey::CreateSubKey(std::wstring_view path, RegistryKey* key) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!key) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<State> opened;
  const DWORD error = OpenAt(m_state.get(), {}, path, RegistryAccess::ReadWrite, true, &opened);
  key->m_state = std::move(opened);
  return error;
}

DWORD RegistryKey::QueryValue(std::wstring_view name, wchar_t* data, DWORD* size) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!size) return ERROR_INVALID_PARAMETER;
  return ReadRegistry(ERROR_FILE_NOT_FOUND, [&](const Hive& hive) -> DWORD {
    const Key* key = FindKeyIn(hive, m_state->path);
    if (!key) return MissingKey(*m_state);
    const Value* value = nullptr;
    for (const Value& v : key->values)
      if (SameName(v.name, name)) value = &v;
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (!value->isText) return ERROR_UNSUPPORTED_TYPE;
    // In bytes with the terminator: "abc" takes (3 + 1) * 4 = 16 where wchar_t has four bytes.
    const std::size_t needed = (value->data.size() + 1) * sizeof(wchar_t);
    // The size would not fit a DWORD; *size is left as it was.
    if (needed > 0xFFFFFFFFu) return ERROR_MORE_DATA;
    // Saved before *size is overwritten with the size needed, which the caller gets on success, on
    // a null `data` and when the buffer is too small.
    const DWORD room = *size;
    *size = static_cast<DWORD>(needed);
    if (!data) return ERROR_SUCCESS;
    if (room < needed) return ERROR_MORE_DATA;
    std::wmemcpy(data, value->data.c_str(), value->data.size() + 1);
    return ERROR_SUCCESS;
  });
}

DWORD RegistryKey::ReadText(std::wstring_view name, std::wstring* text) const {
  if (!text) return ERROR_INVALID_PARAMETER;
  std::vector<wchar_t> buffer(kFirstReadBytes / sizeof(wchar_t), L'\0');
  DWORD size = kFirstReadBytes;
  DWORD error = QueryValue(name, buffer.data(), &size);
  if (error == ERROR_MORE_DATA) {
    if (size == 0) return ERROR_INVALID_PARAMETER;
    if (size > 0x7FFFFFFFu) return ERROR_MORE_DATA;
    // Doubled because the value may grow before the second read, which loads the registry anew.
    // With four-byte characters, 512 of them need 2052 bytes, so the retry offers 4104. The check
    // above keeps the doubling from wrapping.
    size *= 2;
    buffer.assign((size + sizeof(wchar_t) - 1) / sizeof(wchar_t), L'\0');
    error = QueryValue(name, buffer.data(), &size);
  }
  if (error != ERROR_SUCCESS) return error;
  // Ends at the first null character, so the spare buffer is not copied; on errors *text is
  // untouched.
  text->assign(buffer.data(), std::wcslen(buffer.data()));
  return ERROR_SUCCESS;
}

DWORD RegistryKey::SetText(std::wstring_view name, std::wstring_view text) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (m_state->access != RegistryAccess::ReadWrite) return ERROR_ACCESS_DENIED;
  // Refused before the store is locked.
  if (!Storable(name) || !Storable(text)) return ERROR_INVALID_PARAMETER;
  return Modify([&](Edit& edit) -> DWORD {
    // Passing true lets a root be written to before the file has an entry for it.
    Key* key = KeyOf(edit, *m_state, true);
    if (!key) return ERROR_KEY_DELETED;
    edit.changed |= SetValue(*key, Value{std::wstring(name), true, std::wstring(text)});
    return ERROR_SUCCESS;
  });
}

DWORD RegistryKey::DeleteValue(std::wstring_view name) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (m_state->access != RegistryAccess::ReadWrite) return ERROR_ACCESS_DENIED;
  return Modify([&](Edit& edit) -> DWORD {
    Key* key = KeyOf(edit, *m_state, false);
    if (!key) return MissingKey(*m_state);
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
      if (SameName(it->name, name)) {
        key->values.erase(it);
        edit.changed = true;
        // Must return at once: the erase has invalidated the iterator.
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

DWORD RegistryKey::DeleteKey(std::wstring_view path) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (m_state->access != RegistryAccess::ReadWrite) return ERROR_ACCESS_DENIED;
  const std::optional<std::wstring> full = JoinKeyPath(m_state->path, path);
  if (!full) return ERROR_INVALID_PARAMETER;
  // A handle cannot delete its own key this way; DeleteTree accepts that path.
  if (*full == m_state->path) return ERROR_INVALID_PARAMETER;
  return Modify([&](Edit& edit) -> DWORD {
    const std::wstring folded = Fold(*full);
    if (!edit.hive.count(folded)) return ERROR_FILE_NOT_FOUND;
    // Both tests run in the same Modify as the erase, so no other writer can add a subkey between
    // them.
    if (HasSubKeys(edit.hive, folded) || Undeletable(folded)) return ERROR_ACCESS_DENIED;
    edit.hive.erase(folded);
    edit.changed = true;
    return ERROR_SUCCESS;
  });
}

DWORD RegistryKey::AnySubKeys(bool* any) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!any) return ERROR_INVALID_PARAMETER;
  // A registry that cannot be read gives the same error as a missing key.
  return ReadRegistry(MissingKey(*m_state), [&](const Hive& hive) -> DWORD {
    if (!FindKeyIn(hive, m_state->path)) {
      // A root without an entry is answered as empty, not as an error.
      if (!m_state->isRoot) return ERROR_KEY_DELETED;
      *any = false;
      return ERROR_SUCCESS;
    }
    *any = HasSubKeys(hive, Fold(m_state->path));
    return ERROR_SUCCESS;
  });
}

DWORD RegistryKey::DeleteTree(std::wstring_view path) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (m_state->access != RegistryAccess::ReadWrite) return ERROR_ACCESS_DENIED;
  const std::optional<std::wstring> full = JoinKeyPath(m_state->path, path);
  if (!full) return ERROR_INVALID_PARAMETER;
  const bool self = *full == m_state->path;
  return Modify([&](Edit& edit) -> DWORD {
    Key* key = FindKey(edit.hive, *full);
    if (!key) return self ? MissingKey(*m_state) : ERROR_FILE_NOT_FOUND;
    // Tested for the whole tree before anything is removed, so a refusal leaves no half-deleted
    // tree.
    if (Undeletable(Fold(*full))) return ERROR_ACCESS_DENIED;
    // For the handle's own key the values are cleared here and EraseTree gets false; a key below
    // it gets true, with its values left to EraseTree.
    if (self && !key->values.empty()) {
      key->values.clear();
      edit.changed = true;
    }
    edit.changed |= EraseTree(edit.hive, *full, !self);
    return ERROR_SUCCESS;
  });
}

namespace registry_testing {

// Replaces the whole list; an empty one lifts the ban. Paths are folded because Undeletable
// compares them with folded keys.
void SetUndeletableKeys(std::vector<std::wstring> paths) {
  for (std::wstring& path : paths) path = Fold(path);
  std::lock_guard<std::mutex> lock(g_undeletableLock);
  g_undeletable = std::move(paths);
}

}  // namespace registry_testing

}  // namespace platform
