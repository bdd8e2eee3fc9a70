// The lines of FFmpeg's console output, told apart as the monitor needs them.
//
// FFmpeg's output mixes three kinds of lines:
//  - its progress lines, which begin with "frame=" (or "size=" when there is
//    no video) and carry "time=h:m:s";
//  - the description of each input and output: a line that begins with
//    "Input #" or "Output #" (and names the file), followed by indented
//    lines that describe the container, the streams and their tags. These
//    echo what the input holds, including texts of its author's choosing;
//  - everything else: FFmpeg's own messages, among them its failure
//    messages.
// Lines end with a line feed or a carriage return (progress lines are ended
// by a carriage return while they stream). The chunks the monitor reads are
// cut anywhere, also inside a line, so what is known of the current line is
// kept from one chunk to the next in a COutputLines, one per child.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace exec {

class COutputLines {
 public:
  // What one chunk holds for the monitor.
  struct TChunk {
    // The chunk without the description lines (each run of them becomes one
    // line feed): the text the failure rules apply to.
    std::string own;
    // FFmpeg's own message lines that ended in this chunk, each whole (a
    // line begun in an earlier chunk comes with its start): the text the
    // failure rules apply to, so that a file name cut by a chunk boundary is
    // still seen as one.
    std::string messages;
    // The position of the first progress line whose time counts (finite and
    // not negative), in whole seconds; none when there is none. A progress
    // line is read only when its "time=" lies at least 14 bytes before the
    // chunk's end, so that a line cut by the end of the chunk is not read.
    std::optional<double> time;
  };

  // Reads the next chunk of the output.
  TChunk Read(std::string_view chunk);

  // The output's last line when it has no terminator (once the child has
  // ended and its output is drained); empty when there is none.
  std::string Finish();

  // The file names of the job (UTF-8, as FFmpeg was given them), which
  // FFmpeg echoes in its own messages ("... for output file #0 (<name>)
  // has not been used ..."). A failure text inside one of them is no
  // failure.
  void SetNames(std::vector<std::string> names);
  std::span<const std::string> Names() const { return m_names; }

  // A line that never ends is handed on in pieces of this size.
  static constexpr std::size_t kMaxPendingLine = 16 * 1024;

 private:
  enum class EKind { kOther, kProgress, kDescription };

  // Decides the kind of the current line from its first bytes; final once
  // kHeadSize bytes are known or the line has ended.
  void Classify(bool lineEnded);

  // The first bytes of the current line (at most kHeadSize).
  std::string m_head;
  bool m_decided = false;
  EKind m_kind = EKind::kOther;
  // Inside the description of an input or an output.
  bool m_inDescription = false;
  // The start of the current line while it is one of FFmpeg's own.
  std::string m_pending;
  std::vector<std::string> m_names;
};

// FFmpeg's "time=h:m:s" at the start of `text` in whole seconds (fractions
// dropped), with the rules of sscanf's "time=%d:%d:%f": fields that cannot be
// read count as 0. May be negative, infinite or not a number.
double ParseProgressTime(std::string_view text);

}  // namespace exec
