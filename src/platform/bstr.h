// BSTR: a length-prefixed, zero-terminated UTF-16 string, allocated and freed
// only through these functions. A null BSTR reads as the empty string.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/types.h"

// The automation helpers have C linkage, as on Windows, and the component
// exports them to its hosts (TSY_AUTOMATION_EXPORT).
#if defined(_WIN32)
#define TSY_AUTOMATION_EXPORT
#else
#define TSY_AUTOMATION_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Copies a zero-terminated text; null in gives null out.
TRAVENOR_SYSTEM_FUNCTION TSY_AUTOMATION_EXPORT BSTR SysAllocString(const OLECHAR* text);
// Copies `length` units of `text` (which may hold zeros); a null `text`
// gives a string of `length` zero units. Null only when out of memory.
TRAVENOR_SYSTEM_FUNCTION TSY_AUTOMATION_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Frees a string made by the functions above; null is ignored.
TRAVENOR_SYSTEM_FUNCTION TSY_AUTOMATION_EXPORT void SysFreeString(BSTR text);
// Length in UTF-16 units, 0 for null.
TRAVENOR_SYSTEM_FUNCTION TSY_AUTOMATION_EXPORT UINT SysStringLen(BSTR text);
TRAVENOR_SYSTEM_FUNCTION TSY_AUTOMATION_EXPORT UINT SysStringByteLen(BSTR text);
}

namespace platform {

// Owns one BSTR. Ownership of the held string passes with `Detach`.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const OLECHAR* text) : m_str(SysAllocString(text)) {}
  explicit Bstr(std::u16string_view text) : m_str(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  Bstr(const Bstr& other) : m_str(other.Copy()) {}
  Bstr(Bstr&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
  Bstr& operator=(Bstr other) noexcept {
    std::swap(m_str, other.m_str);
    return *this;
  }
  ~Bstr() { SysFreeString(m_str); }

  // Takes ownership of an existing BSTR.
  static Bstr Adopt(BSTR text) {
    Bstr b;
    b.m_str = text;
    return b;
  }

  BSTR get() const { return m_str; }
  // Frees the held string and gives the address to receive a new one.
  BSTR* Receive() {
    Reset();
    return &m_str;
  }
  BSTR Detach() { return std::exchange(m_str, nullptr); }
  BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr; }
  void Reset() { SysFreeString(std::exchange(m_str, nullptr)); }
  UINT Length() const { return SysStringLen(m_str); }
  bool IsNull() const { return m_str == nullptr; }
  bool IsEmpty() const { return Length() == 0; }
  std::u16string_view View() const {
    return m_str ? std::u16string_view(m_str, SysStringLen(m_str)) : std::u16string_view();
  }

 private:
  BSTR m_str = nullptr;
};

// Replaces *field with an owned copy of `value` (null stays null).
void AssignBstr(BSTR* field, const OLECHAR* value);

}  // namespace platform
