// The encoding policy's scale and speeds per encoder, and the reading of its
// value. What Save composes with it is checked in save_test.cpp.
#include "command/encoding_policy.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

using command::TEncodingPolicy;
using command::TEncodingSpeed;

// Used in failure messages; a text that does not convert shows as "?" there.
std::string Utf8(const std::wstring& w) { return platform::WideToUtf8(w).value_or("?"); }

// The middle anchor is checked on its own because no scale needs to be one straight line: halfway
// between the 24 and 2 of mpeg2video would be 13, yet level 50 must give 4. The direction differs
// too: libtheora rises from 3 to 10 with the level, while the -crf numbers fall, 38 to 12 for
// libx264.
TEST(EncodingPolicy, EachEncoderItsScaleAtTheThreeAnchors) {
  struct Row {
    const wchar_t* encoder;
    const wchar_t* worst;   // level 0
    const wchar_t* middle;  // level 50, the default: FFmpeg's own defaults for x264, x265, VP9
    const wchar_t* best;    // level 100
  } rows[] = {
      {L"libx264", L" -crf 38", L" -crf 23", L" -crf 12"},
      {L"libx265", L" -crf 40", L" -crf 28", L" -crf 16"},
      {L"libvpx-vp9", L" -crf 52 -b:v 0 -row-mt 1", L" -crf 32 -b:v 0 -row-mt 1", L" -crf 15 -b:v 0 -row-mt 1"},
      {L"libaom-av1", L" -crf 50 -b:v 0 -row-mt 1", L" -crf 32 -b:v 0 -row-mt 1", L" -crf 18 -b:v 0 -row-mt 1"},
      {L"libsvtav1", L" -crf 50", L" -crf 35", L" -crf 20"},
      {L"libtheora", L" -q:v 3", L" -q:v 6", L" -q:v 10"},
      {L"mpeg2video", L" -q:v 24", L" -q:v 4", L" -q:v 2"},
      {L"wmv2", L" -q:v 24", L" -q:v 4", L" -q:v 2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Utf8(r.encoder));
    // One string takes the three results in turn, so the exact comparisons also require that a
    // call replaces the text instead of appending to it.
    std::wstring o;
    ASSERT_TRUE(command::QualityOptions(r.encoder, 0, TEncodingSpeed::kMedium, o));
    EXPECT_EQ(o, r.worst);
    ASSERT_TRUE(command::QualityOptions(r.encoder, 50, TEncodingSpeed::kMedium, o));
    EXPECT_EQ(o, r.middle);
    ASSERT_TRUE(command::QualityOptions(r.encoder, 100, TEncodingSpeed::kMedium, o));
    EXPECT_EQ(o, r.best);
  }
  // Encoders without a scale: lossless, palette or copied.
  for (const wchar_t* encoder : {L"gif", L"flac", L"copy", L""}) {
    std::wstring o;
    EXPECT_FALSE(command::QualityOptions(encoder, 50, TEncodingSpeed::kMedium, o)) << Utf8(encoder);
  }
}

// The quality stays at its default here, so the numbers at the end of a row are those of level 50
// in the test above, such as -crf 28 for libx265. The speed option stands between the codec and
// the quality options; libtheora gets none, even for fast.
TEST(EncodingPolicy, SpeedsPerEncoder) {
  struct Row {
    const wchar_t* fragment;
    TEncodingSpeed speed;
    const wchar_t* expected;
  } rows[] = {
      {L" -vcodec libx265", TEncodingSpeed::kSlow, L" -vcodec libx265 -preset slow -crf 28"},
      {L" -vcodec libvpx-vp9", TEncodingSpeed::kFast,
       L" -vcodec libvpx-vp9 -deadline good -cpu-used 4 -crf 32 -b:v 0 -row-mt 1"},
      {L" -vcodec libaom-av1", TEncodingSpeed::kSlow, L" -vcodec libaom-av1 -cpu-used 4 -crf 32 -b:v 0 -row-mt 1"},
      {L" -vcodec libsvtav1", TEncodingSpeed::kFast, L" -vcodec libsvtav1 -preset 10 -crf 35"},
      {L" -vcodec libtheora", TEncodingSpeed::kFast, L" -vcodec libtheora -q:v 6"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Utf8(r.fragment));
    TEncodingPolicy p;
    p.bOn = true;
    p.speed = r.speed;
    std::wstring out, reason;
    ASSERT_TRUE(command::ApplyEncodingPolicy(r.fragment, 0, p, out, reason)) << Utf8(reason);
    EXPECT_EQ(out, r.expected);
  }
}

// Separators and blanks alone leave the policy off without an error, while a single known word
// such as speed=fast turns it on and leaves the rest at its default. The row with 7 has blanks and
// capitals around both '=' and ';'.
TEST(EncodingPolicy, ReadsItsValue) {
  struct Row {
    const wchar_t* text;
    bool ok, on = false;
    command::TRateControl rate = command::TRateControl::kQuality;
    int quality = -1;
    TEncodingSpeed speed = TEncodingSpeed::kMedium;
  } rows[] = {
      {L"", true, false, command::TRateControl::kQuality, -1, TEncodingSpeed::kMedium},
      {L" ; ", true, false, command::TRateControl::kQuality, -1, TEncodingSpeed::kMedium},
      {L"speed=fast", true, true, command::TRateControl::kQuality, -1, TEncodingSpeed::kFast},
      {L"QUALITY = 7 ;speed= Slow", true, true, command::TRateControl::kQuality, 7, TEncodingSpeed::kSlow},
      {L"bitrate", true, true, command::TRateControl::kBitrate, -1, TEncodingSpeed::kMedium},
      {L"quality=", false},
      {L"quality=5x", false},
      {L"quality=-1", false},
      {L"bitrate=5", false},
      {L"crf=20", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Utf8(r.text));
    TEncodingPolicy p;
    std::wstring reason;
    ASSERT_EQ(command::ParseEncodingPolicy(r.text, p, reason), r.ok);
    // A refused value must give a reason; the policy's fields are not compared then, which is why
    // those rows leave them out.
    if (!r.ok) {
      EXPECT_FALSE(reason.empty());
      continue;
    }
    EXPECT_EQ(p.bOn, r.on);
    EXPECT_EQ(p.rate, r.rate);
    EXPECT_EQ(p.nQuality, r.quality);
    EXPECT_EQ(p.speed, r.speed);
  }
}

}  // namespace
