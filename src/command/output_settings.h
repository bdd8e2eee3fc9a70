// What the host has asked of the output: formats, sizes, rates, the time
// interval, the tags and the extra streams; and the lists of what the
// settings read from the option table. Plain values: the converter holds them, the
// argument text is composed from them and the input's facts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contract/types.h"
#include "log/logger.h"
#include "platform/bstr.h"
#include "probe/media_info.h"

// The settings Save reads from the video option table.
struct TVideoOptionValues {
  bool bSameQuality = false;
  std::wstring strAdditionalCmdLine;
  std::wstring strJoinJpeg;
  // The encoding policy's text (command/encoding_policy.h); empty: off.
  std::wstring strEncodingPolicy;
  std::wstring strStreamCopy;
};

namespace command {

// The value owns its texts; it is neither copied nor moved.
struct TOutputSettings {
  TOutputSettings() = default;
  TOutputSettings(const TOutputSettings&) = delete;
  TOutputSettings& operator=(const TOutputSettings&) = delete;
  ~TOutputSettings();

  static constexpr double kDefaultFrameRate = 30000.0 / 1001.0;

  BSTR m_bstrOutFileName = nullptr;
  std::int32_t m_nRotation = -1;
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
  std::vector<TAudioStreamEntry> m_OutAudioStreams;
  std::vector<TVideoStreamEntry> m_OutVideoStreams;
};

// What one argument text is composed from: the input's facts, the output
// settings and the logger that records the choices made on the way.
struct TConversion : probe::TMediaInfo, TOutputSettings {
  logs::CLogger* m_pLogger = nullptr;  // not owned
  logs::CLogger* Logger() const { return m_pLogger; }
  probe::TMediaInfo& MediaInfo() { return *this; }
  const probe::TMediaInfo& MediaInfo() const { return *this; }
};

}  // namespace command
