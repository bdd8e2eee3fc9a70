/*
 * Drives a two-step video job: a card library writes a bare H.264 stream to a temporary file, then
 * an FFmpeg child joins it with the input's audio. startConversion prepares both steps but starts
 * only the card; the FFmpeg command waits in m_Command until a getProgress call sees the card
 * finished, so a host that stops polling never gets an output file. m_nPhase selects what a poll
 * does, and m_nFailure overrides it once a job has failed. initialize must have stored a converter
 * before a job can start, and stopConversion returns the object to idle from every phase.
 */
#include "encoders/nvidia_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string_view>
#include <thread>

#include "command/composition.h"
#include "encoders/encoder_job.h"
#include "exec/monitor.h"
#include "exec/output_lines.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/temp_file.h"
#include "platform/text.h"

namespace {

constexpr const wchar_t* kTag = L"NVT";

// FFmpeg's closing summary, and the end of its start banner.
constexpr std::string_view kMuxingOverhead = "muxing overhead";
constexpr std::string_view kBannerEnd = "Press [q] to stop, [?] for help";

// More consecutive decode-error chunks than this end the second phase.
constexpr std::uint32_t kMaxDecodeErrorChunks = 16;
// Bytes of earlier output examined with each chunk at the end of the job, so
// that a summary cut by a chunk boundary is still found.
constexpr std::size_t kCarryBytes = 128;

// The per-format fields of the record.
struct TFormatFields {
  std::int32_t nFormat;
  std::int32_t nProfile;   // offset 4
  std::int32_t nOffset28;  // reference frames
  std::int32_t nOffset32;  // closed groups of pictures
  std::int32_t nOffset44;  // longest group of pictures
  double dPeakFactor;
};

// This table also decides which video formats are accepted: isConversionPossible and Compose both
// refuse a format without a row. A new row needs a matching container case in the switch at the
// end of Compose.
constexpr TFormatFields kFormats[] = {
    {TSY_VIDEO_FORMAT_FLV, 1, 3, 1, 25, 1.5},
    {TSY_VIDEO_FORMAT_MP4_H264_MAIN, 1, 3, 0, 25, 1.5},
    {TSY_VIDEO_FORMAT_MP4_H264_BASELINE, 0, 0, 0, 25, 1.2},
    {TSY_VIDEO_FORMAT_MP4_H264_HIGH, 2, 6, 1, 50, 1.5},
    {TSY_VIDEO_FORMAT_PSP_H264_HARD, 1, 3, 1, 25, 1.3},
    {TSY_VIDEO_FORMAT_PSP_H264_LITE, 1, 1, 0, 25, 1.1},
    {TSY_VIDEO_FORMAT_MKV, 1, 12, 1, 50, 1.5},
};

const TFormatFields* FormatFields(std::int32_t format) {
  for (const TFormatFields& f : kFormats)
    if (f.nFormat == format) return &f;
  return nullptr;
}

// The audio codec fragment of a format 0 or more; null for none.
const wchar_t* AudioCodecFragment(std::int32_t format) {
  // Each fragment begins with a space because it is appended directly to the argument text.
  switch (format) {
    case 0:
    case 4:
      return L" -acodec libvo_aacenc";
    case 1:
      return L" -acodec libmp3lame";
    case 2:
      return L" -acodec mp2";
    case 3:
      return L" -acodec libopencore_amrnb";
    case 10:
      return L" -acodec wmav2";
    case 20:
      return L" -acodec pcm_s16le";
    case 21:
      return L" -acodec pcm_s32le";
    case 22:
      return L" -acodec pcm_u8";
    case 23:
      return L" -acodec libvorbis";
    default:
      return nullptr;
  }
}

// Text that cannot be converted becomes an empty string, so callers see no separate error.
std::wstring Wide(const BSTR text) { return platform::Utf16ToWide(text).value_or(std::wstring()); }

// Removal is best effort: an empty or unconvertible name is skipped and a failed removal is not
// reported.
void RemoveFile(const std::wstring& path) {
  if (const auto name = platform::WideToUtf8(path); name && !name->empty()) platform::RemoveFile(*name);
}

}  // namespace

CZiroZivoradadi::CZiroZivoradadi(const encoders::TNvidiaFunctions& functions)
    : m_Functions(functions), m_Exe(nullptr, true, false, INFINITE) {
  if (m_Functions.CreateZIROZivoradadi) m_Functions.CreateZIROZivoradadi(&m_pEncoder);
}

CZiroZivoradadi::~CZiroZivoradadi() {
  // The job must be stopped first, because stopConversion still calls the encoder object that the
  // next line frees.
  stopConversion();
  if (m_pEncoder && m_Functions.FreeZIROZivoradadi) m_Functions.FreeZIROZivoradadi(m_pEncoder);
  m_pEncoder = nullptr;
}

// Checks the converter and its logger for null as well as the level. The callers dereference both
// without further tests, so every log line has to stay behind this check.
bool CZiroZivoradadi::LogOn(std::int32_t level) const {
  return m_pConverter && m_pConverter->m_pLogger && m_pConverter->m_pLogger->GetLevel() >= level;
}

std::uint32_t CZiroZivoradadi::ProcessorFigure(std::int64_t counterFrequency, std::uint32_t processors) {
  // A 10,000,000 Hz counter and 8 processors give 320,000,000. Larger products wrap modulo 2^32.
  return static_cast<std::uint32_t>(counterFrequency) * processors * 4u;
}

std::string CZiroZivoradadi::TempFolderOf(const std::string& outFileName) {
  if (outFileName.empty()) return platform::TempFolder();
#ifdef _WIN32
  // Either separator; a drive's root keeps its own ("C:\").
  const std::string folder = platform::DirectoryOf(outFileName);
  return folder.empty() ? "." : folder;
#endif
  const std::size_t slash = outFileName.rfind('/');
  if (slash == std::string::npos) return ".";
  // Without this case "/b.mp4" would give an empty folder name, while "/a/b.mp4" gives "/a" below.
  if (slash == 0) return "/";
  return outFileName.substr(0, slash);
}

bool CZiroZivoradadi::TestCard() {
  char description[256] = {};
  // A result of 0 means the card is ready; a missing function counts as not ready.
  if (m_Functions.testNvGPU && m_Functions.testNvGPU(description) == 0) return true;
  if (LogOn(2)) m_pConverter->m_pLogger->MakeRecord(2, kTag) << L"NVIDIA GPU not ready.";
  return false;
}

bool CZiroZivoradadi::initialize(encoders::TEncoderJob* converter) {
  // Stored before the null test, so a null converter also clears the earlier one and
  // startConversion then refuses to run. TestCard needs it in place to log.
  m_pConverter = converter;
  if (!converter) return false;
  const std::uint32_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::uint32_t cpuFigure = ProcessorFigure(platform::QueryPerformanceFrequency(), processors);
  m_Exe.m_bstrProgram = std::make_unique<std::wstring>(converter->m_strFFmpegPath);
  if (!TestCard()) return false;
  if (!m_Functions.IsCUDAAvailable || !m_Functions.IsCUDAAvailable()) {
    if (LogOn(4)) m_pConverter->m_pLogger->MakeRecord(4, kTag) << L"   CPU performance: " << cpuFigure << L" U";
    return false;
  }
  if (!m_pEncoder) {
    if (LogOn(4)) m_pConverter->m_pLogger->MakeRecord(4, kTag) << L"nVidia CUDA is NOT available";
    return false;
  }
  TCudaInfo info{};
  m_Functions.GetCUDAInfo(m_pEncoder, &info);
  // Forces a terminator into the last byte, so the log lines below cannot read past the name.
  info.szName[sizeof info.szName - 1] = 0;
  // With a processor figure of 320,000,000, a card figure of 240,000,000 gives 0.75 and is
  // accepted, while 160,000,000 gives 0.5 and is refused. A processor figure of 0 gives ratio 0,
  // which also refuses the card.
  const double ratio = cpuFigure ? static_cast<double>(info.nPerformance) / static_cast<double>(cpuFigure) : 0.0;
  if (LogOn(4))
    m_pConverter->m_pLogger->MakeRecord(4, kTag)
        << L"   GPU '" << info.szName << L"' performance: " << info.nPerformance << L" U, ratio: *" << ratio << L"*";
  if (ratio < kMinimumRatio) return false;
  if (LogOn(4))
    m_pConverter->m_pLogger->MakeRecord(4, kTag)
        << L"*** nVidia CUDA GPU H.264 encoding is possible (" << info.szName << L")";
  return true;
}

// Looks only at the card and the video format; the file name and audio format play no part, and
// the speed ratio is tested in initialize alone.
bool CZiroZivoradadi::isConversionPossible(BSTR, TTSYVideoFormatType videoFormat, TTSYAudioFormatType) {
  if (!TestCard()) return false;
  return m_Functions.IsCUDAAvailable && m_Functions.IsCUDAAvailable() && FormatFields(videoFormat) != nullptr;
}

void CZiroZivoradadi::RemoveTempFile() {
  // The name is cleared after removal, so the many exit paths can call this repeatedly and only
  // the first call acts.
  if (m_strTempFile.empty()) return;
  RemoveFile(m_strTempFile);
  m_strTempFile.clear();
}

// Fills the card's parameters and the FFmpeg arguments in one pass. It returns false for a video
// format without a table row or when the argument text overflowed; the caller then removes the
// temporary file.
bool CZiroZivoradadi::Compose(TCudaEncodeParams& params, const std::wstring& inFileName,
                              const std::wstring& outFileName) {
  encoders::TEncoderJob& c = *m_pConverter;
  using command::Fixed;
  using command::Int;
  using command::QuoteFileName;
  m_Command.Append(L"-y");
  // The order of the inputs matters: the temporary stream is input 0 and the original file input
  // 1, and the -map options below refer to them by these numbers.
  m_Command.Append(L" -i ", QuoteFileName(m_strTempFile));
  if (c.m_nVideoFormat >= 0) {
    if (c.m_nWidth != 0 && c.m_nHeight != 0) {
      params.nWidth = c.m_nWidth;
      params.nHeight = c.m_nHeight;
    }
    if (c.m_nInVideoStream != -1) params.nInputStream = c.m_nInVideoStream;
    m_Command.Append(L" -i ", QuoteFileName(inFileName));
    const TFormatFields* format = FormatFields(c.m_nVideoFormat);
    if (!format) return false;
    params.nOutputKind = c.m_nVideoFormat == TSY_VIDEO_FORMAT_FLV ? 2 : 0;
    params.nProfile = format->nProfile;
    params.nRefFrames = format->nOffset28;
    params.nClosedGop = format->nOffset32;
    params.nRateControl = 1;
    if (c.m_nVideoFormat != TSY_VIDEO_FORMAT_PSP_H264_LITE) params.nSlices = 1;
    params.nGopLength = format->nOffset44;
    // The raised average is also the base of the peak. For a requested 1,000,000 in the High
    // format, the average becomes 1,300,000 and the peak 1,300,000 * 1.5 = 1,950,000. With no rate
    // in the converter, the library's own average is the starting value.
    const double bitrate = c.m_nVideoBitrate != 0 ? c.m_nVideoBitrate : params.nAverageBitrate;
    params.nAverageBitrate = static_cast<std::int32_t>(bitrate * 1.3);
    params.nPeakBitrate = static_cast<std::int32_t>(params.nAverageBitrate * format->dPeakFactor);
    if (c.m_nVideoFormat == TSY_VIDEO_FORMAT_MKV && c.m_dFrameRate != 0)
      m_Command.Append(L" -r ", Fixed(c.m_dFrameRate, 6));
  }
  m_Command.Append(L" -map 0:0");
  // The card has already encoded the video, so FFmpeg only repackages it.
  m_Command.Append(L" -vcodec copy");
  if (c.m_nInAudioStream != -1) m_Command.Append(L" -map 1:", Int(c.m_nInAudioStream));
  // Tested first, so an input without an audio codec gets -an whatever audio format was asked for.
  if (!c.m_bstrInAudioCodec || !c.m_bstrInAudioCodec[0] || c.m_nAudioFormat == TSY_AUDIO_FORMAT_UNKNOWN) {
    m_Command.Append(L" -an");
  } else if (c.m_nAudioFormat == TSY_AUDIO_FORMAT_RAW) {
    m_Command.Append(L" -acodec copy");
  } else if (c.m_nAudioFormat == TSY_AUDIO_FORMAT_SAME_AS_INPUT) {
    // Encodes again with the input's codec name and bit rate; only the raw format above copies the
    // audio stream untouched.
    m_Command.Append(L" -acodec ", Wide(c.m_bstrInAudioCodec), L" -ab ", Int(c.m_nInAudioBitrate));
  } else if (c.m_nAudioFormat >= 0) {
    // Without a known fragment no codec is named and FFmpeg uses its default for the container.
    // Zero settings below are likewise left out.
    if (const wchar_t* codec = AudioCodecFragment(c.m_nAudioFormat)) m_Command.Append(codec);
    if (c.m_nAudioBitrate != 0) m_Command.Append(L" -ab ", Int(c.m_nAudioBitrate));
    if (c.m_nSampleRate != 0) m_Command.Append(L" -ar ", Int(c.m_nSampleRate));
    if (c.m_nChannels != 0) m_Command.Append(L" -ac ", Int(c.m_nChannels));
  }
  m_Command.Append(L" -async 1");
  switch (c.m_nVideoFormat) {
    case TSY_VIDEO_FORMAT_MP4_MPEG4:
    case TSY_VIDEO_FORMAT_MP4_H264_MAIN:
    case TSY_VIDEO_FORMAT_MP4_H264_BASELINE:
    case TSY_VIDEO_FORMAT_MP4_H264_HIGH:
    case TSY_VIDEO_FORMAT_PSP_H264_HARD:
    case TSY_VIDEO_FORMAT_PSP_H264_LITE:
      m_Command.Append(L" -f mp4 -threads ", Int(0));
      break;
    case TSY_VIDEO_FORMAT_FLV:
      m_Command.Append(L" -f flv -threads ", Int(0));
      break;
    case TSY_VIDEO_FORMAT_MKV:
      m_Command.Append(L" -f matroska -threads ", Int(0));
      break;
    default:
      break;
  }
  m_Command.Append(L" ", QuoteFileName(outFileName));
  return !m_Command.Overflowed();
}

bool CZiroZivoradadi::startConversion(BSTR, BSTR outFileName) {
  // The input is the converter's own, which Save passes.
  if (!m_pEncoder || !m_pConverter) return false;
  encoders::TEncoderJob& c = *m_pConverter;
  if (LogOn(5)) c.m_pLogger->MakeRecord(5, kTag) << L"<== SaveWithCUDA";
  // A job still running is ended first; its temporary file goes with it.
  stopConversion();
  m_dLastTime = 0;
  m_dTimeOffset = 0;
  m_nDecodeErrorCount = 0;
  m_nFailure = TSY_CONVERTER_ERROR_SUCCESS;
  m_strCarry.clear();
  m_bSummarySeen = false;
  m_nFoundCode = TSY_CONVERTER_ERROR_SUCCESS;
  TCudaEncodeParams params{};
  // Read before Compose runs, so that fields it leaves alone go back to the library with their own
  // values in SetParameters.
  m_pEncoder->GetParameters(&params);

  const std::wstring input = Wide(c.m_bstrInFileName);
  const std::wstring output = Wide(outFileName);
  const std::string folder = TempFolderOf(platform::WideToUtf8(output).value_or(std::string()));
  const auto temp = platform::CreateTempFile(folder, "tsy");
  if (!temp) {
    if (LogOn(2)) c.m_pLogger->MakeRecord(2, kTag) << L"Cannot create a temporary file in " << folder.c_str();
    return false;
  }
  m_strTempFile = platform::Utf8ToWide(*temp).value_or(std::wstring());
  // FFmpeg echoes the job's names in its messages; they are no failure
  // texts.
  m_ExeMonitor = exec::TMonitorState{};
  m_ExeMonitor.lines.SetNames(
      {platform::WideToUtf8(input).value_or(""), platform::WideToUtf8(output).value_or(""), *temp});

  m_Command = command::CArgumentText();
  const std::u16string inputPath(c.m_bstrInFileName ? c.m_bstrInFileName : u"");
  const std::u16string tempPath = platform::Utf8ToUtf16(*temp).value_or(std::u16string());
  m_pEncoder->SetInputFile(inputPath.c_str());
  m_pEncoder->SetOutputFile(tempPath.c_str());
  m_Exe.SetRedirect(true);

  // The defaults are written into the converter itself and remain there after the job. They must
  // be set before the aspect calculation and Compose, which both read them.
  if (c.m_nWidth == 0) c.m_nWidth = c.m_nInWidth;
  if (c.m_nHeight == 0) c.m_nHeight = c.m_nInHeight;
  if (c.m_nVideoBitrate == 0) c.m_nVideoBitrate = c.m_nInVideoBitrate;

  // The rate is expressed over 1001 and truncated: 25 becomes 25025/1001, and 29.97 becomes
  // 29999/1001.
  params.nFrameRateNum = static_cast<std::int32_t>(c.m_dFrameRate * 1001);
  params.nFrameRateDen = 1001;
  // Gives the pixel shape that keeps the picture's proportions after scaling. From 1920x1080 to
  // 640x480 this is 480*1920 = 921600 to 640*1080 = 691200, reduced by 230400 to 4:3. The products
  // are formed in 64 bits to avoid overflow before the reduction.
  std::int64_t aspectX = static_cast<std::int64_t>(c.m_nHeight) * c.m_nInWidth;
  std::int64_t aspectY = static_cast<std::int64_t>(c.m_nWidth) * c.m_nInHeight;
  // The divisor is 0 only when both terms are 0, and dividing by it must then be avoided.
  if (const std::int64_t divisor = std::gcd(aspectX, aspectY); divisor != 0) {
    aspectX /= divisor;
    aspectY /= divisor;
  }
  params.nAspectX = static_cast<std::int32_t>(aspectX);
  params.nAspectY = static_cast<std::int32_t>(aspectY);

  if (!Compose(params, input, output)) {
    RemoveTempFile();
    return false;
  }
  m_pEncoder->SetParameters(&params);
  const std::int32_t started = m_pEncoder->Start();
  m_nPhase = started == 0 ? kPhaseCard : kPhaseNotStarted;
  // A job that did not start leaves nothing behind.
  if (started != 0) RemoveTempFile();
  if (LogOn(5)) c.m_pLogger->MakeRecord(5, kTag) << L"==> SaveWithCUDA";
  return started == 0;
}

// Returns false for missing arguments or a failed job. While a job runs the position is a share of
// the duration; after success it is -1 with a true result.
bool CZiroZivoradadi::getProgress(double* position, TTSYConverterErrorCode* code) {
  if (!m_pEncoder || !m_pConverter || !position || !code) return false;
  *position = -1.0;
  const double duration = m_pConverter->m_dDuration;
  // A failed job keeps failing, with its code, until it is stopped.
  if (m_nFailure != TSY_CONVERTER_ERROR_SUCCESS) {
    *code = m_nFailure;
    return false;
  }
  switch (m_nPhase) {
    case kPhaseCard: {
      double fraction = 0;
      m_pEncoder->QueryProgress(&fraction);
      *position = fraction * kCardShare * duration;
      if (!m_pEncoder->IsFinished()) return true;
      if (m_pEncoder->GetResult() != 0) {
        // The host learns that the job failed; nothing of it stays.
        if (LogOn(2)) m_pConverter->m_pLogger->MakeRecord(2, kTag) << L"NVIDIA encoder failed.";
        m_nFailure = TSY_CONVERTER_ERROR_ENCODE_FAILED;
        RemoveTempFile();
        *position = -1.0;
        *code = m_nFailure;
        return false;
      }
      *position = kCardShare * duration;
      // The start is not checked here: a child that never started is dealt with at a later poll,
      // where PollFFmpeg treats kNotStarted as a failure.
      m_nPhase = kPhaseFFmpeg;
      m_Exe.Execute(m_Command.Text().c_str());
      return true;
    }
    case kPhaseFFmpeg: {
      // The adapter can be rebuilt at each poll because the lasting state lives in m_Exe and
      // m_ExeMonitor.
      CExecuteChild child(m_Exe, m_ExeMonitor);
      return PollFFmpeg(child, position, code);
    }
    // Idle and not-started jobs report -1 and leave the caller's code unchanged.
    default:
      return true;
  }
}

// Reads one chunk per poll while the child runs and drains the rest once it has ended. The code
// argument is also an input: a value other than success that is still there at a failed end takes
// precedence over m_nFoundCode.
bool CZiroZivoradadi::PollFFmpeg(IMonitoredChild& child, double* position, TTSYConverterErrorCode* code) {
  encoders::TEncoderJob& c = *m_pConverter;
  logs::CLogger* log = c.m_pLogger;
  const double duration = c.m_dDuration;
  char chunk[kOutputChunkSize + 1];
  const DWORD n = child.ReadOutput(chunk, kOutputChunkSize);
  chunk[n] = 0;
  const std::string_view text(chunk, n);
  // Every chunk is examined with the end of the one before, so that a
  // summary cut by a chunk boundary is still found; and it may come in a
  // chunk read before the child's end is known.
  auto examine = [this](std::string_view bytes) {
    std::string examined = m_strCarry;
    examined.append(bytes);
    // Keeps the tail of carry and chunk together, so even very short chunks add up. If one read
    // ends in "muxing ov" and the next begins with "erhead", the joined text still matches.
    m_strCarry = examined.substr(examined.size() > kCarryBytes ? examined.size() - kCarryBytes : 0);
    if (examined.find(kMuxingOverhead) != std::string::npos) m_bSummarySeen = true;
    return examined;
  };
  const std::string examinedFirst = examine(text);

  // A reference, so the switch lasts between polls: output is logged up to the end of the banner,
  // then held back until the summary appears.
  bool& echo = child.EchoOutput();
  if (echo && LogOn(5) && n > 0) log->MakeRecord(5, kTag) << std::string(text).c_str();
  if (echo && text.find(kBannerEnd) != std::string_view::npos) echo = false;
  if (!echo && text.find(kMuxingOverhead) != std::string_view::npos) {
    if (LogOn(5)) log->MakeRecord(5, kTag) << std::string(text).c_str();
    echo = true;
  }

  // Progress and failures are read with the monitor's rules: only FFmpeg's
  // own progress lines and messages count.
  const exec::COutputLines::TChunk lines = child.Lines().Read(text);
  // A chunk without a progress line reuses the last time cut to a whole number, so 12.48 becomes
  // 12.
  double t = std::trunc(m_dLastTime);
  const bool progress = lines.time.has_value();
  if (progress) t = *lines.time;
  // A time beyond the duration becomes the new zero point. With a duration of 60, a first time of
  // 1000 sets the offset to 1000, and a later 1010 reports 51 + 0.15 * 10 = 52.5.
  if (progress && t - m_dTimeOffset > duration) m_dTimeOffset = t;

  if (!progress && n > 0 && !IsBlankText(lines.own.c_str())) {
    TTSYConverterErrorCode found = TSY_CONVERTER_ERROR_SUCCESS;
    if (DetectFFmpegError(lines.own.c_str(), lines.own.size(), &found, child.Lines().Names())) {
      if (LogOn(5)) log->MakeRecord(5, kTag) << std::string(text).c_str();
      if (found == TSY_CONVERTER_ERROR_DECODE_FAILED) {
        // Sixteen decode-error chunks are tolerated and the seventeenth ends the child. Progress
        // chunks do not reset the count; other non-blank messages do.
        if (++m_nDecodeErrorCount > kMaxDecodeErrorChunks) {
          child.Terminate();
          *code = m_nFoundCode = found;
        }
      } else {
        // Other failures are only noted while FFmpeg carries on. If it still finishes properly,
        // the code is set back to success at the end.
        m_nDecodeErrorCount = 0;
        *code = m_nFoundCode = found;
      }
    } else {
      m_nDecodeErrorCount = 0;
    }
  }

  if (child.State() != 0) {
    m_dLastTime = t;
    *position = kCardShare * duration + kFFmpegShare * (t - m_dTimeOffset);
    return true;
  }

  // The child has ended: the rest of its output says whether it finished.
  if (LogOn(5) && n > 0) log->MakeRecord(5, kTag) << std::string(text).c_str();
  auto detect = [&](const std::string& examined) {
    TTSYConverterErrorCode found = TSY_CONVERTER_ERROR_SUCCESS;
    // Text containing the summary is not searched for failures.
    if (examined.find(kMuxingOverhead) == std::string::npos && !IsBlankText(examined.c_str()) &&
        DetectFFmpegError(examined.c_str(), examined.size(), &found, child.Lines().Names())) {
      *code = m_nFoundCode = found;
      if (LogOn(5)) log->MakeRecord(5, kTag) << examined.c_str();
    }
  };
  if (n > 0) detect(examinedFirst);
  // The pipe has to be emptied before ClosePipes, since the summary or the decisive message may
  // still be waiting in it.
  for (;;) {
    const DWORD more = child.ReadOutput(chunk, kOutputChunkSize);
    if (more == 0) break;
    detect(examine(std::string_view(chunk, more)));
  }
  bool complete = m_bSummarySeen;
  // FFmpeg prints its summary also when it gives up ("Conversion failed!"):
  // only a child that exits with 0 has finished the output.
  const EChildEnd end = child.End();
  // Any other kind of end leaves the decision to the summary alone.
  if (end == EChildEnd::kFailed || end == EChildEnd::kNotStarted) complete = false;
  child.ClosePipes();
  *position = -1.0;
  if (!complete) {
    if (LogOn(2)) log->MakeRecord(2, kTag) << L"FFMpeg error detected.";
    // The last failure message of the job names the failure; without one
    // the job still fails.
    if (*code == TSY_CONVERTER_ERROR_SUCCESS) *code = m_nFoundCode;
    if (*code == TSY_CONVERTER_ERROR_SUCCESS) *code = TSY_CONVERTER_ERROR_ENCODE_FAILED;
    // The phase stays at kPhaseFFmpeg, but getProgress tests this code first and does not poll the
    // dead child again.
    m_nFailure = *code;
    RemoveTempFile();
    return false;
  }
  RemoveTempFile();
  *code = TSY_CONVERTER_ERROR_SUCCESS;
  // From here on polls take the default branch of getProgress and do not touch the child.
  m_nPhase = kPhaseIdle;
  return true;
}

// Also called by startConversion and the destructor, so it has to work when nothing runs and when
// no converter is set. The output file is left as it is.
bool CZiroZivoradadi::stopConversion() {
  if (m_pEncoder) m_pEncoder->Stop();
  if (m_Exe.m_lState.load() == 1) {
    if (LogOn(4)) m_pConverter->m_pLogger->MakeRecord(4, kTag) << L"Cancel";
    m_Exe.Terminate();
  }
  m_Exe.ClosePipes();
  // Comes after the card and FFmpeg have been told to stop, because one writes this file and the
  // other reads it.
  RemoveTempFile();
  m_nPhase = kPhaseIdle;
  m_nFailure = TSY_CONVERTER_ERROR_SUCCESS;
  return true;
}
