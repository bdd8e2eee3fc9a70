// Open: a clean start, the input's media information as probing reads it
// (probe/open.h), the tag defaults and the refusal of protected codecs.
#include "probe/open.h"

#include <ctime>
#include <string>
#include <utility>

#include "converter/video_converter.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "probe/probe_rules.h"
#include "probe_legacy_tables.h"

namespace {

constexpr const wchar_t* kTag = L"CVT";
// The version text of this release in the opening line.
constexpr const wchar_t* kVersionText = L"1,7,39,903";

std::u16string ToUtf16(const char* text) { return platform::Utf8ToUtf16(text ? text : "").value_or(std::u16string()); }

int CurrentLocalYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return 0;
  return local.tm_year + 1900;
}

}  // namespace

HRESULT CVideoConverter::Open(BSTR inFileName) {
  // Probing sends a line per atom of the file at level 5: they reach the log
  // file together when Open ends.
  logs::CLogBurst burst(m_pLogger);
  try {
    // A clean start: no media information, the whole input, cleared tags.
    if (LogEnabled(4)) m_pLogger->MakeRecord(4, kTag) << L"Open [" << kVersionText << L"] " << inFileName;
    ResetMediaInfo();
    SetLastError(TSY_CONVERTER_ERROR_SUCCESS);
    m_dStartOffset = 0.0;
    m_dIntervalDuration = -1.0;
    for (BSTR* tag : {&m_bstrTitle, &m_bstrArtist, &m_bstrAlbum, &m_bstrComment}) platform::AssignBstr(tag, u"");
    m_nYear = 0;
    m_nTrack = 0;

    // No name: nothing to open.
    if (!inFileName) {
      if (LogEnabled(4)) m_pLogger->MakeRecord(4, kTag) << L"inFileName == NULL\r\n";
      SetLastError(TSY_CONVERTER_ERROR_UNDEFINED_INPUT_FILE);
      return S_OK;
    }

    // The input opened and probed, and what was found taken over.
    probe::TMediaInfo info;
    if (FAILED(probe::ReadMediaInfo(inFileName, m_pLogger, info))) {
      SetLastError(TSY_CONVERTER_ERROR_DECODE_FAILED);
      return E_FAIL;
    }
    MediaInfo() = std::move(info);

    // Tag defaults.
    if (SysStringLen(m_bstrTitle) == 0) platform::AssignBstr(&m_bstrTitle, probe::TitleFromPath(inFileName).c_str());
    if (m_nYear == 0) m_nYear = CurrentLocalYear();
    if (SysStringLen(m_bstrComment) == 0)
      platform::AssignBstr(&m_bstrComment, ToUtf16(probe::legacy::kDefaultComment).c_str());

    // Protected codecs are refused.
    const platform::Bstr videoText(m_bstrInVideoCodec ? m_bstrInVideoCodec : u"");
    const platform::Bstr audioText(m_bstrInAudioCodec ? m_bstrInAudioCodec : u"");
    if (probe::IsUnsupportedCodec(videoText.View()) || probe::IsUnsupportedCodec(audioText.View())) {
      if (LogEnabled(4))
        m_pLogger->MakeRecord(4, kTag) << L"Unsupported codec(s) detected: " << videoText.get() << audioText.get();
      ResetMediaInfo();
      SetLastError(TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC);
      return S_OK;
    }

    // Log a summary.
    if (LogEnabled(4)) {
      m_pLogger->MakeRecord(4, kTag) << L"File format: " << m_bstrInFormatName << L" (" << m_dDuration << L" s)";
      m_pLogger->MakeRecord(4, kTag) << L"Video codec: [" << videoText.get() << L"] " << m_nInVideoBitrate / 1000.0
                                     << L" Kbit/s " << m_nInWidth << L"x" << m_nInHeight << L" " << m_dInFrameRate
                                     << L" fps";
      m_pLogger->MakeRecord(4, kTag) << L"Audio codec: [" << audioText.get() << L"] " << m_nInAudioBitrate / 1000.0
                                     << L" Kbit/s " << m_nInSampleRate / 1000.0 << L" KHz " << m_nInChannels << L" ch";
      m_pLogger->MakeRecord(4, kTag) << L"Title: " << m_bstrTitle << L" Artist: " << m_bstrArtist << L" Year: "
                                     << m_nYear << L" Track: " << m_nTrack;
    }
    return S_OK;
  } catch (...) {
    // Out of memory: nothing of this input is kept.
    ResetMediaInfo();
    SetLastError(TSY_CONVERTER_ERROR_DECODE_FAILED);
    return E_FAIL;
  }
}
