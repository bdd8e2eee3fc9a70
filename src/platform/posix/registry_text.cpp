// The text of the registry file: the registry export format, read and
// written.
#include "platform/posix/registry_text.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/registry_tree.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::wstring_view kLocalMachine = L"HKEY_LOCAL_MACHINE";
constexpr std::wstring_view kClassesRoot = L"HKEY_CLASSES_ROOT";

using registry_text::Hive;
using registry_text::Key;
using registry_text::Value;
using registry_tree::EnsureKey;
using registry_tree::JoinKeyPath;
using registry_tree::kClassesPath;
using registry_tree::SameName;
using registry_tree::SetValue;

std::wstring_view Trim(std::wstring_view line) {
  const auto first = line.find_first_not_of(L" \t");
  if (first == line.npos) return {};
  const auto last = line.find_last_not_of(L" \t");
  return line.substr(first, last - first + 1);
}

bool StartsWithName(std::wstring_view text, std::wstring_view name) {
  return text.size() >= name.size() && SameName(text.substr(0, name.size()), name);
}

// Reads the quoted text starting at line[*pos] (a '"'); *pos ends past the
// closing quote.
std::optional<std::wstring> ParseQuoted(std::wstring_view line, std::size_t* pos) {
  if (*pos >= line.size() || line[*pos] != L'"') return std::nullopt;
  std::wstring text;
  for (std::size_t i = *pos + 1; i < line.size(); ++i) {
    wchar_t c = line[i];
    if (c == L'"') {
      *pos = i + 1;
      return text;
    }
    if (c == L'\\') {
      if (++i == line.size()) return std::nullopt;
      c = line[i];
      if (c != L'\\' && c != L'"') return std::nullopt;
    }
    text += c;
  }
  return std::nullopt;
}

// The key path below HKEY_LOCAL_MACHINE named by a section header's text.
std::optional<std::wstring> SectionPath(std::wstring_view name) {
  std::wstring_view base;
  if (StartsWithName(name, kLocalMachine)) {
    name.remove_prefix(kLocalMachine.size());
  } else if (StartsWithName(name, kClassesRoot)) {
    name.remove_prefix(kClassesRoot.size());
    base = kClassesPath;
  } else {
    return std::nullopt;
  }
  if (!name.empty() && name.front() != L'\\') return std::nullopt;
  return JoinKeyPath(base, name);
}

}  // namespace

namespace registry_text {

std::optional<Hive> Parse(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);

  // Lines are cut from the bytes and converted one at a time: a line feed
  // never lies inside a UTF-8 sequence, and a big file is not held twice
  // over as wide text.
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\n', start);
    if (end == bytes.npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::wstring wide;  // the line being read, as wide text
  std::wstring next;  // a continuation line
  auto convert = [](std::string_view line, std::wstring* out) {
    std::optional<std::wstring> text = Utf8ToWide(line);
    if (!text) return false;
    *out = std::move(*text);
    return true;
  };

  const std::optional<std::wstring> header = Utf8ToWide(kHeader);
  Hive hive;
  EnsureKey(hive, L"");
  bool headerSeen = false;
  Key* current = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!convert(lines[i], &wide)) return std::nullopt;
    const std::wstring_view line = Trim(wide);
    if (line.empty()) continue;
    if (!headerSeen) {
      if (line != *header) return std::nullopt;
      headerSeen = true;
      continue;
    }
    if (line.front() == L';') continue;
    if (line.front() == L'[') {
      if (line.size() < 2 || line.back() != L']') return std::nullopt;
      const auto path = SectionPath(line.substr(1, line.size() - 2));
      if (!path) return std::nullopt;
      current = &EnsureKey(hive, *path);
      continue;
    }
    if (!current) return std::nullopt;

    Value value;
    std::size_t pos = 0;
    if (line.front() == L'@') {
      pos = 1;
    } else {
      auto name = ParseQuoted(line, &pos);
      if (!name) return std::nullopt;
      value.name = std::move(*name);
    }
    const std::wstring_view rest = Trim(line.substr(pos));
    if (rest.empty() || rest.front() != L'=') return std::nullopt;
    const std::wstring_view data = Trim(rest.substr(1));
    if (!data.empty() && data.front() == L'"') {
      pos = 0;
      auto quoted = ParseQuoted(data, &pos);
      if (!quoted || pos != data.size()) return std::nullopt;
      value.data = std::move(*quoted);
    } else {
      // Other value types are kept as written, continuation lines joined.
      // An empty continuation line ends the value (so a value may end in a
      // backslash, a blank or a carriage return of its own).
      if (!StartsWithName(data, L"dword:") && !StartsWithName(data, L"hex")) return std::nullopt;
      std::wstring raw(data);
      while (!raw.empty() && raw.back() == L'\\' && i + 1 < lines.size()) {
        raw.pop_back();
        if (!convert(lines[++i], &next)) return std::nullopt;
        const std::wstring_view continuation = Trim(next);
        raw += continuation;
        if (continuation.empty()) break;
      }
      value.isText = false;
      value.data = std::move(raw);
    }
    SetValue(*current, std::move(value));
  }
  return hive;
}

namespace {

void AppendQuoted(std::wstring& out, std::wstring_view text) {
  out += L'"';
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') out += L'\\';
    out += c;
  }
  out += L'"';
}

}  // namespace

bool SerializeTo(const Hive& hive, const std::function<bool(std::string_view)>& sink) {
  // Written in pieces, so that a big registry is never held whole as text.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string piece(kHeader);
  piece += '\n';
  std::wstring out;
  for (const auto& [folded, key] : hive) {
    if (folded.empty() && key.values.empty()) continue;
    out.clear();
    out += L"\n[";
    out += kLocalMachine;
    if (!key.path.empty()) out += L"\\" + key.path;
    out += L"]\n";
    for (const Value& v : key.values) {
      if (v.name.empty())
        out += L'@';
      else
        AppendQuoted(out, v.name);
      out += L'=';
      if (v.isText) {
        AppendQuoted(out, v.data);
      } else {
        out += v.data;
        // The reader trims blanks at the end of a line, drops a carriage
        // return there and takes a backslash there for a continuation: a
        // value that ends in one of them continues on an empty line.
        if (!v.data.empty() && std::wstring_view(L"\\ \t\r").find(v.data.back()) != std::wstring_view::npos)
          out += L"\\\n";
      }
      out += L'\n';
    }
    const std::optional<std::string> bytes = WideToUtf8(out);
    if (!bytes) return false;
    piece += *bytes;
    if (piece.size() >= kPiece) {
      if (!sink(piece)) return false;
      piece.clear();
    }
  }
  return piece.empty() || sink(piece);
}

std::optional<std::string> Serialize(const Hive& hive) {
  std::string text;
  if (!SerializeTo(hive, [&text](std::string_view bytes) {
        text += bytes;
        return true;
      }))
    return std::nullopt;
  return text;
}

}  // namespace registry_text

}  // namespace platform
