// The frame snapshot (CVideoConverter::SaveFrame): one picture of the opened
// input at a given time, written as a JPEG file by the FFmpeg program beside
// the component.
//
// The program runs at most twice, with no pipes, waited for inline and ended
// by force after 3000 ms: first seeking in the input before decoding, then,
// when that left no picture, decoding from the start up to the time (at most
// 5 s). The output file decides the result: a non-empty file is S_OK; an
// empty one is removed and, like a missing one, gives E_FAIL.
#pragma once

#include <string>

#include "platform/types.h"

namespace command {

// Time-out of one snapshot run, in milliseconds.
inline constexpr DWORD kSnapshotTimeout = 3000;
// The time of the second attempt is at most this many seconds.
inline constexpr double kSnapshotRetryLimit = 5.0;

// "HH:MM:SS.hh" with every part cut toward zero: 3725.678 gives
// "01:02:05.67". Negative times and NaN read as 0.
std::wstring FormatTime(double seconds);

// The argument text of attempt 1 (seek at `time`, then decode) or attempt 2
// (decode from the start to `time`, at most kSnapshotRetryLimit), with the
// file names quoted and marked as Save does (command::QuoteFileName). False when
// it would not fit into the 4096-unit argument buffer; the text is then left
// empty.
bool SnapshotArguments(int attempt, const std::wstring& inFileName, const std::wstring& outFileName, double time,
                       std::wstring* text);

}  // namespace command
