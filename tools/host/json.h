// A small JSON writer for the host's machine-readable output.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Builds JSON text by appending to one string, with no tree in between. Keys, values and opening
// brackets pass through Separate, which uses the stack of open containers and the after-key flag
// to decide on a comma. The caller pairs each Begin with its End and gives a Key before each value
// in an object, as Field does in one call: BeginObject, Field("a", 1), Field("b", 2), EndObject
// gives {"a":1,"b":2}.
class JsonWriter {
 public:
  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }

  JsonWriter& Key(std::string_view key) {
    Separate();
    Quote(key);
    m_out += ':';
    m_afterKey = true;
    return *this;
  }
  JsonWriter& String(std::string_view value) {
    Separate();
    Quote(value);
    return *this;
  }
  JsonWriter& Int(long long value) { return Raw(std::to_string(value)); }
  JsonWriter& Bool(bool value) { return Raw(value ? "true" : "false"); }
  JsonWriter& Number(double value) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) return Raw("null");
    char buf[40];
    // The shortest text that reads back as the same number.
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    // to_chars writes no terminating zero, so the length comes from result.ptr.
    return Raw(std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)));
  }
  JsonWriter& Null() { return Raw("null"); }

  template <typename T>
  JsonWriter& Field(std::string_view key, const T& value) {
    Key(key);
    // bool is an integral type too: tested later, it would print as 1 or 0.
    if constexpr (std::is_same_v<T, bool>)
      return Bool(value);
    else if constexpr (std::is_floating_point_v<T>)
      return Number(value);
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
      return Int(static_cast<long long>(value));
    else
      return String(value);
  }

  const std::string& str() const { return m_out; }

 private:
  JsonWriter& Raw(std::string_view text) {
    Separate();
    m_out += text;
    return *this;
  }
  JsonWriter& Open(char c) {
    // Runs before the push, so that the comma is settled in the enclosing container.
    Separate();
    m_out += c;
    m_first.push_back(true);
    return *this;
  }
  JsonWriter& Close(char c) {
    m_out += c;
    m_first.pop_back();
    return *this;
  }
  void Separate() {
    // The key has already settled the comma for its value.
    if (m_afterKey) {
      m_afterKey = false;
      return;
    }
    if (!m_first.empty()) {
      if (!m_first.back()) m_out += ',';
      m_first.back() = false;
    }
  }
  void Quote(std::string_view s) {
    m_out += '"';
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare below 0x20 and pass unchanged.
    for (unsigned char c : s) {
      switch (c) {
        case '"':
          m_out += "\\\"";
          break;
        case '\\':
          m_out += "\\\\";
          break;
        case '\n':
          m_out += "\\n";
          break;
        case '\r':
          m_out += "\\r";
          break;
        case '\t':
          m_out += "\\t";
          break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            m_out += buf;
          } else {
            m_out += static_cast<char>(c);
          }
      }
    }
    m_out += '"';
  }

  std::string m_out;
  // One entry per open container, true until its first element; empty at the top level.
  std::vector<bool> m_first;
  bool m_afterKey = false;
};

}  // namespace host
