// Save: checks and settles the output settings, offers the job to the
// alternative encoders and otherwise starts the FFmpeg program with the
// argument text composed from the blocks of composition.h.
#include <algorithm>
#include <optional>
#include <string>

#include "command/composition.h"
#include "command/input_facts.h"
#include "command/stream_copy.h"
#include "converter/video_converter.h"
#include "encoders/encoder_slots.h"
#include "exec/command_line.h"
#include "exec/execute.h"
#include "platform/bstr.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace {

constexpr const wchar_t* kTag = L"CVT";

bool LevelOn(const CVideoConverter& c, std::int32_t level) { return c.m_pLogger && c.m_pLogger->GetLevel() >= level; }

bool Contains(const std::vector<std::int32_t>& list, std::int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Extended conversion mode: the single-output settings come from the first
// extra output streams.
void TakeExtraStreamSettings(CVideoConverter& c) {
  if (!c.m_OutVideoStreams.empty()) {
    const TTSYVideoStreamOptions& v = c.m_OutVideoStreams.front().Options;
    c.SetOutputVideoFormat(v.nFormatType, v.nWidth, v.nHeight, v.dFrameRate, v.nBitRate);
    c.m_nInVideoStream = v.nIndex;
  } else {
    c.SetOutputVideoFormat(TSY_VIDEO_FORMAT_UNKNOWN, 352, 240, 25.0, 1500000);
    c.m_nInVideoStream = -1;
  }
  if (!c.m_OutAudioStreams.empty() && !c.m_InAudioStreams.empty()) {
    const TTSYAudioStreamOptions& e = c.m_OutAudioStreams.front().Options;
    c.SetOutputAudioFormat(e.nFormatType, e.nBitRate, e.nSampleRate, std::min(e.nChannels, 2));
    c.m_nInAudioStream = e.nIndex;
    for (const TAudioStreamEntry& in : c.m_InAudioStreams) {
      if (in.Options.nIndex != e.nIndex) continue;
      c.m_nInAudioBitrate = in.Options.nBitRate;
      c.m_nInSampleRate = in.Options.nSampleRate;
      c.m_nInChannels = in.Options.nChannels;
      c.m_nInAudioCodecId = in.Options.nNativeFormatType;
      const std::u16string name = platform::Utf8ToUtf16(in.strCodecName).value_or(std::u16string());
      platform::AssignBstr(&c.m_bstrInAudioCodec, name.c_str());
      if (in.Options.nChannels == 4) c.m_nChannels = 4;
      break;
    }
  } else {
    c.SetOutputAudioFormat(TSY_AUDIO_FORMAT_UNKNOWN, 0, 0, 0);
    c.m_nInAudioStream = -1;
  }
}

}  // namespace

HRESULT CVideoConverter::Save(BSTR outFileName) {
  using namespace command;

  // End any earlier job.
  SetLastError(TSY_CONVERTER_ERROR_SUCCESS);
  m_nDecodeErrorCount = 0;
  m_bCheckOutput = false;
  Close();
  m_pActiveEncoder = nullptr;

  // Log the call.
  if (LevelOn(*this, 5)) m_pLogger->MakeRecord(5, kTag) << L"Enter Save" << L" // " << outFileName;

  // Without an input, or without an output name, there is nothing to run.
  // Names are handed on as text, so they must be valid UTF-16.
  const auto inFileName = platform::Utf16ToWide(m_bstrInFileName);
  const auto outName = platform::Utf16ToWide(outFileName);
  auto refuse = [this](TTSYConverterErrorCode code, const wchar_t* line) {
    if (LevelOn(*this, 2)) m_pLogger->MakeRecord(2, kTag) << line;
    SetLastError(code);
    return E_FAIL;
  };
  if (!m_bstrInFileName || !m_bstrInFileName[0])
    return refuse(TSY_CONVERTER_ERROR_UNDEFINED_INPUT_FILE, L"No input file");
  if (!inFileName) return refuse(TSY_CONVERTER_ERROR_INVALID_INPUT_FILE_NAME, L"Invalid input file name");
  if (!outFileName || !outFileName[0]) return refuse(TSY_CONVERTER_ERROR_UNDEFINED_OUTPUT_FILE, L"No output file");
  if (!outName) return refuse(TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME, L"Invalid output file name");
  // FFmpeg would truncate the input before reading it: an output that is the
  // input under another spelling (or a link to it) is refused.
  if (IsOutputAnInput(*inFileName, *outName))
    return refuse(TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME, L"The output file is the input file");
  // The picture joined as the video is an input too.
  const std::wstring joinedPicture = ReadVideoOptions().strJoinJpeg;
  if (!joinedPicture.empty() && IsOutputAnInput(joinedPicture, *outName))
    return refuse(TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME, L"The output file is the picture to join");

  // Keep the output's name.
  platform::AssignBstr(&m_bstrOutFileName, outFileName);

  // Extended mode: extra output streams were set. Log the stream counts.
  const bool extended = !m_OutAudioStreams.empty() || !m_OutVideoStreams.empty();
  if (LevelOn(*this, 4))
    m_pLogger->MakeRecord(4, kTag) << L"Input audio and video streams:" << static_cast<ULONG>(m_InAudioStreams.size())
                                   << L" " << static_cast<ULONG>(m_InVideoStreams.size())
                                   << L" Extended output audio and video streams: "
                                   << static_cast<ULONG>(m_OutAudioStreams.size()) << L" "
                                   << static_cast<ULONG>(m_OutVideoStreams.size());
  if (LevelOn(*this, 5)) m_pLogger->MakeRecord(5, kTag) << L"Extended conversion mode: " << (extended ? L"yes" : L"no");

  // In extended mode the first extra output streams give the settings.
  if (extended) TakeExtraStreamSettings(*this);

  // The host's encoding policy; a value it cannot read starts nothing.
  TEncodingPolicy policy;
  {
    std::wstring reason;
    if (!ParseEncodingPolicy(ReadVideoOptions().strEncodingPolicy, policy, reason)) {
      if (LevelOn(*this, 2)) m_pLogger->MakeRecord(2, kTag) << L"Encoding policy refused: " << reason;
      SetLastError(TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS);
      return E_FAIL;
    }
  }

  // Formats against the supported lists (and, under the policy, the formats
  // it offers); -1 means no such output.
  if (m_nVideoFormat != TSY_VIDEO_FORMAT_UNKNOWN && !Contains(m_SupportedVideoFormats, m_nVideoFormat) &&
      !(policy.bOn && Contains(m_PolicyVideoFormats, m_nVideoFormat))) {
    if (LevelOn(*this, 2)) m_pLogger->MakeRecord(2, kTag) << L"Unsupported video format or codec " << m_nVideoFormat;
    SetLastError(TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC);
    return E_FAIL;
  }
  if (m_nAudioFormat != TSY_AUDIO_FORMAT_UNKNOWN && !Contains(m_SupportedAudioFormats, m_nAudioFormat) &&
      !(policy.bOn && Contains(m_PolicyAudioFormats, m_nAudioFormat))) {
    if (LevelOn(*this, 2)) m_pLogger->MakeRecord(2, kTag) << L"Unsupported audio format or codec " << m_nAudioFormat;
    SetLastError(TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC);
    return E_FAIL;
  }

  // The job's start time, and the options of the extended settings.
  m_dwStartTime = platform::TimeGetTime();
  const TVideoOptionValues options = ReadVideoOptions();

  // Same-as-input formats become concrete ones, by the input's container.
  const std::wstring token = SettleContainer(*this);
  if (LevelOn(*this, 4)) m_pLogger->MakeRecord(4, kTag) << L"Deduced format container: " << token;
  if (LevelOn(*this, 4))
    m_pLogger->MakeRecord(4, kTag) << L"Video Format: " << m_nVideoFormat << L", Audio Format: " << m_nAudioFormat;
  if (LevelOn(*this, 5))
    m_pLogger->MakeRecord(5, kTag) << L"SameVideoQualityAsSource: " << (options.bSameQuality ? 1 : 0);
  if (policy.bOn && LevelOn(*this, 4))
    m_pLogger->MakeRecord(4, kTag) << L"Encoding policy: " << options.strEncodingPolicy;

  // What the policy cannot honour is refused before anything starts: the
  // source's quality and the policy's are two answers to one question, and
  // a quality needs a video that is encoded.
  if (policy.bOn && options.bSameQuality)
    return refuse(TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS,
                  L"Encoding policy refused: SAME_VIDEO_QUALITY and ENCODING_POLICY exclude each other");
  if (policy.ExplicitQuality() &&
      (m_nVideoFormat == TSY_VIDEO_FORMAT_UNKNOWN || m_nVideoFormat == TSY_VIDEO_FORMAT_RAW))
    return refuse(TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS,
                  m_nVideoFormat == TSY_VIDEO_FORMAT_RAW
                      ? L"Encoding policy refused: a quality cannot be set for a copied video"
                      : L"Encoding policy refused: a quality applies to video, and the output has none");
  // A GIF holds no sound.
  if (m_nVideoFormat == TSY_VIDEO_FORMAT_GIF) m_nAudioFormat = TSY_AUDIO_FORMAT_UNKNOWN;

  // An audio output of an input that Open found without sound would only
  // start a job that fails after its start and leaves an empty file:
  // refused here.
  const bool opened = m_bstrInFormatName && m_bstrInFormatName[0];
  if (opened && m_nVideoFormat == TSY_VIDEO_FORMAT_UNKNOWN && m_nAudioFormat != TSY_AUDIO_FORMAT_UNKNOWN &&
      m_InAudioStreams.empty())
    return refuse(TSY_CONVERTER_ERROR_DECODE_FAILED, L"The input has no audio stream");

  // Starts FFmpeg with a composed text. The runner is made once the text is
  // known to fit; whether the program started shows in the polls.
  auto startJob = [&](const CArgumentText& text) -> HRESULT {
    m_pExe = new CExecute(m_strFFmpegPath.c_str(), true, false, INFINITE);
    m_Monitor = exec::TMonitorState{};
    m_pExe->SetRedirect(true);
    // What Open found goes to the launcher, which fits the arguments to the
    // installed encoders with it (exec/input_facts.h).
    m_pExe->m_Environment = {
        {*platform::Utf8ToWide(exec::kInputFactsVariable),
         platform::Utf8ToWide(exec::FormatInputFacts(InputFactsOf(*this, *inFileName))).value_or(L"")}};
    // FFmpeg echoes the names in its messages; they are no failure texts.
    m_Monitor.lines.SetNames({platform::WideToUtf8(*inFileName).value_or(""),
                              platform::WideToUtf8(*outName).value_or(""),
                              platform::WideToUtf8(options.strJoinJpeg).value_or("")});
    m_bCheckOutput = true;
    m_pExe->Execute(text.Text().c_str());
    return S_OK;
  };

  // Stream copy, when the host asked for it: nothing is encoded that the
  // output's container can hold, so no alternative encoder takes the job.
  if (const ECopyMode copyMode = StreamCopyMode(options.strStreamCopy); copyMode != ECopyMode::kOff) {
    CArgumentText copyText;
    const TTSYConverterErrorCode refused =
        ComposeStreamCopy(*this, copyMode, *inFileName, *outName, options.strAdditionalCmdLine, copyText);
    if (refused != TSY_CONVERTER_ERROR_SUCCESS) {
      SetLastError(refused);
      return E_FAIL;
    }
    return startJob(copyText);
  }

  // The alternative encoders, in slot order.
  if (encoders::OfferJob(*this) != kNoEncoder)
    return m_pActiveEncoder->startConversion(m_bstrInFileName, outFileName) ? S_OK : E_FAIL;

  // From here to the composed text, the input's picture is the upright one.
  std::optional<CUprightInput> upright(std::in_place, *this);

  // Sizes of 0 are the input's.
  if (m_nWidth == 0) m_nWidth = m_nInWidth;
  if (m_nHeight == 0) m_nHeight = m_nInHeight;

  // Log the output settings.
  if (LevelOn(*this, 5))
    m_pLogger->MakeRecord(5, kTag) << L"OutputVideoFormat: " << L"Format: " << m_nVideoFormat << L", " << L"Width: "
                                   << m_nWidth << L", Height: " << m_nHeight << L", " << L"FrameRate: " << m_dFrameRate
                                   << L", Bitrate:" << m_nVideoBitrate;
  if (LevelOn(*this, 5))
    m_pLogger->MakeRecord(5, kTag) << L"OutputAudioFormat: Format: " << m_nAudioFormat << L", Bitrate: "
                                   << m_nAudioBitrate << L"," << L" SampleRate: " << m_nSampleRate << L", Channels: "
                                   << m_nChannels;
  if (LevelOn(*this, 5))
    m_pLogger->MakeRecord(5, kTag) << L"OutTimeInterval: " << m_dStartOffset << L", Duration " << m_dIntervalDuration;

  // Display aspect, even sizes, padding and rotation.
  TVideoWork work;
  SettleGeometry(*this, options.strJoinJpeg, work);

  // Bit rates of 0 are the input's, up to a ceiling; under the policy an
  // audio bit rate of 0 is the encoder's own default.
  if (m_nAudioBitrate <= 0) m_nAudioBitrate = policy.bOn ? 0 : std::min(m_nInAudioBitrate, 320000);
  if (m_nVideoBitrate <= 0) m_nVideoBitrate = std::min(m_nInVideoBitrate, 9000000);

  // Compose the argument text. A text that does not fit is never cut:
  // nothing is started.
  CArgumentText text;
  work.policy = policy;
  work.strAv1Encoder = m_strAv1Encoder;
  if (!ComposeArguments(text, *this, *inFileName, *outName, options, work) && !work.strPolicyRefusal.empty()) {
    if (LevelOn(*this, 2)) m_pLogger->MakeRecord(2, kTag) << L"Encoding policy refused: " << work.strPolicyRefusal;
    SetLastError(TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS);
    return E_FAIL;
  }
  if (text.Overflowed()) {
    if (LevelOn(*this, 2))
      m_pLogger->MakeRecord(2, kTag) << L"Argument text too long: " << static_cast<ULONG>(text.WantedLength())
                                     << L" characters, at most " << static_cast<ULONG>(CArgumentText::kCapacity - 1);
    SetLastError(TSY_CONVERTER_ERROR_INTERNAL);
    return E_FAIL;
  }

  upright.reset();
  return startJob(text);
}
