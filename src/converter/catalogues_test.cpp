#include <gtest/gtest.h>

#include <string>

#include "converter/video_converter.h"
#include "platform/bstr.h"

namespace {

class CatalogueTest : public testing::Test {
 protected:
  // Name operations answer an allocated string in every case.
  template <typename F>
  std::u16string Name(F&& call) {
    BSTR name = nullptr;
    EXPECT_EQ(call(&name), S_OK);
    EXPECT_NE(name, nullptr) << "names are always allocated";
    std::u16string text = name ? std::u16string(name, SysStringLen(name)) : u"<null>";
    SysFreeString(name);
    return text;
  }
  CVideoConverter c;
};

TEST_F(CatalogueTest, FormatNames) {
  struct Case {
    std::int32_t value;
    const char16_t* audio;
    const char16_t* video;
  };
  const Case cases[] = {
      {-3, u"Same as input", u"Same as input"},
      {-2, u"Raw", u"Raw"},
      {-1, u"UNKNOWN", u""},
      {0, u"AAC", u"MPEG-4"},
      {1, u"MP3", u"XVID MPEG-4"},
      {3, u"AMR NB", u"H.263"},
      {4, u"AAC", u"MPEG-4"},
      {6, u"UNKNOWN", u"H.264 (Main)"},
      {8, u"OGG", u""},
      {12, u"FLAC", u"DVD 4:3"},
      {13, u"ALAC", u"DVD 16:9"},
      {14, u"AC3", u"MPEG 1"},
      {21, u"PCM S32LE", u"H.264 (Main)"},
      {22, u"PCM U8", u"H.264 (Baseline)"},
      {23, u"UNKNOWN", u""},
      {24, u"M4A", u""},
      {42, u"UNKNOWN", u"H.264"},
      {54, u"UNKNOWN", u"Windows Media Video"},
      {55, u"UNKNOWN", u"Matroska"},
      {57, u"UNKNOWN", u"OGV"},
      {58, u"UNKNOWN", u""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    EXPECT_EQ(Name([&](BSTR* n) { return c.GetAudioFormatName(static_cast<TTSYAudioFormatType>(k.value), n); }),
              k.audio);
    EXPECT_EQ(Name([&](BSTR* n) { return c.GetVideoFormatName(static_cast<TTSYVideoFormatType>(k.value), n); }),
              k.video);
  }
}

TEST_F(CatalogueTest, CodecByFormatGoesThroughCodecNames) {
  struct Case {
    std::int32_t format;
    const char16_t* text;
  };
  const Case cases[] = {
      {-3, u"Same as input"},
      {-2, u"Same as input"},
      {-1, u""},
      {0, u"MPEG-4"},
      {1, u"XVID MPEG-4"},
      {2, u"MPEG2"},
      {6, u"H.263"},
      {7, u"Motion JPEG"},
      {8, u""},
      {14, u""},
      {21, u"H.264 (Main)"},
      {22, u"H.264 (Baseline)"},
      {31, u"H.264 (High)"},
      {41, u"H.264"},
      {51, u"DivX"},
      {52, u"MPEG-4"},
      {53, u"VP8"},
      {54, u"Windows Media Video 9"},
      {55, u"H.264"},
      {56, u"MPEG2"},
      {57, u""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    EXPECT_EQ(Name([&](BSTR* n) { return c.GetCodecByFormat(static_cast<TTSYVideoFormatType>(k.format), n); }), k.text);
  }
  EXPECT_EQ(Name([&](BSTR* n) { return c.GetCodecName(TSY_MEDIA_CODEC_ID_MSMPEG4V2, n); }), u"XVID MPEG-4");
  EXPECT_EQ(Name([&](BSTR* n) { return c.GetCodecName(TSY_MEDIA_CODEC_ID_XVID, n); }), u"");
  EXPECT_EQ(Name([&](BSTR* n) { return c.GetCodecName(TSY_MEDIA_CODEC_ID_THEORA, n); }), u"");
}

TEST_F(CatalogueTest, ContainerAndVideoCodecNames) {
  struct Case {
    std::int32_t value;
    const char16_t* container;
    const char16_t* codec;
  };
  const Case cases[] = {
      {-1, u"", u""},
      {0, u"unknown", u"unknown"},
      {1, u"mp4", u"mjpeg"},
      {4, u"psp", u"xvid"},
      {6, u"flv", u"h264 baseline"},
      {8, u"dvd", u"h264 high"},
      {12, u"wav", u"vp8"},
      {13, u"asf", u""},
      {19, u"m4a", u""},
      {20, u"", u""},
      {26, u"", u""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    EXPECT_EQ(Name([&](BSTR* n) { return c.GetContainerName(static_cast<EMediaContainerType>(k.value), n); }),
              k.container);
    EXPECT_EQ(Name([&](BSTR* n) { return c.GetVideoCodecName(static_cast<EVideoCodecType>(k.value), n); }), k.codec);
  }
}

TEST_F(CatalogueTest, ExposeAndMakeTables) {
  struct Expose {
    std::int32_t format;
    std::int32_t container, codec;
  };
  const Expose exposes[] = {
      {0, 1, 13},   {1, 2, 63},  {2, 15, 2}, {7, 7, 8},  {13, 8, 2}, {22, 1, 0x17009}, {51, 2, 13}, {53, 9, 0x17008},
      {54, 13, 74}, {56, 17, 2}, {57, 0, 0}, {-3, 0, 0}, {12, 0, 0}, {14, 0, 0},       {8, 0, 0},
  };
  for (const Expose& e : exposes) {
    SCOPED_TRACE(e.format);
    TTSYMediaContainerType container = static_cast<TTSYMediaContainerType>(-9);
    TTSYMediaCodecType codec = static_cast<TTSYMediaCodecType>(-9);
    EXPECT_EQ(c.ExposeVideoFormat(static_cast<TTSYVideoFormatType>(e.format), &container, &codec), S_OK);
    EXPECT_EQ(container, e.container);
    EXPECT_EQ(codec, e.codec);
  }
  struct Make {
    std::int32_t container, codec, format;
  };
  const Make makes[] = {{1, 6, 0}, {1, 3, -1}, {1, 7, 21}, {2, 7, 8},   {2, 4, 1},   {4, 6, 42},
                        {6, 6, 6}, {8, 2, 13}, {9, 7, 55}, {16, 3, 52}, {16, 7, -1}, {-1, -1, -1}};
  for (const Make& m : makes) {
    SCOPED_TRACE(testing::Message() << m.container << "/" << m.codec);
    TTSYVideoFormatType format = static_cast<TTSYVideoFormatType>(-9);
    EXPECT_EQ(c.MakeVideoFormat(static_cast<EMediaContainerType>(m.container), static_cast<EVideoCodecType>(m.codec),
                                &format),
              S_OK);
    EXPECT_EQ(format, m.format);
  }
}

TEST_F(CatalogueTest, ListsAndBadArguments) {
  c.m_SupportedVideoFormats = {0, 21};
  c.m_SupportedAudioFormats = {1};
  c.m_SupportedContainers = {1, 2};
  c.m_SupportedVideoCodecs = {3};
  ULONG n = 99;
  EXPECT_EQ(c.GetNumberOfSupportedVideoFormats(&n), S_OK);
  EXPECT_EQ(n, 2u);
  TTSYVideoFormatType vf{};
  EXPECT_EQ(c.GetSupportedVideoFormatByIndex(1, &vf), S_OK);
  EXPECT_EQ(vf, 21);
  EXPECT_EQ(c.GetSupportedVideoFormatByIndex(2, &vf), S_OK);
  EXPECT_EQ(vf, -1);
  TTSYAudioFormatType af{};
  EXPECT_EQ(c.GetSupportedAudioFormatByIndex(5, &af), S_OK);
  EXPECT_EQ(af, -1);
  EMediaContainerType ct{};
  EXPECT_EQ(c.GetSupportedContainerByIndex(2, &ct), S_OK);
  EXPECT_EQ(ct, 0);
  EVideoCodecType vc{};
  EXPECT_EQ(c.GetSupportedVideoCodecByIndex(0, &vc), S_OK);
  EXPECT_EQ(vc, 3);
  EXPECT_EQ(c.GetSupportedVideoCodecByIndex(1, &vc), S_OK);
  EXPECT_EQ(vc, 0);

  // Input lists: empty before any Open, and the record untouched on a bad index.
  EXPECT_EQ(c.GetInputAudioStreamCount(&n), S_OK);
  EXPECT_EQ(n, 0u);
  TTSYAudioStreamOptions audio{};
  audio.nId = 42;
  EXPECT_EQ(c.GetInputAudioStream(0, &audio), E_INVALIDARG);
  EXPECT_EQ(audio.nId, 42);
  TVideoStreamEntry chosen;
  chosen.Options.nIndex = 1;
  c.m_InVideoStreams.push_back(chosen);
  TTSYVideoStreamOptions video{};
  EXPECT_EQ(c.GetInputVideoStream(0, &video), S_OK);
  EXPECT_EQ(video.nIndex, 1);

  c.m_nDARx = 16;
  c.m_nDARy = 9;
  ULONG x = 0, y = 0;
  EXPECT_EQ(c.GetSupportedAspectRatio(&x, &y), S_OK);
  EXPECT_EQ(x, 16u);
  EXPECT_EQ(y, 9u);

  // Every null out pointer is refused.
  TTSYMediaContainerType mc{};
  TTSYMediaCodecType mcodec{};
  const HRESULT nulls[] = {
      c.GetNumberOfSupportedVideoFormats(nullptr),
      c.GetSupportedAudioFormatByIndex(0, nullptr),
      c.GetInputVideoStream(0, nullptr),
      c.GetAudioFormatName(TSY_AUDIO_FORMAT_AAC, nullptr),
      c.GetCodecByFormat(TSY_VIDEO_FORMAT_SAME_AS_INPUT, nullptr),
      c.ExposeVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, &mc, nullptr),
      c.ExposeVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, nullptr, &mcodec),
      c.MakeVideoFormat(K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_H264_MAIN, nullptr),
      c.GetSupportedAspectRatio(&x, nullptr),
      c.GetContainerName(K_MEDIA_CONTAINER_MP4, nullptr),
      c.GetNumberSupportedVideoCodecs(nullptr),
  };
  for (HRESULT hr : nulls) EXPECT_EQ(hr, E_POINTER);
}

}  // namespace
