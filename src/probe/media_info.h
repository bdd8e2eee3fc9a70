// What Open learns of an input: the container, the chosen video and audio
// streams and the list of every stream. A plain value: probing fills one and
// the converter takes it over; the argument text and the encoders read it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "contract/types.h"
#include "platform/bstr.h"

// An entry of a stream list: the record, a flag (false when made by the
// settings operations) and the stream's codec name as narrow text.
struct TAudioStreamEntry {
  TTSYAudioStreamOptions Options;
  bool bFlag = false;
  std::string strCodecName;
  // The installed libraries' codec id (an AVCodecID; 0 unknown), which the
  // contract's number in Options does not always name.
  std::int32_t nCodecId = 0;
};

struct TVideoStreamEntry {
  TTSYVideoStreamOptions Options;
  bool bFlag = false;
  std::string strCodecName;
  // The installed libraries' name of the pixel format ("yuv420p10le"); the
  // contract's number in Options cannot name every format.
  std::string strPixelFormat;
  // The installed libraries' codec id (an AVCodecID; 0 unknown).
  std::int32_t nCodecId = 0;
  // Degrees clockwise (0, 90, 180, 270) that the stored picture is turned
  // to be shown upright (probe/orientation.h).
  std::int32_t nRotation = 0;
};

namespace probe {

// The value owns its texts; it moves but is not copied.
struct TMediaInfo {
  TMediaInfo() = default;
  TMediaInfo(const TMediaInfo&) = delete;
  TMediaInfo& operator=(const TMediaInfo&) = delete;
  TMediaInfo(TMediaInfo&& other) noexcept { *this = std::move(other); }
  TMediaInfo& operator=(TMediaInfo&& other) noexcept;
  ~TMediaInfo();

  BSTR m_bstrInFileName = nullptr;
  double m_dDuration = 0;
  BSTR m_bstrInFormatName = nullptr;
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
  // The chosen video stream's display rotation, degrees clockwise.
  std::int32_t m_nInRotation = 0;
  std::int32_t m_nInAudioBitrate = 0;
  std::int32_t m_nInSampleRate = 0;
  std::int32_t m_nInChannels = 0;
  std::int32_t m_nInAudioCodecId = 0;
  BSTR m_bstrInAudioCodec = nullptr;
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
  std::vector<TAudioStreamEntry> m_InAudioStreams;
  std::vector<TVideoStreamEntry> m_InVideoStreams;
};

}  // namespace probe
