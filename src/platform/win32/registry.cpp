#include "platform/win32/win32_api.h"
//
#include <cwchar>
#include <functional>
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

HKEY RootKey(RegistryRoot root) { return root == RegistryRoot::ClassesRoot ? HKEY_CLASSES_ROOT : HKEY_LOCAL_MACHINE; }

REGSAM Sam(RegistryAccess access) { return access == RegistryAccess::ReadWrite ? KEY_READ | KEY_WRITE : KEY_READ; }

}  // namespace

struct RegistryKey::State {
  HKEY key = nullptr;
  bool owned = false;  // false for a root key
  ~State() {
    if (owned && key) ::RegCloseKey(key);
  }
};

namespace {

DWORD OpenKey(HKEY base, std::wstring_view path, REGSAM sam, bool create, std::unique_ptr<RegistryKey::State>* out) {
  const std::wstring clean = CleanPath(path);
  auto state = std::make_unique<RegistryKey::State>();
  LONG result;
  if (create)
    result =
        ::RegCreateKeyExW(base, clean.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &state->key, nullptr);
  else
    result = ::RegOpenKeyExW(base, clean.c_str(), 0, sam, &state->key);
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  state->owned = true;
  *out = std::move(state);
  return ERROR_SUCCESS;
}

}  // namespace

// The system's registry keeps each change of a key whole but has no change
// across several keys here: the update runs as it is, and what it changed
// before a failure stays changed.
DWORD UpdateRegistry(const std::function<DWORD()>& update) { return update(); }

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
  const DWORD error = OpenKey(RootKey(root), path, Sam(access), false, &state);
  if (error == ERROR_SUCCESS) *key = RegistryKey(std::move(state));
  return error;
}

DWORD RegistryKey::Create(RegistryRoot root, std::wstring_view path, RegistryKey* key) {
  if (!key) return ERROR_INVALID_PARAMETER;
  key->Close();
  std::unique_ptr<State> state;
  const DWORD error = OpenKey(RootKey(root), path, KEY_READ | KEY_WRITE, true, &state);
  if (error == ERROR_SUCCESS) *key = RegistryKey(std::move(state));
  return error;
}

DWORD RegistryKey::OpenSubKey(std::wstring_view path, RegistryAccess access, RegistryKey* key) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!key) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<State> state;
  const DWORD error = OpenKey(m_state->key, path, Sam(access), false, &state);
  if (error == ERROR_SUCCESS) *key = RegistryKey(std::move(state));
  return error;
}

DWORD RegistryKey::CreateSubKey(std::wstring_view path, RegistryKey* key) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!key) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<State> state;
  const DWORD error = OpenKey(m_state->key, path, KEY_READ | KEY_WRITE, true, &state);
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
  return static_cast<DWORD>(::RegSetValueExW(m_state->key, valueName.empty() ? nullptr : valueName.c_str(), 0, REG_SZ,
                                             reinterpret_cast<const BYTE*>(value.c_str()),
                                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

DWORD RegistryKey::DeleteValue(std::wstring_view name) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  const std::wstring valueName(name);
  return static_cast<DWORD>(::RegDeleteValueW(m_state->key, valueName.empty() ? nullptr : valueName.c_str()));
}

DWORD RegistryKey::DeleteKey(std::wstring_view path) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  const std::wstring clean = CleanPath(path);
  if (clean.empty()) return ERROR_INVALID_PARAMETER;
  return static_cast<DWORD>(::RegDeleteKeyW(m_state->key, clean.c_str()));
}

DWORD RegistryKey::DeleteTree(std::wstring_view path) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  const std::wstring clean = CleanPath(path);
  return static_cast<DWORD>(::RegDeleteTreeW(m_state->key, clean.empty() ? nullptr : clean.c_str()));
}

}  // namespace platform
