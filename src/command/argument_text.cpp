#include "command/argument_text.h"

#include <charconv>
#include <cwchar>
#include <system_error>

namespace command {

std::size_t Utf16Units(std::wstring_view text) {
#if WCHAR_MAX > 0xFFFF
  std::size_t units = 0;
  for (wchar_t ch : text) units += static_cast<std::uint32_t>(ch) > 0xFFFF ? 2 : 1;
  return units;
#else
  // Wide text is UTF-16 already (Windows).
  return text.size();
#endif
}

bool CArgumentText::AppendFragment(std::wstring_view fragment) {
  const std::size_t units = Utf16Units(fragment);
  m_wantedUnits += units;
  // One unit stays free for the terminator.
  if (m_overflowed || m_units + units + 1 > kCapacity) {
    m_overflowed = true;
    return false;
  }
  m_text.append(fragment);
  m_units += units;
  return true;
}

namespace {

std::wstring Widen(const char* begin, const char* end) { return std::wstring(begin, end); }

}  // namespace

std::wstring Int(std::int64_t value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return Widen(buf, r.ptr);
}

std::wstring Fixed(double value, int decimals) {
  // Large enough for any double in fixed notation with a few decimals.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return L"0";
  return Widen(buf, r.ptr);
}

}  // namespace command
