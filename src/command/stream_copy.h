// Stream copy: a remux of the input's streams into the container that the
// output's name stands for, without encoding them again, asked for with the
// extended video option STREAM_COPY. "yes" (or "true", "ok") copies every
// stream the container can hold and encodes the others with the
// container's default encoders, saying which; "only" copies every stream or
// refuses the job before anything starts, saying why.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "command/argument_text.h"
#include "command/output_settings.h"
#include "contract/types.h"

namespace command {

enum class ECopyMode { kOff, kWherePossible, kOnly, kInvalid };

// The mode of an option value: "" and "no", "false" are off.
ECopyMode StreamCopyMode(const std::wstring& value);

// One input stream of the output.
struct TCopiedStream {
  bool bVideo = false;
  std::int32_t nIndex = -1;  // its position among the input's streams
  std::string strCodec;      // its codec text
  bool bCopied = true;
  std::string strReason;  // why it is encoded again, when it is
};

struct TCopyPlan {
  std::string strMuxer;  // the output's muxer ("mp4", "matroska")
  std::vector<TCopiedStream> streams;
};

// What the output's muxer takes: whether it holds a codec (an id of the
// installed libraries), and whether it keeps a display rotation beside a
// copied video stream.
struct TMuxerAbilities {
  std::string strMuxer;
  std::function<bool(std::int32_t codecId)> holds;
  bool bKeepsRotation = false;
};

// The abilities of the muxer the installed libraries choose for an output
// name; an empty strMuxer when they have none for it.
TMuxerAbilities MuxerAbilitiesFor(const std::string& outFileName);

// The streams of the output and which of them are copied: the chosen video
// stream (unless the video format is none) and the chosen audio stream, or
// the extra output audio streams. A video stream is encoded again when the
// muxer cannot hold its codec, when it is turned (by the input's rotation
// or one asked for) into a muxer that keeps no rotation, or when it is to be
// mirrored.
TCopyPlan PlanStreamCopy(const TConversion& c, const TMuxerAbilities& muxer);

// The argument text of a copy: the streams mapped, the copied ones with
// "copy", the others left to the muxer's default encoders, the interval
// (the start seeks the input, so that a copy begins at a key frame),
// the rotation asked for (which the launcher turns into display metadata
// for a copied stream), the muxer and the additional arguments.
void ComposeCopyArguments(CArgumentText& text, const TConversion& c, const TCopyPlan& plan,
                          const std::wstring& inFileName, const std::wstring& outFileName,
                          const std::wstring& additional);

// The whole of a copy job before it starts: the output's container, the
// plan (each stream logged as copied, encoded again with the reason, or, in
// kOnly, refused with the reason) and the argument text.
// TSY_CONVERTER_ERROR_SUCCESS with `text` composed, or the error of the
// refusal, logged, with nothing to start: an invalid mode, a name without a
// container, a stream that cannot be copied in kOnly, nothing to copy, a
// text that does not fit.
TTSYConverterErrorCode ComposeStreamCopy(const TConversion& c, ECopyMode mode, const std::wstring& inFileName,
                                         const std::wstring& outFileName, const std::wstring& additional,
                                         CArgumentText& text);

// "video stream 0 (hevc)".
std::string StreamName(const TCopiedStream& s);

}  // namespace command
