/*
 * Converts text between UTF-8, UTF-16 and wide strings by way of single code points. Each
 * conversion pairs a decoder, which checks its input and hands code points to a sink, with an
 * encoder that appends them to the output string. The encoders check nothing themselves and rely
 * on the decoders to pass only values up to 0x10FFFF that are not surrogates. A decoder may
 * already have fed the sink when it meets a bad sequence, so the conversions drop the partial
 * output and answer nullopt. Zero characters inside a text are converted like others.
 */
#include "platform/text.h"

namespace platform {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes UTF-8 into code points; false on malformed, overlong or surrogate
// sequences.
template <typename Sink>
bool DecodeUtf8(std::string_view in, Sink&& sink) {
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      sink(char32_t{b0});
      ++i;
      continue;
    }
    // `extra` counts the continuation bytes, `cp` starts with the lead byte's payload bits, and
    // `min` is the smallest code point that needs this length.
    int extra;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
      extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      // A continuation byte (0x80 to 0xBF) in lead position, or 0xF8 and above.
      return false;
    }
    // The last continuation byte sits at i + extra, so this keeps the loop below from reading past
    // a sequence cut off by the end of the text.
    if (i + extra >= in.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Only the finished value shows these faults: C0 80 gives 0, below its minimum 0x80; ED A0 80
    // gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (cp < min || cp > kMaxCodePoint || IsSurrogate(cp)) return false;
    sink(cp);
    i += extra + 1;
  }
  return true;
}

// Decodes UTF-16 units (char16_t, or wchar_t where it has 16 bits) into
// code points; false on lone surrogates.
template <typename Unit, typename Sink>
bool DecodeUtf16Units(std::basic_string_view<Unit> in, Sink&& sink) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto u = static_cast<char32_t>(in[i]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= in.size()) return false;
      const auto l = static_cast<char32_t>(in[i + 1]);
      if (l < 0xDC00 || l > 0xDFFF) return false;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      sink(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
      // Steps over the low half, which would otherwise be refused as a lone surrogate on the next
      // round.
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    } else {
      sink(u);
    }
  }
  return true;
}

template <typename Sink>
bool DecodeUtf16(std::u16string_view in, Sink&& sink) {
  return DecodeUtf16Units(in, sink);
}

// Wide text is UTF-32 where wchar_t has 32 bits and UTF-16 where it has 16
// (Windows).
template <typename Sink>
bool DecodeWide(std::wstring_view in, Sink&& sink) {
  if constexpr (sizeof(wchar_t) == 2) {
    return DecodeUtf16Units(in, sink);
  } else {
    for (wchar_t w : in) {
      const auto cp = static_cast<char32_t>(w);
      // Where wchar_t is signed, a negative value becomes a huge one in the cast and fails the
      // range check too.
      if (cp > kMaxCodePoint || IsSurrogate(cp)) return false;
      sink(cp);
    }
    return true;
  }
}

void EncodeUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // For example, 0x20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void EncodeUtf16(char32_t cp, std::u16string& out) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Leaves 20 bits, split ten and ten: 0x1F600 becomes 0xF600, giving D83D and DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void EncodeWide(char32_t cp, std::wstring& out) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(cp));
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  if (!DecodeUtf8(text, [&](char32_t c) { EncodeUtf16(c, out); })) return std::nullopt;
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  if (!DecodeUtf16(text, [&](char32_t c) { EncodeUtf8(c, out); })) return std::nullopt;
  return out;
}

std::optional<std::wstring> Utf8ToWide(std::string_view text) {
  // Most texts (the libraries' messages among them) are ASCII: that part is
  // widened in one copy.
  std::size_t ascii = 0;
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  std::wstring out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(ascii));
  if (ascii == text.size()) return out;
  out.reserve(text.size());
  // Cutting at `ascii` cannot split a character, since every byte of a multi-byte sequence is 0x80
  // or above.
  if (!DecodeUtf8(text.substr(ascii), [&](char32_t c) { EncodeWide(c, out); })) return std::nullopt;
  return out;
}

std::optional<std::string> WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  if (!DecodeWide(text, [&](char32_t c) { EncodeUtf8(c, out); })) return std::nullopt;
  return out;
}

std::optional<std::wstring> Utf16ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  if (!DecodeUtf16(text, [&](char32_t c) { EncodeWide(c, out); })) return std::nullopt;
  return out;
}

std::optional<std::u16string> WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  if (!DecodeWide(text, [&](char32_t c) { EncodeUtf16(c, out); })) return std::nullopt;
  return out;
}

// Counts units rather than characters, so a surrogate pair counts as two. Null gives 0; other text
// must end with a zero unit.
std::size_t Utf16Length(const char16_t* text) {
  std::size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

}  // namespace platform
