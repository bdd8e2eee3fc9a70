/*
 * Copies what probing found into the record for the launcher. Picture and sound facts are filled
 * when a stream of that kind is chosen, an index other than -1; otherwise they keep the record's
 * defaults.
 */
#include "command/input_facts.h"

#include "platform/text.h"

namespace command {

exec::TInputFacts InputFactsOf(const probe::TMediaInfo& c, const std::wstring& inFileName) {
  exec::TInputFacts facts;
  facts.file = platform::WideToUtf8(inFileName).value_or("");
  if (c.m_nInVideoStream != -1) {
    // Matched by the stream's own index, which need not be its position in the list.
    for (const TVideoStreamEntry& entry : c.m_InVideoStreams)
      if (entry.Options.nIndex == c.m_nInVideoStream) facts.pixelFormat = entry.strPixelFormat;
    facts.width = c.m_nInWidth;
    facts.height = c.m_nInHeight;
    facts.frameRate = c.m_dInFrameRate;
    facts.rotation = c.m_nInRotation;
    facts.variableFrameRate = c.m_bInVariableFrameRate;
    facts.colorTransfer = c.m_strInColorTransfer;
  }
  facts.coverStream = c.m_nInCoverStream;
  facts.subtitles = c.m_strInSubtitles;
  if (c.m_nInAudioStream != -1) {
    facts.sampleRate = c.m_nInSampleRate;
    facts.channels = c.m_nInChannels;
    facts.layoutUnknown = c.m_bInAudioLayoutUnknown;
  }
  return facts;
}

}  // namespace command
