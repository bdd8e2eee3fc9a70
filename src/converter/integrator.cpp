// ITsyIntegrator: the host switches the graphics-card encoders on or off,
// sets the rotation and asks which encoder is in use.
#include "converter/integrator.h"

#include "converter/video_converter.h"
#include "encoders/encoder_slots.h"
#include "platform/bstr.h"
#include "platform/critical_section.h"
#include "platform/text.h"

// Properties 4 and 5 answer from codec identifiers in the numbering of the
// type library's codec list.
static_assert(TSY_MEDIA_CODEC_ID_MP3 == 0x15001 && TSY_MEDIA_CODEC_ID_AAC == 0x15002 &&
              TSY_MEDIA_CODEC_ID_VORBIS == 0x15005);
static_assert(TSY_MEDIA_CODEC_ID_MPEG4 == 13 && TSY_MEDIA_CODEC_ID_H264 == 28);

namespace {

constexpr const wchar_t* kTag = L"CVT";

// The format that keeps the source's audio codec.
std::int32_t AudioFormatOfCodec(std::int32_t codecId) {
  // A codec outside these three, such as AC-3, gives the unknown format, which the host receives
  // as -1.
  switch (codecId) {
    case TSY_MEDIA_CODEC_ID_MP3:
      return TSY_AUDIO_FORMAT_MP3;
    case TSY_MEDIA_CODEC_ID_AAC:
      return TSY_AUDIO_FORMAT_M4A;
    case TSY_MEDIA_CODEC_ID_VORBIS:
      return TSY_AUDIO_FORMAT_OGG;
    default:
      return TSY_AUDIO_FORMAT_UNKNOWN;
  }
}

std::int32_t VideoFormatOfCodec(std::int32_t codecId) {
  switch (codecId) {
    case TSY_MEDIA_CODEC_ID_MPEG4:
      return TSY_VIDEO_FORMAT_AVI_XVID;
    case TSY_MEDIA_CODEC_ID_H264:
      return TSY_VIDEO_FORMAT_MP4_H264_MAIN;
    default:
      return TSY_VIDEO_FORMAT_UNKNOWN;
  }
}

// The codec of the input stream that the first extra output stream is made
// from becomes the held codec identifier; without such a stream the held one
// stays.
template <typename OutList, typename InList>
void TakeSourceCodec(const OutList& out, const InList& in, std::int32_t& codecId) {
  // An empty list has no front() to read, so the held identifier has to stay as it is here.
  if (out.empty()) return;
  // Streams are matched by nIndex, not by their place in the list. With inputs 1 (AAC) and 3 (MP3)
  // and a first output of index 3, the identifier becomes MP3.
  for (const auto& entry : in)
    if (entry.Options.nIndex == out.front().Options.nIndex) {
      codecId = entry.Options.nNativeFormatType;
      return;
    }
}

}  // namespace

std::u16string IntegratorHandshakeRequest() {
  // The text is built from the GUID constant, so the two cannot drift apart; a failed conversion
  // gives an empty text.
  return platform::Utf8ToUtf16(platform::GuidToString(kIntegratorHandshakeGuid)).value_or(std::u16string());
}

HRESULT CVideoConverter::Initialize(BSTR strRequest, BSTR* pstrResponce) {
  if (!pstrResponce) return E_POINTER;
  const std::u16string expected = IntegratorHandshakeRequest();
  // The length comes from the BSTR itself, so the whole text counts: a trailing space or another
  // letter case is a mismatch, and so is a null request.
  const bool matched =
      strRequest && std::u16string_view(strRequest, SysStringLen(strRequest)) == std::u16string_view(expected);
  {
    // Each call overwrites the flag, so a later wrong request takes back an earlier match.
    platform::CriticalSectionLock lock(m_HandshakeLock);
    m_bHandshakeMatched = matched;
  }
  *pstrResponce = SysAllocString(matched ? kIntegratorHandshakeAnswer : u"");
  // A refused request is still S_OK, with an empty text as its answer; only a failed allocation is
  // an error. The caller frees the returned string.
  return *pstrResponce ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVideoConverter::SetProperty(INT param, INT value) {
  switch (param) {
    case kUseAcceleratorConvProp:
      if (LogEnabled(5))
        m_pLogger->MakeRecord(5, kTag) << L"SetProperty() // " << 1 << L", " << static_cast<std::int32_t>(value);
      // The two graphics-card slots always switch together, and zero or a negative value turns
      // them off. Other slots keep their state.
      m_Encoders[kNvidiaEncoderSlot].bEnabled = value > 0;
      m_Encoders[kAtiEncoderSlot].bEnabled = value > 0;
      break;
    case kRotationProp:
      m_nRotation = value;
      break;
    default:
      break;
  }
  // A property that cannot be set is ignored and still reported as S_OK, whereas GetProperty
  // answers S_FALSE for one it does not know.
  return S_OK;
}

HRESULT CVideoConverter::GetProperty(INT param, INT* value) {
  switch (param) {
    case 0:
      // Nothing is written for property 0, so `value` is not checked either.
      return S_OK;
    case kInitializedAcceleratorConvProp: {
      // NVIDIA is asked first and AMD only if it is not available, so a machine with both answers
      // 1.
      if (!value) return E_POINTER;
      // The AMD card is tested on the first question, when no job has needed
      // it yet.
      *value = encoders::SlotAvailable(*this, kNvidiaEncoderSlot) ? 1
               : encoders::SlotAvailable(*this, kAtiEncoderSlot)  ? 2
                                                                  : 0;
      if (LogEnabled(5))
        m_pLogger->MakeRecord(5, kTag) << L"GetProperty() // kInitializedAcceleratorConvProp: "
                                       << static_cast<std::int32_t>(*value);
      return S_OK;
    }
    case kActiveAcceleratorConvProp: {
      // Any other slot, such as the MP3 encoder's, and no active encoder at all both answer 0.
      if (!value) return E_POINTER;
      *value = m_nActiveEncoder == kNvidiaEncoderSlot ? 1 : m_nActiveEncoder == kAtiEncoderSlot ? 2 : 0;
      if (LogEnabled(5))
        m_pLogger->MakeRecord(5, kTag) << L"GetProperty() // kActiveAcceleratorConvProp: "
                                       << static_cast<std::int32_t>(*value);
      return S_OK;
    }
    case kSourceAudioFormatProp:
      if (!value) return E_POINTER;
      // Reading this property also updates the held identifier, which goes on answering once the
      // output streams are gone.
      TakeSourceCodec(m_OutAudioStreams, m_InAudioStreams, m_nInAudioCodecId);
      *value = AudioFormatOfCodec(m_nInAudioCodecId);
      return S_OK;
    case kSourceVideoFormatProp:
      if (!value) return E_POINTER;
      TakeSourceCodec(m_OutVideoStreams, m_InVideoStreams, m_nInVideoCodecId);
      *value = VideoFormatOfCodec(m_nInVideoCodecId);
      return S_OK;
    case kInputRotationProp:
      if (!value) return E_POINTER;
      *value = m_nInRotation;
      return S_OK;
    default:
      // The range covers 0x1100 to 0x11FF; 0x1200 is already an unknown property.
      if (param >= kInputStreamRotationProp && param < kInputStreamRotationProp + 0x100) {
        if (!value) return E_POINTER;
        const auto k = static_cast<std::size_t>(param - kInputStreamRotationProp);
        // The range check above keeps k from being negative, so only the upper bound is left to
        // test. A number within the range but without a stream is an invalid argument, not an
        // unknown property.
        if (k >= m_InVideoStreams.size()) return E_INVALIDARG;
        *value = m_InVideoStreams[k].nRotation;
        return S_OK;
      }
      return S_FALSE;
  }
}
