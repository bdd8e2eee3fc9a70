/*
 * Moves and frees the four BSTR texts of a probe result by hand; each has one owner at a time, and
 * null means no text.
 */
#include "probe/media_info.h"

namespace probe {

// The move constructor runs through here too, so a member left out would silently keep its default
// or old value.
TMediaInfo& TMediaInfo::operator=(TMediaInfo&& other) noexcept {
  // Without this check a self-move would free the texts and leave them null.
  if (this == &other) return *this;
  // Frees the old texts before their pointers are overwritten; in a move construction they are
  // still null, which SysFreeString ignores.
  for (BSTR* field : {&m_bstrInFileName, &m_bstrInFormatName, &m_bstrInVideoCodec, &m_bstrInAudioCodec})
    SysFreeString(std::exchange(*field, nullptr));
  // Nulling the source keeps its destructor from freeing the same text again.
  m_bstrInFileName = std::exchange(other.m_bstrInFileName, nullptr);
  // Plain numbers are copied, so the source keeps its own.
  m_dDuration = other.m_dDuration;
  m_bstrInFormatName = std::exchange(other.m_bstrInFormatName, nullptr);
  m_nInVideoCodecId = other.m_nInVideoCodecId;
  m_nInVideoBitrate = other.m_nInVideoBitrate;
  m_nInWidth = other.m_nInWidth;
  m_nInHeight = other.m_nInHeight;
  m_dInFrameRate = other.m_dInFrameRate;
  m_bstrInVideoCodec = std::exchange(other.m_bstrInVideoCodec, nullptr);
  m_nInDARx = other.m_nInDARx;
  m_nInDARy = other.m_nInDARy;
  m_nInSARx = other.m_nInSARx;
  m_nInSARy = other.m_nInSARy;
  m_nInRotation = other.m_nInRotation;
  m_nInAudioBitrate = other.m_nInAudioBitrate;
  m_nInSampleRate = other.m_nInSampleRate;
  m_nInChannels = other.m_nInChannels;
  m_nInAudioCodecId = other.m_nInAudioCodecId;
  m_bstrInAudioCodec = std::exchange(other.m_bstrInAudioCodec, nullptr);
  m_nInVideoStream = other.m_nInVideoStream;
  m_nInAudioStream = other.m_nInAudioStream;
  m_bInVariableFrameRate = other.m_bInVariableFrameRate;
  m_nInCoverStream = other.m_nInCoverStream;
  m_strInSubtitles = std::move(other.m_strInSubtitles);
  m_strInColorTransfer = std::move(other.m_strInColorTransfer);
  m_bInAudioLayoutUnknown = other.m_bInAudioLayoutUnknown;
  m_InAudioStreams = std::move(other.m_InAudioStreams);
  m_InVideoStreams = std::move(other.m_InVideoStreams);
  return *this;
}

// A BSTR member missing from this list would leak.
TMediaInfo::~TMediaInfo() {
  for (BSTR* field : {&m_bstrInFileName, &m_bstrInFormatName, &m_bstrInVideoCodec, &m_bstrInAudioCodec})
    SysFreeString(std::exchange(*field, nullptr));
}

}  // namespace probe
