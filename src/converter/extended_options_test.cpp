/*
 * Exercises the option tables of the converter, from the key order and trimming up to the four
 * setters and the values read back. The fixture constructs a converter for each test and copies
 * its video table out for comparison. Setters are checked on two channels: the HRESULT, which
 * reports unusable arguments, and the out code, which reports names the table does not have. An
 * out code preset to an odd value shows whether a call wrote it.
 */
#include <gtest/gtest.h>

#include "converter/video_converter.h"
#include "platform/bstr.h"

namespace {

using Key = CVideoConverter::COptionsKeyCmp;

TEST(OptionsKeyTest, LengthFirstThenCaseInsensitive) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool less;
  };
  // "abc" and "ABD" fold to ABC and ABD and differ at the third letter, so the first is less. The
  // keep_aspect pair is false both ways round, which is what makes the two spellings one key in
  // the map.
  const Case cases[] = {
      {L"ZZ", L"AAA", true},  // shorter first, whatever the letters
      {L"AAA", L"ZZ", false},
      {L"abc", L"ABD", true},
      {L"ABD", L"abc", false},
      {L"keep_aspect", L"KEEP_ASPECT", false},
      {L"KEEP_ASPECT", L"keep_aspect", false},
      {L"", L"a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(c.a)) << " < "
                                    << testing::PrintToString(std::wstring(c.b)));
    EXPECT_EQ(Key()(c.a, c.b), c.less);
  }
}

TEST(OptionsKeyTest, TrimmingAndTruthValues) {
  // \a and \b are codes 7 and 8, which trimming must remove along with the usual spaces.
  EXPECT_EQ(CVideoConverter::TrimOptionKey(L" \t\r\n\v\f\a\bKEEP_ASPECT \a\b\t"), L"KEEP_ASPECT");
  EXPECT_EQ(CVideoConverter::TrimOptionKey(L"  "), L"");
  EXPECT_EQ(CVideoConverter::TrimOptionKey(L"A B"), L"A B");
  for (const wchar_t* v : {L"true", L"TRUE", L"Yes", L"OK", L"ok"})
    EXPECT_TRUE(CVideoConverter::IsTrueOptionValue(v)) << v;
  // "yes " shows that values are not trimmed, "truee" and "y" that the whole word must match.
  for (const wchar_t* v : {L"", L"1", L"on", L"yes ", L"truee", L"y"})
    EXPECT_FALSE(CVideoConverter::IsTrueOptionValue(v)) << v;
}

class ExtendedOptionsTest : public testing::Test {
 protected:
  // The assertion is fatal, so a converter that fails to construct ends the test before its body
  // runs.
  void SetUp() override { ASSERT_EQ(c.FinalConstruct(), S_OK); }
  // The copy uses the ordinary, case-sensitive order. Looking up "KEEP_ASPECT" in it therefore
  // also proves that the stored key kept its own spelling after being set through another one.
  std::map<std::wstring, std::wstring> Video() {
    return c.m_VideoOptions.With([](auto& m) { return std::map<std::wstring, std::wstring>(m.begin(), m.end()); });
  }
  CVideoConverter c;
  // Put into the out code before a call; finding it unchanged afterwards means that the setter did
  // not write there.
  static constexpr auto kUntouched = static_cast<TTSYConverterErrorCode>(-7);
};

TEST_F(ExtendedOptionsTest, NameBasedVideoOptions) {
  struct Case {
    const char16_t* name;
    const char16_t* value;
    const wchar_t* storedKey;  // null: unknown name
  };
  // In the first case " keep_aspect " is trimmed, then found as KEEP_ASPECT regardless of case. In
  // the last, the name trims to an empty string, which is no key, so it is reported as
  // unsupported.
  const Case cases[] = {
      {u" keep_aspect ", u"1", L"KEEP_ASPECT"},
      {u"SAME_VIDEO_QUALITY", u"Yes", L"SAME_VIDEO_QUALITY"},
      {u"\tffmpeg_additional_cmd_line\n", u"  -threads 2 ", L"FFMPEG_ADDITIONAL_CMD_LINE"},
      {u"FFMPEG_JOIN_JPEG", u"", L"FFMPEG_JOIN_JPEG"},
      // Beyond the contract's keys, for hosts that ask for a remux.
      {u"stream_copy", u"only", L"STREAM_COPY"},
      {u" encoding_policy", u"quality=60; speed=fast", L"ENCODING_POLICY"},
      {u"FOO", u"bar", nullptr},
      {u" \t ", u"x", nullptr},
  };
  // Setting a value never adds a key.
  const std::size_t keys = Video().size();
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(k.name)));
    auto code = kUntouched;
    // The temporary strings live until the end of this full expression, so both pointers hold for
    // the whole call.
    EXPECT_EQ(c.SetExtendedVideoOptions(platform::Bstr(k.name).get(), platform::Bstr(k.value).get(), &code), S_OK);
    const auto table = Video();
    EXPECT_EQ(table.size(), keys);
    if (k.storedKey) {
      EXPECT_EQ(code, kUntouched) << "the out value is written only for unknown keys";
      // Widening unit by unit is enough because the values in the table are plain ASCII.
      std::wstring expected(k.value, k.value + std::char_traits<char16_t>::length(k.value));
      EXPECT_EQ(table.at(k.storedKey), expected) << "the value is stored untrimmed";
    } else {
      EXPECT_EQ(code, TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_VIDEO_OPTIONS);
    }
  }
  // Unknown names are reported through the out code alone; the converter's own last error must not
  // change.
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
}

TEST_F(ExtendedOptionsTest, NumberedVideoOptions) {
  struct Case {
    EExtendedParam param;
    const wchar_t* key;
  };
  const Case cases[] = {{kSameQualityExtParam, L"SAME_VIDEO_QUALITY"},
                        {kKeepAspectExtParam, L"KEEP_ASPECT"},
                        {kAdditionalCmdArgs, L"FFMPEG_ADDITIONAL_CMD_LINE"},
                        {kArtworkFileName, L"FFMPEG_JOIN_JPEG"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.param);
    auto code = kUntouched;
    EXPECT_EQ(c.SetExVideoOptions(k.param, platform::Bstr(u"v").get(), &code), S_OK);
    EXPECT_EQ(code, kUntouched);
    EXPECT_EQ(Video().at(k.key), L"v");
  }
  auto code = kUntouched;
  // 7 matches none of the four kinds, so no key is found for it and the call fails before any
  // table lookup.
  EXPECT_EQ(c.SetExVideoOptions(static_cast<EExtendedParam>(7), platform::Bstr(u"v").get(), &code), E_INVALIDARG);
  EXPECT_EQ(code, kUntouched);
}

TEST_F(ExtendedOptionsTest, AudioTableHasNoKeys) {
  // Even 9 gives S_OK with the unsupported code, unlike an odd number for video, because every
  // number maps to some audio key.
  for (int param : {0, 1, 2, 3, 9}) {
    SCOPED_TRACE(param);
    auto code = kUntouched;
    EXPECT_EQ(c.SetExAudioOptions(static_cast<EExtendedParam>(param), platform::Bstr(u"x").get(), &code), S_OK);
    EXPECT_EQ(code, TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_AUDIO_OPTIONS);
  }
  auto code = kUntouched;
  // A name the video table knows is still unknown here: the two tables share no keys.
  EXPECT_EQ(c.SetExtendedAudioOptions(platform::Bstr(u"SAME_VIDEO_QUALITY").get(), platform::Bstr(u"yes").get(), &code),
            S_OK);
  EXPECT_EQ(code, TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_AUDIO_OPTIONS);
  // No out pointer: still S_OK.
  EXPECT_EQ(c.SetExAudioOptions(kSameQualityExtParam, platform::Bstr(u"x").get(), nullptr), S_OK);
}

TEST_F(ExtendedOptionsTest, NullArgumentsWriteNothing) {
  // One code serves all the calls below, so a write by any of them is caught at the end.
  auto code = kUntouched;
  platform::Bstr name(u"FOO"), value(u"v");
  // Null is checked before the name is looked up; otherwise the unknown name FOO would have set
  // the code.
  EXPECT_EQ(c.SetExtendedVideoOptions(nullptr, value.get(), &code), E_INVALIDARG);
  EXPECT_EQ(c.SetExtendedVideoOptions(name.get(), nullptr, &code), E_INVALIDARG);
  EXPECT_EQ(c.SetExtendedAudioOptions(nullptr, value.get(), &code), E_INVALIDARG);
  EXPECT_EQ(c.SetExAudioOptions(kSameQualityExtParam, nullptr, &code), E_INVALIDARG);
  EXPECT_EQ(c.SetExVideoOptions(kSameQualityExtParam, nullptr, &code), E_INVALIDARG);
  // Broken UTF-16 is refused rather than stored mangled.
  const char16_t lone[] = {u'\xD800', 0};
  // The kind is a known one, so the refusal can only come from the value.
  EXPECT_EQ(c.SetExVideoOptions(kAdditionalCmdArgs, platform::Bstr(lone).get(), &code), E_INVALIDARG);
  EXPECT_EQ(code, kUntouched);
  // The key is there with its empty starting value, so the refused text was not stored even in
  // part.
  EXPECT_EQ(Video().at(L"FFMPEG_ADDITIONAL_CMD_LINE"), L"");
}

TEST_F(ExtendedOptionsTest, ReadingForSave) {
  TTSYConverterErrorCode code{};
  c.SetExVideoOptions(kSameQualityExtParam, platform::Bstr(u"OK").get(), &code);
  c.SetExVideoOptions(kAdditionalCmdArgs, platform::Bstr(u"-threads 2").get(), &code);
  c.SetExVideoOptions(kArtworkFileName, platform::Bstr(u"/tmp/a b.jpg").get(), &code);
  const TVideoOptionValues v = c.ReadVideoOptions();
  EXPECT_TRUE(v.bSameQuality);
  EXPECT_EQ(v.strAdditionalCmdLine, L"-threads 2");
  EXPECT_EQ(v.strJoinJpeg, L"/tmp/a b.jpg");
  const std::size_t keys = Video().size();
  // Clearing the output formats also empties the video option values, so one job's options do not
  // carry over to the next.
  c.ClearOutputVideoFormats();
  const TVideoOptionValues cleared = c.ReadVideoOptions();
  EXPECT_FALSE(cleared.bSameQuality);
  EXPECT_TRUE(cleared.strAdditionalCmdLine.empty());
  // With the keys gone, every later attempt to set an option would be reported as unsupported.
  EXPECT_EQ(Video().size(), keys) << "keys stay";
}

}  // namespace
