// Text conversions between the encodings the component meets:
//   UTF-16 (BSTR, char16_t) at the COM interfaces,
//   wide text (wchar_t: UTF-32 on Linux, UTF-16 on Windows) inside the
//   component,
//   UTF-8 for file names given to the FFmpeg libraries, the plain face and
//   narrow texts (the "ANSI" code page of this platform is UTF-8).
// Invalid input (broken UTF-8, lone surrogates, out-of-range code points) is
// reported by an empty optional, never silently replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
std::optional<std::wstring> Utf8ToWide(std::string_view text);
std::optional<std::string> WideToUtf8(std::wstring_view text);
std::optional<std::wstring> Utf16ToWide(std::u16string_view text);
std::optional<std::u16string> WideToUtf16(std::wstring_view text);

// Length of a zero-terminated UTF-16 text; 0 for null.
std::size_t Utf16Length(const char16_t* text);

// Convenience for zero-terminated UTF-16 input (null reads as empty).
inline std::optional<std::wstring> Utf16ToWide(const char16_t* text) {
  return Utf16ToWide(std::u16string_view(text ? text : u"", Utf16Length(text)));
}
inline std::optional<std::string> Utf16ToUtf8(const char16_t* text) {
  return Utf16ToUtf8(std::u16string_view(text ? text : u"", Utf16Length(text)));
}

}  // namespace platform
