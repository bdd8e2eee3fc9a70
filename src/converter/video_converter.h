// The converter: one input file and one conversion job at a time.
//
// The host calls it from one thread; its settings, Open, Save and the polls
// are not guarded against each other. Only the last error and the two option
// tables are shared with other threads, each under its own critical section.
//
// Operations are implemented by subsystem: settings and options here in
// converter/, Save and its argument text in command/, the runner, progress,
// Close and the frame snapshot in exec/, Open and the catalogues in probe/,
// ITsyIntegrator and the encoder slots in encoders/, the COM face in com/.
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

#include "com/automation/dispatch.h"
#include "com/face/media_transcoder_face.h"
#include "converter/interfaces.h"
#include "converter/safe_data_holder.h"
#include "converter/types.h"
#include "encoders/transcoder_ext.h"
#include "log/logger.h"
#include "log/logger_provider.h"
#include "platform/critical_section.h"

class CExecute;

// An entry of a stream list: the record, a flag (false when made by the
// settings operations) and the stream's codec name as narrow text.
struct TAudioStreamEntry {
  TTSYAudioStreamOptions Options;
  bool bFlag = false;
  std::string strCodecName;
};

struct TVideoStreamEntry {
  TTSYVideoStreamOptions Options;
  bool bFlag = false;
  std::string strCodecName;
  // The installed libraries' name of the pixel format ("yuv420p10le"); the
  // contract's number in Options cannot name every format.
  std::string strPixelFormat;
};

// One alternative-encoder slot. The converter owns the instance.
struct TEncoderSlot {
  bool bEnabled = true;
  bool bAvailable = false;
  std::unique_ptr<ITranscoderExt> pInstance;
};

// Slot numbers of the alternative encoders; kNoEncoder means none active.
enum : std::int32_t { kNvidiaEncoderSlot = 0, kAtiEncoderSlot = 1, kLameEncoderSlot = 2, kNoEncoder = 3 };

// The settings Save reads from the video option table.
struct TVideoOptionValues {
  bool bSameQuality = false;
  std::wstring strAdditionalCmdLine;
  std::wstring strJoinJpeg;
};

// Each dual face dispatches over its own interface's table (com/automation/);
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
                        public IProvideClassInfo {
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

  // IProvideClassInfo (com/automation/).
  HRESULT TSY_STDCALL GetClassInfo(ITypeInfo** ppTI) override;

  // Conversion (command/).
  HRESULT TSY_STDCALL Save(BSTR outFileName) override;
  // Probing (probe/).
  HRESULT TSY_STDCALL Open(BSTR inFileName) override;
  // Progress and ending a job (exec/).
  HRESULT TSY_STDCALL GetTimeProcessed(double* pVal) override;
  HRESULT TSY_STDCALL Close() override;
  HRESULT TSY_STDCALL GetTimeProcessedEx(double* pdTimeProcessed, TTSYConverterErrorCode* pnInternalErrorCode) override;
  // Frame snapshot (exec/).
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

  // Catalogues (probe/).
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

  // ITsyIntegrator (encoders/).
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

  // The converter's logger (never null while the converter lives).
  logs::CLogger* Logger() const { return m_pLogger; }

  // ---- State. Other subsystems use these fields by name. ----
  CExecute* m_pExe = nullptr;          // owned: the FFmpeg child of the current job
  logs::CLogger* m_pLogger = nullptr;  // owned
  DWORD m_dwStartTime = 0;
  BSTR m_bstrInFileName = nullptr;
  double m_dDuration = 0;
  BSTR m_bstrOutFileName = nullptr;
  BSTR m_bstrInFormatName = nullptr;
  std::int32_t m_nRotation = -1;
  std::int32_t m_nInVideoCodecId = 0;
  std::int32_t m_nInVideoBitrate = 0;
  std::int32_t m_nInWidth = 0;
  std::int32_t m_nInHeight = 0;
  double m_dInFrameRate = 0;
  BSTR m_bstrInVideoCodec = nullptr;
  std::int32_t m_nInDARx = 0;
  std::int32_t m_nInDARy = 0;
  std::int32_t m_nInSARx = 0;
  std::int32_t m_nInSARy = 0;
  std::int32_t m_nInAudioBitrate = 0;
  std::int32_t m_nInSampleRate = 0;
  std::int32_t m_nInChannels = 0;
  std::int32_t m_nInAudioCodecId = 0;
  BSTR m_bstrInAudioCodec = nullptr;
  double m_dLastTime = 0;
  double m_dTimeOffset = 0;
  std::uint32_t m_nDecodeErrorCount = 0;
  // Set by Save when it starts the FFmpeg program; the end of that job
  // checks its output once and clears it (exec/output_check.h).
  bool m_bCheckOutput = false;
  std::int32_t m_nInVideoStream = -1;
  std::int32_t m_nInAudioStream = -1;
  // What Open found beyond the chosen streams, for the FFmpeg launcher
  // (exec/input_facts.h): the video's frames are not evenly spaced; the
  // index of an attached picture (a cover), -1 for none; the subtitle
  // streams as "index:codec" separated by ','; the video's transfer
  // characteristic ("smpte2084"), "" when not given; the chosen audio
  // stream has a channel count without a layout.
  bool m_bInVariableFrameRate = false;
  std::int32_t m_nInCoverStream = -1;
  std::string m_strInSubtitles;
  std::string m_strInColorTransfer;
  bool m_bInAudioLayoutUnknown = false;
  std::int32_t m_nVideoFormat = TSY_VIDEO_FORMAT_MP4_MPEG4;
  std::int32_t m_nWidth = 352;
  std::int32_t m_nHeight = 240;
  double m_dFrameRate = kDefaultFrameRate;
  std::int32_t m_nVideoBitrate = 1500000;
  std::int32_t m_nAudioFormat = TSY_AUDIO_FORMAT_AAC;
  std::int32_t m_nAudioBitrate = 0;
  std::int32_t m_nSampleRate = 0;
  std::int32_t m_nChannels = 0;
  std::int32_t m_nDARx = 0;
  std::int32_t m_nDARy = 0;
  BOOL m_bApplyAspect = 1;
  double m_dStartOffset = 0.0;
  double m_dIntervalDuration = -1.0;
  BSTR m_bstrTitle = nullptr;
  BSTR m_bstrArtist = nullptr;
  BSTR m_bstrAlbum = nullptr;
  BSTR m_bstrComment = nullptr;
  std::int32_t m_nYear = 0;
  std::int32_t m_nTrack = 0;
  std::wstring m_strFFmpegPath;
  ITranscoderExt* m_pActiveEncoder = nullptr;  // not owned: one of m_Encoders
  std::int32_t m_nActiveEncoder = kNoEncoder;
  std::array<TEncoderSlot, 3> m_Encoders;
  std::vector<TAudioStreamEntry> m_InAudioStreams;
  std::vector<TVideoStreamEntry> m_InVideoStreams;
  std::vector<TAudioStreamEntry> m_OutAudioStreams;
  std::vector<TVideoStreamEntry> m_OutVideoStreams;
  std::vector<std::int32_t> m_SupportedVideoFormats;
  std::vector<std::int32_t> m_SupportedAudioFormats;
  std::vector<std::int32_t> m_SupportedContainers;
  std::vector<std::int32_t> m_SupportedVideoCodecs;
  coreutil::CSafeDataHolder<OptionsMap> m_VideoOptions;
  coreutil::CSafeDataHolder<OptionsMap> m_AudioOptions;

  static constexpr double kDefaultFrameRate = 30000.0 / 1001.0;

  // ---- The IMediaTranscoder face (com/face/). ----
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
  platform::CriticalSection m_LastErrorLock;
  TTSYConverterErrorCode m_nLastError = TSY_CONVERTER_ERROR_SUCCESS;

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
