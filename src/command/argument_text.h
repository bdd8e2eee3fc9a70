// The FFmpeg argument text: a buffer of fixed capacity, counted in UTF-16
// units with the terminating zero, to which whole fragments are appended.
//
// A fragment that does not fit is never cut: it is refused, the text keeps
// what it had and remembers the overflow, and every later append is refused
// as well, so a text that overflowed once can only be discarded.
//
// Numbers are written the same way whatever the host's locale: '.' as the
// decimal point and no grouping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace command {

class CArgumentText {
 public:
  // UTF-16 units, the terminating zero included.
  static constexpr std::size_t kCapacity = 4096;

  // Appends one fragment made of the given pieces, or nothing at all.
  template <typename... Pieces>
  bool Append(const Pieces&... pieces) {
    std::wstring fragment;
    (fragment.append(std::wstring_view(pieces)), ...);
    return AppendFragment(fragment);
  }
  bool AppendFragment(std::wstring_view fragment);
  // Marks the text as failed, as a refused fragment does.
  void MarkOverflowed() { m_overflowed = true; }

  const std::wstring& Text() const { return m_text; }
  bool Empty() const { return m_text.empty(); }
  // Current length in UTF-16 units, without the terminator.
  std::size_t Length() const { return m_units; }
  // True once a fragment had to be refused.
  bool Overflowed() const { return m_overflowed; }
  // Length the text would have had with every refused fragment.
  std::size_t WantedLength() const { return m_wantedUnits; }

 private:
  std::wstring m_text;
  std::size_t m_units = 0;
  std::size_t m_wantedUnits = 0;
  bool m_overflowed = false;
};

// UTF-16 units that a wide text takes.
std::size_t Utf16Units(std::wstring_view text);

// "%d": a signed decimal integer.
std::wstring Int(std::int64_t value);
// "%f" (six decimals) and "%.2f": fixed notation, rounded as printf rounds.
std::wstring Fixed(double value, int decimals = 6);

}  // namespace command
