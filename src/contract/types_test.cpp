/*
 * Pins the numbers that outside callers of the option records and enumerations would see: byte
 * sizes, field offsets, enumerator values and table sizes. Expected figures are written out as
 * literals, so a changed declaration fails here instead of shifting silently. The enumerations are
 * checked twice, through the enumerators themselves and through the member tables, whose Find
 * gives the entry for a value or null. The tests share no state and can run in any order.
 */
#include "contract/types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// nContainerType at 44 and nVideoCodecType at 48 lie one four-byte enumeration apart, so a wider
// enumeration or an inserted field would move what follows.
TEST(TypesTest, RecordLayouts) {
  EXPECT_EQ(sizeof(TTSYVideoStreamOptions), 56u);
  EXPECT_EQ(offsetof(TTSYVideoStreamOptions, dFrameRate), 24u);
  EXPECT_EQ(offsetof(TTSYVideoStreamOptions, nContainerType), 44u);
  EXPECT_EQ(offsetof(TTSYVideoStreamOptions, nVideoCodecType), 48u);
  EXPECT_EQ(sizeof(TTSYAudioStreamOptions), 32u);
  EXPECT_EQ(offsetof(TTSYAudioStreamOptions, nFormatType), 28u);
  EXPECT_EQ(sizeof(TTSYVideoFormatType), 4u);
  EXPECT_EQ(sizeof(TTSYMediaCodecType), 4u);
}

// Enumerators without an explicit value count up from the one before, so one inserted early in a
// block shifts the rest. Checking a block at its start and further in, such as 0x10000 and 0x10000
// + 24, catches that.
TEST(TypesTest, MediaCodecBlocks) {
  struct Case {
    TTSYMediaCodecType member;
    std::int32_t value;
  };
  const Case cases[] = {
      {TSY_MEDIA_CODEC_ID_UNKNOWN, 0},
      {TSY_MEDIA_CODEC_ID_MPEG1VIDEO, 1},
      {TSY_MEDIA_CODEC_ID_MPEG2VIDEO, 2},
      {TSY_MEDIA_CODEC_ID_MPEG4, 13},
      {TSY_MEDIA_CODEC_ID_H264, 28},
      {TSY_MEDIA_CODEC_ID_AMV, 111},
      {TSY_MEDIA_CODEC_ID_ANM, 140},
      {TSY_MEDIA_CODEC_ID_PCM_S16LE, 0x10000},
      {TSY_MEDIA_CODEC_ID_PCM_BLURAY, 0x10000 + 24},
      {TSY_MEDIA_CODEC_ID_ADPCM_IMA_QT, 0x11000},
      {TSY_MEDIA_CODEC_ID_ADPCM_IMA_ISS, 0x11000 + 27},
      {TSY_MEDIA_CODEC_ID_AMR_NB, 0x12000},
      {TSY_MEDIA_CODEC_ID_AMR_WB, 0x12001},
      {TSY_MEDIA_CODEC_ID_RA_288, 0x13001},
      {TSY_MEDIA_CODEC_ID_SOL_DPCM, 0x14003},
      {TSY_MEDIA_CODEC_ID_MP2, 0x15000},
      {TSY_MEDIA_CODEC_ID_MP3, 0x15001},
      {TSY_MEDIA_CODEC_ID_AAC, 0x15002},
      {TSY_MEDIA_CODEC_ID_VORBIS, 0x15005},
      {TSY_MEDIA_CODEC_ID_ATRAC1, 0x15000 + 49},
      {TSY_MEDIA_CODEC_ID_DVD_SUBTITLE, 0x17000},
      {TSY_MEDIA_CODEC_ID_DVB_TELETEXT, 0x17007},
      {TSY_MEDIA_CODEC_ID_VP8, 0x17008},
      {TSY_MEDIA_CODEC_ID_H264_BASELINE, 0x17009},
      {TSY_MEDIA_CODEC_ID_H264_HIGH, 0x1700B},
      {TSY_MEDIA_CODEC_ID_DIVX, 0x1700C},
  };
  for (const Case& c : cases) {
    // A value absent from the table gives null, so the trace shows "?" instead of reading a name
    // through it.
    SCOPED_TRACE(tsy::MediaCodecTypes().Find(c.value) ? tsy::MediaCodecTypes().Find(c.value)->name : "?");
    EXPECT_EQ(static_cast<std::int32_t>(c.member), c.value);
  }
  const auto all = tsy::MediaCodecTypes();
  EXPECT_EQ(all.size(), 265u);
  std::set<std::int32_t> values;
  std::set<std::string> names;
  for (const auto& m : all) {
    values.insert(m.value);
    names.insert(m.name);
  }
  // A set drops duplicates, so 265 entries left from 265 members proves that no two share a value.
  EXPECT_EQ(values.size(), 265u) << "values are distinct";
  EXPECT_EQ(names.size(), 265u);
  EXPECT_STREQ(all.Find(35)->name, "TSY_MEDIA_CODEC_ID_4XM");
  // Nothing between the other-audio block and the subtitles.
  EXPECT_EQ(all.Find(0x16000), nullptr);
  // 0x15000 + 49 and 140 are members in the cases above; these two probes are the values directly
  // after them.
  EXPECT_EQ(all.Find(0x15000 + 50), nullptr);
  EXPECT_EQ(all.Find(141), nullptr);
}

// The columns must agree: the count is highest - lowest + 1 less the gaps. For the video formats
// that is 57 + 3 + 1 = 61, less 33 gaps, which gives 28.
TEST(TypesTest, EnumerationsKeepTheirGaps) {
  struct Case {
    const char* name;
    tsy::EnumMembers members;
    std::size_t count;
    std::int32_t lowest, highest;
    std::set<std::int32_t> gaps;
  };
  const Case cases[] = {
      {"video formats", tsy::VideoFormatTypes(), 28, -3, 57, {9,  10, 11, 15, 16, 17, 18, 19, 20, 23, 24,
                                                              25, 26, 27, 28, 29, 30, 32, 33, 34, 35, 36,
                                                              37, 38, 39, 40, 43, 44, 45, 46, 47, 48, 49}},
      {"audio formats", tsy::AudioFormatTypes(), 20, -3, 24, {5, 6, 7, 15, 16, 17, 18, 19}},
      {"containers", tsy::MediaContainerTypes(), 28, -1, 26, {}},
      {"video codecs", tsy::VideoCodecTypes(), 14, -1, 12, {}},
      {"errors", tsy::ConverterErrorCodes(), 18, 0, 17, {}},
      {"extended params", tsy::ExtendedParams(), 4, 0, 3, {}},
      {"media containers", tsy::TsyMediaContainerTypes(), 18, 0, 17, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.members.size(), c.count);
    // The sweep goes three values past both ends, -6 to 60 for the video formats, so a stray
    // member just outside the range fails too.
    for (std::int32_t v = c.lowest - 3; v <= c.highest + 3; ++v) {
      const bool inRange = v >= c.lowest && v <= c.highest;
      EXPECT_EQ(c.members.Find(v) != nullptr, inRange && !c.gaps.count(v)) << v;
    }
  }
  EXPECT_EQ(TSY_VIDEO_FORMAT_OGV, 57);
  EXPECT_EQ(TSY_AUDIO_FORMAT_M4A, 24);
  EXPECT_EQ(K_MEDIA_CONTAINER_WebM, 26);
  EXPECT_EQ(TSY_CONVERTER_ERROR_ENCODE_FAILED, 17);
  // The type library declares the containers in its own order.
  EXPECT_STREQ(tsy::MediaContainerTypes().begin()[4].name, "K_MEDIA_CONTAINER_MKV");
  // Index 27 is the last of 28 entries, yet the highest value, 26, belongs to WebM: position in
  // the table does not follow value.
  EXPECT_STREQ(tsy::MediaContainerTypes().begin()[27].name, "K_MEDIA_CONTAINER_PSP");
}

}  // namespace
