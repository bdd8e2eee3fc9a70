// The text conversions against a reference decoder written from the
// encodings' tables of well-formed sequences: the same code points, the same
// refusals, and round trips that give back the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

using CodePoints = std::vector<char32_t>;

bool InRange(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }

// Well-formed UTF-8 byte sequences (one to four bytes, with the second
// byte's range depending on the first).
std::optional<CodePoints> ReferenceUtf8(const std::string& s) {
  CodePoints out;
  std::size_t i = 0;
  // Gives -1 past the end, so a sequence cut short by the end of the input fails in cont and no
  // branch tests the length itself.
  const auto at = [&s](std::size_t k) -> int { return k < s.size() ? static_cast<unsigned char>(s[k]) : -1; };
  auto cont = [&](std::size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
    const int b = at(k);
    return b >= 0 && InRange(static_cast<unsigned char>(b), low, high);
  };
  while (i < s.size()) {
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 <= 0x7F) {
      out.push_back(b0);
      i += 1;
    } else if (InRange(b0, 0xC2, 0xDF) && cont(i + 1)) {
      // C3 A9 gives (0x03 << 6) | 0x29 = U+00E9. Lead bytes C0 and C1 are left out because they
      // could only spell values below 0x80.
      out.push_back(((b0 & 0x1Fu) << 6) | (at(i + 1) & 0x3F));
      i += 2;
    } else if (InRange(b0, 0xE0, 0xEF) && cont(i + 1, b0 == 0xE0 ? 0xA0 : 0x80, b0 == 0xED ? 0x9F : 0xBF) &&
               cont(i + 2)) {
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC. After E0 the second byte starts at A0, which
      // shuts out overlong forms below U+0800; after ED it ends at 9F, which shuts out the
      // surrogates.
      out.push_back(((b0 & 0x0Fu) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F));
      i += 3;
    } else if (InRange(b0, 0xF0, 0xF4) && cont(i + 1, b0 == 0xF0 ? 0x90 : 0x80, b0 == 0xF4 ? 0x8F : 0xBF) &&
               cont(i + 2) && cont(i + 3)) {
      // F0 9F 98 80 gives 0x1F000 | 0x600 = U+1F600. The minimum of 90 after F0 shuts out overlong
      // forms, the maximum of 8F after F4 shuts out values above U+10FFFF.
      out.push_back(((b0 & 0x07u) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) | (at(i + 3) & 0x3F));
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<CodePoints> ReferenceUtf16(const std::u16string& s) {
  CodePoints out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t u = s[i];
    if (u < 0xD800 || u > 0xDFFF) {
      out.push_back(u);
    } else if (u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0xF400 | 0x200) = U+1F600. The extra increment then passes over
      // the low surrogate, which the loop would otherwise refuse as unpaired.
      out.push_back(0x10000 + (((u & 0x3FF) << 10) | (s[i + 1] & 0x3FF)));
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<CodePoints> ReferenceWide(const std::wstring& s) {
  CodePoints out;
  for (wchar_t w : s) {
    // Unsigned, so that a negative wchar_t becomes a large value and fails the upper limit.
    const auto c = static_cast<std::uint32_t>(w);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

CodePoints Of(const std::wstring& s) { return CodePoints(s.begin(), s.end()); }
CodePoints Of(const std::u16string& s) { return *ReferenceUtf16(s); }
CodePoints Of(const std::string& s) { return *ReferenceUtf8(s); }

void Check(bool condition) {
  if (!condition) std::abort();
}

// The conversion gives the same code points as the reference, or refuses
// exactly where the reference does.
template <typename Out>
void Same(const std::optional<Out>& converted, const std::optional<CodePoints>& reference) {
  Check(converted.has_value() == reference.has_value());
  // Decoding the output back to code points lets one reference result serve for each output
  // encoding.
  if (converted) Check(Of(*converted) == *reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes as UTF-8.
  const std::string utf8(reinterpret_cast<const char*>(data), size);
  const auto points8 = ReferenceUtf8(utf8);
  Same(platform::Utf8ToWide(utf8), points8);
  Same(platform::Utf8ToUtf16(utf8), points8);
  if (points8) {
    // The dereferences rely on Same having aborted above if either conversion gave no value.
    Check(platform::WideToUtf8(*platform::Utf8ToWide(utf8)) == utf8);
    Check(platform::Utf16ToUtf8(*platform::Utf8ToUtf16(utf8)) == utf8);
  }

  // The bytes as UTF-16 units.
  std::u16string utf16;
  // Low byte first: 3D D8 becomes D83D. An odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < size; i += 2) utf16.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  const auto points16 = ReferenceUtf16(utf16);
  Same(platform::Utf16ToWide(utf16), points16);
  Same(platform::Utf16ToUtf8(std::u16string_view(utf16)), points16);
  if (points16) Check(platform::WideToUtf16(*platform::Utf16ToWide(utf16)) == utf16);
  // The length stops at the first zero unit, so an embedded zero makes it shorter than size().
  const std::size_t zero = utf16.find(u'\0');
  Check(platform::Utf16Length(utf16.c_str()) == (zero == std::u16string::npos ? utf16.size() : zero));

  // The bytes as wide characters.
  std::wstring wide;
  // Low byte first again, dropping up to three leftover bytes. The top byte is made unsigned
  // before its shift, since 0x80 << 24 does not fit an int.
  for (std::size_t i = 0; i + 3 < size; i += 4)
    wide.push_back(static_cast<wchar_t>(static_cast<std::uint32_t>(data[i]) | (data[i + 1] << 8) | (data[i + 2] << 16) |
                                        (static_cast<std::uint32_t>(data[i + 3]) << 24)));
  const auto points32 = ReferenceWide(wide);
  Same(platform::WideToUtf8(wide), points32);
  Same(platform::WideToUtf16(wide), points32);
  return 0;
}
