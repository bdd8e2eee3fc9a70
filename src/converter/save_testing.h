// The fixture of the Save tests (save_test.cpp, save_refusals_test.cpp): a
// converter whose FFmpeg program is a recording stand-in, a script that
// writes the arguments it received, and the input fields set as probing
// sets them.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <locale>
#include <thread>

#include "command/composition.h"
#include "converter/monitor_testing.h"
#include "converter/video_converter.h"
#include "exec/command_line.h"
#include "exec/execute.h"
#include "exec/startup.h"
#include "platform/bstr.h"
#include "platform/text.h"

namespace savetest {

namespace fs = std::filesystem;
using monitortest::InstallRecordingLogger;
using monitortest::RecordingLogger;

using Fragments = std::vector<std::wstring>;

// ---- Input fields as probing leaves them ----

inline TAudioStreamEntry AudioStream(std::int32_t index, std::int32_t channels, std::int32_t bitrate = 128000,
                                     std::int32_t native = TSY_MEDIA_CODEC_ID_MP3, const char* codec = "mp3") {
  TAudioStreamEntry e;
  e.Options = TTSYAudioStreamOptions{index, index, bitrate, 44100, channels, 1, native, TSY_AUDIO_FORMAT_UNKNOWN};
  e.bFlag = true;
  e.strCodecName = codec;
  return e;
}

// in.avi: MPEG-4 video 640x480 at 25 fps, 4:3, as input stream 0; MP3
// audio, 128 kb/s, as input stream 1.
inline void OpenAvi(CVideoConverter& c, const char16_t* name = u"in.avi") {
  platform::AssignBstr(&c.m_bstrInFileName, name);
  platform::AssignBstr(&c.m_bstrInFormatName, u"avi");
  platform::AssignBstr(&c.m_bstrInVideoCodec, u"mpeg4");
  platform::AssignBstr(&c.m_bstrInAudioCodec, u"mp3");
  c.m_dDuration = 60;
  c.m_nInVideoCodecId = TSY_MEDIA_CODEC_ID_MPEG4;
  c.m_nInVideoBitrate = 1000000;
  c.m_nInWidth = 640;
  c.m_nInHeight = 480;
  c.m_dInFrameRate = 25;
  c.m_nInDARx = 4, c.m_nInDARy = 3, c.m_nInSARx = 1, c.m_nInSARy = 1;
  c.m_nInAudioBitrate = 128000;
  c.m_nInSampleRate = 44100;
  c.m_nInChannels = 2;
  c.m_nInAudioCodecId = TSY_MEDIA_CODEC_ID_MP3;
  c.m_nInVideoStream = 0;
  c.m_nInAudioStream = 1;
  TVideoStreamEntry v;
  v.Options = TTSYVideoStreamOptions{0,
                                     0,
                                     640,
                                     480,
                                     1000000,
                                     25.0,
                                     0,
                                     TSY_MEDIA_CODEC_ID_MPEG4,
                                     TSY_VIDEO_FORMAT_UNKNOWN,
                                     K_MEDIA_CONTAINER_AVI,
                                     K_MEDIA_CODEC_ID_MPEG4};
  v.bFlag = true;
  v.strCodecName = "mpeg4";
  c.m_InVideoStreams = {v};
  c.m_InAudioStreams = {AudioStream(1, 2)};
}

// song.mp3: MP3 audio only, as input stream 0.
inline void OpenMp3(CVideoConverter& c) {
  platform::AssignBstr(&c.m_bstrInFileName, u"song.mp3");
  platform::AssignBstr(&c.m_bstrInFormatName, u"mp3");
  platform::AssignBstr(&c.m_bstrInAudioCodec, u"mp3");
  c.m_dDuration = 180;
  c.m_nInAudioBitrate = 192000;
  c.m_nInSampleRate = 44100;
  c.m_nInChannels = 2;
  c.m_nInAudioCodecId = TSY_MEDIA_CODEC_ID_MP3;
  c.m_nInAudioStream = 0;
  c.m_InAudioStreams = {AudioStream(0, 2, 192000)};
}

// The in.avi example: MPEG-4 at 352x240, 30000/1001 fps, AAC.
inline void Base(CVideoConverter& c) {
  OpenAvi(c);
  c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_MP4_MPEG4, 352, 240, 30000.0 / 1001, 1500000);
  c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_AAC, 0, 0, 0);
}

inline void Option(CVideoConverter& c, EExtendedParam param, const char16_t* value) {
  platform::Bstr v(value);
  TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
  ASSERT_EQ(c.SetExVideoOptions(param, v.get(), &code), S_OK);
  ASSERT_EQ(code, TSY_CONVERTER_ERROR_SUCCESS);
}

inline TTSYVideoStreamOptions VideoOut(TTSYVideoFormatType format, std::int32_t w, std::int32_t h, double fps,
                                       std::int32_t bitrate) {
  return TTSYVideoStreamOptions{
      0, 0, w, h, bitrate, fps, 0, 0, format, K_MEDIA_CONTAINER_UNKNOWN, K_MEDIA_CODEC_ID_UNKNOWN};
}

inline TTSYAudioStreamOptions AudioOut(TTSYAudioFormatType format, std::int32_t bitrate, std::int32_t rate,
                                       std::int32_t channels, std::int32_t native = 0) {
  return TTSYAudioStreamOptions{0, 0, bitrate, rate, channels, 0, native, format};
}

inline std::wstring Join(const Fragments& fragments) {
  std::wstring text;
  for (const std::wstring& f : fragments) text += f;
  return text;
}

// ---- The fixture: a converter whose FFmpeg program records its arguments ----

class SaveTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/travenor-save-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    s_dir = new fs::path(tmpl);
    const fs::path script = *s_dir / "ffmpeg";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "rec='" << (*s_dir / "args").string() << "'\n"
                          << ": > \"$rec.part\"\n"
                          << "for a in \"$@\"; do printf '%s\\000' \"$a\" >> \"$rec.part\"; done\n"
                          << "mv \"$rec.part\" \"$rec\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*s_dir);
    delete s_dir;
  }

  void SetUp() override { Fresh(); }
  // Close ends the job and deletes the runner, as the final release does.
  void TearDown() override { Release(); }
  void Release() {
    if (conv) conv->Close();
    conv.reset();
  }

  // A new converter with a recording logger, the supported lists and the
  // stand-in as its FFmpeg program.
  void Fresh() {
    Release();
    conv = std::make_unique<CVideoConverter>();
    CVideoConverter& c = *conv;
    log = InstallRecordingLogger(c, 6);
    // The supported lists as start-up fills them with mpeg4 and libx264.
    startup::FillSupportedLists(c, true, true);
    c.m_strFFmpegPath = (*s_dir / "ffmpeg").wstring();
    fs::remove(Record());
  }

  static fs::path Record() { return *s_dir / "args"; }

  // Polls until the job has ended; gives the last code.
  TTSYConverterErrorCode WaitForEnd() {
    CVideoConverter& c = *conv;
    // The stand-in writes no output file; the check of the output at the
    // job's end has tests of its own (tests/output_check_test.cpp).
    c.m_bCheckOutput = false;
    double t = 0;
    TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(c.GetTimeProcessedEx(&t, &code), S_OK);
      if (t == -1.0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(t, -1.0);
    return code;
  }

  // The arguments the stand-in received, after Save with `out`.
  std::vector<std::wstring> Run(const char16_t* out = u"out.mp4") {
    CVideoConverter& c = *conv;
    platform::Bstr name(out);
    EXPECT_EQ(c.Save(name.get()), S_OK);
    EXPECT_EQ(c.GetLastError(), TSY_CONVERTER_ERROR_SUCCESS);
    EXPECT_NE(c.m_pExe, nullptr);
    EXPECT_EQ(WaitForEnd(), TSY_CONVERTER_ERROR_SUCCESS);
    std::ifstream in(Record(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::wstring> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != 0) continue;
      args.push_back(platform::Utf8ToWide(bytes.substr(start, i - start)).value_or(L"?"));
      start = i + 1;
    }
    return args;
  }

  std::unique_ptr<CVideoConverter> conv;
  RecordingLogger* log = nullptr;
  static fs::path* s_dir;
};

inline fs::path* SaveTest::s_dir = nullptr;

// True when `run` occurs in `args` as consecutive elements.
inline bool ContainsRun(const std::vector<std::wstring>& args, const std::vector<std::wstring>& run) {
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

inline std::wstring Show(const std::vector<std::wstring>& args) {
  std::wstring s;
  for (const std::wstring& a : args) s += L"[" + a + L"]";
  return s;
}

struct SaveCase {
  const char* name;
  std::function<void(CVideoConverter&)> setup;
  Fragments fragments;
  // Whole: the fragments are the whole text. Otherwise they must occur in
  // the text in this order, one right after the other.
  bool whole = false;
};

inline std::string Utf8(const std::wstring& w) { return platform::WideToUtf8(w).value_or("?"); }

const std::wstring kIn = L" -i \"in.avi\"";
const std::wstring kOut = L" \"out.mp4\"";
const std::wstring kDvdCodec =
    L" -vcodec mpeg2video -pix_fmt yuv420p -bufsize 1835008 -packetsize 2048 -muxrate 10080000";
}  // namespace savetest
