// The blocks of the FFmpeg argument text and the settlements that precede
// them. Each function reads (and, for the settlements, writes) the
// converter's fields and appends its fragments; none starts anything, so
// every block can be checked on its own.
#pragma once

#include <cstdint>
#include <string>

#include "command/argument_text.h"
#include "command/encoding_policy.h"
#include "command/output_settings.h"

namespace command {

// ---- Container ----

// The container token for an input file name and libavformat's list of
// names of its container: the name in the list at which the file's
// extension is found, else the list's first name.
std::wstring ContainerToken(const std::wstring& inFileName, const std::wstring& inFormatName);

// Turns every same-as-input output format (-3) into a concrete one chosen by
// the container token, and gives the token.
std::wstring SettleContainer(TConversion& c);

// The muxer fragments (" -f ...").
void AppendContainerBlock(CArgumentText& text, const TConversion& c);

// ---- Video ----

// Working values of one Save: paddings and the video filter chain.
struct TVideoWork {
  std::int32_t nHorizontalPadding = 0;
  std::int32_t nVerticalPadding = 0;
  CArgumentText filters;
  // The host's encoding policy, and why the video block could not honour it
  // (empty when it could): Save then starts nothing.
  TEncodingPolicy policy;
  std::wstring strPolicyRefusal;
  // The AV1 encoder start-up found (startup::TSupportedLists).
  std::wstring strAv1Encoder;
};

// Output display aspect, even sizes, padding and rotation.
void SettleGeometry(TConversion& c, const std::wstring& picturePath, TVideoWork& work);

// Codec preset, frame rate, size, bitrate, aspect and the filter chain.
// May change the output video bitrate, frame rate and display aspect.
void AppendVideoBlock(CArgumentText& text, TConversion& c, bool sameQuality, const std::wstring& picturePath,
                      TVideoWork& work);

// " -sameq" and the pixel size as aspect, when the same-quality flag is set.
void AppendSameQuality(CArgumentText& text, const TConversion& c, bool sameQuality);

// ---- Audio ----

// The main audio output.
void AppendAudioBlock(CArgumentText& text, const TConversion& c);

// Every extra output audio stream after the first (Extended conversion mode).
void AppendFurtherAudioStreams(CArgumentText& text, const TConversion& c);

// ---- Orientation ----

// While it lives, the conversion's input picture fields (size, sample and
// display aspect) describe the upright picture of an input whose display
// rotation is a quarter turn: FFmpeg turns such an input upright before any
// filter, so "the input's size" and the aspect it follows are the upright
// picture's, and a rotation asked for turns the upright picture. The stored
// fields are restored at its end, so the getters keep reporting the stream
// as it is stored.
class CUprightInput {
 public:
  explicit CUprightInput(TConversion& c);
  ~CUprightInput();
  CUprightInput(const CUprightInput&) = delete;
  CUprightInput& operator=(const CUprightInput&) = delete;

 private:
  void Swap();
  TConversion& m_c;
  bool m_bSwapped = false;
};

// ---- The whole text ----

// A file name as one word of the argument text: in double quotes, escaped
// so that the runner's splitting gives back exactly the name, and marked as
// a local file ("./") when FFmpeg would read it as an option or a protocol.
std::wstring QuoteFileName(const std::wstring& name);

// True when the output file name leads to the input file itself (another
// spelling, a symbolic or hard link): writing it would destroy the input.
bool IsOutputAnInput(const std::wstring& inFileName, const std::wstring& outFileName);

// Appends the whole argument text, in its order, after the settlements.
// False when it does not fit; the text is then unusable.
bool ComposeArguments(CArgumentText& text, TConversion& c, const std::wstring& inFileName,
                      const std::wstring& outFileName, const TVideoOptionValues& options, TVideoWork& work);

}  // namespace command
