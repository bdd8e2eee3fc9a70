// The component's version and the texts of its codes, as hosts call them.
#include "com/error_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "contract/types.h"
#include "platform/activation/activation.h"
#include "platform/oleauto.h"

namespace {

// Calls the exported text functions as a host would and checks that names, sentences and version
// agree with their sources. The converter codes come from the enumeration's own list macro, while
// the HRESULTs are a hand-picked sample. Values without a row are tried too, since the name
// functions then answer null and the text functions a general sentence.
TEST(ErrorTextTest, VersionIsTheProjectsAndItsPartsAgree) {
  // -1 is no version part, so a part that was not filled in would spoil the joined text below.
  int major = -1, minor = -1, patch = -1;
  const char* text = TravenorGetVersion(&major, &minor, &patch);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch));
  EXPECT_EQ(std::string(text), TRAVENOR_TEST_PROJECT_VERSION);
  EXPECT_STREQ(TravenorGetVersion(nullptr, nullptr, nullptr), text);  // null parts are allowed
}

TEST(ErrorTextTest, EveryConverterCodeHasItsEnumeratorsName) {
// Applied to the whole list, so a new enumerator is tested without a change here. #name yields the
// enumerator's spelling to compare with the table's.
#define TSY_TEST_CODE(name, value)                        \
  {                                                       \
    SCOPED_TRACE(#name);                                  \
    ASSERT_NE(TravenorErrorName(value), nullptr);         \
    EXPECT_STREQ(TravenorErrorName(value), #name);        \
    EXPECT_GT(std::strlen(TravenorErrorText(value)), 5u); \
  }
  TSY_CONVERTER_ERROR_LIST(TSY_TEST_CODE)
#undef TSY_TEST_CODE
  for (std::int32_t notACode : {-1, 18, 1000}) {
    // None of these three values has a row in the table.
    SCOPED_TRACE(notACode);
    EXPECT_EQ(TravenorErrorName(notACode), nullptr);
    EXPECT_STREQ(TravenorErrorText(notACode), "not a converter error code");
  }
}

TEST(ErrorTextTest, ResultsTheComponentReturnsAreNamed) {
  struct Case {
    // Mostly written as raw numbers, so the table's constants are compared with the published
    // values and not with themselves.
    HRESULT hr;
    const char* name;
  } cases[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {static_cast<HRESULT>(0x80070005u), "E_ACCESSDENIED"},
      {static_cast<HRESULT>(0x800401F3u), "CO_E_CLASSSTRING"},
      {static_cast<HRESULT>(0x8002000Bu), "DISP_E_BADINDEX"},
      {static_cast<HRESULT>(0x80020007u), "DISP_E_NONAMEDARGS"},
      {static_cast<HRESULT>(0x80020008u), "DISP_E_BADVARTYPE"},
      {static_cast<HRESULT>(0x80020005u), "DISP_E_TYPEMISMATCH"},
      {static_cast<HRESULT>(0x80004005u), "E_FAIL"},
      {static_cast<HRESULT>(0x8002801Du), "TYPE_E_LIBNOTREGISTERED"},
      {static_cast<HRESULT>(0x80040154u), "REGDB_E_CLASSNOTREG"},
      {HRESULT_FROM_WIN32(2), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
      {HRESULT_FROM_WIN32(126), "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fatal, because the string comparison below needs a name.
    ASSERT_NE(TravenorResultName(c.hr), nullptr);
    EXPECT_STREQ(TravenorResultName(c.hr), c.name);
    EXPECT_GT(std::strlen(TravenorResultText(c.hr)), 5u);
  }
  // Unknown results have no name, but a text of their kind.
  EXPECT_EQ(TravenorResultName(static_cast<HRESULT>(0x8007FFFEu)), nullptr);
  // The same value has no name but still gets a sentence, from its 0x8007 upper half.
  EXPECT_STREQ(TravenorResultText(static_cast<HRESULT>(0x8007FFFEu)), "a system error");
  EXPECT_STREQ(TravenorResultText(static_cast<HRESULT>(0x80AB0001u)), "a failure the component does not name");
  EXPECT_STREQ(TravenorResultText(7), "success");
}

}  // namespace
