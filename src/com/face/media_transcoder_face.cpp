// The IMediaTranscoder face and the monitor thread of a conversion started
// through it.
#include "com/face/media_transcoder_face.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "converter/video_converter.h"
#include "platform/bstr.h"
#include "platform/text.h"

namespace com {

namespace {

// S_OK alone counts as success: S_FALSE, a success code in COM, also becomes -1.
int Mapped(HRESULT hr) { return hr == S_OK ? 0 : -1; }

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
  // A name that comes with a result other than S_OK is still written; with no name, `out` keeps
  // what it held.
  if (name) FaceNameToUtf8(name, out);
  SysFreeString(name);
  return Mapped(hr);
}

}  // namespace

// The caller owns the returned BSTR. A null path, broken UTF-8 or a path that is too long gives an
// empty string and no error, and the converter's Open or Save is still called with it.
BSTR FacePathToBstr(const char* path) {
  const auto wide = platform::Utf8ToUtf16(path ? path : "");
  // The closing zero counts: with a limit of 1024 units, 1023 fit and 1024 do not. A character
  // outside the BMP takes two units.
  if (!wide || wide->size() + 1 > kMediaTranscoderPathUnits) return SysAllocString(u"");
  return SysAllocStringLen(wide->data(), static_cast<UINT>(wide->size()));
}

void FaceNameToUtf8(BSTR name, char* out) {
  const auto utf8 = platform::Utf16ToUtf8(std::u16string_view(name, SysStringLen(name)));
  std::size_t n = utf8 ? utf8->size() : 0;
  if (n > kMediaTranscoderNameBytes - 1) {
    // Room for the zero stays. With a 100-byte slot, 98 letters and a 2-byte é make 100 bytes: the
    // cut at 99 lands on the second byte of the é, so n steps back to 98 and the whole é is
    // dropped.
    n = kMediaTranscoderNameBytes - 1;
    while (n > 0 && (static_cast<unsigned char>((*utf8)[n]) & 0xC0) == 0x80) --n;  // not inside a character
  }
  if (n) std::memcpy(out, utf8->data(), n);
  out[n] = 0;
}

int CMediaTranscoderFace::Open(const char* path) {
  return Guarded(-1, [&] {
    // Cleared before the attempt, so after a failed Open GetLastErrorCode gives 0 and not the code
    // of an earlier job.
    m_owner.m_nTranscodeError = TSY_CONVERTER_ERROR_SUCCESS;
    platform::Bstr name = platform::Bstr::Adopt(FacePathToBstr(path));
    return Mapped(m_owner.Open(name.get()));
  });
}

HRESULT CMediaTranscoderFace::Close() {
  return Guarded(E_UNEXPECTED, [&] { return m_owner.Close(); });
}

// Signals the monitor without joining it, and does not close the conversion. The stop flag is set
// before the wake flag, so a monitor that wakes finds it already set.
int CMediaTranscoderFace::Stop() {
  m_owner.SetStopMonitor(true);
  {
    std::lock_guard<platform::CriticalSection> lock(m_owner.m_StopMonitorLock);
    m_owner.m_bMonitorWakeRequested = true;
  }
  m_owner.m_MonitorWakeup.notify_all();
  return 0;
}

int CMediaTranscoderFace::Save(const char* path, IMediaTranscoderEvents* events) {
  return Guarded(-1, [&] {
    // One monitor at a time: an earlier one is asked to end first. From an
    // event of that very monitor a new conversion cannot be started.
    if (!m_owner.EndTranscodeMonitor()) return -1;
    platform::Bstr name = platform::Bstr::Adopt(FacePathToBstr(path));
    m_owner.m_pTranscodeEvents = events;
    // A Stop made while no monitor ran leaves the flag set, and a new monitor that found it set
    // would finish without a single poll.
    m_owner.SetStopMonitor(false);
    if (m_owner.Save(name.get()) != S_OK) return -1;
    // `events` is kept as a plain pointer, so it must stay valid until its OnFinished has
    // returned.
    if (!m_owner.StartTranscodeMonitor(events)) {
      m_owner.Close();  // no monitor, no conversion
      return -1;
    }
    return 0;
  });
}

int CMediaTranscoderFace::GetDuration(double* duration) {
  if (!duration) return -1;
  *duration = m_owner.m_dDuration;
  return 0;
}

// Gives a fraction, not a percentage: position 1.0 of 4.0 is 0.25. After the end it is -1.0 for
// one pause, then 0.0.
int CMediaTranscoderFace::GetProgress(double* progress) {
  if (!progress) return -1;
  *progress = m_owner.GetTranscodeProgress();
  return 0;
}

int CMediaTranscoderFace::GetLastErrorCode() { return m_owner.m_nTranscodeError.load(); }

int CMediaTranscoderFace::AddOutputVideoFormat(int inputStreamId, TTSYVideoStreamOptions options) {
  // A refusal by the converter, or a throw, is dropped; the caller gets 0 either way.
  Guarded(E_UNEXPECTED, [&] { return m_owner.AddOutputVideoFormat(inputStreamId, options); });
  return 0;
}

int CMediaTranscoderFace::SetOutputAudioFormat(int format, int bitrate, int sampleRate, int channels) {
  Guarded(E_UNEXPECTED, [&] { return m_owner.SetOutputAudioFormat(format, bitrate, sampleRate, channels); });
  return 0;
}

unsigned CMediaTranscoderFace::GetInputAudioStreamCount() {
  ULONG n = 0;
  m_owner.GetInputAudioStreamCount(&n);
  return n;
}

unsigned CMediaTranscoderFace::GetInputVideoStreamCount() {
  ULONG n = 0;
  m_owner.GetInputVideoStreamCount(&n);
  return n;
}

int CMediaTranscoderFace::GetInputAudioStream(unsigned index, TTSYAudioStreamOptions* options) {
  if (!options) return -1;
  return Mapped(m_owner.GetInputAudioStream(index, options));
}

int CMediaTranscoderFace::GetInputVideoStream(unsigned index, TTSYVideoStreamOptions* options) {
  if (!options) return -1;
  return Mapped(m_owner.GetInputVideoStream(index, options));
}

int CMediaTranscoderFace::GetAudioFormatName(int formatType, char* name) {
  return Guarded(-1, [&] {
    return NameSlot(
        name, [&](BSTR* out) { return m_owner.GetAudioFormatName(static_cast<TTSYAudioFormatType>(formatType), out); });
  });
}

unsigned CMediaTranscoderFace::GetNumberOfSupportedVideoFormats() {
  ULONG n = 0;
  m_owner.GetNumberOfSupportedVideoFormats(&n);
  return n;
}

int CMediaTranscoderFace::GetSupportedVideoFormatByIndex(unsigned index, int* formatType) {
  if (!formatType) return -1;
  // The caller's place is written even when the result is -1; it gets the unknown value unless the
  // converter sets another.
  TTSYVideoFormatType value = TSY_VIDEO_FORMAT_UNKNOWN;
  const HRESULT hr = m_owner.GetSupportedVideoFormatByIndex(index, &value);
  *formatType = value;
  return Mapped(hr);
}

unsigned CMediaTranscoderFace::GetNumberOfSupportedAudioFormats() {
  ULONG n = 0;
  m_owner.GetNumberOfSupportedAudioFormats(&n);
  return n;
}

int CMediaTranscoderFace::GetSupportedAudioFormatByIndex(unsigned index, int* formatType) {
  if (!formatType) return -1;
  TTSYAudioFormatType value = TSY_AUDIO_FORMAT_UNKNOWN;
  const HRESULT hr = m_owner.GetSupportedAudioFormatByIndex(index, &value);
  *formatType = value;
  return Mapped(hr);
}

int CMediaTranscoderFace::GetContainerName(int containerType, char* name) {
  return Guarded(-1, [&] {
    return NameSlot(name, [&](BSTR* out) {
      return m_owner.GetContainerName(static_cast<EMediaContainerType>(containerType), out);
    });
  });
}

int CMediaTranscoderFace::GetNumberSupportedContainers(unsigned* count) {
  ULONG n = 0;
  m_owner.GetNumberSupportedContainers(&n);
  if (count) *count = n;
  return 0;
}

// The result is 0 for any index, so a caller can tell the end of the list only from the value.
int CMediaTranscoderFace::GetSupportedContainerByIndex(unsigned index, int* containerType) {
  EMediaContainerType value = K_MEDIA_CONTAINER_UNKNOWN;
  m_owner.GetSupportedContainerByIndex(index, &value);
  if (containerType) *containerType = value;
  return 0;
}

int CMediaTranscoderFace::GetVideoCodecName(int codecType, char* name) {
  return Guarded(-1, [&] {
    return NameSlot(name,
                    [&](BSTR* out) { return m_owner.GetVideoCodecName(static_cast<EVideoCodecType>(codecType), out); });
  });
}

int CMediaTranscoderFace::GetNumberSupportedVideoCodecs(unsigned* count) {
  ULONG n = 0;
  m_owner.GetNumberSupportedVideoCodecs(&n);
  if (count) *count = n;
  return 0;
}

int CMediaTranscoderFace::GetSupportedVideoCodecByIndex(unsigned index, int* codecType) {
  EVideoCodecType value = K_MEDIA_CODEC_ID_UNKNOWN;
  m_owner.GetSupportedVideoCodecByIndex(index, &value);
  if (codecType) *codecType = value;
  return 0;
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

// Call only after EndTranscodeMonitor has answered true: assigning to a std::thread that is still
// joinable ends the process.
bool CVideoConverter::StartTranscodeMonitor(IMediaTranscoderEvents* events) {
  // The new thread first waits for this lock, so m_hTranscodeThread is set
  // before it runs anything.
  std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
  m_bMonitorWakeRequested = false;
  m_bDestroyOnMonitorExit = false;
  try {
    m_hTranscodeThread = std::thread([this, events] { RunTranscodeMonitor(events); });
  } catch (...) {
    return false;
  }
  return true;
}

// True when no monitor is left. On the monitor's own thread it answers false, since a thread
// cannot join itself, but both flags are set by then, so that monitor polls no more. A monitor
// that finished by itself is still joinable and is joined here.
bool CVideoConverter::EndTranscodeMonitor() {
  {
    std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
    if (!m_hTranscodeThread.joinable()) return true;
    m_bStopMonitor = true;
    m_bMonitorWakeRequested = true;
    if (m_hTranscodeThread.get_id() == std::this_thread::get_id()) return false;
  }
  m_MonitorWakeup.notify_all();
  // Joined outside the lock, because the ending monitor takes m_StopMonitorLock itself and the two
  // would wait for each other.
  m_hTranscodeThread.join();
  return true;
}

// RunTranscodeMonitor reads this flag after OnFinished has returned, so a call from any of its
// events is in time.
void CVideoConverter::DestroyOnMonitorExit() {
  std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
  m_bDestroyOnMonitorExit = true;
}

void CVideoConverter::RunTranscodeMonitor(IMediaTranscoderEvents* events) {
  { std::lock_guard<platform::CriticalSection> started(m_StopMonitorLock); }
  try {
    double position = 0.0;
    if (events) events->OnStarted();
    if (!GetStopMonitor()) {
      for (;;) {
        TTSYConverterErrorCode code = TSY_CONVERTER_ERROR_SUCCESS;
        const HRESULT hr = GetTimeProcessedEx(&position, &code);
        // A failed poll or a failure code ends the monitor; it is reported
        // once, and a failed poll that gives no code reports "unknown".
        if (hr != S_OK && code == TSY_CONVERTER_ERROR_SUCCESS) code = TSY_CONVERTER_ERROR_UNKNOWN;
        // Stored before OnError, so a handler that asks GetLastErrorCode gets this code.
        m_nTranscodeError = code;
        if (code != TSY_CONVERTER_ERROR_SUCCESS) {
          SetStopMonitor(true);
          if (events) events->OnError(code);
        }
        const double duration = m_dDuration;
        SetTranscodeProgress(duration > 0 ? position / duration : 0.0);
        // The negated test also takes a NaN as the end. The loop is not left here: the pause below
        // still runs, which keeps -1.0 visible to a polling host for up to 250 ms.
        if (!(position >= 0.0)) {  // the conversion has ended
          SetStopMonitor(true);
          SetTranscodeProgress(-1.0);
        }
        // The predicate catches a wake request made before the wait began. m_bStopMonitor is read
        // directly afterwards, as the lock is already held.
        std::unique_lock<platform::CriticalSection> lock(m_StopMonitorLock);
        m_MonitorWakeup.wait_for(lock, kMonitorPause, [this] { return m_bMonitorWakeRequested; });
        if (m_bStopMonitor) break;
      }
    }
  } catch (...) {
    // Nothing thrown leaves the thread; the monitor ends as below.
  }
  // Both are reset before OnFinished, so the host reads progress 0.0 inside that event.
  SetStopMonitor(false);
  SetTranscodeProgress(0.0);
  if (events) events->OnFinished();

  bool destroy = false;
  {
    std::lock_guard<platform::CriticalSection> lock(m_StopMonitorLock);
    destroy = m_bDestroyOnMonitorExit;
    // A thread cannot join itself, and destroying a joinable std::thread ends the process, hence
    // the detach.
    if (destroy) m_hTranscodeThread.detach();
  }
  if (destroy) {
    // The host let the object go from one of these events: finish it here.
    Close();
    FinalRelease();
    // No member may be touched after this. The lock above is a member too, which is why its guard
    // is closed before the object goes.
    delete this;
  }
}
