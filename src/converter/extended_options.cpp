// The named extended options: two tables of fixed keys, set by the four
// IVideoConverter6 operations and read by Save.
#include <cwctype>
#include <locale>

#include "converter/video_converter.h"
#include "platform/text.h"

namespace {

// Codes 7 and 8, bell and backspace, count as space too. Other Unicode spaces, such as the
// no-break space, do not.
bool IsOptionSpace(wchar_t c) {
  return c == L' ' || c == L'\r' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == 7 || c == 8;
}

// The result depends on the C locale in force. One character maps to one character, so folding
// leaves lengths alone, which the key order relies on.
wchar_t FoldCase(wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); }

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  // Equal only if both strings ended together: "truee" against "true" stops at 4 with one letter
  // left over, so it is false.
  return i == a.size() && !b[i];
}

// Gives null for a number outside the four kinds; SetExVideoOptions turns that into E_INVALIDARG.
const wchar_t* VideoKeyOf(EExtendedParam kind) {
  switch (kind) {
    case kSameQualityExtParam:
      return kOptSameVideoQuality;
    case kKeepAspectExtParam:
      return kOptKeepAspect;
    case kAdditionalCmdArgs:
      return kOptAdditionalCmdLine;
    case kArtworkFileName:
      return kOptJoinJpeg;
  }
  return nullptr;
}

// Has no null result: every kind but the first maps to the command line key, so an odd number is
// judged by the table lookup instead.
const wchar_t* AudioKeyOf(EExtendedParam kind) {
  return kind == kSameQualityExtParam ? kOptSameVideoQuality : kOptAdditionalCmdLine;
}

}  // namespace

// Orders by length first, then by folded letters. Keys that differ only in case are equivalent, so
// find with "keep_aspect" hits "KEEP_ASPECT".
bool CVideoConverter::COptionsKeyCmp::operator()(const std::wstring& a, const std::wstring& b) const {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const wchar_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

// The value is not trimmed: "yes " with a trailing space is false, as is an empty value.
bool CVideoConverter::IsTrueOptionValue(const std::wstring& value) {
  return EqualsNoCase(value, L"true") || EqualsNoCase(value, L"ok") || EqualsNoCase(value, L"yes");
}

// A key of nothing but spaces ends with begin equal to end and gives an empty string; spaces
// inside the key stay.
std::wstring CVideoConverter::TrimOptionKey(const std::wstring& key) {
  std::size_t begin = 0, end = key.size();
  while (begin < end && IsOptionSpace(key[begin])) ++begin;
  while (end > begin && IsOptionSpace(key[end - 1])) --end;
  return key.substr(begin, end - begin);
}

// An unknown key is not a failed call: the result is still S_OK, and only the out code, if there
// is a place for it, tells the caller.
HRESULT CVideoConverter::SetOption(coreutil::CSafeDataHolder<OptionsMap>& table, const std::wstring& rawKey,
                                   BSTR bstrValue, TTSYConverterErrorCode notFoundCode,
                                   TTSYConverterErrorCode* pnInternalErrorCode) {
  const std::wstring key = TrimOptionKey(rawKey);
  // Converted before the table is touched, so a bad value leaves the old one in place.
  auto value = platform::Utf16ToWide(bstrValue);
  if (!value) return E_INVALIDARG;  // not valid UTF-16: nothing is stored
  table.With([&](OptionsMap& map) {
    // Uses find, as operator[] would add unknown keys to a table whose keys are fixed.
    auto it = map.find(key);
    if (it != map.end())
      it->second = std::move(*value);
    else if (pnInternalErrorCode)
      *pnInternalErrorCode = notFoundCode;
  });
  return S_OK;
}

HRESULT CVideoConverter::SetExtendedVideoOptions(BSTR bstrName, BSTR bstrValue,
                                                 TTSYConverterErrorCode* pnInternalErrorCode) {
  // On E_INVALIDARG the out code is left unwritten, here and in the other three setters.
  if (!bstrName || !bstrValue) return E_INVALIDARG;
  auto name = platform::Utf16ToWide(bstrName);
  if (!name) return E_INVALIDARG;
  return SetOption(m_VideoOptions, *name, bstrValue, TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_VIDEO_OPTIONS,
                   pnInternalErrorCode);
}

HRESULT CVideoConverter::SetExtendedAudioOptions(BSTR bstrName, BSTR bstrValue,
                                                 TTSYConverterErrorCode* pnInternalErrorCode) {
  if (!bstrName || !bstrValue) return E_INVALIDARG;
  auto name = platform::Utf16ToWide(bstrName);
  if (!name) return E_INVALIDARG;
  return SetOption(m_AudioOptions, *name, bstrValue, TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_AUDIO_OPTIONS,
                   pnInternalErrorCode);
}

HRESULT CVideoConverter::SetExAudioOptions(EExtendedParam kParamType, BSTR bstrValue,
                                           TTSYConverterErrorCode* pnInternalErrorCode) {
  if (!bstrValue) return E_INVALIDARG;
  // The key needs no check, as AudioKeyOf always returns one.
  return SetOption(m_AudioOptions, AudioKeyOf(kParamType), bstrValue, TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_AUDIO_OPTIONS,
                   pnInternalErrorCode);
}

HRESULT CVideoConverter::SetExVideoOptions(EExtendedParam kParamType, BSTR bstrValue,
                                           TTSYConverterErrorCode* pnInternalErrorCode) {
  const wchar_t* key = VideoKeyOf(kParamType);
  // A null key must stop here, since SetOption takes a std::wstring, which cannot be built from
  // null.
  if (!bstrValue || !key) return E_INVALIDARG;
  return SetOption(m_VideoOptions, key, bstrValue, TSY_CONVERTER_ERROR_UNSUPPORTED_EXT_VIDEO_OPTIONS,
                   pnInternalErrorCode);
}

// Collects all values within one With call and returns copies. A missing key reads like an empty
// value, which also makes bSameQuality false.
TVideoOptionValues CVideoConverter::ReadVideoOptions() {
  return m_VideoOptions.With([](OptionsMap& map) {
    TVideoOptionValues v;
    auto get = [&](const wchar_t* key) {
      auto it = map.find(key);
      return it != map.end() ? it->second : std::wstring();
    };
    v.bSameQuality = IsTrueOptionValue(get(kOptSameVideoQuality));
    v.strAdditionalCmdLine = get(kOptAdditionalCmdLine);
    v.strJoinJpeg = get(kOptJoinJpeg);
    v.strEncodingPolicy = get(kOptEncodingPolicy);
    v.strStreamCopy = get(kOptStreamCopy);
    return v;
  });
}

// A policy of only option spaces, such as " \t", counts as not set.
bool CVideoConverter::EncodingPolicySet() {
  return m_VideoOptions.With([](OptionsMap& map) {
    auto it = map.find(kOptEncodingPolicy);
    if (it == map.end()) return false;
    for (wchar_t ch : it->second)
      if (!IsOptionSpace(ch)) return true;
    return false;
  });
}

void CVideoConverter::ClearVideoOptionValues() {
  m_VideoOptions.With([](OptionsMap& map) {
    // Only the values are emptied. SetOption accepts just the keys already present, so erasing
    // them would make later calls report unsupported options.
    for (auto& [key, value] : map) value.clear();
  });
}

void CVideoConverter::ClearAudioOptionValues() {
  m_AudioOptions.With([](OptionsMap& map) {
    for (auto& [key, value] : map) value.clear();
  });
}
