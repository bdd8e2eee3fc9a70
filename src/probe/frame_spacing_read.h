// Reads the first packets of a video stream for probe::IsUnevenlySpaced.
// Header-only, over the few entry points it needs, so that the component
// (with its bound library tables) and the launcher (with the libraries it
// loads for one probe) read alike.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "probe/frame_spacing.h"

namespace probe {

struct TSpacingFunctions {
  AVPacket* (*packetAlloc)();
  void (*packetFree)(AVPacket**);
  void (*packetUnref)(AVPacket*);
  int (*readFrame)(AVFormatContext*, AVPacket*);
};

// Whether video stream `index` of an opened input (its stream information
// read) is unevenly spaced, judged by the timestamps of at most
// kSpacingPackets of its packets within kSpacingSeconds. Attached pictures
// and streams with a time base not known give false. The other streams'
// packets count towards kSpacingAllPackets (they are not discarded: a
// demuxer would skip them unseen, past any bound, to the end of a file
// whose video stops). The input is left where the reading stopped:
// seeking back would cost more than the reading (a Matroska demuxer reads
// its whole index for it), so this is the last use of the input before it
// is closed.
inline bool ReadsUnevenlySpaced(AVFormatContext* context, int index, const TSpacingFunctions& av) {
  if (!context || index < 0 || static_cast<unsigned>(index) >= context->nb_streams) return false;
  const AVStream* stream = context->streams[index];
  if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
  if (stream->time_base.num <= 0 || stream->time_base.den <= 0) return false;
  AVPacket* packet = av.packetAlloc();
  if (!packet) return false;
  const double limit = kSpacingSeconds * stream->time_base.den / stream->time_base.num;
  std::vector<std::int64_t> timestamps;
  bool complete = false;
  for (std::size_t read = 0; read < kSpacingAllPackets && timestamps.size() < kSpacingPackets; ++read) {
    if (av.readFrame(context, packet) < 0) {
      complete = true;
      break;
    }
    const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const bool ours = packet->stream_index == index && time != AV_NOPTS_VALUE;
    av.packetUnref(packet);
    if (!ours) continue;
    if (!timestamps.empty() && static_cast<double>(time) - static_cast<double>(timestamps.front()) > limit) break;
    timestamps.push_back(time);
  }
  av.packetFree(&packet);
  return IsUnevenlySpaced(std::move(timestamps), complete);
}

}  // namespace probe
