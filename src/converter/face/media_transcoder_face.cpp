// The IMediaTranscoder face and the monitor thread of a conversion started
// through it.
#include "converter/face/media_transcoder_face.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "converter/video_converter.h"
#include "platform/bstr.h"
#include "platform/text.h"

namespace com {

namespace {

int Mapped(HRESULT hr) { return hr == S_OK ? 0 : -1; }

// Held by every operation of the face that touches the job or the media
// information, so that none of them meets a poll of the monitor halfway.
using JobLock = std::lock_guard<platform::CriticalSection>;

// Runs one operation of the face; nothing thrown leaves the component.
template <class R, class F>
R Guarded(R onThrow, F&& body) {
  try {
    return body();
  } catch (...) {
    return onThrow;
  }
}

// A name slot: the wide name the operation gives, as UTF-8 in `out`.
template <class F>
int NameSlot(char* out, F&& get) {
  if (!out) return -1;
  BSTR name = nullptr;  // starts empty; the operation fills it
  const HRESULT hr = get(&name);
  if (name) FaceNameToUtf8(name, out);
  SysFreeString(name);
  return Mapped(hr);
}

// The name the converter gives a format, container or codec number.
template <class Number, class Get>
int NameOf(CVideoConverter& owner, Get get, int number, char* name) {
  JobLock job(owner.m_TranscodeJobLock);
  return Guarded(
      -1, [&] { return NameSlot(name, [&](BSTR* out) { return (owner.*get)(static_cast<Number>(number), out); }); });
}

// A count the converter gives, read under the job lock.
template <class Get>
unsigned Count(CVideoConverter& owner, Get get) {
  JobLock job(owner.m_TranscodeJobLock);
  ULONG n = 0;
  (owner.*get)(&n);
  return n;
}

// An input stream's record: -1 without a place for it.
template <class Get, class Options>
int StreamAt(CVideoConverter& owner, Get get, unsigned index, Options* options) {
  JobLock job(owner.m_TranscodeJobLock);
  if (!options) return -1;
  return Mapped((owner.*get)(index, options));
}

// The entry at `index` of a list of formats: `none` where there is none,
// -1 without a place for it.
template <class Value, class Get>
int FormatAt(CVideoConverter& owner, Get get, unsigned index, int* out, Value none) {
  JobLock job(owner.m_TranscodeJobLock);
  if (!out) return -1;
  Value value = none;
  const HRESULT hr = (owner.*get)(index, &value);
  *out = value;
  return Mapped(hr);
}

// The entry at `index` of the containers or the codecs, as the other face
// gives it: 0 always, `none` where there is none.
template <class Value, class Get>
int ListedAt(CVideoConverter& owner, Get get, unsigned index, int* out, Value none) {
  JobLock job(owner.m_TranscodeJobLock);
  Value value = none;
  (owner.*get)(index, &value);
  if (out) *out = value;
  return 0;
}

}  // namespace

BSTR FacePathToBstr(const char* path) {
  const auto wide = platform::Utf8ToUtf16(path ? path : "");
  if (!wide || wide->size() + 1 > kMediaTranscoderPathUnits) return SysAllocString(u"");
  return SysAllocStringLen(wide->data(), static_cast<UINT>(wide->size()));
}

void FaceNameToUtf8(BSTR name, char* out) {
  const auto utf8 = platform::Utf16ToUtf8(std::u16string_view(name, SysStringLen(name)));
  std::size_t n = utf8 ? utf8->size() : 0;
  if (n > kMediaTranscoderNameBytes - 1) {
    n = kMediaTranscoderNameBytes - 1;
    while (n > 0 && (static_cast<unsigned char>((*utf8)[n]) & 0xC0) == 0x80) --n;  // not inside a character
  }
  if (n) std::memcpy(out, utf8->data(), n);
  out[n] = 0;
}

int CMediaTranscoderFace::Open(const char* path) {
  return Guarded(-1, [&] {
    JobLock job(m_owner.m_TranscodeJobLock);
    m_owner.m_nTranscodeError = TSY_CONVERTER_ERROR_SUCCESS;
    platform::Bstr name = platform::Bstr::Adopt(FacePathToBstr(path));
    return Mapped(m_owner.Open(name.get()));
  });
}

HRESULT CMediaTranscoderFace::Close() {
  return Guarded(E_UNEXPECTED, [&] {
    JobLock job(m_owner.m_TranscodeJobLock);
    return m_owner.Close();
  });
}

int CMediaTranscoderFace::Stop() {
  m_owner.StopTranscodeMonitor();
  return 0;
}

int CMediaTranscoderFace::Save(const char* path, IMediaTranscoderEvents* events) {
  return Guarded(-1, [&] {
    platform::Bstr name = platform::Bstr::Adopt(FacePathToBstr(path));
    if (m_owner.OnTranscodeMonitor()) {
      // From an event: the monitor is not polling while the event runs, so
      // the job can be replaced at once; the same thread follows the new
      // one when the event has returned.
      JobLock job(m_owner.m_TranscodeJobLock);
      m_owner.m_pTranscodeEvents = events;
      if (m_owner.Save(name.get()) != S_OK) {
        m_owner.m_nTranscodeJobEnd = kJobFailed;
        return -1;
      }
      m_owner.m_nTranscodeJobEnd = kJobRunning;
      m_owner.FollowOnTranscodeMonitor(events);
      return 0;
    }
    // One monitor at a time: an earlier one is ended first, without the job
    // lock, as it may be waiting for it to poll. Should another host thread
    // start a monitor meanwhile, that one is ended too.
    for (;;) {
      m_owner.EndTranscodeMonitor();
      std::unique_lock<platform::CriticalSection> job(m_owner.m_TranscodeJobLock);
      if (m_owner.HasTranscodeMonitor()) continue;
      m_owner.m_pTranscodeEvents = events;
      m_owner.SetStopMonitor(false);
      if (m_owner.Save(name.get()) != S_OK) {
        m_owner.m_nTranscodeJobEnd = kJobFailed;
        return -1;
      }
      m_owner.m_nTranscodeJobEnd = kJobRunning;
      if (!m_owner.StartTranscodeMonitor(events)) {
        m_owner.Close();  // no monitor, no conversion
        m_owner.m_nTranscodeJobEnd = kJobFailed;
        return -1;
      }
      return 0;
    }
  });
}

int CMediaTranscoderFace::GetDuration(double* duration) {
  if (!duration) return -1;
  JobLock job(m_owner.m_TranscodeJobLock);
  *duration = m_owner.m_dDuration;
  return 0;
}

int CMediaTranscoderFace::GetProgress(double* progress) {
  if (!progress) return -1;
  *progress = m_owner.GetTranscodeProgress();
  return 0;
}

int CMediaTranscoderFace::GetLastErrorCode() { return m_owner.m_nTranscodeError.load(); }

int CMediaTranscoderFace::AddOutputVideoFormat(int inputStreamIndex, TTSYVideoStreamOptions options) {
  JobLock job(m_owner.m_TranscodeJobLock);
  Guarded(E_UNEXPECTED, [&] { return m_owner.AddOutputVideoFormat(inputStreamIndex, options); });
  return 0;
}

int CMediaTranscoderFace::SetOutputAudioFormat(int format, int bitrate, int sampleRate, int channels) {
  JobLock job(m_owner.m_TranscodeJobLock);
  Guarded(E_UNEXPECTED, [&] { return m_owner.SetOutputAudioFormat(format, bitrate, sampleRate, channels); });
  return 0;
}

unsigned CMediaTranscoderFace::GetInputAudioStreamCount() {
  return Count(m_owner, &CVideoConverter::GetInputAudioStreamCount);
}

unsigned CMediaTranscoderFace::GetInputVideoStreamCount() {
  return Count(m_owner, &CVideoConverter::GetInputVideoStreamCount);
}

int CMediaTranscoderFace::GetInputAudioStream(unsigned index, TTSYAudioStreamOptions* options) {
  return StreamAt(m_owner, &CVideoConverter::GetInputAudioStream, index, options);
}

int CMediaTranscoderFace::GetInputVideoStream(unsigned index, TTSYVideoStreamOptions* options) {
  return StreamAt(m_owner, &CVideoConverter::GetInputVideoStream, index, options);
}

int CMediaTranscoderFace::GetAudioFormatName(int formatType, char* name) {
  return NameOf<TTSYAudioFormatType>(m_owner, &CVideoConverter::GetAudioFormatName, formatType, name);
}

unsigned CMediaTranscoderFace::GetNumberOfSupportedVideoFormats() {
  return Count(m_owner, &CVideoConverter::GetNumberOfSupportedVideoFormats);
}

int CMediaTranscoderFace::GetSupportedVideoFormatByIndex(unsigned index, int* formatType) {
  return FormatAt(m_owner, &CVideoConverter::GetSupportedVideoFormatByIndex, index, formatType,
                  TSY_VIDEO_FORMAT_UNKNOWN);
}

unsigned CMediaTranscoderFace::GetNumberOfSupportedAudioFormats() {
  return Count(m_owner, &CVideoConverter::GetNumberOfSupportedAudioFormats);
}

int CMediaTranscoderFace::GetSupportedAudioFormatByIndex(unsigned index, int* formatType) {
  return FormatAt(m_owner, &CVideoConverter::GetSupportedAudioFormatByIndex, index, formatType,
                  TSY_AUDIO_FORMAT_UNKNOWN);
}

int CMediaTranscoderFace::GetContainerName(int containerType, char* name) {
  return NameOf<EMediaContainerType>(m_owner, &CVideoConverter::GetContainerName, containerType, name);
}

int CMediaTranscoderFace::GetNumberSupportedContainers(unsigned* count) {
  const unsigned n = Count(m_owner, &CVideoConverter::GetNumberSupportedContainers);
  if (count) *count = n;
  return 0;
}

int CMediaTranscoderFace::GetSupportedContainerByIndex(unsigned index, int* containerType) {
  return ListedAt(m_owner, &CVideoConverter::GetSupportedContainerByIndex, index, containerType,
                  K_MEDIA_CONTAINER_UNKNOWN);
}

int CMediaTranscoderFace::GetVideoCodecName(int codecType, char* name) {
  return NameOf<EVideoCodecType>(m_owner, &CVideoConverter::GetVideoCodecName, codecType, name);
}

int CMediaTranscoderFace::GetNumberSupportedVideoCodecs(unsigned* count) {
  const unsigned n = Count(m_owner, &CVideoConverter::GetNumberSupportedVideoCodecs);
  if (count) *count = n;
  return 0;
}

int CMediaTranscoderFace::GetSupportedVideoCodecByIndex(unsigned index, int* codecType) {
  return ListedAt(m_owner, &CVideoConverter::GetSupportedVideoCodecByIndex, index, codecType, K_MEDIA_CODEC_ID_UNKNOWN);
}

}  // namespace com

// ---- The monitor, on the converter ----

// The monitor's pause between two polls.
static constexpr auto kMonitorPause = std::chrono::milliseconds(250);

void CVideoConverter::SetStopMonitor(bool stop) {
  std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
  m_bStopMonitor = stop;
}

bool CVideoConverter::GetStopMonitor() {
  std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
  return m_bStopMonitor;
}

void CVideoConverter::SetTranscodeProgress(double progress) {
  std::lock_guard<platform::CriticalSection> lock(m_TranscodeProgressLock);
  m_dTranscodeProgress = progress;
}

double CVideoConverter::GetTranscodeProgress() {
  std::lock_guard<platform::CriticalSection> lock(m_TranscodeProgressLock);
  return m_dTranscodeProgress;
}

bool CVideoConverter::StartTranscodeMonitor(IMediaTranscoderEvents* events) {
  // The new thread first waits for this lock, so m_hTranscodeThread is set
  // before it runs anything.
  std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
  m_bMonitorWakeRequested = false;
  m_bDestroyOnMonitorExit = false;
  m_bFollowOn = false;
  m_bMonitorEnding = false;
  m_bMonitorPolling = true;
  try {
    m_hTranscodeThread = std::thread([this, events] { RunTranscodeMonitor(events); });
  } catch (...) {
    m_bMonitorPolling = false;
    return false;
  }
  m_TranscodeThreadId = m_hTranscodeThread.get_id();
  return true;
}

bool CVideoConverter::EndTranscodeMonitor() {
  std::thread monitor;
  {
    std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
    if (!m_hTranscodeThread.joinable()) return true;
    m_bStopMonitor = true;
    m_bMonitorWakeRequested = true;
    m_bFollowOn = false;
    m_bMonitorEnding = true;
    if (m_TranscodeThreadId == std::this_thread::get_id()) return false;
    monitor = std::move(m_hTranscodeThread);
  }
  m_MonitorWakeup.notify_all();
  monitor.join();
  std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
  if (!m_hTranscodeThread.joinable()) m_TranscodeThreadId = {};
  return true;
}

bool CVideoConverter::OnTranscodeMonitor() {
  std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
  return m_TranscodeThreadId == std::this_thread::get_id();
}

bool CVideoConverter::HasTranscodeMonitor() {
  std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
  return m_hTranscodeThread.joinable();
}

void CVideoConverter::FollowOnTranscodeMonitor(IMediaTranscoderEvents* events) {
  {
    std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
    if (m_bMonitorEnding) return;  // whoever ends the monitor ends the job too
    m_bFollowOn = true;
    m_bFollowOnStopped = false;
    m_pFollowOnEvents = events;
    m_bMonitorWakeRequested = true;  // the earlier job's polls end
  }
  m_MonitorWakeup.notify_all();
}

void CVideoConverter::StopTranscodeMonitor() {
  std::unique_lock<platform::CriticalSection> lock(m_StopMonitorLock);
  m_bStopMonitor = true;
  m_bMonitorWakeRequested = true;
  if (m_bFollowOn) m_bFollowOnStopped = true;
  m_MonitorWakeup.notify_all();
  // On the monitor thread (inside an event) there is no poll to wait for.
  if (m_TranscodeThreadId == std::this_thread::get_id()) return;
  m_MonitorIdle.wait(lock, [this] { return !m_bMonitorPolling; });
}

void CVideoConverter::DestroyOnMonitorExit() {
  std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
  m_bDestroyOnMonitorExit = true;
}

TSY_CALLS_HOST_OBJECTS void CVideoConverter::FollowTranscode(IMediaTranscoderEvents* events) {
  bool failed = false;
  bool endSeen = false;
  try {
    double position = 0.0;
    if (events) events->OnStarted();
    // Polls end on a stop request, or when an event started the next job.
    const auto ended = [this] { return m_bStopMonitor || m_bFollowOn; };
    for (;;) {
      TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
      HRESULT hr = S_OK;
      double duration = 0.0;
      {
        std::lock_guard<platform::CriticalSection> job(m_TranscodeJobLock);
        {
          std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
          if (ended()) break;
        }
        hr = GetTimeProcessedEx(&position, &code);
        duration = m_dDuration;
      }
      // A failed poll or a failure code ends the monitor; it is reported
      // once, and a failed poll that gives no code reports "unknown".
      if (hr != S_OK && code == TSY_CONVERTER_ERROR_SUCCESS) code = TSY_CONVERTER_ERROR_UNKNOWN;
      m_nTranscodeError = code;
      if (code != TSY_CONVERTER_ERROR_SUCCESS) {
        failed = true;
        SetStopMonitor(true);
        if (events) events->OnError(code);
      }
      SetTranscodeProgress(duration > 0 ? position / duration : 0.0);
      if (!(position >= 0.0)) {  // the conversion has ended
        endSeen = true;
        SetStopMonitor(true);
        SetTranscodeProgress(-1.0);
      }
      std::unique_lock<platform::CriticalSection> lock(m_StopMonitorLock);
      m_MonitorWakeup.wait_for(lock, kMonitorPause, [this] { return m_bMonitorWakeRequested; });
      if (ended()) break;
    }
  } catch (...) {
    // Nothing thrown leaves the thread; the monitor ends as below.
  }
  {
    std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
    m_bMonitorPolling = false;
    m_bStopMonitor = false;
    // How the job ended, readable from OnFinished on. A job that an event
    // replaced with the next one leaves the next one's state alone.
    if (!m_bFollowOn) m_nTranscodeJobEnd = failed ? com::kJobFailed : endSeen ? com::kJobCompleted : com::kJobStopped;
  }
  m_MonitorIdle.notify_all();
  SetTranscodeProgress(0.0);
  if (events) events->OnFinished();
}

void CVideoConverter::RunTranscodeMonitor(IMediaTranscoderEvents* events) {
  { std::lock_guard<platform::CriticalSection> started(m_StopMonitorLock); }
  bool destroy = false;
  for (;;) {
    FollowTranscode(events);
    // The next job, when one of the events started it: the same thread
    // follows it, with the events given to that Save.
    std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
    destroy = m_bDestroyOnMonitorExit;
    if (destroy || !m_bFollowOn) break;
    m_bFollowOn = false;
    events = m_pFollowOnEvents;
    m_bStopMonitor = m_bFollowOnStopped;
    m_bMonitorWakeRequested = m_bFollowOnStopped;
    m_bMonitorPolling = true;
  }
  if (destroy) {
    {
      std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
      m_hTranscodeThread.detach();
    }
    // The host let the object go from one of these events: finish it here.
    Close();
    FinalRelease();
    delete this;
  }
}
