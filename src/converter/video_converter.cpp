/*
 * Holds the converter object's life from construction to deletion, its COM identity and reference
 * count, and the plain getters and setters through which a client reads about the input and
 * describes the output. Settings are mostly stored as given, in fields and stream lists; no
 * conversion runs here. FinalConstruct applies SetDefaultOutputSettings and then ResetMediaInfo.
 * The last Release leads to Destroy, which ends the monitor, closes the job, releases the encoders
 * and deletes the object. When an outer object is set, identity and count are left to it.
 */
#include "converter/video_converter.h"

#include "exec/execute.h"
#include "log/logger_impl.h"
#include "platform/bstr.h"

namespace {

constexpr const wchar_t* kTag = L"CVT";

// A new copy of a BSTR field for a getter; null stays null.
HRESULT CopyOut(BSTR field, BSTR* out) {
  // The copy is made by length, so zero characters inside the text survive. The caller owns it and
  // frees it with SysFreeString.
  if (!out) return E_POINTER;
  *out = field ? SysAllocStringLen(field, SysStringLen(field)) : nullptr;
  // A null field is a success with a null result; only a failed copy of an existing text is an
  // error.
  return (field && !*out) ? E_OUTOFMEMORY : S_OK;
}

// A getter's copy of a plain field. Null out pointers are refused rather
// than written through.
template <typename T, typename V>
HRESULT Out(T* out, V value) {
  if (!out) return E_POINTER;
  *out = static_cast<T>(value);
  return S_OK;
}

// Clearing the pointer makes a second call harmless, since SysFreeString accepts null, and lets
// CopyOut report "no text" afterwards.
void FreeBstr(BSTR& field) {
  SysFreeString(field);
  field = nullptr;
}

// The extra-stream format derived from a container and a codec, or -1.
TTSYVideoFormatType DeriveVideoFormat(std::int32_t container, std::int32_t codec) {
  // This container decides alone, whatever the codec is.
  if (container == K_MEDIA_CONTAINER_SAME_AS_INPUT) return TSY_VIDEO_FORMAT_SAME_AS_INPUT;
  struct Row {
    std::int32_t container, codec;
    TTSYVideoFormatType format;
  };
  // Each container and codec pair occurs once, so the order of rows does not matter. MKV with
  // H264_MAIN shares the MP4 format value; AVI with H264_MAIN has no row and ends as
  // TSY_VIDEO_FORMAT_UNKNOWN.
  static constexpr Row kRows[] = {
      {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_H264_BASELINE, TSY_VIDEO_FORMAT_MP4_H264_BASELINE},
      {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_H264_MAIN, TSY_VIDEO_FORMAT_MP4_H264_MAIN},
      {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_H264_HIGH, TSY_VIDEO_FORMAT_MP4_H264_HIGH},
      {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_MPEG4, TSY_VIDEO_FORMAT_MP4_MPEG4},
      {K_MEDIA_CONTAINER_MP4, K_MEDIA_CODEC_ID_MJPEG, TSY_VIDEO_FORMAT_NINTENDO_DS},
      {K_MEDIA_CONTAINER_WMV, K_MEDIA_CODEC_ID_WMV2, TSY_VIDEO_FORMAT_WMV},
      {K_MEDIA_CONTAINER_AVI, K_MEDIA_CODEC_ID_MPEG4, TSY_VIDEO_FORMAT_PSP},
      {K_MEDIA_CONTAINER_AVI, K_MEDIA_CODEC_ID_MJPEG, TSY_VIDEO_FORMAT_AVI_FOR_WII},
      {K_MEDIA_CONTAINER_MKV, K_MEDIA_CODEC_ID_H264_MAIN, TSY_VIDEO_FORMAT_MP4_H264_MAIN},
  };
  for (const Row& r : kRows)
    if (r.container == container && r.codec == codec) return r.format;
  return TSY_VIDEO_FORMAT_UNKNOWN;
}

}  // namespace

// Only builds the object; it can convert nothing until FinalConstruct has succeeded.
CVideoConverter::CVideoConverter() {
  m_VideoOptions.With([](OptionsMap& map) {
    // Gives each of these options an entry from the start, with an empty text as its value.
    for (const wchar_t* key : {kOptSameVideoQuality, kOptKeepAspect, kOptAdditionalCmdLine, kOptJoinJpeg,
                               kOptStreamCopy, kOptEncodingPolicy})
      map.emplace(key, std::wstring());
  });
  // The object owns this logger until its destructor. Whoever replaces the pointer has to delete
  // the old logger and hand over one made with new.
  m_pLogger = new logger::CLoggerImpl();
  if (LogEnabled(6)) m_pLogger->MakeRecord(6, kTag) << L"Enter CVideoConverter::CVideoConverter";
}

// The order matters: the monitor ends before the runner is deleted, and the logger goes last
// because the lines above still use it.
CVideoConverter::~CVideoConverter() {
  EndTranscodeMonitor();
  // A job that still runs is ended with its runner, so no child outlives us.
  delete m_pExe;
  m_pExe = nullptr;
  if (LogEnabled(6)) m_pLogger->MakeRecord(6, kTag) << L"~CVideoConverter";
  // These BSTR fields are raw pointers that nothing else frees at this point, so a new BSTR field
  // has to be added to this list.
  for (BSTR* field : {&m_bstrInFileName, &m_bstrOutFileName, &m_bstrInFormatName, &m_bstrInVideoCodec,
                      &m_bstrInAudioCodec, &m_bstrTitle, &m_bstrArtist, &m_bstrAlbum, &m_bstrComment})
    FreeBstr(*field);
  delete m_pLogger;
  m_pLogger = nullptr;
}

// The settings of a freshly started converter. The aspect fields are not set here; ResetMediaInfo,
// which FinalConstruct calls next, zeroes m_nDARx and m_nDARy.
void CVideoConverter::SetDefaultOutputSettings() {
  m_nVideoFormat = TSY_VIDEO_FORMAT_MP4_MPEG4;
  m_nWidth = 352;
  m_nHeight = 240;
  m_dFrameRate = kDefaultFrameRate;
  m_nVideoBitrate = 1500000;
  m_nAudioFormat = TSY_AUDIO_FORMAT_AAC;
  m_nAudioBitrate = 0;
  m_nSampleRate = 0;
  m_nChannels = 0;
  m_dStartOffset = 0.0;
  m_dIntervalDuration = -1.0;
}

// Returns the object to the state of having no input information. It reaches further than the
// input: the output stream lists, the output aspect ratio, the option values and the last error
// are reset too, so output streams must be added after it. The file names and the tags stay.
void CVideoConverter::ResetMediaInfo() {
  m_dDuration = 0;
  m_dLastTime = 0;
  m_dTimeOffset = 0;
  m_nDecodeErrorCount = 0;
  m_dInFrameRate = 0;
  FreeBstr(m_bstrInFormatName);
  FreeBstr(m_bstrInVideoCodec);
  FreeBstr(m_bstrInAudioCodec);
  // Stream indexes start at 0, so -1 stands for no stream.
  m_nInVideoStream = -1;
  m_nInAudioStream = -1;
  m_bInVariableFrameRate = false;
  m_nInCoverStream = -1;
  m_strInSubtitles.clear();
  m_strInColorTransfer.clear();
  m_bInAudioLayoutUnknown = false;
  m_nInVideoCodecId = 0;
  m_nInVideoBitrate = 0;
  m_nInWidth = 0;
  m_nInHeight = 0;
  m_nInDARx = 0;
  m_nInDARy = 0;
  m_nInSARx = 0;
  m_nInSARy = 0;
  m_nInRotation = 0;
  // These two hold the output's ratio, as set by SetOutputVideoFormat, unlike the m_nInDAR pair
  // above.
  m_nDARx = 0;
  m_nDARy = 0;
  m_nInAudioBitrate = 0;
  m_nInSampleRate = 0;
  m_nInChannels = 0;
  m_nInAudioCodecId = 0;
  m_InAudioStreams.clear();
  m_InVideoStreams.clear();
  m_OutAudioStreams.clear();
  m_OutVideoStreams.clear();
  // A caller that wants the code of an earlier failure has to read it before this point.
  SetLastError(TSY_CONVERTER_ERROR_SUCCESS);
  ClearVideoOptionValues();
  ClearAudioOptionValues();
}

TTSYConverterErrorCode CVideoConverter::GetLastError() { return m_LastError.Get(); }

void CVideoConverter::SetLastError(TTSYConverterErrorCode code) { m_LastError.Set(code); }

// ---- IUnknown ----

HRESULT CVideoConverter::QueryInterface(REFIID riid, void** ppvObject) {
  // In COM aggregation the outer object answers for all interfaces, so that a client sees a single
  // identity. The outer object gets at this object's own table through InternalQueryInterface.
  if (m_pOuterUnknown) return m_pOuterUnknown->QueryInterface(riid, ppvObject);
  return InternalQueryInterface(riid, ppvObject);
}

// Compares the id with each entry in turn and hands out the matching base of this object.
// Different bases can have different addresses, which is why each case casts to its own interface
// before the pointer is stored as void.
HRESULT CVideoConverter::InternalQueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  // The interface table, in order. IUnknown is the first entry's face and
  // IDispatch (entry 10) is the IVideoConverter face. IMediaTranscoder is
  // not in it: only CreateMediaTranscoder hands that face out.
  IUnknown* face = nullptr;
  // IUnknown shares this face so that each query for it gives the same pointer, by which COM
  // clients compare objects.
  if (riid == IID_IVideoConverter || riid == IID_IUnknown)
    face = static_cast<IVideoConverter*>(this);
  else if (riid == IID_IVideoConverter2)
    face = static_cast<IVideoConverter2*>(this);
  else if (riid == IID_IVideoConverter3)
    face = static_cast<IVideoConverter3*>(static_cast<com::CDualFace<IVideoConverter3, IID_IVideoConverter3>*>(this));
  else if (riid == IID_IVideoConverter4)
    face = static_cast<IVideoConverter4*>(this);
  else if (riid == IID_IVideoConverter5)
    face = static_cast<IVideoConverter5*>(this);
  else if (riid == IID_IVideoConverter6)
    face = static_cast<IVideoConverter6*>(this);
  else if (riid == IID_IAudioTrackExtractor)
    face = static_cast<IAudioTrackExtractor*>(this);
  else if (riid == IID_IAVInformationExtractor)
    face = static_cast<IAVInformationExtractor*>(this);
  else if (riid == IID_IAVInformationExtractor2)
    face = static_cast<IAVInformationExtractor2*>(this);
  else if (riid == IID_IDispatch)
    face = static_cast<IVideoConverter*>(this);
  else if (riid == IID_ITsyIntegrator)
    face = static_cast<ITsyIntegrator*>(this);
  else if (riid == IID_IProvideClassInfo)
    face = static_cast<IProvideClassInfo*>(this);
  // The caller's pointer is already null here, as COM requires when an interface is refused.
  if (!face) return E_NOINTERFACE;
  // Counts through the public AddRef, so with an outer object the reference is added to that
  // object and not to this one.
  face->AddRef();
  *ppvObject = face;
  return S_OK;
}

ULONG CVideoConverter::AddRef() { return m_pOuterUnknown ? m_pOuterUnknown->AddRef() : InternalAddRef(); }

// With an outer object the count here is not touched, and this path does not destroy the
// converter.
ULONG CVideoConverter::Release() {
  if (m_pOuterUnknown) return m_pOuterUnknown->Release();
  // The count is kept in a local because Destroy may delete the object; no member may be read
  // after that call.
  const ULONG n = InternalRelease();
  if (n == 0) Destroy();
  return n;
}

// Runs once the count has reached zero. EndTranscodeMonitor returns false when the release came
// from inside one of the monitor's own events; deleting now would pull the object from under that
// event, so the deletion is left to the monitor's exit.
void CVideoConverter::Destroy() {
  if (!EndTranscodeMonitor()) {
    DestroyOnMonitorExit();  // released from one of its own events
    return;
  }
  // FinalRelease calls Close again, so Close has to cope with a job that is already closed.
  Close();
  FinalRelease();
  // Must stay the last statement, since the object no longer exists after it.
  delete this;
}

// ---- Getters ----

HRESULT CVideoConverter::get_Duration(double* pVal) { return Out(pVal, m_dDuration); }
// The file names are not cleared by ResetMediaInfo, unlike the format and codec names below, which
// give null with S_OK until an input has filled them.
HRESULT CVideoConverter::get_InputFileName(BSTR* pVal) { return CopyOut(m_bstrInFileName, pVal); }
HRESULT CVideoConverter::get_outFileName(BSTR* pVal) { return CopyOut(m_bstrOutFileName, pVal); }
HRESULT CVideoConverter::get_OriginalFileFormat(BSTR* pVal) { return CopyOut(m_bstrInFormatName, pVal); }
HRESULT CVideoConverter::get_OriginalVideoCodec(BSTR* pVal) { return CopyOut(m_bstrInVideoCodec, pVal); }
// The numeric getters give 0 after ResetMediaInfo, so 0 can mean that nothing is known about the
// input.
HRESULT CVideoConverter::get_OriginalVideoWidth(LONG* pVal) { return Out(pVal, m_nInWidth); }
HRESULT CVideoConverter::get_OriginalVideoHeight(LONG* pVal) { return Out(pVal, m_nInHeight); }
HRESULT CVideoConverter::get_OriginalVideoFrameRate(double* pVal) { return Out(pVal, m_dInFrameRate); }
HRESULT CVideoConverter::get_OriginalVideoBitrate(LONG* pVal) { return Out(pVal, m_nInVideoBitrate); }
HRESULT CVideoConverter::get_OriginalAudioCodec(BSTR* pVal) { return CopyOut(m_bstrInAudioCodec, pVal); }
HRESULT CVideoConverter::get_OriginalAudioSampleRate(LONG* pVal) { return Out(pVal, m_nInSampleRate); }
HRESULT CVideoConverter::get_OriginalAudioChannels(LONG* pVal) { return Out(pVal, m_nInChannels); }
HRESULT CVideoConverter::get_OriginalAudioBitrate(LONG* pVal) { return Out(pVal, m_nInAudioBitrate); }
// The display aspect ratio of the input as two numbers; the ratio chosen for the output is kept in
// separate fields.
HRESULT CVideoConverter::get_OriginalVideoDARx(LONG* pVal) { return Out(pVal, m_nInDARx); }
HRESULT CVideoConverter::get_OriginalVideoDARy(LONG* pVal) { return Out(pVal, m_nInDARy); }

// ---- Tags ----

HRESULT CVideoConverter::get_Title(BSTR* pVal) { return CopyOut(m_bstrTitle, pVal); }
// The tags describe the output and survive ResetMediaInfo, so they carry over to the next input
// until they are set again.
HRESULT CVideoConverter::put_Title(BSTR newVal) {
  platform::AssignBstr(&m_bstrTitle, newVal);
  return S_OK;
}
HRESULT CVideoConverter::get_Artist(BSTR* pVal) { return CopyOut(m_bstrArtist, pVal); }
HRESULT CVideoConverter::put_Artist(BSTR newVal) {
  platform::AssignBstr(&m_bstrArtist, newVal);
  return S_OK;
}
HRESULT CVideoConverter::get_Album(BSTR* pVal) { return CopyOut(m_bstrAlbum, pVal); }
HRESULT CVideoConverter::put_Album(BSTR newVal) {
  platform::AssignBstr(&m_bstrAlbum, newVal);
  return S_OK;
}
HRESULT CVideoConverter::get_Year(LONG* pVal) { return Out(pVal, m_nYear); }
// Year and track are stored without a range check, so zero and negative numbers are accepted too.
HRESULT CVideoConverter::put_Year(LONG newVal) {
  m_nYear = newVal;
  return S_OK;
}
HRESULT CVideoConverter::get_Comment(BSTR* pVal) { return CopyOut(m_bstrComment, pVal); }
HRESULT CVideoConverter::put_Comment(BSTR newVal) {
  platform::AssignBstr(&m_bstrComment, newVal);
  return S_OK;
}
HRESULT CVideoConverter::get_Track(LONG* pVal) { return Out(pVal, m_nTrack); }
HRESULT CVideoConverter::put_Track(LONG newVal) {
  m_nTrack = newVal;
  return S_OK;
}

// ---- Output settings ----

HRESULT CVideoConverter::SetOutputVideoFormat(LONG Format, LONG Width, LONG Height, double FrameRate, LONG Bitrate) {
  // Everything is stored before anything is judged, so the new settings are in force even when the
  // method returns S_FALSE.
  m_nVideoFormat = Format;
  m_nWidth = Width;
  m_nHeight = Height;
  m_dFrameRate = FrameRate;
  m_nVideoBitrate = Bitrate;
  // The ratio follows from the format alone and replaces the one set by an earlier call. The DVD
  // formats have a fixed one, 4:3 or 16:9.
  switch (Format) {
    case TSY_VIDEO_FORMAT_MJPEG:
      m_nDARx = 0, m_nDARy = 0, m_bApplyAspect = 0;
      break;
    case TSY_VIDEO_FORMAT_DVD_JAMAICA:
      m_nDARx = 4, m_nDARy = 3, m_bApplyAspect = 1;
      break;
    case TSY_VIDEO_FORMAT_DVD:
      m_nDARx = 16, m_nDARy = 9, m_bApplyAspect = 1;
      break;
    case TSY_VIDEO_FORMAT_AVI_FOR_WII:
    case TSY_VIDEO_FORMAT_NINTENDO_DS:
      // The ratio is that of the frame itself, not reduced: a size of 640 by 480 gives 640:480.
      m_nDARx = Width, m_nDARy = Height, m_bApplyAspect = 0;
      break;
    default:
      // 0:0 names no ratio, but the aspect flag stays on, in contrast to MJPEG above.
      m_nDARx = 0, m_nDARy = 0, m_bApplyAspect = 1;
      break;
  }
  // Raw output is questioned unless the opened input is MPEG-2 video, so the answer depends on the
  // input being opened first. S_FALSE is a success code: a caller testing with SUCCEEDED will not
  // notice it and has to compare with S_OK.
  if (Format == TSY_VIDEO_FORMAT_RAW && m_nInVideoCodecId != TSY_MEDIA_CODEC_ID_MPEG2VIDEO) return S_FALSE;
  return S_OK;
}

// The audio counterpart simply replaces the four values and accepts any numbers.
HRESULT CVideoConverter::SetOutputAudioFormat(LONG Format, LONG Bitrate, LONG SampleRate, LONG Channels) {
  m_nAudioFormat = Format;
  m_nAudioBitrate = Bitrate;
  m_nSampleRate = SampleRate;
  m_nChannels = Channels;
  return S_OK;
}

// Replaces both values together; the defaults are a start of 0.0 and a duration of -1.0.
HRESULT CVideoConverter::SetTimeInterval(double StartOffset, double Duration) {
  m_dStartOffset = StartOffset;
  m_dIntervalDuration = Duration;
  return S_OK;
}

// Appends one output stream to the list; calling it again adds another and does not replace the
// first.
HRESULT CVideoConverter::AddOutputVideoFormat(LONG nInputStreamId, TTSYVideoStreamOptions streamOptions) {
  const TTSYVideoStreamOptions& o = streamOptions;
  if (LogEnabled(4)) m_pLogger->MakeRecord(4, kTag) << L"Set output video format";
  if (LogEnabled(4))
    m_pLogger->MakeRecord(4, kTag) << L"input stream id: " << nInputStreamId << L" id: " << o.nId << L" index: "
                                   << o.nIndex << L" format type:" << static_cast<std::int32_t>(o.nFormatType) << L" "
                                   << o.nWidth << L"x" << o.nHeight << L" " << o.nBitRate / 1000 << L" Kb/s "
                                   << o.nBitRate << L" " << o.dFrameRate << L" fps, pixel format: " << o.nPixelFormat
                                   << L" native format type: " << o.nNativeFormatType;
  // Checked after logging, so refused calls show up in the log as well.
  if (nInputStreamId < 0) return E_INVALIDARG;
  // A full list is reported as E_OUTOFMEMORY, although no allocation has failed.
  if (m_OutVideoStreams.size() >= kMaxOutVideoStreams) return E_OUTOFMEMORY;
  TVideoStreamEntry entry;
  entry.Options = streamOptions;
  // An explicit format wins. Otherwise container and codec decide: MP4 with H264_HIGH becomes
  // TSY_VIDEO_FORMAT_MP4_H264_HIGH. A pair without a row stays unknown, and the stream is still
  // added with S_OK.
  if (entry.Options.nFormatType == TSY_VIDEO_FORMAT_UNKNOWN)
    entry.Options.nFormatType = DeriveVideoFormat(entry.Options.nContainerType, entry.Options.nVideoCodecType);
  // The first parameter overrides whatever index the caller put into the options; the log line
  // above still shows the caller's own value.
  entry.Options.nIndex = nInputStreamId;
  m_OutVideoStreams.push_back(std::move(entry));
  return S_OK;
}

HRESULT CVideoConverter::AddOutputAudioFormat(LONG nInputStreamId, TTSYAudioStreamOptions streamOptions) {
  const TTSYAudioStreamOptions& o = streamOptions;
  if (LogEnabled(6)) m_pLogger->MakeRecord(6, kTag) << L"Enter AddOutputAudioFormat";
  if (LogEnabled(4)) m_pLogger->MakeRecord(4, kTag) << L"Set output audio format";
  if (LogEnabled(4))
    m_pLogger->MakeRecord(4, kTag) << L"input stream id: " << nInputStreamId << L" id: " << o.nId << L" index: "
                                   << o.nIndex << L"format type: " << static_cast<std::int32_t>(o.nFormatType) << L" "
                                   << o.nBitRate / 1000 << L" Kbt/s " << o.nSampleRate / 1000 << L" Khz " << o.nChannels
                                   << L" ch " << L" sample format: " << o.nSampleFormat << L" native format type: "
                                   << o.nNativeFormatType;
  if (nInputStreamId < 0) return E_INVALIDARG;
  if (m_OutAudioStreams.size() >= kMaxOutAudioStreams) return E_OUTOFMEMORY;
  // An unknown format is accepted but adds nothing, where the video method would derive one. It
  // comes after the two checks, so a negative id or a full list still fails.
  if (o.nFormatType == TSY_AUDIO_FORMAT_UNKNOWN) return S_OK;
  TAudioStreamEntry entry;
  entry.Options = streamOptions;
  // As for video, the input stream id replaces the index from the options.
  entry.Options.nIndex = nInputStreamId;
  m_OutAudioStreams.push_back(std::move(entry));
  return S_OK;
}

// Not the same as SetDefaultOutputSettings: size, frame rate and bitrate return to the same
// defaults, but the format becomes unknown instead of MP4 with MPEG-4. The aspect fields keep
// their values.
HRESULT CVideoConverter::ClearOutputVideoFormats() {
  if (LogEnabled(4)) m_pLogger->MakeRecord(4, kTag) << L"Clear output video formats";
  m_OutVideoStreams.clear();
  m_nVideoFormat = TSY_VIDEO_FORMAT_UNKNOWN;
  m_nWidth = 352;
  m_nHeight = 240;
  m_dFrameRate = kDefaultFrameRate;
  m_nVideoBitrate = 1500000;
  // Also drops the choice of the input's video stream, which has to be made again before it can be
  // used.
  m_nInVideoStream = -1;
  ClearVideoOptionValues();
  return S_OK;
}

// Mirrors the video method for audio: the format becomes unknown, not AAC, and the input's audio
// stream is deselected. Video settings are not touched.
HRESULT CVideoConverter::ClearOutputAudioFormats() {
  if (LogEnabled(4)) m_pLogger->MakeRecord(4, kTag) << L"Clear output audio formats";
  m_OutAudioStreams.clear();
  m_nAudioFormat = TSY_AUDIO_FORMAT_UNKNOWN;
  m_nAudioBitrate = 0;
  m_nSampleRate = 0;
  m_nChannels = 0;
  m_nInAudioStream = -1;
  ClearAudioOptionValues();
  return S_OK;
}

// S_OK says only that the code was delivered; whether the last operation failed is in the code
// itself.
HRESULT CVideoConverter::GetConverterLastError(TTSYConverterErrorCode* pnInternalErrorCode) {
  if (!pnInternalErrorCode) return E_POINTER;
  *pnInternalErrorCode = GetLastError();
  return S_OK;
}
