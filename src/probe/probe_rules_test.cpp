/*
 * Checks the rules that derive media properties from raw stream values: rates, aspect, format
 * types, codec text, durations, legacy numbers, protection GUIDs and titles. The tests keep rows
 * of input and expected result, loop over them and call the probe function for each row, with a
 * scoped trace to tell which row failed. The duration fallback differs in that it feeds each
 * result into the next call. No test leaves state for another, so their order is free. One test
 * also reads the source tables from disk to compare them with the embedded ones.
 */
#include "probe/probe_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "probe_legacy_tables.h"

namespace {

// The lowest 64-bit value, the same as FFmpeg's AV_NOPTS_VALUE. It has to be singled out before
// any arithmetic, since subtracting it from a positive time would overflow.
constexpr std::int64_t kNoTimestamp = std::numeric_limits<std::int64_t>::min();

// The first candidate is den / (num * ticks): 1/50 with 2 ticks gives 50 / 2 = 25. A candidate
// counts only when it lies strictly between 0.001 and 200; otherwise r_frame_rate is held to the
// same bounds, and 25.0 is the last resort.
TEST(ProbeRulesTest, FrameRate) {
  struct Case {
    probe::TRatio timeBase;
    std::int64_t ticks;
    probe::TRatio rFrameRate;
    double expected;
  };
  const Case cases[] = {
      // From the codec time base.
      {{1, 50}, 2, {0, 1}, 25.0},
      {{1001, 60000}, 2, {0, 1}, 60000.0 / 2002.0},
      // 90000 fps is no frame rate: r_frame_rate, then 25.0.
      {{1, 90000}, 1, {30000, 1001}, 30000.0 / 1001.0},
      {{1, 90000}, 1, {0, 1}, 25.0},
      {{1, 90000}, 1, {240, 1}, 25.0},
      // A time base that gives no rate at all.
      {{1, 50}, 0, {24, 1}, 24.0},
      {{1, 0}, 1, {24, 1}, 24.0},
      // No codec time base (the installed libraries): r_frame_rate directly.
      {{0, 1}, 1, {24, 1}, 24.0},
      {{0, 0}, 0, {50, 1}, 50.0},
      // Both bounds are excluded.
      {{0, 1}, 1, {200, 1}, 25.0},
      {{0, 1}, 1, {1, 1000}, 25.0},
      {{0, 1}, 1, {1999, 10}, 199.9},
      {{0, 1}, 1, {2, 1000}, 0.002},
      {{0, 1}, 1, {24, 0}, 25.0},
      {{0, 1}, 1, {-24, 1}, 25.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.timeBase.num) + "/" + std::to_string(k.timeBase.den) + " x" +
                 std::to_string(k.ticks) + " r=" + std::to_string(k.rFrameRate.num) + "/" +
                 std::to_string(k.rFrameRate.den));
    // The comparison allows four units in the last place, so the order of the divisions inside the
    // rule does not matter.
    EXPECT_DOUBLE_EQ(probe::FrameRate(k.timeBase, k.ticks, k.rFrameRate), k.expected);
  }
}

// Open starts the frame rate from the stream's average frame rate taken as
// the codec time base, with r_frame_rate and 25.0 behind it.
TEST(ProbeRulesTest, FrameRateFromTheAverageRate) {
  struct Case {
    const char* what;
    probe::TRatio average;
    probe::TRatio rFrameRate;
    double expected;
  };
  // In the last row the average is far above 200, so r_frame_rate decides. Its quotient exceeds 1
  // by about 5e-10, which a calculation in float would lose.
  const Case cases[] = {
      {"the average wins over a timestamp rate", {10, 1}, {1000, 1}, 10.0},
      {"the average wins over a guess", {30, 1}, {15, 1}, 30.0},
      {"NTSC", {30000, 1001}, {30000, 1001}, 30000.0 / 1001.0},
      {"unknown average", {0, 0}, {24, 1}, 24.0},
      {"zero average", {0, 1}, {24, 1}, 24.0},
      {"nothing known", {0, 1}, {0, 1}, 25.0},
      {"negative numerator", {-10, 1}, {12, 1}, 12.0},
      {"negative denominator", {10, -1}, {12, 1}, 12.0},
      {"average of 200 or more", {1000, 1}, {30, 1}, 30.0},
      {"both 200 or more", {1000, 1}, {1000, 1}, 25.0},
      {"average of at most 0.001", {1, 2000}, {0, 1}, 25.0},
      {"largest terms", {2147483647, 1}, {2147483647, 2147483646}, 2147483647.0 / 2147483646.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // One tick makes FrameRate return den / num, so the time base must be the reciprocal of the
    // average: 10/1 has to arrive as 1/10 to come out as 10.0.
    EXPECT_DOUBLE_EQ(probe::FrameRate(probe::CodecTimeBaseFromAverageRate(k.average), 1, k.rFrameRate), k.expected);
  }
}

// The codec's rate comes first, then the container's, then fileSize * 8 / duration cut to a whole
// number: 1000 * 8 / 3 gives 2666. Only the first two are capped at 10000000.
TEST(ProbeRulesTest, VideoBitRate) {
  struct Case {
    std::int64_t codec, container, fileSize;
    double duration;
    std::int32_t expected;
    // True whenever the codec gave no rate, so it also holds for an estimate and for rows that end
    // at 0.
    bool fromContainer;
  };
  const Case cases[] = {
      {800000, 12000000, 1000000, 8.0, 800000, false},
      // The container's rate is capped, and so is the codec's.
      {0, 12000000, 1000000, 8.0, 10000000, true},
      {20000000, 0, 0, 0.0, 10000000, false},
      // The estimate from the file size is not capped.
      {0, 0, 1000000, 8.0, 1000000, true},
      {0, 0, 100000000, 8.0, 100000000, true},
      {0, 0, 1000, 3.0, 2666, true},
      // Without a usable duration or size there is no estimate.
      {0, 0, 1000000, 0.0, 0, true},
      {0, 0, 1000000, -1.0, 0, true},
      {0, 0, -1, 8.0, 0, true},
      {0, 0, 0, 8.0, 0, true},
      // An estimate beyond 32 bits is held at the top.
      {0, 0, INT64_C(1) << 40, 1.0, std::numeric_limits<std::int32_t>::max(), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.codec) + " " + std::to_string(k.container) + " " + std::to_string(k.fileSize) + " " +
                 std::to_string(k.duration));
    const probe::TVideoBitRate rate = probe::VideoBitRate(k.codec, k.container, k.fileSize, k.duration);
    EXPECT_EQ(rate.nBitRate, k.expected);
    EXPECT_EQ(rate.bFromContainer, k.fromContainer);
  }
}

// For the PCM ids the rate is channels * sampleRate * bits per sample, as in 2 * 44100 * 16 =
// 1411200. The reported 5 matches no such product, so a row that wrongly used it would show. Ids
// just outside the range, 0x0FFFF and 0x10011, take the reported rate, held at the 32-bit maximum.
TEST(ProbeRulesTest, AudioBitRate) {
  struct Case {
    std::int32_t codecId;
    std::int64_t channels, sampleRate, bitRate;
    std::int32_t expected;
  };
  const Case cases[] = {
      {0x10000, 2, 44100, 0, 1411200},  // PCM S16LE stereo
      {0x10003, 1, 8000, 5, 128000},    // PCM U16BE
      {0x10004, 1, 8000, 5, 64000},     // PCM S8
      {0x10007, 2, 8000, 5, 128000},    // PCM ALAW
      {0x10008, 2, 48000, 5, 3072000},  // PCM S32LE
      {0x1000B, 1, 48000, 5, 1536000},  // PCM U32BE
      {0x1000C, 2, 48000, 5, 2304000},  // PCM S24LE
      {0x10010, 6, 48000, 5, 6912000},  // PCM S24DAUD
      {0x10011, 2, 48000, 5, 5},        // the next PCM codec reports its own rate
      {0x0FFFF, 2, 48000, 5, 5},
      {0x15002, 2, 44100, 128000, 128000},  // AAC
      {0x15002, 2, 44100, INT64_C(1) << 40, std::numeric_limits<std::int32_t>::max()},
  };
  for (const Case& k : cases) {
    // The id is printed in decimal, so 0x10008 shows as 65544.
    SCOPED_TRACE(k.codecId);
    EXPECT_EQ(probe::AudioBitRate(k.codecId, k.channels, k.sampleRate, k.bitRate), k.expected);
  }
}

// The display aspect is width * SARx to height * SARy in lowest terms: 720 * 16 to 576 * 15 is
// 11520 to 8640, hence 4:3. The stream's aspect is used only when the codec's numerator is 0, so
// 4:0 still beats 64:45 and then becomes 1:1.
TEST(ProbeRulesTest, Aspect) {
  struct Case {
    probe::TRatio codec, stream;
    std::int64_t width, height;
    probe::TAspect expected;
  };
  const Case cases[] = {
      {{16, 15}, {0, 1}, 720, 576, {16, 15, 4, 3}},
      {{0, 1}, {0, 1}, 720, 576, {1, 1, 5, 4}},
      // The stream's aspect when the codec has none.
      {{0, 1}, {64, 45}, 720, 576, {64, 45, 16, 9}},
      // The codec's wins, even over a stream aspect.
      {{1, 1}, {64, 45}, 720, 576, {1, 1, 5, 4}},
      // A zero term makes the chosen aspect 1:1.
      {{4, 0}, {64, 45}, 1920, 1080, {1, 1, 16, 9}},
      // No picture size: nothing to reduce.
      {{0, 1}, {0, 1}, 0, 0, {1, 1, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " codec " + std::to_string(k.codec.num) +
                 ":" + std::to_string(k.codec.den));
    const probe::TAspect a = probe::Aspect(k.codec, k.stream, k.width, k.height);
    EXPECT_EQ(a.nSARx, k.expected.nSARx);
    EXPECT_EQ(a.nSARy, k.expected.nSARy);
    EXPECT_EQ(a.nDARx, k.expected.nDARx);
    EXPECT_EQ(a.nDARy, k.expected.nDARy);
  }
}

// The ids are the legacy numbers that LegacyCodecId returns. Its 0 for an unknown name must end as
// an unknown type here, and so must 142, which is a known codec (vp8) without a format type.
TEST(ProbeRulesTest, FormatTypes) {
  const std::pair<std::int32_t, TTSYVideoFormatType> video[] = {
      {2, TSY_VIDEO_FORMAT_VOB_MPEG2},  {5, TSY_VIDEO_FORMAT_3GP_H263},       {8, TSY_VIDEO_FORMAT_MJPEG},
      {13, TSY_VIDEO_FORMAT_MP4_MPEG4}, {28, TSY_VIDEO_FORMAT_MP4_H264_MAIN}, {1, TSY_VIDEO_FORMAT_UNKNOWN},
      {0, TSY_VIDEO_FORMAT_UNKNOWN},    {142, TSY_VIDEO_FORMAT_UNKNOWN},
  };
  for (const auto& [id, type] : video) {
    SCOPED_TRACE(id);
    EXPECT_EQ(probe::VideoFormatType(id), type);
  }
  const std::pair<std::int32_t, TTSYAudioFormatType> audio[] = {
      {0x10000, TSY_AUDIO_FORMAT_PCM_S16LE}, {0x10005, TSY_AUDIO_FORMAT_PCM_U8},  {0x10008, TSY_AUDIO_FORMAT_PCM_S32LE},
      {0x11001, TSY_AUDIO_FORMAT_WAV},       {0x12000, TSY_AUDIO_FORMAT_AMR_NB},  {0x15000, TSY_AUDIO_FORMAT_MP2},
      {0x15001, TSY_AUDIO_FORMAT_MP3},       {0x15002, TSY_AUDIO_FORMAT_AAC},     {0x15003, TSY_AUDIO_FORMAT_AC3},
      {0x15008, TSY_AUDIO_FORMAT_WMAV2},     {0x1500C, TSY_AUDIO_FORMAT_FLAC},    {0x15010, TSY_AUDIO_FORMAT_ALAC},
      {0x10001, TSY_AUDIO_FORMAT_UNKNOWN},   {0x15005, TSY_AUDIO_FORMAT_UNKNOWN}, {0x15007, TSY_AUDIO_FORMAT_UNKNOWN},
      {0, TSY_AUDIO_FORMAT_UNKNOWN},
  };
  for (const auto& [id, type] : audio) {
    SCOPED_TRACE(id);
    EXPECT_EQ(probe::AudioFormatType(id), type);
  }
}

// The sources are tried in order: decoder name, the fixed text for id 0x20000, codec name, then
// the tag. A tag shows as characters only if all four bytes are printable, from 0x20 up to but not
// including 0x7F. Otherwise only lowercase hex is left, padded to at least four digits, and a tag
// of 0 gives empty text.
TEST(ProbeRulesTest, CodecText) {
  struct Case {
    const char* decoder;
    std::int32_t codecId;
    const char* codecName;
    std::uint32_t tag;
    const char* expected;
  };
  const Case cases[] = {
      {"h264", 28, "", 0x31637661, "h264"},
      {"mp3float", 0x15001, "other", 0, "mp3float"},
      {nullptr, 0x20000, "other", 0x31637661, "mpeg2ts"},
      {nullptr, 0, "private", 0x31637661, "private"},
      // D, X, 5, 0 with the lowest byte first.
      {nullptr, 0, "", 0x30355844, "DX50 / 0x30355844"},
      {nullptr, 0, "", 0x20202020, "     / 0x20202020"},
      {nullptr, 0, "", 0x00000001, "0x0001"},
      {nullptr, 0, "", 0x7F355844, "0x7f355844"},
      {nullptr, 0, "", 0x00000000, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expected);
    EXPECT_EQ(probe::CodecText(k.decoder, k.codecId, k.codecName, k.tag), k.expected);
  }
}

// The match is a search for "drm" or "wvp2" anywhere in the text, whatever the case. A space
// inside the word or a missing last character breaks it.
TEST(ProbeRulesTest, UnsupportedCodecs) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"wmv3", false}, {u"WMA DRM", true}, {u"wmadrm", true}, {u"xDrMx", true}, {u"wvp2", true},
      {u"WVP2", true},  {u"wvp", false},    {u"dr m", false},  {u"", false},
  };
  for (const auto& [text, unsupported] : cases) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
    EXPECT_EQ(probe::IsUnsupportedCodec(text), unsupported);
  }
}

TEST(ProbeRulesTest, ContainerDuration) {
  const struct {
    std::int64_t duration;
    double seconds;
    bool fixed;
  } cases[] = {
      {1000000, 1.0, false}, {1500000, 1.5, false}, {0, 0.0, false}, {kNoTimestamp, -1.0, true}, {-5, -1.0, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.duration);
    // Starting from the opposite of the expected value makes the check fail if the call never
    // writes the flag.
    bool fixed = !k.fixed;
    EXPECT_DOUBLE_EQ(probe::ContainerDuration(k.duration, &fixed), k.seconds);
    EXPECT_EQ(fixed, k.fixed);
  }
}

// The stream walk applies the fallback stream by stream: the first stream
// with a duration wins, and a known duration (0 included) is never replaced.
TEST(ProbeRulesTest, DurationFallback) {
  struct Stream {
    std::int64_t duration;
    probe::TRatio timeBase;
  };
  const struct {
    const char* name;
    // Seconds as ContainerDuration gives them, with -1.0 for unknown.
    double start;
    std::vector<Stream> streams;
    double expected;
  } cases[] = {
      {"first with a duration wins", -1.0, {{0, {1, 1000}}, {48000, {1, 48000}}, {270000, {1, 90000}}}, 1.0},
      {"no duration anywhere", -1.0, {{0, {1, 1000}}, {kNoTimestamp, {1, 90000}}}, -1.0},
      {"container duration 0 stays", 0.0, {{48000, {1, 48000}}}, 0.0},
      {"known duration stays", 2.5, {{48000, {1, 48000}}}, 2.5},
      {"scaled by the time base", -1.0, {{3, {2, 3}}}, 2.0},
      {"no time base", -1.0, {{100, {1, 0}}, {50, {1, 100}}}, 0.5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    double duration = k.start;
    // Each result is the input for the next stream. In the first row -1.0 survives the stream of
    // duration 0, 48000 / 48000 turns it into 1.0, and the third stream's 3.0 comes too late. A
    // time base with denominator 0 is passed over like a missing duration.
    for (const Stream& s : k.streams) duration = probe::StreamDurationFallback(duration, s.duration, s.timeBase);
    EXPECT_DOUBLE_EQ(duration, k.expected);
  }
}

TEST(ProbeRulesTest, DurationScan) {
  // One usable duration, in the container or in any stream, is enough for false; 0 and the missing
  // timestamp both count as none.
  const struct {
    std::int64_t container;
    std::vector<std::int64_t> streams;
    bool none;
  } announce[] = {
      {0, {0, 0}, true},        {kNoTimestamp, {kNoTimestamp, 0}, true},
      {kNoTimestamp, {}, true}, {1000000, {0}, false},
      {0, {0, 25}, false},      {kNoTimestamp, {kNoTimestamp, 90000}, false},
  };
  for (const auto& k : announce) {
    SCOPED_TRACE(std::to_string(k.container) + " over " + std::to_string(k.streams.size()) + " streams");
    // An empty vector may give a null pointer, so the count alone must decide whether anything is
    // read.
    EXPECT_EQ(probe::AnnouncesNoDuration(k.container, k.streams.data(), k.streams.size()), k.none);
  }

  // The span from start to last is cut to whole seconds but stays in microseconds: 3000000 -
  // 1400000 = 1600000 becomes 1000000. A missing start counts as 0, and the result is held at
  // 9000000000000 seconds.
  const struct {
    std::int64_t last, start, expected;
  } scanned[] = {
      {2440000, 0, 2000000},
      {2440000, kNoTimestamp, 2000000},
      {999999, 0, 0},
      {3000000, 1400000, 1000000},
      {0, 1400000, -1000000},  // cut toward zero
      {std::numeric_limits<std::int64_t>::max(), 0, INT64_C(9000000000000) * 1000000},
  };
  for (const auto& k : scanned) {
    SCOPED_TRACE(std::to_string(k.last) + " from " + std::to_string(k.start));
    EXPECT_EQ(probe::ScannedDuration(k.last, k.start), k.expected);
  }
}

// Lookups are exact and case-sensitive. An unknown codec gives 0, but an unknown pixel format
// gives -1, because 0 is a real format there (yuv420p). The numbers must agree with the ids in
// FormatTypes: 86024 for wmav2 is 0x15008.
TEST(ProbeRulesTest, LegacyNumbers) {
  const std::pair<const char*, std::int32_t> codecs[] = {
      {"h264", 28},
      {"mpeg4", 13},
      {"amv", 109},
      {"wmv3", 73},
      {"vp8", 142},
      {"pcm_s16le", 0x10000},
      {"aac", 0x15002},
      {"flac", 0x1500C},
      {"mp3", 0x15001},
      {"wmav2", 86024},
      {"wmalossless", 86055},
      {"mpegts", 0x20000},
      {"opus", 0x4F505553},
      {"av1", 0},
      {"", 0},
      {"H264", 0},
  };
  for (const auto& [name, id] : codecs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(probe::LegacyCodecId(name), id);
  }
  const std::pair<const char*, std::int32_t> pixels[] = {
      {"yuv420p", 0},
      {"yuvj420p", 12},
      {"xvmc_mpeg2_mc", 15},
      {"uyvy422", 17},
      {"yuva420p", 35},
      {"rgb48be", 41},
      {"yuv420p10le", 72},
      {"yuv422p", 4},
      {"gbrp", 82},
      {"gbrp16le", 88},
      {"rgba64be", 291},
      {"rgba64le", 292},
      {"bgr0", 298},
      {"gbrp14le", 316},
      // Formats the older generation did not know.
      {"p010le", -1},
      {"gbrap", -1},
      {"yuva444p10le", -1},
      {"x2rgb10le", -1},
      {"", -1},
      {"YUV420P", -1},
  };
  for (const auto& [name, format] : pixels) {
    SCOPED_TRACE(name);
    EXPECT_EQ(probe::LegacyPixelFormat(name), format);
  }
  for (std::int32_t format = -2; format <= 12; ++format) {
    SCOPED_TRACE(format);
    EXPECT_EQ(probe::LegacySampleFormat(format), format >= 0 && format <= 9 ? format : -1);
  }
}

// Every line of the two source tables is what the component translates to,
// and the embedded tables hold those lines and no others.
TEST(ProbeRulesTest, EmbeddedTablesMatchTheirSources) {
  const struct {
    const char* file;
    // Zero-based column of the number; the name is in column 0.
    int valueColumn;
    std::int32_t (*translate)(std::string_view);
    std::size_t embedded;
  } tables[] = {
      {"/src/probe/data/lavc54-codec-ids.tsv", 2, probe::LegacyCodecId, std::size(probe::legacy::kCodecIds)},
      {"/src/probe/data/lavu51-pixel-formats.tsv", 1, probe::LegacyPixelFormat,
       std::size(probe::legacy::kPixelFormats)},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.file);
    std::ifstream in(std::string(TRAVENOR_SOURCE_DIR) + t.file);
    // A fatal check, so an unreadable first table also keeps the second from being compared.
    ASSERT_TRUE(in) << "cannot read the table";
    std::string line;
    std::getline(in, line);  // header
    int rows = 0;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      std::vector<std::string> fields;
      std::stringstream split(line);
      // A trailing tab yields no empty last field, so a row without its value comes out too short
      // and is stopped before the index below is used.
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      ASSERT_GT(fields.size(), static_cast<std::size_t>(t.valueColumn)) << line;
      // The file must hold decimal numbers, for std::stoll reads base ten here. Its wide result is
      // compared as it is, so a number beyond 32 bits fails instead of wrapping.
      EXPECT_EQ(t.translate(fields[0]), std::stoll(fields[t.valueColumn])) << line;
      ++rows;
    }
    // With every source row already found by name, equal counts rule out surplus embedded entries,
    // provided no source name occurs twice.
    EXPECT_EQ(static_cast<std::size_t>(rows), t.embedded);
    // Catches a source and an embedded table that shrank together and would still agree.
    EXPECT_GT(rows, 100);
  }
}

TEST(ProbeRulesTest, ProtectionGuids) {
  // The binary forms, written out from the text forms by hand: the first
  // three fields little-endian.
  const std::vector<unsigned char> guids[] = {
      // 2211B3FB-BD23-11D2-B4B7-00A0C955FC6E
      {0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E},
      // 298AE614-2622-4C17-B935-DAE07EE9289C
      {0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26, 0x17, 0x4C, 0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C},
      // 2211B3FC-BD23-11D2-B4B7-00A0C955FC6E
      {0xFC, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E},
  };
  for (const auto& guid : guids) {
    // The offsets are the first position, one that is no multiple of 16, and the last that fits:
    // 4080 + 16 = 4096.
    for (std::size_t offset : {std::size_t{0}, std::size_t{1000}, std::size_t{4096 - 16}}) {
      SCOPED_TRACE("GUID starting " + std::to_string(guid[0]) + " at " + std::to_string(offset));
      // The filler 0x5A occurs in none of the GUIDs, so the background cannot complete a match.
      std::vector<unsigned char> buffer(4096, 0x5A);
      std::copy(guid.begin(), guid.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
      EXPECT_TRUE(probe::ContainsProtectionGuid(buffer.data(), buffer.size()));
      // Cut short by one byte, or with one byte changed, it is no finding.
      EXPECT_FALSE(probe::ContainsProtectionGuid(buffer.data(), offset + 15));
      // Flips the lowest bit of the GUID's last byte, 0x6E to 0x6F for instance, so fifteen equal
      // bytes must not be enough. The buffer is rebuilt for each offset.
      buffer[offset + 15] ^= 1;
      EXPECT_FALSE(probe::ContainsProtectionGuid(buffer.data(), buffer.size()));
    }
  }
  // The text form and the ASF header object are no findings.
  const std::string text = "2211B3FB-BD23-11D2-B4B7-00A0C955FC6E";
  EXPECT_FALSE(probe::ContainsProtectionGuid(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  const unsigned char header[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  EXPECT_FALSE(probe::ContainsProtectionGuid(header, sizeof header));
  // Null has to be answered before the size is believed.
  EXPECT_FALSE(probe::ContainsProtectionGuid(nullptr, 100));
}

// The title runs from the last slash to the last dot after it, so a dot in a directory name does
// not count and ".hidden" leaves nothing. It is limited to 255 UTF-16 units; with 254 letters
// before an emoji, unit 255 would be half a pair, so the title ends at 254.
TEST(ProbeRulesTest, TitleFromPath) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"/media/clip.mp4", u"clip"},
      {u"/media/clip.tar.gz", u"clip.tar"},
      {u"/media.d/clip", u"clip"},
      {u"clip.mp4", u"clip"},
      {u"/media/.hidden", u""},
      {u"/media/", u""},
      {u"/media/Über Straße.mkv", u"Über Straße"},
      {u"/m/" + std::u16string(300, u'a') + u".mp4", std::u16string(255, u'a')},
      // A surrogate pair is not cut in half.
      {u"/m/" + std::u16string(254, u'a') + u"\U0001F600" + u".mp4", std::u16string(254, u'a')},
  };
  for (const auto& [path, title] : cases) {
    // Shortened to 40 units and narrowed to bytes, so letters outside ASCII may look wrong in the
    // message only.
    SCOPED_TRACE(std::string(path.begin(), path.begin() + std::min<std::size_t>(path.size(), 40)));
    EXPECT_EQ(probe::TitleFromPath(path), title);
  }
}

}  // namespace
