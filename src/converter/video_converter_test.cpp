/*
 * Exercises the converter in-process against its COM contract: defaults, output settings, stream
 * lists, option resets, tags, interface lookup and the end of a running job. Tests call the public
 * methods as a host would, then read the converter's public state members directly, or set them to
 * stand for an input that was never opened. No media file is probed and no real conversion runs.
 * Out parameters and fields are often preset to values the call must not leave behind, so a
 * passing check shows that the call really wrote them.
 */
#include "converter/video_converter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "converter/converter_testing.h"
#include "exec/execute.h"
#include "platform/bstr.h"

namespace {

// googletest builds a new fixture, and so a new converter, for each test, so no setting carries
// over. The converter is a plain member with no reference taken: it ends by its destructor, not by
// Release. A failed final construction in SetUp keeps the test body from running.
class ConverterTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(c.FinalConstruct(), S_OK); }
  CVideoConverter c;
};

// Builds a complete video record; the fields not set here are zero, which is why the log test
// expects pixel format 0. The index 99 is a marker: AddOutputVideoFormat must replace it with its
// own stream argument.
TTSYVideoStreamOptions VideoRecord(TTSYVideoFormatType format, EMediaContainerType container, EVideoCodecType codec) {
  TTSYVideoStreamOptions o{};
  o.nId = 1;
  o.nIndex = 99;
  o.nWidth = 640;
  o.nHeight = 480;
  o.nBitRate = 800000;
  o.dFrameRate = 25.0;
  o.nFormatType = format;
  o.nContainerType = container;
  o.nVideoCodecType = codec;
  return o;
}

// The audio counterpart, with the same 99 marker. Its id is 2 where the video record has 1, so the
// two can be told apart in the log.
TTSYAudioStreamOptions AudioRecord(TTSYAudioFormatType format) {
  TTSYAudioStreamOptions o{};
  o.nId = 2;
  o.nIndex = 99;
  o.nBitRate = 128000;
  o.nSampleRate = 44100;
  o.nChannels = 2;
  o.nFormatType = format;
  return o;
}

TEST_F(ConverterTest, NewConverterDefaults) {
  // Starts as an error so that the success read below can only come from the call.
  TTSYConverterErrorCode err = TSY_CONVERTER_ERROR_UNKNOWN;
  EXPECT_EQ(c.GetConverterLastError(&err), S_OK);
  EXPECT_EQ(err, TSY_CONVERTER_ERROR_SUCCESS);
  EXPECT_EQ(c.GetConverterLastError(nullptr), E_POINTER);
  EXPECT_EQ(c.m_nVideoFormat, TSY_VIDEO_FORMAT_MP4_MPEG4);
  EXPECT_EQ(c.m_nWidth, 352);
  EXPECT_EQ(c.m_nHeight, 240);
  // This is 30000/1001, the same rate the clear test writes as a fraction.
  EXPECT_DOUBLE_EQ(c.m_dFrameRate, 29.970029970029973);
  EXPECT_EQ(c.m_nVideoBitrate, 1500000);
  EXPECT_EQ(c.m_nAudioFormat, TSY_AUDIO_FORMAT_AAC);
  EXPECT_EQ(c.m_nAudioBitrate, 0);
  EXPECT_EQ(c.m_dStartOffset, 0.0);
  EXPECT_EQ(c.m_dIntervalDuration, -1.0);
  EXPECT_EQ(c.m_nRotation, -1);
  EXPECT_EQ(c.m_bApplyAspect, 1);
  EXPECT_EQ(c.m_nYear, 0);
  EXPECT_EQ(c.m_nTrack, 0);
  // -1 stands for no stream chosen, since 0 is a valid stream index.
  EXPECT_EQ(c.m_nInVideoStream, -1);
  EXPECT_EQ(c.m_nInAudioStream, -1);
  EXPECT_EQ(c.m_nActiveEncoder, kNoEncoder);
  // Enabled and available are separate flags: a slot can be enabled while its encoder is absent,
  // as the checks below show for two of them.
  for (const TEncoderSlot& slot : c.m_Encoders) EXPECT_TRUE(slot.bEnabled);
  // Only the MP3 encoder is built in; the graphics-card slots stay empty.
  EXPECT_FALSE(c.m_Encoders[kNvidiaEncoderSlot].bAvailable);
  EXPECT_FALSE(c.m_Encoders[kAtiEncoderSlot].bAvailable);
  EXPECT_TRUE(c.m_Encoders[kLameEncoderSlot].bAvailable);
  // A non-null start value proves that the getter stores null for a missing name. It also means a
  // getter must overwrite the out parameter without freeing what was there.
  BSTR name = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(c.get_InputFileName(&name), S_OK);
  EXPECT_EQ(name, nullptr);
  double d = 1;
  EXPECT_EQ(c.get_Duration(&d), S_OK);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(c.get_Duration(nullptr), E_POINTER);
}

TEST_F(ConverterTest, SetOutputVideoFormatAspectTable) {
  struct Case {
    LONG format;
    LONG width, height;
    std::int32_t darX, darY;
    BOOL applyAspect;
  };
  // The expected ratio depends on the format, not on the shape of the frame: DVD gives 16:9 even
  // for 320x240. The Wii and Nintendo DS rows take width and height unreduced as the ratio, so
  // 640x480 is stored as 640:480. The last three rows share the fallback of 0:0 with the aspect
  // flag on.
  const Case cases[] = {
      {TSY_VIDEO_FORMAT_MJPEG, 640, 480, 0, 0, 0},
      {TSY_VIDEO_FORMAT_DVD_JAMAICA, 720, 576, 4, 3, 1},
      {TSY_VIDEO_FORMAT_DVD, 320, 240, 16, 9, 1},
      {TSY_VIDEO_FORMAT_AVI_FOR_WII, 640, 480, 640, 480, 0},
      {TSY_VIDEO_FORMAT_NINTENDO_DS, 256, 192, 256, 192, 0},
      {TSY_VIDEO_FORMAT_MP4_H264_MAIN, 640, 360, 0, 0, 1},
      {TSY_VIDEO_FORMAT_UNKNOWN, 640, 360, 0, 0, 1},
      {9, 640, 360, 0, 0, 1},  // not a format: stored, Save rejects it
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    // No row expects 77 or 5, so each call must write all three aspect fields, even where the
    // result is zero.
    c.m_nDARx = c.m_nDARy = 77;
    c.m_bApplyAspect = 5;
    EXPECT_EQ(c.SetOutputVideoFormat(k.format, k.width, k.height, 23.976, 900000), S_OK);
    EXPECT_EQ(c.m_nVideoFormat, k.format);
    EXPECT_EQ(c.m_nWidth, k.width);
    EXPECT_EQ(c.m_nHeight, k.height);
    EXPECT_EQ(c.m_dFrameRate, 23.976);
    EXPECT_EQ(c.m_nVideoBitrate, 900000);
    EXPECT_EQ(c.m_nDARx, k.darX);
    EXPECT_EQ(c.m_nDARy, k.darY);
    EXPECT_EQ(c.m_bApplyAspect, k.applyAspect);
  }
}

TEST_F(ConverterTest, StreamCopyHintDependsOnTheInputCodec) {
  // Set directly in place of probing a file; the same call is then answered differently for H.264
  // and MPEG-2 input.
  c.m_nInVideoCodecId = TSY_MEDIA_CODEC_ID_H264;
  // S_FALSE is still a success code, so the hint does not refuse the setting: the next line finds
  // the format stored.
  EXPECT_EQ(c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_RAW, 0, 0, 0, 0), S_FALSE);
  EXPECT_EQ(c.m_nVideoFormat, TSY_VIDEO_FORMAT_RAW);
  c.m_nInVideoCodecId = TSY_MEDIA_CODEC_ID_MPEG2VIDEO;
  EXPECT_EQ(c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_RAW, 0, 0, 0, 0), S_OK);
}

TEST_F(ConverterTest, AddOutputVideoFormatDerivesTheFormat) {
  struct Case {
    EMediaContainerType container;
    EVideoCodecType codec;
    std::int32_t expected;
  };
  // Container and codec together select the format. The same-as-input container decides alone,
  // whatever the codec. MKV with H.264 main maps to the MP4 main format, but MKV with H.264 high
  // has no match and gives UNKNOWN; such a record is still accepted and stored.
  const Case cases[] = {
      {K_MEDIA_CONTAINER_SAME_AS_INPUT, K_MEDIA_CODEC_ID_VP8, TSY_VIDEO_FORMAT_SAME_AS_INPUT},
      {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_H264_BASELINE, TSY_VIDEO_FORMAT_MP4_H264_BASELINE},
      {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_H264_MAIN, TSY_VIDEO_FORMAT_MP4_H264_MAIN},
      {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_H264_HIGH, TSY_VIDEO_FORMAT_MP4_H264_HIGH},
      {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_MPEG4, TSY_VIDEO_FORMAT_MP4_MPEG4},
      {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_MJPEG, TSY_VIDEO_FORMAT_NINTENDO_DS},
      {K_MEDIA_CONTAINER_WMV, K_MEDIA_CODEC_ID_WMV2, TSY_VIDEO_FORMAT_WMV},
      {K_MEDIA_CONTAINER_AVI, K_MEDIA_CODEC_ID_MPEG4, TSY_VIDEO_FORMAT_PSP},
      {K_MEDIA_CONTAINER_AVI, K_MEDIA_CODEC_ID_MJPEG, TSY_VIDEO_FORMAT_AVI_FOR_WII},
      {K_MEDIA_CONTAINER_MKV, K_MEDIA_CODEC_ID_H264_MAIN, TSY_VIDEO_FORMAT_MP4_H264_MAIN},
      {K_MEDIA_CONTAINER_MKV, K_MEDIA_CODEC_ID_H264_HIGH, TSY_VIDEO_FORMAT_UNKNOWN},
      {K_MEDIA_CONTAINER_WMV, K_MEDIA_CODEC_ID_WMV3, TSY_VIDEO_FORMAT_UNKNOWN},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.container << "/" << k.codec);
    // Needed in each round: the list holds one video entry, so the second row would otherwise be
    // refused with E_OUTOFMEMORY.
    c.ClearOutputVideoFormats();
    EXPECT_EQ(c.AddOutputVideoFormat(3, VideoRecord(TSY_VIDEO_FORMAT_UNKNOWN, k.container, k.codec)), S_OK);
    ASSERT_EQ(c.m_OutVideoStreams.size(), 1u);
    const TVideoStreamEntry& e = c.m_OutVideoStreams[0];
    EXPECT_EQ(e.Options.nFormatType, k.expected);
    // The stream argument 3 has replaced the 99 in the record.
    EXPECT_EQ(e.Options.nIndex, 3);
    EXPECT_FALSE(e.bFlag);
    EXPECT_TRUE(e.strCodecName.empty());
  }
  // A given format is kept as it is.
  c.ClearOutputVideoFormats();
  // The container and codec here would derive MP4 H.264 main, so keeping FLV shows that derivation
  // runs only for an UNKNOWN format.
  c.AddOutputVideoFormat(0, VideoRecord(TSY_VIDEO_FORMAT_FLV, K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_H264_MAIN));
  EXPECT_EQ(c.m_OutVideoStreams[0].Options.nFormatType, TSY_VIDEO_FORMAT_FLV);
}

TEST_F(ConverterTest, ExtraStreamListLimits) {
  const auto video = VideoRecord(TSY_VIDEO_FORMAT_MKV, K_MEDIA_CONTAINER_MKV, K_MEDIA_CODEC_ID_H264_MAIN);
  EXPECT_EQ(c.AddOutputVideoFormat(-1, video), E_INVALIDARG);
  EXPECT_TRUE(c.m_OutVideoStreams.empty());
  EXPECT_EQ(c.AddOutputVideoFormat(0, video), S_OK);
  // Differs from the first record only in width, so the 640 found below proves that the refused
  // call left the first entry in place.
  auto second = video;
  second.nWidth = 1;
  EXPECT_EQ(c.AddOutputVideoFormat(1, second), E_OUTOFMEMORY);
  ASSERT_EQ(c.m_OutVideoStreams.size(), 1u);
  EXPECT_EQ(c.m_OutVideoStreams[0].Options.nWidth, 640);

  EXPECT_EQ(c.AddOutputAudioFormat(-5, AudioRecord(TSY_AUDIO_FORMAT_MP3)), E_INVALIDARG);
  // Unlike video, an UNKNOWN audio format is not derived: the call succeeds and stores nothing. It
  // also uses up no place, so the loop below can still add the full 128.
  EXPECT_EQ(c.AddOutputAudioFormat(0, AudioRecord(TSY_AUDIO_FORMAT_UNKNOWN)), S_OK);
  EXPECT_TRUE(c.m_OutAudioStreams.empty()) << "a record without a format is ignored";
  // Fills the list to kMaxOutAudioStreams with indexes 0 to 127. The next call brings a different
  // format, AAC, so the check of the last entry would notice an overwrite.
  for (LONG i = 0; i < 128; ++i) ASSERT_EQ(c.AddOutputAudioFormat(i, AudioRecord(TSY_AUDIO_FORMAT_MP3)), S_OK) << i;
  EXPECT_EQ(c.AddOutputAudioFormat(128, AudioRecord(TSY_AUDIO_FORMAT_AAC)), E_OUTOFMEMORY);
  ASSERT_EQ(c.m_OutAudioStreams.size(), 128u);
  EXPECT_EQ(c.m_OutAudioStreams.back().Options.nIndex, 127);
  EXPECT_EQ(c.m_OutAudioStreams.back().Options.nFormatType, TSY_AUDIO_FORMAT_MP3);
}

TEST_F(ConverterTest, AddLogLines) {
  auto* log = testutil::InstallRecordingLogger(c, 6);
  c.AddOutputVideoFormat(2, VideoRecord(TSY_VIDEO_FORMAT_FLV, K_MEDIA_CONTAINER_FLV, K_MEDIA_CODEC_ID_H264_MAIN));
  c.AddOutputAudioFormat(1, AudioRecord(TSY_AUDIO_FORMAT_MP3));
  // Each line starts with its log level, and the text is compared exactly, spacing included. The
  // index reads 99 because the log shows the record as the caller passed it, not as it is stored.
  // Rates are cut to whole thousands: 800000 prints as 800 and 44100 as 44.
  const std::vector<std::wstring> expected = {
      L"4 Set output video format",
      L"4 input stream id: 2 id: 1 index: 99 format type:6 640x480 800 Kb/s 800000 25.0000 fps, pixel format: 0 "
      L"native format type: 0",
      L"6 Enter AddOutputAudioFormat",
      L"4 Set output audio format",
      L"4 input stream id: 1 id: 2 index: 99format type: 1 128 Kbt/s 44 Khz 2 ch  sample format: 0 native format "
      L"type: 0",
  };
  EXPECT_EQ(log->lines, expected);
}

TEST_F(ConverterTest, ClearsRestoreTheirDefaults) {
  TTSYConverterErrorCode code{};
  c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MKV, 1920, 1080, 50.0, 8000000);
  c.m_nInVideoStream = 4;
  c.AddOutputVideoFormat(4, VideoRecord(TSY_VIDEO_FORMAT_MKV, K_MEDIA_CONTAINER_MKV, K_MEDIA_CODEC_ID_H264_MAIN));
  // Kept in a named variable; its value turns on the same-quality flag that the video clear must
  // switch off again.
  platform::Bstr yes(u"yes");
  c.SetExtendedVideoOptions(platform::Bstr(u"SAME_VIDEO_QUALITY").get(), yes.get(), &code);
  c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_MP3, 192000, 48000, 2);
  c.m_nInAudioStream = 1;
  c.AddOutputAudioFormat(1, AudioRecord(TSY_AUDIO_FORMAT_MP3));

  // Installed after the setup calls so that only the two clears are recorded.
  auto* log = testutil::InstallRecordingLogger(c, 4);
  EXPECT_EQ(c.ClearOutputVideoFormats(), S_OK);
  EXPECT_TRUE(c.m_OutVideoStreams.empty());
  // A clear is not a return to the new state: the format becomes UNKNOWN, where a new converter
  // has MP4 MPEG-4. Size, frame rate and bitrate do go back to their construction values.
  EXPECT_EQ(c.m_nVideoFormat, TSY_VIDEO_FORMAT_UNKNOWN);
  EXPECT_EQ(c.m_nWidth, 352);
  EXPECT_EQ(c.m_nHeight, 240);
  EXPECT_DOUBLE_EQ(c.m_dFrameRate, 30000.0 / 1001.0);
  EXPECT_EQ(c.m_nVideoBitrate, 1500000);
  EXPECT_EQ(c.m_nInVideoStream, -1);
  // The video clear also empties the option values, so a host must set its extended options again
  // afterwards.
  EXPECT_FALSE(c.ReadVideoOptions().bSameQuality);
  EXPECT_EQ(c.m_OutAudioStreams.size(), 1u) << "audio untouched";

  EXPECT_EQ(c.ClearOutputAudioFormats(), S_OK);
  EXPECT_TRUE(c.m_OutAudioStreams.empty());
  // Likewise UNKNOWN here, not the AAC of a new converter.
  EXPECT_EQ(c.m_nAudioFormat, TSY_AUDIO_FORMAT_UNKNOWN);
  EXPECT_EQ(c.m_nAudioBitrate, 0);
  EXPECT_EQ(c.m_nSampleRate, 0);
  EXPECT_EQ(c.m_nChannels, 0);
  EXPECT_EQ(c.m_nInAudioStream, -1);
  EXPECT_EQ(log->lines, (std::vector<std::wstring>{L"4 Clear output video formats", L"4 Clear output audio formats"}));
}

TEST_F(ConverterTest, MediaInfoResetClearsInputAndExtras) {
  platform::AssignBstr(&c.m_bstrInFormatName, u"mov,mp4,m4a");
  platform::AssignBstr(&c.m_bstrInVideoCodec, u"h264");
  platform::AssignBstr(&c.m_bstrInAudioCodec, u"aac");
  platform::AssignBstr(&c.m_bstrTitle, u"kept");
  c.m_dDuration = 12.5;
  c.m_nInWidth = 640;
  c.m_nInDARx = 16;
  c.m_nDARx = 4;
  c.m_nInAudioCodecId = TSY_MEDIA_CODEC_ID_AAC;
  c.m_nInVideoStream = 0;
  c.m_nDecodeErrorCount = 3;
  // One blank entry is enough to show that the lists are emptied.
  c.m_InAudioStreams.push_back({});
  c.m_InVideoStreams.push_back({});
  c.AddOutputAudioFormat(0, AudioRecord(TSY_AUDIO_FORMAT_MP3));
  c.SetLastError(TSY_CONVERTER_ERROR_DECODE_FAILED);
  TTSYConverterErrorCode code{};
  c.SetExVideoOptions(kArtworkFileName, platform::Bstr(u"/tmp/cover.jpg").get(), &code);
  c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_FLV, 320, 240, 25, 500000);

  c.ResetMediaInfo();
  EXPECT_EQ(c.m_bstrInFormatName, nullptr);
  EXPECT_EQ(c.m_bstrInVideoCodec, nullptr);
  EXPECT_EQ(c.m_bstrInAudioCodec, nullptr);
  EXPECT_EQ(c.m_dDuration, 0.0);
  EXPECT_EQ(c.m_nInWidth, 0);
  EXPECT_EQ(c.m_nInDARx, 0);
  EXPECT_EQ(c.m_nDARx, 0);
  EXPECT_EQ(c.m_nInAudioCodecId, 0);
  EXPECT_EQ(c.m_nInVideoStream, -1);
  EXPECT_EQ(c.m_nDecodeErrorCount, 0u);
  EXPECT_TRUE(c.m_InAudioStreams.empty());
  EXPECT_TRUE(c.m_InVideoStreams.empty());
  // The reset drops output streams and option values along with the input data. As Open runs this
  // reset, a host has to add streams and set the artwork after Open, not before.
  EXPECT_TRUE(c.m_OutAudioStreams.empty());
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
  EXPECT_TRUE(c.ReadVideoOptions().strJoinJpeg.empty());
  // Output settings and tags are not media info.
  EXPECT_EQ(c.m_nVideoFormat, TSY_VIDEO_FORMAT_FLV);
  EXPECT_EQ(std::u16string(c.m_bstrTitle), u"kept");
}

TEST_F(ConverterTest, TagsAreCopiedInAndOut) {
  platform::Bstr title(u"Title");
  EXPECT_EQ(c.put_Title(title.get()), S_OK);
  // Replaces the host's string after the call; the getter must still return the first text, so the
  // setter has to keep its own copy.
  title = platform::Bstr(u"changed by host");
  platform::Bstr out;
  EXPECT_EQ(c.get_Title(out.Receive()), S_OK);
  EXPECT_EQ(out.View(), u"Title");
  EXPECT_NE(out.get(), c.m_bstrTitle) << "a getter hands out its own copy";
  // Null is a valid value that removes the tag; the getter then succeeds with a null string.
  EXPECT_EQ(c.put_Title(nullptr), S_OK);
  EXPECT_EQ(c.get_Title(out.Receive()), S_OK);
  EXPECT_TRUE(out.IsNull());
  EXPECT_EQ(c.put_Year(1999), S_OK);
  LONG year = 0;
  EXPECT_EQ(c.get_Year(&year), S_OK);
  EXPECT_EQ(year, 1999);
  EXPECT_EQ(c.get_Artist(nullptr), E_POINTER);
}

TEST_F(ConverterTest, SettersNeverTouchTheLastError) {
  c.SetLastError(TSY_CONVERTER_ERROR_OPEN_FAILED);
  c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_RAW, 0, 0, 0, 0);
  c.SetOutputAudioFormat(1, 2, 3, 4);
  c.SetTimeInterval(1.5, 2.5);
  // This call fails with E_INVALIDARG, yet the last error stays as it was: a setter reports
  // failure through its return value alone.
  c.AddOutputVideoFormat(-1, {});
  c.ClearOutputVideoFormats();
  c.ClearOutputAudioFormats();
  EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_OPEN_FAILED);
  // The interval also survives both clears, which reset only the video and audio output settings.
  EXPECT_EQ(c.m_dStartOffset, 1.5);
  EXPECT_EQ(c.m_dIntervalDuration, 2.5);
}

TEST(ConverterInterfacesTest, QueryInterfaceAnswersEveryFace) {
  // Created on the heap because the last Release deletes the object. The count starts at 0, so
  // AddRef takes the test's own reference before any interface is requested.
  auto* c = new CVideoConverter();
  ASSERT_EQ(c->FinalConstruct(), S_OK);
  c->AddRef();
  const IID faces[] = {IID_IUnknown,
                       IID_IDispatch,
                       IID_IVideoConverter,
                       IID_IVideoConverter2,
                       IID_IVideoConverter3,
                       IID_IVideoConverter4,
                       IID_IVideoConverter5,
                       IID_IVideoConverter6,
                       IID_IAudioTrackExtractor,
                       IID_IAVInformationExtractor,
                       IID_IAVInformationExtractor2,
                       IID_ITsyIntegrator};
  for (const IID& iid : faces) {
    SCOPED_TRACE(platform::GuidToString(iid));
    void* p = nullptr;
    ASSERT_EQ(c->QueryInterface(iid, &p), S_OK);
    ASSERT_NE(p, nullptr);
    // Gives back the reference QueryInterface added, leaving the count at 1 after each round. The
    // cast to IUnknown works for every face because each COM interface table begins with the three
    // IUnknown methods.
    static_cast<IUnknown*>(p)->Release();
  }
  // Every face reaches the same object: a setter through one, a getter
  // through another.
  void* v3 = nullptr;
  c->QueryInterface(IID_IVideoConverter3, &v3);
  static_cast<IVideoConverter3*>(v3)->SetTimeInterval(7.0, 1.0);
  EXPECT_EQ(c->m_dStartOffset, 7.0);
  static_cast<IVideoConverter3*>(v3)->Release();
  // Starts non-null to prove that a failed lookup clears the pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(c->QueryInterface(GUID_NULL, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  // Zero shows that each successful lookup was paired with a Release and that the failed one added
  // no reference. The object is gone after this line.
  EXPECT_EQ(c->Release(), 0u);
}

}  // namespace

namespace {

// A converter destroyed while its FFmpeg child still runs ends the child.
TEST(ConverterLifetimeTest, DestructionEndsARunningJob) {
  // Declared outside the block so that the process id outlives the converter.
  pid_t child = 0;
  {
    CVideoConverter c;
    ASSERT_EQ(c.FinalConstruct(), S_OK);
    c.m_pExe = new CExecute(L"/bin/sleep", true, false, INFINITE);
    // Sleeps for 30 seconds, far longer than the test needs, so the child cannot be gone below
    // merely because it finished.
    ASSERT_TRUE(c.m_pExe->Execute(L"30"));
    child = static_cast<pid_t>(c.m_pExe->m_dwProcessId);
    // Guards the kill calls: process id 0 would address the test's own process group, and the
    // check would succeed without any child.
    ASSERT_GT(child, 0);
    // Signal 0 delivers nothing and only tests whether the process exists.
    ASSERT_EQ(kill(child, 0), 0) << "the child runs";
  }
  // Killing the child is not enough to pass: an ended process that has not been waited for still
  // exists to kill. The destructor must therefore also have reaped it by the time the block
  // closes.
  EXPECT_NE(kill(child, 0), 0) << "the child is gone (ended and reaped)";
}

}  // namespace
