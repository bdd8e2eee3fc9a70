/*
 * Checks the text conversions on valid and invalid input, then the BSTR functions and the GUID
 * text form. The conversion tests run tables of cases, with SCOPED_TRACE naming the failing entry
 * where a message alone would not show it. Each test builds its own data, so their order does not
 * matter.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/bstr.h"
#include "platform/guid.h"

namespace {

TEST(TextTest, RoundTripsEveryEncoding) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  };
  // The cases cover UTF-8 sequences of one to four bytes, and the empty text, which must give an
  // empty result and not nullopt.
  const Case cases[] = {
      {"", u""},
      {"plain.mp4", u"plain.mp4"},
      {"K\xC3\xB6ln \xE2\x82\xAC.avi", u"K\u00F6ln \u20AC.avi"},
      {"\xF0\x9F\x8E\xAC clip", u"\U0001F3AC clip"},  // outside the BMP: a surrogate pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8);
    auto wide = platform::Utf16ToWide(c.utf16);
    // An ASSERT, since the lines below dereference wide.
    ASSERT_TRUE(wide);
    EXPECT_EQ(platform::WideToUtf16(*wide), c.utf16);
    EXPECT_EQ(platform::Utf8ToWide(c.utf8), wide);
    EXPECT_EQ(platform::WideToUtf8(*wide), c.utf8);
  }
}

TEST(TextTest, ReportsInvalidInput) {
  // Each entry fails a different check of the decoder or the same check for a different reason; F4
  // 90 80 80, for one, is well formed but decodes to 0x110000.
  const char* badUtf8[] = {
      "\xC3",              // truncated
      "a\x80z",            // stray continuation byte
      "\xC0\xAF",          // overlong '/'
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",
  };
  for (const char* s : badUtf8) {
    SCOPED_TRACE(testing::PrintToString(std::string(s)));
    EXPECT_FALSE(platform::Utf8ToUtf16(s));
    EXPECT_FALSE(platform::Utf8ToWide(s));
  }
  // A high half at the end, a low half with no high half before it, and a high half followed by an
  // ordinary letter.
  const std::u16string badUtf16[] = {std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                                     std::u16string{u'\xD800', u'a'}};
  for (const auto& s : badUtf16) {
    EXPECT_FALSE(platform::Utf16ToUtf8(s));
    EXPECT_FALSE(platform::Utf16ToWide(s));
  }
  // Past U+10FFFF where wide text is UTF-32; a lone surrogate in either form.
  if constexpr (sizeof(wchar_t) == 4) {
    // With a 16-bit wchar_t the cast would cut 0x110000 down to 0, a valid character, so the check
    // is made only for 32 bits.
    EXPECT_FALSE(platform::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))));
  }
  EXPECT_FALSE(platform::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))));
  EXPECT_FALSE(platform::WideToUtf16(std::wstring{static_cast<wchar_t>(0xDC00), L'a'}));
}

TEST(BstrTest, LengthPrefixAndNullSemantics) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  // The byte length counts two bytes for each of the three units and leaves out the terminating
  // zero.
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], u'\0');
  SysFreeString(s);

  // The explicit length must carry the text past its inner zero; a length found by scanning would
  // be 1.
  const char16_t withZero[] = {u'a', u'\0', u'b'};
  BSTR z = SysAllocStringLen(withZero, 3);
  EXPECT_EQ(SysStringLen(z), 3u);
  EXPECT_EQ(z[2], u'b');
  SysFreeString(z);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);

  BSTR field = nullptr;
  // AssignBstr is called on a null field, on one that holds a text, and with null, which must
  // leave the field null.
  platform::AssignBstr(&field, u"first");
  platform::AssignBstr(&field, u"second");
  EXPECT_EQ(std::u16string(field), u"second");
  platform::AssignBstr(&field, nullptr);
  EXPECT_EQ(field, nullptr);
}

TEST(GuidTest, RegistryFormRoundTrip) {
  const GUID g = {0x0e257ba4, 0xb810, 0x46e6, {0xb8, 0x4c, 0x6c, 0xaf, 0x4d, 0x47, 0x82, 0x73}};
  // Output has braces and capital digits, while parsing also takes small digits and a form without
  // braces.
  EXPECT_EQ(platform::GuidToString(g), "{0E257BA4-B810-46E6-B84C-6CAF4D478273}");
  EXPECT_EQ(platform::GuidFromString("{0e257ba4-b810-46e6-b84c-6caf4d478273}"), g);
  EXPECT_EQ(platform::GuidFromString("0E257BA4-B810-46E6-B84C-6CAF4D478273"), g);
  // Refused are an empty text, a last group one digit short, a digit that is not hexadecimal, and
  // a missing hyphen.
  for (const char* bad : {"", "{0E257BA4-B810-46E6-B84C-6CAF4D47827}", "{0E257BA4-B810-46E6-B84C-6CAF4D47827Z}",
                          "{0E257BA4B810-46E6-B84C-6CAF4D478273}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(platform::GuidFromString(bad));
  }
}

}  // namespace
