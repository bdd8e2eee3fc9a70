/*
 * Builds the FFmpeg argument text for a single picture: FormatTime writes the seek time,
 * QuoteFileName prepares the names, and CArgumentText joins the parts and reports whether they
 * fitted.
 */
#include "command/snapshot.h"

#include <cmath>
#include <cstdio>
#include <cwchar>

#include "command/argument_text.h"
#include "command/composition.h"

namespace command {

namespace {

// Times beyond this are held here (about 31 years), so that every part of
// the text stays a small integer.
constexpr double kLatestTime = 1e9;

}  // namespace

std::wstring FormatTime(double seconds) {
  // The test is negated because every comparison with NaN is false: seconds < 0 would let NaN
  // through to the integer casts.
  if (!(seconds >= 0)) seconds = 0;
  if (seconds > kLatestTime) seconds = kLatestTime;
  const int hours = static_cast<int>((seconds / 60) / 60);
  // For 3725.678, 62.09 minutes less 1 * 60 gives 2; taking off 3600 and 120 seconds then leaves
  // 5.678, cut to 5 and 67.
  const int minutes = static_cast<int>(seconds / 60 - hours * 60.0);
  const int whole = static_cast<int>(seconds - hours * 3600.0 - minutes * 60.0);
  const int hundredths = static_cast<int>((seconds - hours * 3600.0 - minutes * 60.0 - whole) * 100);
  wchar_t text[64];
  std::swprintf(text, sizeof text / sizeof text[0], L"%02d:%02d:%02d.%02d", hours, minutes, whole, hundredths);
  return text;
}

bool SnapshotArguments(int attempt, const std::wstring& inFileName, const std::wstring& outFileName, double time,
                       std::wstring* text) {
  CArgumentText args;
  const std::wstring in = QuoteFileName(inFileName);
  const std::wstring out = QuoteFileName(outFileName);
  if (attempt == 1) {
    args.Append(L"-ss ", FormatTime(time), L" -i ", in, L" -an -r 1 -vframes 1 -y -f mjpeg ", out);
  } else {
    // A time of 30 becomes 5 here, which bounds the decoding from the start; 2.5 stays as it is.
    const double retryTime = time > kSnapshotRetryLimit ? kSnapshotRetryLimit : time;
    args.Append(L"-i ", in, L" -ss ", FormatTime(retryTime), L" -an -r 1 -vframes 1 -y -f mjpeg ", out);
  }
  if (args.Overflowed() || args.Empty()) {
    text->clear();
    return false;
  }
  *text = args.Text();
  return true;
}

}  // namespace command
