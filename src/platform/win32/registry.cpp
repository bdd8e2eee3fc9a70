#include "platform/win32/win32_api.h"
//
#include <algorithm>
#include <atomic>
#include <cwchar>
#include <functional>
#include <optional>
#include <vector>

#include "platform/registry.h"

namespace platform {

namespace {

constexpr DWORD kFirstReadBytes = 2048;

// The path without empty components, which the system would refuse.
std::wstring CleanPath(std::wstring_view path) {
  std::wstring clean;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find(L'\\', begin);
    if (end == std::wstring_view::npos) end = path.size();
    if (end > begin) {
      if (!clean.empty()) clean += L'\\';
      clean.append(path.substr(begin, end - begin));
    }
    begin = end + 1;
  }
  return clean;
}

bool Storable(std::wstring_view text) { return text.find_first_of(std::wstring_view(L"\0\r\n", 3)) == text.npos; }

REGSAM Sam(RegistryAccess access) {
  switch (access) {
    case RegistryAccess::ReadWrite:
      return KEY_READ | KEY_WRITE;
    case RegistryAccess::Read64View:
      return KEY_READ | KEY_WOW64_64KEY;
    case RegistryAccess::Read32View:
      return KEY_READ | KEY_WOW64_32KEY;
    case RegistryAccess::Read:
      break;
  }
  return KEY_READ;
}

}  // namespace

// An open key, with the root and the path it was opened by, so that an
// update can put back what a change through it did.
struct RegistryKey::State {
  HKEY key = nullptr;
  bool owned = false;  // false for a root key
  HKEY root = nullptr;
  std::wstring path;  // below the root, without empty components
  ~State() {
    if (owned && key) ::RegCloseKey(key);
  }
};

namespace {

// ---- What an update changed, to put back when it fails ----
//
// The system's registry keeps each change of a key whole but has no change
// across keys here. An update therefore writes down, before each change,
// what the change replaces, and when the update fails it puts that back in
// the reverse order: keys it created go (with what was written below them),
// values it set or deleted get their former type and data back, and keys it
// deleted come back with their values and subkeys (with the system's default
// security and no class).

struct SavedValue {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct SavedTree {
  std::wstring name;
  std::vector<SavedValue> values;
  std::vector<SavedTree> subkeys;
};

struct UndoStep {
  enum class Kind { RemoveKey, RemoveValue, RestoreValue, RestoreTree } kind;
  HKEY root;
  std::wstring path;  // the key concerned, below the root
  SavedValue value;   // RemoveValue (its name only), RestoreValue
  SavedTree tree;     // RestoreTree: the key's values and subkeys
};

struct Journal {
  std::vector<UndoStep> steps;
};

// The update that runs: its thread and its journal. Only one runs at a time
// in a process, since each holds the update lock; the component's module may
// be unloaded, so this is no thread-local variable.
std::atomic<DWORD> g_updateThread{0};
std::atomic<Journal*> g_journal{nullptr};

Journal* CurrentJournal() { return g_updateThread.load() == ::GetCurrentThreadId() ? g_journal.load() : nullptr; }

std::wstring JoinPath(const std::wstring& base, const std::wstring& clean) {
  if (base.empty()) return clean;
  if (clean.empty()) return base;
  return base + L'\\' + clean;
}

// The value `name` of `key`: true with its type and data, false when the key
// has no such value; nullopt when it cannot be read.
std::optional<bool> ReadValue(HKEY key, const std::wstring& name, SavedValue* saved) {
  saved->name = name;
  const wchar_t* valueName = name.empty() ? nullptr : name.c_str();
  DWORD size = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD type = REG_NONE;
    saved->data.resize(size);
    const DWORD given = size;
    const LONG result = ::RegQueryValueExW(key, valueName, nullptr, &type, given ? saved->data.data() : nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND) return false;
    if (result == ERROR_MORE_DATA || (result == ERROR_SUCCESS && size > given)) continue;
    if (result != ERROR_SUCCESS) return std::nullopt;
    saved->type = type;
    saved->data.resize(size);
    return true;
  }
  return std::nullopt;
}

// Everything below the key `path`; false when it cannot be read whole.
bool ReadTree(HKEY root, const std::wstring& path, SavedTree* tree) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0, longestSubkey = 0, values = 0, longestValue = 0;
  bool whole = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values,
                                  &longestValue, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  std::vector<wchar_t> name(std::max(longestValue, longestSubkey) + 2);
  for (DWORD i = 0; whole && i < values; ++i) {
    DWORD length = static_cast<DWORD>(name.size());
    whole = ::RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    SavedValue value;
    whole = whole && ReadValue(key, std::wstring(name.data(), length), &value).value_or(false);
    if (whole) tree->values.push_back(std::move(value));
  }
  std::vector<std::wstring> names;
  for (DWORD i = 0; whole && i < subkeys; ++i) {
    DWORD length = static_cast<DWORD>(name.size());
    whole = ::RegEnumKeyExW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    if (whole) names.emplace_back(name.data(), length);
  }
  ::RegCloseKey(key);
  for (const std::wstring& subkey : names) {
    if (!whole) break;
    SavedTree sub;
    sub.name = subkey;
    whole = ReadTree(root, JoinPath(path, subkey), &sub);
    tree->subkeys.push_back(std::move(sub));
  }
  return whole;
}

bool WriteValue(HKEY key, const SavedValue& value) {
  return ::RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                          value.data.empty() ? nullptr : value.data.data(),
                          static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
}

bool WriteTree(HKEY root, const std::wstring& path, const SavedTree& tree) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
    return false;
  bool whole = true;
  for (const SavedValue& value : tree.values) whole = WriteValue(key, value) && whole;
  ::RegCloseKey(key);
  for (const SavedTree& sub : tree.subkeys) whole = WriteTree(root, JoinPath(path, sub.name), sub) && whole;
  return whole;
}

bool Undo(const UndoStep& step) {
  switch (step.kind) {
    case UndoStep::Kind::RemoveKey: {
      const LONG result = ::RegDeleteTreeW(step.root, step.path.c_str());
      return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
    }
    case UndoStep::Kind::RestoreTree:
      return WriteTree(step.root, step.path, step.tree);
    case UndoStep::Kind::RemoveValue:
    case UndoStep::Kind::RestoreValue: {
      HKEY key = nullptr;
      if (::RegOpenKeyExW(step.root, step.path.empty() ? nullptr : step.path.c_str(), 0, KEY_READ | KEY_WRITE, &key) !=
          ERROR_SUCCESS)
        return false;
      bool done;
      if (step.kind == UndoStep::Kind::RestoreValue) {
        done = WriteValue(key, step.value);
      } else {
        const LONG result = ::RegDeleteValueW(key, step.value.name.empty() ? nullptr : step.value.name.c_str());
        done = result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
      }
      ::RegCloseKey(key);
      return done;
    }
  }
  return false;
}

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY probe = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &probe) != ERROR_SUCCESS) return false;
  ::RegCloseKey(probe);
  return true;
}

// The update lock, shared by every process of this session that updates
// the registry through this service.
constexpr const wchar_t* kUpdateLockName = L"Local\\Tessaly.RegistryUpdate";

DWORD OpenKey(const RegistryKey::State& base, std::wstring_view path, REGSAM sam, bool create,
              std::unique_ptr<RegistryKey::State>* out) {
  const std::wstring clean = CleanPath(path);
  auto state = std::make_unique<RegistryKey::State>();
  state->root = base.root;
  state->path = JoinPath(base.path, clean);
  // A root below a system root (the user's classes) opens from there.
  const HKEY from = base.key ? base.key : base.root;
  const std::wstring& below = base.key ? clean : state->path;
  LONG result;
  if (create) {
    // The first key on the way that does not exist yet: what a failed
    // update removes again.
    std::optional<std::wstring> firstNew;
    Journal* journal = CurrentJournal();
    for (std::size_t end = 0; journal && !clean.empty();) {
      end = clean.find(L'\\', end + 1);
      const std::wstring prefix = JoinPath(base.path, clean.substr(0, end));
      if (!KeyExists(base.root, prefix)) {
        firstNew = prefix;
        break;
      }
      if (end == std::wstring::npos) break;
    }
    result =
        ::RegCreateKeyExW(from, below.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &state->key, nullptr);
    // Also a creation that failed part-way may have made some keys.
    if (firstNew && (result == ERROR_SUCCESS || KeyExists(base.root, *firstNew)))
      journal->steps.push_back({UndoStep::Kind::RemoveKey, base.root, *firstNew, {}, {}});
  } else {
    result = ::RegOpenKeyExW(from, below.c_str(), 0, sam, &state->key);
  }
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  state->owned = true;
  *out = std::move(state);
  return ERROR_SUCCESS;
}

const RegistryKey::State& RootState(RegistryRoot root) {
  static const RegistryKey::State kClassesRoot{HKEY_CLASSES_ROOT, false, HKEY_CLASSES_ROOT, {}};
  static const RegistryKey::State kLocalMachine{HKEY_LOCAL_MACHINE, false, HKEY_LOCAL_MACHINE, {}};
  static const RegistryKey::State kUserClasses{nullptr, false, HKEY_CURRENT_USER, L"Software\\Classes"};
  switch (root) {
    case RegistryRoot::ClassesRoot:
      return kClassesRoot;
    case RegistryRoot::CurrentUserClasses:
      return kUserClasses;
    case RegistryRoot::LocalMachine:
      break;
  }
  return kLocalMachine;
}

// Before a change of the value `name`: writes down how to put it back.
// False when its present state cannot be read (the change is then not made).
bool SaveValue(const RegistryKey::State& state, const std::wstring& name) {
  Journal* journal = CurrentJournal();
  if (!journal) return true;
  UndoStep step{UndoStep::Kind::RestoreValue, state.root, state.path, {}, {}};
  const std::optional<bool> present = ReadValue(state.key, name, &step.value);
  if (!present) return false;
  if (!*present) {
    step.kind = UndoStep::Kind::RemoveValue;
    step.value = SavedValue{name, REG_NONE, {}};
  }
  journal->steps.push_back(std::move(step));
  return true;
}

// Before the deletion of the key `clean` below `state`'s (or of what the
// key holds, for an empty path): reads what goes. Nothing to read when no
// update runs or the key does not exist; false when it cannot be read whole.
bool SaveTree(const RegistryKey::State& state, const std::wstring& clean, std::optional<UndoStep>* step) {
  const std::wstring path = JoinPath(state.path, clean);
  if (!CurrentJournal() || !KeyExists(state.root, path)) return true;
  step->emplace(UndoStep{UndoStep::Kind::RestoreTree, state.root, path, {}, {}});
  return ReadTree(state.root, path, &(*step)->tree);
}

void Record(std::optional<UndoStep>& step) {
  if (Journal* journal = CurrentJournal(); journal && step) journal->steps.push_back(std::move(*step));
}

}  // namespace

DWORD UpdateRegistry(const std::function<DWORD()>& update) {
  if (CurrentJournal()) return update();
  HANDLE lock = ::CreateMutexW(nullptr, FALSE, kUpdateLockName);
  if (!lock) return ::GetLastError();
  // A holder that ended without releasing the lock (WAIT_ABANDONED) had not
  // finished its update; what it had changed stays as it left it.
  const DWORD waited = ::WaitForSingleObject(lock, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(lock);
    return error;
  }
  // Runs the update with its journal; puts back what it changed unless it
  // succeeded (also when it throws), then lets the next update run.
  struct Scope {
    HANDLE lock;
    Journal journal;
    bool succeeded = false;
    explicit Scope(HANDLE held) : lock(held) {
      g_journal.store(&journal);
      g_updateThread.store(::GetCurrentThreadId());
    }
    ~Scope() {
      g_updateThread.store(0);
      g_journal.store(nullptr);
      if (!succeeded)
        for (auto step = journal.steps.rbegin(); step != journal.steps.rend(); ++step) Undo(*step);
      ::ReleaseMutex(lock);
      ::CloseHandle(lock);
    }
  } scope(lock);
  const DWORD result = update();
  scope.succeeded = result == ERROR_SUCCESS;
  return result;
}

RegistryKey::RegistryKey() = default;
RegistryKey::RegistryKey(std::unique_ptr<State> state) : m_state(std::move(state)) {}
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept = default;

bool RegistryKey::IsOpen() const { return m_state != nullptr; }
void RegistryKey::Close() { m_state.reset(); }

DWORD RegistryKey::Open(RegistryRoot root, std::wstring_view path, RegistryAccess access, RegistryKey* key) {
  if (!key) return ERROR_INVALID_PARAMETER;
  key->Close();
  std::unique_ptr<State> state;
  const DWORD error = OpenKey(RootState(root), path, Sam(access), false, &state);
  if (error == ERROR_SUCCESS) *key = RegistryKey(std::move(state));
  return error;
}

DWORD RegistryKey::Create(RegistryRoot root, std::wstring_view path, RegistryKey* key) {
  if (!key) return ERROR_INVALID_PARAMETER;
  key->Close();
  std::unique_ptr<State> state;
  const DWORD error = OpenKey(RootState(root), path, KEY_READ | KEY_WRITE, true, &state);
  if (error == ERROR_SUCCESS) *key = RegistryKey(std::move(state));
  return error;
}

DWORD RegistryKey::OpenSubKey(std::wstring_view path, RegistryAccess access, RegistryKey* key) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!key) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<State> state;
  const DWORD error = OpenKey(*m_state, path, Sam(access), false, &state);
  if (error == ERROR_SUCCESS) *key = RegistryKey(std::move(state));
  return error;
}

DWORD RegistryKey::CreateSubKey(std::wstring_view path, RegistryKey* key) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!key) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<State> state;
  const DWORD error = OpenKey(*m_state, path, KEY_READ | KEY_WRITE, true, &state);
  if (error == ERROR_SUCCESS) *key = RegistryKey(std::move(state));
  return error;
}

DWORD RegistryKey::QueryValue(std::wstring_view name, wchar_t* data, DWORD* size) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!size) return ERROR_INVALID_PARAMETER;
  const std::wstring valueName(name);
  DWORD type = 0;
  const LONG result = ::RegQueryValueExW(m_state->key, valueName.empty() ? nullptr : valueName.c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(data), size);
  if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) return static_cast<DWORD>(result);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
  return static_cast<DWORD>(result);
}

DWORD RegistryKey::ReadText(std::wstring_view name, std::wstring* text) const {
  if (!text) return ERROR_INVALID_PARAMETER;
  std::vector<wchar_t> buffer(kFirstReadBytes / sizeof(wchar_t) + 1, L'\0');
  DWORD size = kFirstReadBytes;
  DWORD error = QueryValue(name, buffer.data(), &size);
  if (error == ERROR_MORE_DATA) {
    if (size == 0) return ERROR_INVALID_PARAMETER;
    if (size > 0x7FFFFFFFu) return ERROR_MORE_DATA;
    size *= 2;
    buffer.assign(size / sizeof(wchar_t) + 1, L'\0');
    error = QueryValue(name, buffer.data(), &size);
  }
  if (error != ERROR_SUCCESS) return error;
  // The extra zero unit keeps a value stored without its terminator ended.
  text->assign(buffer.data(), std::wcslen(buffer.data()));
  return ERROR_SUCCESS;
}

DWORD RegistryKey::SetText(std::wstring_view name, std::wstring_view text) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!Storable(name) || !Storable(text)) return ERROR_INVALID_PARAMETER;
  const std::wstring valueName(name);
  const std::wstring value(text);
  if (!SaveValue(*m_state, valueName)) return ERROR_CANCELLED;
  return static_cast<DWORD>(::RegSetValueExW(m_state->key, valueName.empty() ? nullptr : valueName.c_str(), 0, REG_SZ,
                                             reinterpret_cast<const BYTE*>(value.c_str()),
                                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

DWORD RegistryKey::DeleteValue(std::wstring_view name) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  const std::wstring valueName(name);
  if (!SaveValue(*m_state, valueName)) return ERROR_CANCELLED;
  return static_cast<DWORD>(::RegDeleteValueW(m_state->key, valueName.empty() ? nullptr : valueName.c_str()));
}

DWORD RegistryKey::DeleteKey(std::wstring_view path) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  const std::wstring clean = CleanPath(path);
  if (clean.empty()) return ERROR_INVALID_PARAMETER;
  std::optional<UndoStep> restore;
  if (!SaveTree(*m_state, clean, &restore)) return ERROR_CANCELLED;
  const DWORD error = static_cast<DWORD>(::RegDeleteKeyW(m_state->key, clean.c_str()));
  if (error == ERROR_SUCCESS) Record(restore);
  return error;
}

DWORD RegistryKey::AnySubKeys(bool* any) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!any) return ERROR_INVALID_PARAMETER;
  DWORD subkeys = 0;
  const LONG result = ::RegQueryInfoKeyW(m_state->key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr);
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  *any = subkeys > 0;
  return ERROR_SUCCESS;
}

DWORD RegistryKey::DeleteTree(std::wstring_view path) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  const std::wstring clean = CleanPath(path);
  std::optional<UndoStep> restore;
  if (!SaveTree(*m_state, clean, &restore)) return ERROR_CANCELLED;
  const DWORD error = static_cast<DWORD>(::RegDeleteTreeW(m_state->key, clean.empty() ? nullptr : clean.c_str()));
  // Even a deletion that failed part-way may have taken some of the tree.
  if (error != ERROR_FILE_NOT_FOUND) Record(restore);
  return error;
}

}  // namespace platform
