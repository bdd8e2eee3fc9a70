// The text of the registry file (registry export format), read and written.
//
// Parse reads what Serialize writes back exactly: for every text t that
// parses, Parse(Serialize(Parse(t))) equals Parse(t).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry_text {

struct Value {
  std::wstring name;
  bool isText = true;  // otherwise `data` is kept as written (dword:..., hex:...)
  std::wstring data;
  bool operator==(const Value&) const = default;
};

struct Key {
  std::wstring path;
  std::vector<Value> values;
  bool operator==(const Key&) const = default;
};

// Keys by their folded path; the root of HKEY_LOCAL_MACHINE is "".
using Hive = std::map<std::wstring, Key>;

// The keys and values of a file's text; none when it cannot be parsed.
std::optional<Hive> Parse(std::string_view bytes);
// The text of a file holding `hive`; none when a text cannot be written.
std::optional<std::string> Serialize(const Hive& hive);
// The same text handed to `sink` in pieces, in order; false when a text
// cannot be written or `sink` answers false (which ends the writing).
bool SerializeTo(const Hive& hive, const std::function<bool(std::string_view)>& sink);

}  // namespace platform::registry_text
