#include "encoders/amd_transcoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "encoders/encoder_job.h"
#include "encoders/gpu_probe.h"
#include "platform/activation/activation.h"
#include "platform/apartment.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/text.h"

namespace {

using namespace ati;

constexpr const wchar_t* kTag = L"ATI";
// The gpu-probe child gets this long to answer.
constexpr DWORD kGpuTestTimeoutMs = 10000;
constexpr std::chrono::milliseconds kPollInterval{250};
// File names are handed over in buffers of 260 bytes.
constexpr std::size_t kNameBytes = 260;

// The formats the service takes.
bool ServiceTakes(std::int32_t videoFormat) {
  switch (videoFormat) {
    case TSY_VIDEO_FORMAT_AVI_XVID:
    case TSY_VIDEO_FORMAT_VOB_MPEG2:
    case TSY_VIDEO_FORMAT_DVD:
    case TSY_VIDEO_FORMAT_MPEG1:
    case TSY_VIDEO_FORMAT_MP4_H264_MAIN:
    case TSY_VIDEO_FORMAT_MP4_H264_BASELINE:
    case TSY_VIDEO_FORMAT_MP4_H264_HIGH:
    case TSY_VIDEO_FORMAT_PSP_H264_HARD:
    case TSY_VIDEO_FORMAT_PSP_H264_LITE:
    case TSY_VIDEO_FORMAT_NINTENDO_DS:
    case TSY_VIDEO_FORMAT_WMV:
      return true;
    default:
      return false;
  }
}

// Fields 16, 28, 32, 36, 44 and the choice of field 48 by output format.
struct TFormatFields {
  std::int32_t nFormat;
  std::int32_t nCodec;    // 16
  std::int32_t nProfile;  // 28
  std::int32_t nGop;      // 32; kKeep leaves the default
  std::int32_t nBFrames;  // 36
  std::int32_t nCeiling;  // 44
  bool bAspectByFrame;    // 48: A (true) or the first value (false)
};
constexpr std::int32_t kKeep = std::numeric_limits<std::int32_t>::min();
constexpr TFormatFields kFormatFields[] = {
    {TSY_VIDEO_FORMAT_AVI_XVID, 6, 0, 50, 1, 1, true},
    {TSY_VIDEO_FORMAT_VOB_MPEG2, 20, 0, kKeep, 1, 1, false},
    {TSY_VIDEO_FORMAT_DVD, 5, 0, kKeep, 1, 1, true},
    {TSY_VIDEO_FORMAT_MPEG1, 1, 0, kKeep, 1, 1, true},
    {TSY_VIDEO_FORMAT_MP4_H264_MAIN, 21, 3, 25, 0, 1, false},
    {TSY_VIDEO_FORMAT_MP4_H264_BASELINE, 21, 2, 25, 0, 1, false},
    {TSY_VIDEO_FORMAT_MP4_H264_HIGH, 22, 4, 50, 0, 0, false},
    {TSY_VIDEO_FORMAT_PSP_H264_HARD, 12, 3, 25, 1, 1, false},
    {TSY_VIDEO_FORMAT_PSP_H264_LITE, 12, 0, 25, 0, 1, false},
    {TSY_VIDEO_FORMAT_NINTENDO_DS, 6, 0, 25, 0, 1, true},
    {TSY_VIDEO_FORMAT_WMV, 7, 0, 25, 0, 1, false},
};

std::int32_t AudioCodecCode(std::int32_t audioFormat) {
  switch (audioFormat) {
    case TSY_AUDIO_FORMAT_MP3:
      return 2;
    case TSY_AUDIO_FORMAT_MP2:
      return 1;
    case 20:  // the 16-bit, 32-bit and 8-bit PCM formats
    case 21:
    case 22:
      return 3;
    default:
      return 0;
  }
}

// A name in UTF-8, cut to the buffer's 259 bytes at a character boundary.
std::string NameForService(BSTR name) {
  std::string text = platform::Utf16ToUtf8(name).value_or(std::string());
  if (text.size() < kNameBytes) return text;
  std::size_t n = kNameBytes - 1;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

// Releases a service at the end of a scope.
struct ServiceRef {
  IXCodeService* p = nullptr;
  ~ServiceRef() {
    if (p) p->Release();
  }
};

IXCodeService* CreateRegisteredService() {
  void* p = nullptr;
  if (com::CreateInstance(CLSID_XCodeService, nullptr, IID_IXCodeService, &p) != S_OK || !p) return nullptr;
  return static_cast<IXCodeService*>(p);
}

// Without a render node there is no card to ask about: no child is run. The
// card's software double (TSY_GPU_SIMULATE=amd) stands in for a card and
// needs no node.
std::int32_t TestGpuInChild(std::string* name) {
  name->clear();
  const bool simulated = platform::GetEnvironmentText("TSY_GPU_SIMULATE").value_or(std::string()) == "amd";
  if (!simulated && !encoders::RenderNodePresent()) return -1;
  return encoders::RunGpuTest(encoders::GpuProbeProgram(), "testAtiGPU", name, kGpuTestTimeoutMs);
}

}  // namespace

CAtiTranscoder::CAtiTranscoder() : CAtiTranscoder(TOutside{&TestGpuInChild, &CreateRegisteredService}) {}

// The calling threads are the host's: their apartments are the host's to
// choose (a host that enters a multithreaded one after creating a converter
// must be able to), and the converter may be freed on another thread. The
// service is only ever made and called on threads of the encoder, each in an
// apartment it enters and leaves itself: the job's worker (Work) and the
// thread of each question (Ask).
CAtiTranscoder::CAtiTranscoder(TOutside outside) : m_Outside(std::move(outside)) {}

bool CAtiTranscoder::Ask(const std::function<void(IXCodeService*)>& question) {
  platform::Thread asker;
  const bool started = asker.Start([this, &question] {
    platform::ApartmentScope apartment;
    ServiceRef service;
    if (SUCCEEDED(apartment.Result()) && m_Outside.createService) service.p = m_Outside.createService();
    if (service.p) question(service.p);
    // The service is released before the apartment it was made in is left.
  });
  asker.Join(0xFFFFFFFFu);
  return started;
}

CAtiTranscoder::~CAtiTranscoder() {
  {
    std::lock_guard<std::mutex> lock(m_WakeLock);
    m_bCancel = true;
  }
  m_Wake.notify_all();
  m_Thread.Join(0xFFFFFFFFu);
}

bool CAtiTranscoder::LogOn(std::int32_t level) const {
  return m_pConverter && m_pConverter->Logger() && m_pConverter->Logger()->GetLevel() >= level;
}

std::int32_t CAtiTranscoder::RoundTo16(std::int32_t value) {
  if (value <= 0) return value;
  const std::int32_t rest = value % 16;
  if (rest == 0) return value;
  return 16 - rest < 8 && value <= std::numeric_limits<std::int32_t>::max() - 16 ? value - rest + 16 : value - rest;
}

std::int32_t CAtiTranscoder::AspectClass(double ratio) {
  if (!std::isfinite(ratio)) return -1;
  const double targets[] = {16.0 / 9.0, 4.0 / 3.0, 14.0 / 9.0};
  std::int32_t best = 0;
  for (std::int32_t i = 1; i < 3; ++i)
    if (std::fabs(ratio - targets[i]) < std::fabs(ratio - targets[best])) best = i;
  return best;
}

TJobRecord CAtiTranscoder::MakeJobRecord(const TJobRecord& defaults, const TJobSettings& s) {
  TJobRecord job = defaults;
  const std::int32_t width = RoundTo16(s.nWidth);
  const std::int32_t height = RoundTo16(s.nHeight);
  job.Set(kJobWidth, width);
  job.Set(kJobHeight, height);
  // Twice a bit rate beyond 2^30 would not fit: it stays at the largest.
  const std::int64_t peak = 2 * static_cast<std::int64_t>(s.nVideoBitrate);
  job.Set(kJobPeakBitrate,
          static_cast<std::int32_t>(std::clamp<std::int64_t>(peak, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max())));
  job.Set(kJobBitrate, s.nVideoBitrate);
  job.Set(kJobAspect, 0);
  job.Set(kJobDeinterlace, 0);

  // The aspect classes of the frame (F) and of the input's display (D).
  const std::int32_t frame = AspectClass(static_cast<double>(width) / static_cast<double>(height));
  const double display = static_cast<double>(s.nInDARx) / static_cast<double>(s.nInDARy);
  const std::int32_t shown = AspectClass(display);
  const std::int32_t x = display > 14.0 / 9.0 ? 10 : 9;
  std::int32_t first = 0;
  switch (shown) {
    case 0:
      first = 5;
      break;
    case 1:
      first = 1;
      break;
    case 2:
      first = x;
      break;
    default:
      first = 0;
      break;
  }
  std::int32_t byFrame = 0;
  if (frame >= 0 && shown >= 0) {
    if (shown == 2 || frame == 2) {
      byFrame = x;
    } else if (shown == 0) {
      byFrame = frame == 0 ? 6 : 4;
    } else {
      byFrame = frame == 0 ? 8 : 2;
    }
  }
  job.Set(kJobAspect, first);

  for (const TFormatFields& f : kFormatFields) {
    if (f.nFormat != s.nVideoFormat) continue;
    job.Set(kJobVideoCodec, f.nCodec);
    job.Set(kJobProfile, f.nProfile);
    if (f.nGop != kKeep) job.Set(kJobGopSize, f.nGop);
    job.Set(kJobBFrames, f.nBFrames);
    job.Set(kJobRateCeiling, f.nCeiling);
    if (f.bAspectByFrame) job.Set(kJobAspect, byFrame);
    job.Set(kJobScale, 1);
    job.Set(kJobScaleQuality, 50);
  }

  job.Set(kJobAudioCodec, AudioCodecCode(s.nAudioFormat));
  if (s.nAudioBitrate != 0) job.Set(kJobAudioBitrate, s.nAudioBitrate);
  if (s.nSampleRate != 0) job.Set(kJobSampleRate, s.nSampleRate);
  if (s.nChannels != 0) job.Set(kJobChannels, s.nChannels);
  return job;
}

bool CAtiTranscoder::initialize(encoders::TEncoderJob* converter) {
  m_pConverter = converter;
  if (!converter) return false;
  if (LogOn(4)) {
    const auto frequency = static_cast<std::uint32_t>(platform::QueryPerformanceFrequency());
    const auto processors = static_cast<std::uint32_t>(std::max(1u, std::thread::hardware_concurrency()));
    const std::uint32_t figure = frequency * processors * 4u;
    m_pConverter->Logger()->MakeRecord(4, kTag) << L"   CPU performance: " << static_cast<ULONG>(figure) << L" U";
  }
  std::string name;
  const std::int32_t r = m_Outside.testGpu ? m_Outside.testGpu(&name) : -1;
  bool answer = false;
  if (r == -1) {
    if (LogOn(2)) m_pConverter->Logger()->MakeRecord(2, kTag) << L"testAtiGPU() returned kGpu_Unknown";
  } else {
    if (r == 3 && LogOn(2)) m_pConverter->Logger()->MakeRecord(2, kTag) << L"Unsupported AMD card";
    if (!name.empty() && LogOn(4))
      m_pConverter->Logger()->MakeRecord(4, kTag)
          << L"AMD card: " << platform::Utf8ToWide(name).value_or(std::wstring(L"?"));
    if (r == 0) {
      bool found = false;
      std::int32_t installed = 0;
      Ask([&](IXCodeService* service) {
        found = true;
        service->IsInstalled(&installed);
        if (installed != 0) service->GetDefaults(m_Defaults.data());
      });
      if (!found) {
        if (LogOn(3)) m_pConverter->Logger()->MakeRecord(3, kTag) << L"Cannot find encoder service";
        return false;
      }
      if (installed == 0) {
        if (LogOn(3)) m_pConverter->Logger()->MakeRecord(3, kTag) << L"XCode service not installed";
      } else if (m_Defaults.Get(kJobHardware) != 0) {
        if (LogOn(4)) m_pConverter->Logger()->MakeRecord(4, kTag) << L"HW acceleration enabled";
        answer = true;
      }
      return answer;
    }
  }
  if (LogOn(2)) m_pConverter->Logger()->MakeRecord(2, kTag) << L"AMD/ATI GPU not ready.";
  return false;
}

bool CAtiTranscoder::CouldTake(TTSYVideoFormatType videoFormat, TTSYAudioFormatType) const {
  return ServiceTakes(videoFormat);
}

bool CAtiTranscoder::isConversionPossible(BSTR inFileName, TTSYVideoFormatType videoFormat, TTSYAudioFormatType) {
  if (LogOn(5)) m_pConverter->Logger()->MakeRecord(5, kTag) << L"Enter isConversionPossible";
  const bool takes = ServiceTakes(videoFormat);
  const std::string input = takes ? NameForService(inFileName) : std::string();
  bool found = false;
  std::int32_t status = 0;
  TSourceRecord source;
  Ask([&](IXCodeService* service) {
    found = true;
    if (takes) status = service->GetSourceInfo(source.data(), input.c_str());
  });
  if (!found) {
    if (LogOn(3)) m_pConverter->Logger()->MakeRecord(3, kTag) << L"Cant find encoder service";
    return false;
  }
  if (!takes) return false;
  if (status == 0) {
    if (LogOn(4))
      m_pConverter->Logger()->MakeRecord(4, kTag)
          << L"Source params: duration=" << source.Get(kSourceDuration) << L" width="
          << static_cast<ULONG>(source.Get(kSourceWidth)) << L" height="
          << static_cast<ULONG>(source.Get(kSourceHeight)) << L" framerate=" << source.GetDouble(kSourceFrameRate)
          << L" audiorate=" << static_cast<ULONG>(source.Get(kSourceSampleRate));
    return true;
  }
  if (LogOn(2)) m_pConverter->Logger()->MakeRecord(2, kTag) << L"Cant setup source: " << status << L" ATI skipped.";
  return false;
}

bool CAtiTranscoder::startConversion(BSTR inFileName, BSTR outFileName) {
  if (!m_pConverter) return false;
  // A worker that has finished its job may still be releasing the service:
  // the next job waits for that instead of being refused.
  bool finished = false;
  {
    platform::CriticalSectionLock state(m_StateLock);
    finished = m_nState == kStateFinished;
  }
  if (finished) m_Thread.Join(0xFFFFFFFFu);
  if (!m_JobLock.TryEnter()) return false;
  // A worker just started may not hold the job lock yet: its job counts as
  // running all the same.
  {
    platform::CriticalSectionLock state(m_StateLock);
    if (m_nState != kStateFinished) {
      m_JobLock.Leave();
      return false;
    }
  }
  bool started = false;
  try {
    if (LogOn(5)) m_pConverter->Logger()->MakeRecord(5, kTag) << L"<== SaveWithAti";
    m_strInput = NameForService(inFileName);
    m_strOutput = NameForService(outFileName);
    encoders::TEncoderJob& c = *m_pConverter;
    if (c.m_nWidth == 0) c.m_nWidth = c.m_nInWidth;
    if (c.m_nHeight == 0) c.m_nHeight = c.m_nInHeight;
    if (c.m_nVideoBitrate == 0) c.m_nVideoBitrate = c.m_nInVideoBitrate;
    TJobSettings settings;
    settings.nVideoFormat = c.m_nVideoFormat;
    settings.nWidth = c.m_nWidth;
    settings.nHeight = c.m_nHeight;
    settings.nVideoBitrate = c.m_nVideoBitrate;
    settings.nInDARx = c.m_nInDARx;
    settings.nInDARy = c.m_nInDARy;
    settings.nAudioFormat = c.m_nAudioFormat;
    settings.nAudioBitrate = c.m_nAudioBitrate;
    settings.nSampleRate = c.m_nSampleRate;
    settings.nChannels = c.m_nChannels;
    m_Job = MakeJobRecord(m_Defaults, settings);
    m_dDuration = c.m_dDuration;
    {
      platform::CriticalSectionLock state(m_StateLock);
      m_nState = kStateStarted;
      m_nError = 0;
      m_nPercent = 0;
      m_bDone = false;
    }
    m_Thread.Join(0xFFFFFFFFu);  // the last worker has left the job lock; let its thread end
    started = m_Thread.Start([this] { Work(); });
    if (!started) {
      platform::CriticalSectionLock state(m_StateLock);
      m_nState = kStateFinished;
      m_nError = TSY_CONVERTER_ERROR_INTERNAL;
      m_bDone = true;
    }
  } catch (...) {
    platform::CriticalSectionLock state(m_StateLock);
    m_nState = kStateFinished;
    m_nError = TSY_CONVERTER_ERROR_INTERNAL;
    m_bDone = true;
  }
  m_JobLock.Leave();
  return started;
}

bool CAtiTranscoder::getProgress(double* position, TTSYConverterErrorCode* code) {
  if (!m_pConverter || !position || !code) return false;
  platform::CriticalSectionLock state(m_StateLock);
  *position = -1.0;
  *code = static_cast<TTSYConverterErrorCode>(m_nError);
  // An unknown duration (-1) gives 0 s: a negative position would read as
  // the end of the job.
  if (m_nState != kStateFinished) *position = m_nPercent * 0.01 * std::max(0.0, m_dDuration);
  return m_nError == 0;
}

bool CAtiTranscoder::stopConversion() {
  platform::CriticalSectionLock state(m_StateLock);
  return m_nState == kStateFinished;
}

void CAtiTranscoder::Work() {
  platform::CriticalSectionLock job(m_JobLock);
  if (LogOn(5)) m_pConverter->Logger()->MakeRecord(5, kTag) << L"<== SaveWithAti";
  // The service is created and used in this thread's own apartment.
  platform::ApartmentScope apartment;
  ServiceRef service;
  if (SUCCEEDED(apartment.Result()) && m_Outside.createService) service.p = m_Outside.createService();
  {
    platform::CriticalSectionLock state(m_StateLock);
    m_nError = 0;
    m_nState = kStateRunning;
    m_nPercent = 0;
    m_bDone = false;
  }
  platform::Thread runner;  // calls the service's Run
  if (service.p) {
    RunJob(service.p, runner);
  } else {
    if (LogOn(2)) m_pConverter->Logger()->MakeRecord(2, kTag) << L"Cannot find encoder service";
    platform::CriticalSectionLock state(m_StateLock);
    m_nError = TSY_CONVERTER_ERROR_INTERNAL;
  }
  {
    platform::CriticalSectionLock state(m_StateLock);
    m_bDone = true;
    m_nState = kStateFinished;
  }
  if (service.p) {
    // Ends the service's work (a Run still going stops and returns), then
    // the runner thread.
    service.p->EndJob();
    runner.Join(0xFFFFFFFFu);
  }
}

void CAtiTranscoder::RunJob(IXCodeService* service, platform::Thread& runner) {
  TJobRecord reserved160;
  TSourceRecord reserved336;
  if (service->CreateJob(m_strInput.c_str(), m_strOutput.c_str(), reserved160.data(), reserved336.data()) != 0) {
    if (LogOn(2)) m_pConverter->Logger()->MakeRecord(2, kTag) << L"Transcoder error";
    platform::CriticalSectionLock state(m_StateLock);
    m_nError = TSY_CONVERTER_ERROR_INTERNAL;
    return;
  }
  if (service->SetJobRecord(m_Job.data()) != 0) {
    std::int32_t code = 0;
    service->GetErrorCode(&code);
    if (LogOn(2)) m_pConverter->Logger()->MakeRecord(2, kTag) << L"Encoder error code: " << static_cast<ULONG>(code);
    platform::CriticalSectionLock state(m_StateLock);
    m_nError = TSY_CONVERTER_ERROR_INVALID_PRESET;
    return;
  }

  if (!runner.Start([service] { service->Run(); })) {
    platform::CriticalSectionLock state(m_StateLock);
    m_nError = TSY_CONVERTER_ERROR_INTERNAL;
    return;
  }
  // Both end flags may stand together only so long: the job's duration and
  // the margin, counted from the first poll that saw them.
  const double limitMs = std::max(0.0, m_dDuration) * 1000.0 + m_nStuckMarginMs;
  bool stuck = false;
  DWORD stuckSince = 0;
  std::int32_t shownPercent = -1;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_WakeLock);
      if (m_Wake.wait_for(lock, kPollInterval, [this] { return m_bCancel; })) break;
    }
    TStatusRecord status;
    service->GetStatus(status.data());
    const bool ended = status.Get(kStatusEnded) != 0;
    const bool failed = status.Get(kStatusFailed) != 0;
    const std::int32_t percent = status.Get(kStatusPercent);
    {
      platform::CriticalSectionLock state(m_StateLock);
      m_nPercent = percent;
      if (ended && failed && m_nError == 0) m_nError = TSY_CONVERTER_ERROR_DAMAGED_INPUT_FILE;
    }
    if (percent != shownPercent && LogOn(5)) {
      m_pConverter->Logger()->MakeRecord(5, kTag) << L"XCode progress: " << percent << L"%";
      shownPercent = percent;
    }
    if (ended && !failed) break;
    if (ended && failed) {
      const DWORD now = platform::TimeGetTime();
      if (!stuck) {
        stuck = true;
        stuckSince = now;
      } else if (static_cast<double>(now - stuckSince) > limitMs) {
        if (LogOn(2)) m_pConverter->Logger()->MakeRecord(2, kTag) << L"XCode service does not end the job";
        platform::CriticalSectionLock state(m_StateLock);
        m_nError = TSY_CONVERTER_ERROR_INTERNAL;
        break;
      }
    } else {
      stuck = false;
    }
  }
}
