/*
 * Composes the FFmpeg arguments that move input streams into a new container without encoding them
 * again, as far as the container allows it. ComposeStreamCopy drives the work: MuxerAbilitiesFor
 * finds the muxer for the output name, PlanStreamCopy marks each selected stream as copied or
 * records the reason against it, and ComposeCopyArguments turns the plan into text. The order of
 * streams in the plan becomes their order in the output, and the audio codec options are numbered
 * from it. Text is appended only once the plan has been accepted.
 */
#include "command/stream_copy.h"

#include <algorithm>
#include <cwctype>

#include "command/composition.h"
#include "exec/command_line.h"
#include "platform/text.h"
#include "probe/av_library.h"

namespace command {

namespace {

constexpr const wchar_t* kTag = L"CVT";

// Only a is lowered, so b must be passed in lower case: "ONLY" matches L"only", but no value could
// match L"Only".
bool Equals(const std::wstring& a, const wchar_t* b) {
  std::wstring lower = a;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](wchar_t ch) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch))); });
  return lower == b;
}

// The option values that mean "on", as the option table reads them.
bool IsTrue(const std::wstring& value) {
  return Equals(value, L"true") || Equals(value, L"ok") || Equals(value, L"yes");
}

// The muxers that keep a copied stream's display rotation.
constexpr const char* kRotationMuxers[] = {"mp4", "mov", "3gp", "3g2", "psp", "ipod", "ismv"};

// The filter of a rotation code, as the encoding path composes it; null for
// none. `mirrors` is set for the codes that mirror the picture.
const wchar_t* RotationFilter(std::int32_t code, bool& mirrors) {
  mirrors = false;
  switch (code) {
    case 0:
      return L"transpose=2";
    // Two flips together make a half turn, not a mirror image, so mirrors stays false and the
    // stream can still be copied.
    case 1:
      return L"hflip,vflip";
    case 2:
      return L"transpose=1";
    case 3:
      return mirrors = true, L"vflip";
    case 4:
      return mirrors = true, L"hflip";
    case 5:
      return mirrors = true, L"transpose=0";
    case 6:
      return mirrors = true, L"transpose=3";
    default:
      return nullptr;
  }
}

}  // namespace

// An unknown word becomes kInvalid rather than kOff, so that ComposeStreamCopy can report a
// mistyped value as an error.
ECopyMode StreamCopyMode(const std::wstring& value) {
  if (value.empty() || Equals(value, L"no") || Equals(value, L"false")) return ECopyMode::kOff;
  if (Equals(value, L"only")) return ECopyMode::kOnly;
  if (IsTrue(value)) return ECopyMode::kWherePossible;
  return ECopyMode::kInvalid;
}

// Gives "audio stream 1 (aac)", or just "audio stream 1" when the codec has no name.
std::string StreamName(const TCopiedStream& s) {
  return std::string(s.bVideo ? "video" : "audio") + " stream " + std::to_string(s.nIndex) +
         (s.strCodec.empty() ? std::string() : " (" + s.strCodec + ")");
}

// When no muxer matches, strMuxer stays empty and holds is not set. Callers must test strMuxer
// before planning, because PlanStreamCopy calls holds for streams with a nonzero codec id.
TMuxerAbilities MuxerAbilitiesFor(const std::string& outFileName) {
  TMuxerAbilities abilities;
  const CAVFormatFunctions& format = GetAVFormat();
  const AVOutputFormat* muxer = format.av_guess_format(nullptr, outFileName.c_str(), nullptr);
  if (!muxer || !muxer->name) return abilities;
  abilities.strMuxer = muxer->name;
  // The function table is captured by reference, so holds may be called only while that table
  // exists.
  abilities.holds = [muxer, &format](std::int32_t codecId) {
    // Negative: the muxer does not say; it is tried.
    return format.avformat_query_codec(muxer, static_cast<AVCodecID>(codecId), FF_COMPLIANCE_NORMAL) != 0;
  };
  abilities.bKeepsRotation = std::find(std::begin(kRotationMuxers), std::end(kRotationMuxers), abilities.strMuxer) !=
                             std::end(kRotationMuxers);
  return abilities;
}

// Video goes first, then audio in the requested order. A selected index without an input entry
// adds nothing, so the result can be empty and the caller has to check for that.
TCopyPlan PlanStreamCopy(const TConversion& c, const TMuxerAbilities& muxer) {
  TCopyPlan plan;
  plan.strMuxer = muxer.strMuxer;
  // Streams arrive marked as copied, and judge only ever takes that mark away. Codec id 0 is
  // FFmpeg's "none" and is refused without asking the muxer.
  auto judge = [&](TCopiedStream s, std::int32_t codecId) {
    if (codecId == 0 || !muxer.holds(codecId)) {
      s.bCopied = false;
      s.strReason = "the " + muxer.strMuxer + " muxer cannot hold " + (s.strCodec.empty() ? "it" : s.strCodec);
    }
    return s;
  };
  if (c.m_nInVideoStream != -1 && c.m_nVideoFormat != TSY_VIDEO_FORMAT_UNKNOWN) {
    for (const TVideoStreamEntry& e : c.m_InVideoStreams) {
      if (e.Options.nIndex != c.m_nInVideoStream) continue;
      TCopiedStream s = judge({true, e.Options.nIndex, e.strCodecName, true, {}}, e.nCodecId);
      bool mirrors = false;
      const bool turned = RotationFilter(c.m_nRotation, mirrors) != nullptr;
      // Both branches require bCopied, so a reason already given by judge is kept. Mirroring is
      // tested first because it rules out a copy in every muxer. A plain turn depends on the
      // container: code 2 stays copied in mp4 but not in matroska. A rotation already on the input
      // stream counts as well, even when no turn is requested.
      if (s.bCopied && mirrors) {
        s.bCopied = false;
        s.strReason = "a copied picture cannot be mirrored";
      } else if (s.bCopied && (turned || e.nRotation != 0) && !muxer.bKeepsRotation) {
        s.bCopied = false;
        s.strReason = "the " + muxer.strMuxer + " muxer keeps no display rotation";
      }
      plan.streams.push_back(s);
      break;
    }
  }
  if (c.m_nInAudioStream != -1 && c.m_nAudioFormat != TSY_AUDIO_FORMAT_UNKNOWN) {
    std::vector<std::int32_t> wanted;
    // Without an output list, the selected input stream is the only one wanted. An index listed
    // twice is planned twice and yields two output streams.
    if (c.m_OutAudioStreams.empty())
      wanted.push_back(c.m_nInAudioStream);
    else
      for (const TAudioStreamEntry& e : c.m_OutAudioStreams) wanted.push_back(e.Options.nIndex);
    for (std::int32_t index : wanted)
      for (const TAudioStreamEntry& e : c.m_InAudioStreams)
        if (e.Options.nIndex == index) {
          plan.streams.push_back(judge({false, index, e.strCodecName, true, {}}, e.nCodecId));
          break;
        }
  }
  return plan;
}

// The order of the pieces matters, since FFmpeg applies options to the next file named: -ss before
// -i seeks the input, while everything after -i belongs to the output. The output name therefore
// has to come last, after the additional options.
void ComposeCopyArguments(CArgumentText& text, const TConversion& c, const TCopyPlan& plan,
                          const std::wstring& inFileName, const std::wstring& outFileName,
                          const std::wstring& additional) {
  text.Append(L" -y");
  text.Append(L" -strict experimental");
  // A copy starts at a key frame: the input is sought to the one at or
  // before the start, where a cut after it would begin mid-picture.
  if (c.m_dStartOffset > 0) text.Append(L" -ss ", Fixed(c.m_dStartOffset, 2));
  text.Append(L" -i ", QuoteFileName(inFileName));
  bool video = false;
  int audio = 0;
  for (const TCopiedStream& s : plan.streams) {
    text.Append(L" -map 0:", Int(s.nIndex));
    if (s.bVideo)
      video = true;
    else
      ++audio;
  }
  if (c.m_dIntervalDuration > 0) text.Append(L" -t ", Fixed(c.m_dIntervalDuration, 2));
  if (!video) text.Append(L" -vn");
  if (audio == 0) text.Append(L" -an");
  // Counts audio streams in the output, not input indexes, and advances for streams that are not
  // copied too. With input stream 1 encoded and stream 2 copied, the only codec option written is
  // -c:a:1 copy.
  int audioNumber = 0;
  for (const TCopiedStream& s : plan.streams) {
    if (s.bVideo) {
      if (s.bCopied) text.Append(L" -c:v copy");
      bool mirrors = false;
      if (const wchar_t* filter = RotationFilter(c.m_nRotation, mirrors)) text.Append(L" -vf ", filter);
    } else {
      if (s.bCopied) text.Append(L" -c:a:", Int(audioNumber), L" copy");
      ++audioNumber;
    }
  }
  // The muxer is named outright so that the program writes the same container the plan was judged
  // against.
  text.Append(L" -f ", platform::Utf8ToWide(plan.strMuxer).value_or(L""));
  if (!additional.empty()) text.Append(L" ", additional);
  text.Append(L" ", QuoteFileName(outFileName));
}

// kOff has no branch of its own and would be handled like kWherePossible. A refusal before
// composing leaves text untouched; after an overflow it must not be used.
TTSYConverterErrorCode ComposeStreamCopy(const TConversion& c, ECopyMode mode, const std::wstring& inFileName,
                                         const std::wstring& outFileName, const std::wstring& additional,
                                         CArgumentText& text) {
  auto log = [&c](std::int32_t level) { return c.m_pLogger && c.m_pLogger->GetLevel() >= level; };
  auto refuse = [&](TTSYConverterErrorCode code, const std::wstring& line) {
    if (log(2)) c.m_pLogger->MakeRecord(2, kTag) << L"Stream copy: " << line;
    return code;
  };
  if (mode == ECopyMode::kInvalid)
    return refuse(TSY_CONVERTER_ERROR_INVALID_EXT_VIDEO_OPTIONS, L"STREAM_COPY takes yes, no or only");
  TMuxerAbilities muxer;
  // An AVException while looking up the muxer ends in the same refusal as an extension that no
  // muxer claims.
  try {
    muxer = MuxerAbilitiesFor(platform::WideToUtf8(outFileName).value_or(std::string()));
  } catch (const AVException&) {
    muxer = {};
  }
  if (muxer.strMuxer.empty())
    return refuse(TSY_CONVERTER_ERROR_INVALID_OUTPUT_FILE_NAME,
                  L"no container for the extension of the output file name");
  const TCopyPlan plan = PlanStreamCopy(c, muxer);
  // In kOnly mode the first stream that cannot be copied refuses the whole conversion. Otherwise
  // it is just logged and gets no copy option, even if that leaves no stream copied at all.
  for (const TCopiedStream& stream : plan.streams) {
    const std::wstring name = platform::Utf8ToWide(StreamName(stream)).value_or(L"");
    const std::wstring reason = platform::Utf8ToWide(stream.strReason).value_or(L"");
    if (stream.bCopied) {
      if (log(4)) c.m_pLogger->MakeRecord(4, kTag) << L"Stream copy: " << name << L" copied";
    } else if (mode == ECopyMode::kOnly) {
      return refuse(TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC, name + L" cannot be copied: " + reason);
    } else if (log(3)) {
      c.m_pLogger->MakeRecord(3, kTag) << L"Stream copy: " << name << L" encoded again: " << reason;
    }
  }
  // Without this check an empty plan would compose a command with both -vn and -an, which has
  // nothing to write.
  if (plan.streams.empty()) return refuse(TSY_CONVERTER_ERROR_UNSUPPORTED_CODEC, L"no stream to copy");
  ComposeCopyArguments(text, c, plan, inFileName, outFileName, additional);
  // One check after all the appends is enough, because the text remembers an overflow and the
  // length it would have needed.
  if (text.Overflowed()) {
    if (log(2))
      c.m_pLogger->MakeRecord(2, kTag) << L"Argument text too long: " << static_cast<ULONG>(text.WantedLength())
                                       << L" characters, at most " << static_cast<ULONG>(CArgumentText::kCapacity - 1);
    return TSY_CONVERTER_ERROR_INTERNAL;
  }
  return TSY_CONVERTER_ERROR_SUCCESS;
}

}  // namespace command
