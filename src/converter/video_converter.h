// The converter: one input file and one conversion job at a time.
//
// The host calls it from one thread; its settings, Open, Save and the polls
// are not guarded against each other. Only the last error and the two option
// tables are shared with other threads, each under its own critical section.
//
// The converter's state is a set of plain values, each defined by the
// subsystem that works on it: the media information (probe/), the output
// settings (command/), the job's progress (exec/), the encoder slots and
// what the encoders see (encoders/), the supported lists (exec/startup.h).
// The members are thin adapters: they hand those values to the subsystems
// and take their results back (open.cpp, save.cpp, progress.cpp,
// snapshot.cpp, startup.cpp, catalogues.cpp, integrator.cpp, and the faces
// in automation/ and face/).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "contract/types.h"
#include "converter/automation/dispatch.h"
#include "converter/face/media_transcoder_face.h"
#include "converter/interfaces.h"
#include "converter/safe_data_holder.h"
#include "encoders/encoder_job.h"
#include "exec/job_progress.h"
#include "exec/monitor.h"
#include "exec/startup.h"
#include "log/logger.h"
#include "log/logger_provider.h"
#include "platform/critical_section.h"

// Each dual face dispatches over its own interface's table (automation/);
// the IMediaTranscoder face is the member m_MediaTranscoderFace.
class CVideoConverter : public logutil::CLoggerProvider,
                        public com::CDualFace<IVideoConverter, IID_IVideoConverter>,
                        public com::CDualFace<IVideoConverter2, IID_IVideoConverter2>,
                        public com::CDualFace<IVideoConverter3, IID_IVideoConverter3>,
                        public com::CDualFace<IVideoConverter4, IID_IVideoConverter4>,
                        public com::CDualFace<IVideoConverter5, IID_IVideoConverter5>,
                        public com::CDualFace<IVideoConverter6, IID_IVideoConverter6>,
                        public com::CDualFace<IAudioTrackExtractor, IID_IAudioTrackExtractor>,
                        public com::CDualFace<IAVInformationExtractor, IID_IAVInformationExtractor>,
                        public com::CDualFace<IAVInformationExtractor2, IID_IAVInformationExtractor2>,
                        public com::CDualFace<ITsyIntegrator, IID_ITsyIntegrator>,
                        public IProvideClassInfo,
                        public encoders::TEncoderJob,
                        public exec::TJobProgress,
                        public startup::TSupportedLists {
 public:
  // Option keys: length first, then letter case ignored.
  struct COptionsKeyCmp {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };
  using OptionsMap = std::map<std::wstring, std::wstring, COptionsKeyCmp>;

  static constexpr std::size_t kMaxOutVideoStreams = 1;
  static constexpr std::size_t kMaxOutAudioStreams = 128;

  CVideoConverter();
  ~CVideoConverter() override;
  CVideoConverter(const CVideoConverter&) = delete;
  CVideoConverter& operator=(const CVideoConverter&) = delete;

  // The framework's final-construct step: start-up. A failure code means the
  // object is not usable through COM.
  HRESULT FinalConstruct();
  // The framework's final-release step.
  void FinalRelease();

  // IUnknown. The reference count is not atomic: the object lives in one
  // apartment. An aggregated converter (m_pOuterUnknown set) hands all three
  // to its outer object; the Internal ones are its own.
  HRESULT TSY_STDCALL QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG TSY_STDCALL AddRef() override;
  ULONG TSY_STDCALL Release() override;
  // The interface table, in its order; IUnknown answers the first entry.
  HRESULT InternalQueryInterface(REFIID riid, void** ppvObject);
  ULONG InternalAddRef() { return ++m_nRefCount; }
  ULONG InternalRelease() { return --m_nRefCount; }
  // The end of the last reference: ends the plain face's monitor and a job
  // that still runs, runs the final release and deletes the object. Called
  // on the monitor thread itself (a host freeing the object from an event),
  // the monitor finishes it once the event has returned.
  void Destroy();
  IUnknown* m_pOuterUnknown = nullptr;

  // IProvideClassInfo (automation/).
  HRESULT TSY_STDCALL GetClassInfo(ITypeInfo** ppTI) override;

  // Conversion (save.cpp).
  HRESULT TSY_STDCALL Save(BSTR outFileName) override;
  // Probing (open.cpp).
  HRESULT TSY_STDCALL Open(BSTR inFileName) override;
  // Progress and ending a job (progress.cpp).
  HRESULT TSY_STDCALL GetTimeProcessed(double* pVal) override;
  HRESULT TSY_STDCALL Close() override;
  HRESULT TSY_STDCALL GetTimeProcessedEx(double* pdTimeProcessed, TTSYConverterErrorCode* pnInternalErrorCode) override;
  // Frame snapshot (snapshot.cpp).
  HRESULT TSY_STDCALL SaveFrame(BSTR FileName, double Time) override;

  // Settings and getters (converter/).
  HRESULT TSY_STDCALL get_Duration(double* pVal) override;
  HRESULT TSY_STDCALL SetOutputVideoFormat(LONG Format, LONG Width, LONG Height, double FrameRate,
                                           LONG Bitrate) override;
  HRESULT TSY_STDCALL SetOutputAudioFormat(LONG Format, LONG Bitrate, LONG SampleRate, LONG Channels) override;
  HRESULT TSY_STDCALL SetTimeInterval(double StartOffset, double Duration) override;
  HRESULT TSY_STDCALL get_InputFileName(BSTR* pVal) override;
  HRESULT TSY_STDCALL get_outFileName(BSTR* pVal) override;
  HRESULT TSY_STDCALL get_OriginalFileFormat(BSTR* pVal) override;
  HRESULT TSY_STDCALL get_OriginalVideoCodec(BSTR* pVal) override;
  HRESULT TSY_STDCALL get_OriginalVideoWidth(LONG* pVal) override;
  HRESULT TSY_STDCALL get_OriginalVideoHeight(LONG* pVal) override;
  HRESULT TSY_STDCALL get_OriginalVideoFrameRate(double* pVal) override;
  HRESULT TSY_STDCALL get_OriginalVideoBitrate(LONG* pVal) override;
  HRESULT TSY_STDCALL get_OriginalAudioCodec(BSTR* pVal) override;
  HRESULT TSY_STDCALL get_OriginalAudioSampleRate(LONG* pVal) override;
  HRESULT TSY_STDCALL get_OriginalAudioChannels(LONG* pVal) override;
  HRESULT TSY_STDCALL get_OriginalAudioBitrate(LONG* pVal) override;
  HRESULT TSY_STDCALL get_OriginalVideoDARx(LONG* pVal) override;
  HRESULT TSY_STDCALL get_OriginalVideoDARy(LONG* pVal) override;
  HRESULT TSY_STDCALL get_Title(BSTR* pVal) override;
  HRESULT TSY_STDCALL put_Title(BSTR newVal) override;
  HRESULT TSY_STDCALL get_Artist(BSTR* pVal) override;
  HRESULT TSY_STDCALL put_Artist(BSTR newVal) override;
  HRESULT TSY_STDCALL get_Album(BSTR* pVal) override;
  HRESULT TSY_STDCALL put_Album(BSTR newVal) override;
  HRESULT TSY_STDCALL get_Year(LONG* pVal) override;
  HRESULT TSY_STDCALL put_Year(LONG newVal) override;
  HRESULT TSY_STDCALL get_Comment(BSTR* pVal) override;
  HRESULT TSY_STDCALL put_Comment(BSTR newVal) override;
  HRESULT TSY_STDCALL get_Track(LONG* pVal) override;
  HRESULT TSY_STDCALL put_Track(LONG newVal) override;
  HRESULT TSY_STDCALL AddOutputVideoFormat(LONG nInputStreamId, TTSYVideoStreamOptions streamOptions) override;
  HRESULT TSY_STDCALL AddOutputAudioFormat(LONG nInputStreamId, TTSYAudioStreamOptions streamOptions) override;
  HRESULT TSY_STDCALL ClearOutputVideoFormats() override;
  HRESULT TSY_STDCALL ClearOutputAudioFormats() override;
  HRESULT TSY_STDCALL GetConverterLastError(TTSYConverterErrorCode* pnInternalErrorCode) override;

  // Extended options (converter/).
  HRESULT TSY_STDCALL SetExtendedVideoOptions(BSTR bstrName, BSTR bstrValue,
                                              TTSYConverterErrorCode* pnInternalErrorCode) override;
  HRESULT TSY_STDCALL SetExtendedAudioOptions(BSTR bstrName, BSTR bstrValue,
                                              TTSYConverterErrorCode* pnInternalErrorCode) override;
  HRESULT TSY_STDCALL SetExAudioOptions(EExtendedParam kParamType, BSTR bstrValue,
                                        TTSYConverterErrorCode* pnInternalErrorCode) override;
  HRESULT TSY_STDCALL SetExVideoOptions(EExtendedParam kParamType, BSTR bstrValue,
                                        TTSYConverterErrorCode* pnInternalErrorCode) override;

  // Catalogues (catalogues.cpp).
  HRESULT TSY_STDCALL GetInputAudioStreamCount(ULONG* pnVal) override;
  HRESULT TSY_STDCALL GetInputVideoStreamCount(ULONG* pnVal) override;
  HRESULT TSY_STDCALL GetInputAudioStream(ULONG nIndex, TTSYAudioStreamOptions* pStreamOptions) override;
  HRESULT TSY_STDCALL GetInputVideoStream(ULONG nIndex, TTSYVideoStreamOptions* pStreamOptions) override;
  HRESULT TSY_STDCALL GetAudioFormatName(TTSYAudioFormatType nFormatType, BSTR* pName) override;
  HRESULT TSY_STDCALL GetVideoFormatName(TTSYVideoFormatType nFormatType, BSTR* pName) override;
  HRESULT TSY_STDCALL GetNumberOfSupportedVideoFormats(ULONG* pnVal) override;
  HRESULT TSY_STDCALL GetSupportedVideoFormatByIndex(ULONG nIndex, TTSYVideoFormatType* pnFormatType) override;
  HRESULT TSY_STDCALL GetNumberOfSupportedAudioFormats(ULONG* pnVal) override;
  HRESULT TSY_STDCALL GetSupportedAudioFormatByIndex(ULONG nIndex, TTSYAudioFormatType* pnFormatType) override;
  HRESULT TSY_STDCALL ExposeVideoFormat(TTSYVideoFormatType nVideoFormatType, TTSYMediaContainerType* pnContainerType,
                                        TTSYMediaCodecType* pnVideoCodecType) override;
  HRESULT TSY_STDCALL MakeVideoFormat(EMediaContainerType nContainerType, EVideoCodecType nVideoCodecType,
                                      TTSYVideoFormatType* pnVideoFormatType) override;
  HRESULT TSY_STDCALL GetCodecByFormat(TTSYVideoFormatType nFormatType, BSTR* pName) override;
  HRESULT TSY_STDCALL GetCodecName(TTSYMediaCodecType nCodecId, BSTR* pName) override;
  HRESULT TSY_STDCALL GetContainerName(EMediaContainerType nContainerType, BSTR* pName) override;
  HRESULT TSY_STDCALL GetNumberSupportedContainers(ULONG* pnVal) override;
  HRESULT TSY_STDCALL GetSupportedContainerByIndex(ULONG nIndex, EMediaContainerType* pnContainerType) override;
  HRESULT TSY_STDCALL GetVideoCodecName(EVideoCodecType nCodecType, BSTR* pName) override;
  HRESULT TSY_STDCALL GetNumberSupportedVideoCodecs(ULONG* pnVal) override;
  HRESULT TSY_STDCALL GetSupportedVideoCodecByIndex(ULONG nIndex, EVideoCodecType* pnCodecType) override;
  HRESULT TSY_STDCALL GetSupportedAspectRatio(ULONG* pnX, ULONG* pnY) override;

  // ITsyIntegrator (integrator.cpp).
  HRESULT TSY_STDCALL Initialize(BSTR strRequest, BSTR* pstrResponce) override;
  HRESULT TSY_STDCALL SetProperty(INT param, INT value) override;
  HRESULT TSY_STDCALL GetProperty(INT param, INT* value) override;

  // Media-info reset, run by final construction and by Open.
  void ResetMediaInfo();

  // The last error, read and written only under its lock.
  TTSYConverterErrorCode GetLastError();
  void SetLastError(TTSYConverterErrorCode code);

  // Copies the values Save uses out of the video option table.
  TVideoOptionValues ReadVideoOptions();
  // Sets every value of both tables (or of one) to the empty string.
  void ClearVideoOptionValues();
  void ClearAudioOptionValues();

  // True for "true", "ok" or "yes" in any letter case.
  static bool IsTrueOptionValue(const std::wstring& value);
  // Removes the white space that option keys may carry around them.
  static std::wstring TrimOptionKey(const std::wstring& key);

  // The values one monitor pass works on (exec/monitor.h).
  monitor::TPass JobPass();

  // ---- State: the bases above hold the values the subsystems work on;
  // m_pLogger (command::TConversion) is owned here. ----
  // True when the host has set the encoding policy.
  bool EncodingPolicySet();
  coreutil::CSafeDataHolder<OptionsMap> m_VideoOptions;
  coreutil::CSafeDataHolder<OptionsMap> m_AudioOptions;

  // ---- The IMediaTranscoder face (face/). ----
  IMediaTranscoder* MediaTranscoder() { return &m_MediaTranscoderFace; }
  void SetStopMonitor(bool stop);
  bool GetStopMonitor();
  void SetTranscodeProgress(double progress);
  double GetTranscodeProgress();
  // Starts the monitor of a conversion that Save started through the face.
  bool StartTranscodeMonitor(IMediaTranscoderEvents* events);
  // Asks the monitor thread to end and waits for it; a conversion that an
  // event started and that has no monitor yet gets none. On the monitor
  // thread itself it only asks, and answers false.
  bool EndTranscodeMonitor();
  // True on the monitor thread (that is, inside one of its events).
  bool OnTranscodeMonitor();
  // True while a monitor thread exists, ended or not.
  bool HasTranscodeMonitor();
  // From an event: the conversion that Save has just started is followed by
  // the same monitor thread once the event has returned.
  void FollowOnTranscodeMonitor(IMediaTranscoderEvents* events);
  // Asks the monitor to stop polling and, off the monitor thread, waits
  // until it has.
  void StopTranscodeMonitor();
  // Lets the monitor thread end the object once its events have returned.
  void DestroyOnMonitorExit();
  // The monitor thread's body, and one conversion followed by it.
  void RunTranscodeMonitor(IMediaTranscoderEvents* events);
  void FollowTranscode(IMediaTranscoderEvents* events);

  // Every operation of the face that touches the job or the media
  // information, and each of the monitor's polls, runs under this lock; the
  // events are called without it. Taken before m_StopMonitorLock, never
  // after it.
  platform::CriticalSection m_TranscodeJobLock;
  std::thread m_hTranscodeThread;                        // the monitor of the last Save through the face
  std::thread::id m_TranscodeThreadId;                   // under m_StopMonitorLock
  std::atomic<std::int32_t> m_nTranscodeError{0};        // written by the monitor, read by the host
  std::atomic<std::int32_t> m_nTranscodeJobEnd{0};       // TravenorJobEnd of the last Save through the face
  IMediaTranscoderEvents* m_pTranscodeEvents = nullptr;  // not owned
  bool m_bStopMonitor = false;                           // under m_StopMonitorLock
  double m_dTranscodeProgress = 0.0;                     // under m_TranscodeProgressLock
  platform::CriticalSection m_StopMonitorLock;
  platform::CriticalSection m_TranscodeProgressLock;
  std::condition_variable_any m_MonitorWakeup;  // cuts the monitor's pause short on a stop request
  std::condition_variable_any m_MonitorIdle;    // signalled when the monitor leaves its polls
  bool m_bMonitorWakeRequested = false;         // under m_StopMonitorLock
  bool m_bMonitorPolling = false;               // under m_StopMonitorLock: between OnStarted and the last poll
  bool m_bDestroyOnMonitorExit = false;         // under m_StopMonitorLock
  bool m_bMonitorEnding = false;                // under m_StopMonitorLock: EndTranscodeMonitor has asked
  // A conversion started from an event, waiting for the monitor to follow
  // it (under m_StopMonitorLock); a Stop meanwhile applies to it.
  bool m_bFollowOn = false;
  bool m_bFollowOnStopped = false;
  IMediaTranscoderEvents* m_pFollowOnEvents = nullptr;
  com::CMediaTranscoderFace m_MediaTranscoderFace{*this};

 private:
  // Output settings as construction leaves them.
  void SetDefaultOutputSettings();
  HRESULT SetOption(coreutil::CSafeDataHolder<OptionsMap>& table, const std::wstring& key, BSTR bstrValue,
                    TTSYConverterErrorCode notFoundCode, TTSYConverterErrorCode* pnInternalErrorCode);
  bool LogEnabled(std::int32_t level) const { return m_pLogger && m_pLogger->GetLevel() >= level; }

  ULONG m_nRefCount = 0;

 public:
  // The last error, under its own lock.
  exec::CLastError m_LastError;

 public:
  // The outcome of the last ITsyIntegrator handshake; it has no other use.
  platform::CriticalSection m_HandshakeLock;
  bool m_bHandshakeMatched = false;
};

// Option keys of the video table.
inline constexpr const wchar_t* kOptSameVideoQuality = L"SAME_VIDEO_QUALITY";
inline constexpr const wchar_t* kOptKeepAspect = L"KEEP_ASPECT";
inline constexpr const wchar_t* kOptAdditionalCmdLine = L"FFMPEG_ADDITIONAL_CMD_LINE";
inline constexpr const wchar_t* kOptJoinJpeg = L"FFMPEG_JOIN_JPEG";
// Beyond the contract's keys: remux without re-encoding ("yes": the streams
// the output's container can hold, "only": all or nothing; command/stream_copy.h).
inline constexpr const wchar_t* kOptStreamCopy = L"STREAM_COPY";
// Beyond the four: the encoding policy (command/encoding_policy.h).
inline constexpr const wchar_t* kOptEncodingPolicy = L"ENCODING_POLICY";
