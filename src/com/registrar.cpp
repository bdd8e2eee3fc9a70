#include "com/registrar.h"

#include <cwctype>
#include <memory>
#include <optional>
#include <vector>

#include "platform/oleauto.h"
#include "platform/registry.h"

namespace com {

namespace {

using platform::RegistryAccess;
using platform::RegistryKey;
using platform::RegistryRoot;

enum class Removal { Normal, NoRemove, ForceRemove };

// One key of the script with everything below it. The removal mode belongs to this key alone;
// subkeys do not inherit it.
struct Key {
  std::wstring name;
  Removal removal = Removal::Normal;
  // Empty when the script gives no default value, and then none is written. A given but empty text
  // '' is still written.
  std::optional<std::wstring> defaultValue;
  std::vector<std::pair<std::wstring, std::wstring>> values;
  std::vector<Key> subkeys;
};

struct Token {
  std::wstring text;
  // Keeps quoted text from being taken for a mark or keyword, so '{' or 'val' in quotes can serve
  // as a name.
  bool quoted = false;
};

bool IsWordChar(wchar_t c) {
  return !std::iswspace(static_cast<wint_t>(c)) && c != L'{' && c != L'}' && c != L'=' && c != L'\'';
}

// Splits the script into words, quoted texts and the marks { } =, and
// applies the replacements inside words and texts.
std::optional<std::vector<Token>> Tokenize(std::wstring_view script, const Replacements& replacements) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  // Expands the % marks from left to right. With MODULE standing for m.dll, x%%%MODULE% gives
  // x%m.dll: the pair at 1 and 2 encloses an empty name and yields %, the next pair encloses
  // MODULE. Inserted text is not expanded again. A % without a partner or a name not in the map
  // fails the whole script.
  auto replace = [&](const std::wstring& raw) -> std::optional<std::wstring> {
    std::wstring out;
    for (std::size_t p = 0; p < raw.size(); ++p) {
      if (raw[p] != L'%') {
        out += raw[p];
        continue;
      }
      const std::size_t end = raw.find(L'%', p + 1);
      if (end == std::wstring::npos) return std::nullopt;
      const std::wstring name = raw.substr(p + 1, end - p - 1);
      if (name.empty()) {
        out += L'%';
      } else {
        const auto it = replacements.find(name);
        if (it == replacements.end()) return std::nullopt;
        out += it->second;
      }
      // The loop's own increment then steps past the closing %.
      p = end;
    }
    return out;
  };
  while (i < script.size()) {
    const wchar_t c = script[i];
    if (std::iswspace(static_cast<wint_t>(c))) {
      ++i;
    } else if (c == L'{' || c == L'}' || c == L'=') {
      // A brace that starts a word (a GUID) is part of the word.
      if (c == L'{' && i + 1 < script.size() && IsWordChar(script[i + 1])) {
        // The run takes in closing braces as well, so {ab} is one token, and so is {ab}}. A brace
        // meant as a mark therefore needs a space or line break after it when a bare word follows.
        const std::size_t start = i;
        while (i < script.size() && (IsWordChar(script[i]) || script[i] == L'{' || script[i] == L'}')) ++i;
        auto text = replace(std::wstring(script.substr(start, i - start)));
        if (!text) return std::nullopt;
        tokens.push_back({*text, false});
      } else {
        tokens.push_back({std::wstring(1, c), false});
        ++i;
      }
    } else if (c == L'\'') {
      std::wstring raw;
      ++i;
      for (;; ++i) {
        if (i >= script.size()) return std::nullopt;
        if (script[i] == L'\'') {
          // A doubled quote stands for one quote inside the text: 'it''s' gives it's.
          if (i + 1 < script.size() && script[i + 1] == L'\'') {
            raw += L'\'';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        raw += script[i];
      }
      auto text = replace(raw);
      if (!text) return std::nullopt;
      tokens.push_back({*text, true});
    } else {
      // The character here is known to be a word character, so the run is never empty and the
      // outer loop moves on.
      const std::size_t start = i;
      while (i < script.size() && IsWordChar(script[i])) ++i;
      auto text = replace(std::wstring(script.substr(start, i - start)));
      if (!text) return std::nullopt;
      tokens.push_back({*text, false});
    }
  }
  return tokens;
}

// A cursor over the tokens. The Is tests only look; Next, Value and ParseKey move on. A failed
// parse leaves the cursor where it stopped, so the caller must drop the whole script. Pointers
// from Next stay valid because the token list does not change after construction.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

  bool AtEnd() const { return m_pos >= m_tokens.size(); }
  bool IsMark(const wchar_t* mark) const { return !AtEnd() && !m_tokens[m_pos].quoted && m_tokens[m_pos].text == mark; }
  // Ignores case, unlike IsMark. The length check keeps the index within both strings.
  bool IsWord(const wchar_t* word) const {
    if (AtEnd() || m_tokens[m_pos].quoted) return false;
    const std::wstring& t = m_tokens[m_pos].text;
    const std::wstring_view w(word);
    if (t.size() != w.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (std::towlower(static_cast<wint_t>(t[i])) != std::towlower(static_cast<wint_t>(w[i]))) return false;
    return true;
  }
  const Token* Next() { return AtEnd() ? nullptr : &m_tokens[m_pos++]; }

  // = s 'text'
  std::optional<std::wstring> Value() {
    if (!IsMark(L"=")) return std::nullopt;
    ++m_pos;
    if (!IsWord(L"s")) return std::nullopt;
    ++m_pos;
    const Token* t = Next();
    if (!t || !t->quoted) return std::nullopt;
    return t->text;
  }

  // Reads one key and, by calling itself, its subkeys. On false, the key may be partly filled.
  bool ParseKey(Key* key) {
    if (IsWord(L"NoRemove")) {
      key->removal = Removal::NoRemove;
      ++m_pos;
    } else if (IsWord(L"ForceRemove")) {
      key->removal = Removal::ForceRemove;
      ++m_pos;
    }
    const Token* name = Next();
    if (!name || (!name->quoted && (name->text == L"{" || name->text == L"}" || name->text == L"="))) return false;
    key->name = name->text;
    if (IsMark(L"=")) {
      auto value = Value();
      if (!value) return false;
      key->defaultValue = *value;
    }
    // Without braces the key is complete, and the next token is left for the caller as the start
    // of a sibling or the closing brace.
    if (!IsMark(L"{")) return true;
    ++m_pos;
    while (!IsMark(L"}")) {
      // IsMark is false at the end of the tokens, so this check is what ends the loop when a
      // closing brace is missing.
      if (AtEnd()) return false;
      // A bare val always starts a named value here; a subkey of that name has to be quoted.
      if (IsWord(L"val")) {
        ++m_pos;
        const Token* valueName = Next();
        if (!valueName) return false;
        auto value = Value();
        if (!value) return false;
        key->values.emplace_back(valueName->text, *value);
        continue;
      }
      Key sub;
      if (!ParseKey(&sub)) return false;
      key->subkeys.push_back(std::move(sub));
    }
    ++m_pos;
    return true;
  }

 private:
  std::vector<Token> m_tokens;
  std::size_t m_pos = 0;
};

HRESULT Win32(DWORD error) { return HRESULT_FROM_WIN32(error); }

// Works from the top down, since each subkey is created through its parent's open key.
HRESULT Register(const RegistryKey& parent, const Key& key) {
  if (key.removal == Removal::ForceRemove) {
    const DWORD e = parent.DeleteTree(key.name);
    // A missing key is the normal case on a first registration.
    if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return Win32(e);
  }
  RegistryKey k;
  DWORD e = parent.CreateSubKey(key.name, &k);
  if (e != ERROR_SUCCESS) return Win32(e);
  if (key.defaultValue && (e = k.SetText(L"", *key.defaultValue)) != ERROR_SUCCESS) return Win32(e);
  for (const auto& [name, text] : key.values)
    if ((e = k.SetText(name, text)) != ERROR_SUCCESS) return Win32(e);
  for (const Key& sub : key.subkeys)
    if (HRESULT hr = Register(k, sub); FAILED(hr)) return hr;
  return S_OK;
}

HRESULT Unregister(const RegistryKey& parent, const Key& key) {
  if (key.removal == Removal::ForceRemove) {
    const DWORD e = parent.DeleteTree(key.name);
    return e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND ? S_OK : Win32(e);
  }
  RegistryKey k;
  DWORD e = parent.OpenSubKey(key.name, RegistryAccess::ReadWrite, &k);
  if (e == ERROR_FILE_NOT_FOUND) return S_OK;
  if (e != ERROR_SUCCESS) return Win32(e);
  for (const Key& sub : key.subkeys)
    if (HRESULT hr = Unregister(k, sub); FAILED(hr)) return hr;
  if (key.removal == Removal::NoRemove) return S_OK;
  // A key that still has subkeys of others stays. Any other key that cannot
  // be deleted (no right to) fails the unregistration: the registration
  // would stay behind while the caller is told it went.
  bool others = false;
  if ((e = k.AnySubKeys(&others)) != ERROR_SUCCESS) return Win32(e);
  if (others) return S_OK;
  k.Close();
  e = parent.DeleteKey(key.name);
  return e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND ? S_OK : Win32(e);
}

}  // namespace

HRESULT RunRegistrationScript(std::wstring_view script, const Replacements& replacements, bool registering,
                              RegistryRoot classes) {
  try {
    auto tokens = Tokenize(script, replacements);
    if (!tokens) return E_INVALIDARG;
    Parser parser(std::move(*tokens));
    struct Root {
      RegistryRoot root;
      std::vector<Key> keys;
    };
    std::vector<Root> roots;
    while (!parser.AtEnd()) {
      Root r;
      if (parser.IsWord(L"HKCR") || parser.IsWord(L"HKEY_CLASSES_ROOT"))
        r.root = classes;
      else if (parser.IsWord(L"HKLM") || parser.IsWord(L"HKEY_LOCAL_MACHINE"))
        r.root = RegistryRoot::LocalMachine;
      else
        return E_INVALIDARG;
      parser.Next();
      if (!parser.IsMark(L"{")) return E_INVALIDARG;
      parser.Next();
      while (!parser.IsMark(L"}")) {
        if (parser.AtEnd()) return E_INVALIDARG;
        Key key;
        if (!parser.ParseKey(&key)) return E_INVALIDARG;
        r.keys.push_back(std::move(key));
      }
      parser.Next();
      roots.push_back(std::move(r));
    }
    // One update of the store: read, change and write under its lock, so
    // that registrations running at the same time do not pull keys from
    // under each other, and a script that fails half-way changes nothing.
    HRESULT result = S_OK;
    const DWORD stored = platform::UpdateRegistry([&]() -> DWORD {
      for (const Root& r : roots) {
        // The user's classes key may not exist yet (a new profile): made
        // when registering; nothing to remove below it otherwise.
        RegistryKey root;
        const DWORD e = registering ? RegistryKey::Create(r.root, L"", &root)
                                    : RegistryKey::Open(r.root, L"", RegistryAccess::ReadWrite, &root);
        if (e == ERROR_FILE_NOT_FOUND && !registering) continue;
        if (e != ERROR_SUCCESS) {
          result = Win32(e);
          return e;
        }
        for (const Key& key : r.keys) {
          result = registering ? Register(root, key) : Unregister(root, key);
          if (FAILED(result)) return platform::ERROR_CANCELLED;
        }
      }
      return ERROR_SUCCESS;
    });
    if (FAILED(result)) return result;
    return stored == ERROR_SUCCESS ? S_OK : Win32(stored);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace com
