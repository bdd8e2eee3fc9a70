// Reads the first packets of a video stream for probe::IsUnevenlySpaced.
// Header-only, over the few entry points it needs, so that the component
// (with its bound library tables) and the launcher (with the libraries it
// loads for one probe) read alike.
#pragma once

#include <cstdint>
#include <string_view>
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
  int (*seekFile)(AVFormatContext*, int, std::int64_t, std::int64_t, std::int64_t, int);
};

// Whether video stream `index` of an opened input (its stream information
// read) is unevenly spaced, judged by the timestamps of at most
// kSpacingPackets of its packets within kSpacingSeconds. Attached pictures
// and streams with a time base not known give false. The input is sought
// back to its start afterwards, so that a later reading starts where it
// would have: at its start time, or at its first byte for MPEG-TS, whose
// seeking to a time lands only near it.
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
  if (std::string_view(context->iformat->name) == "mpegts" && av.seekFile(context, -1, 0, 0, 0, AVSEEK_FLAG_BYTE) >= 0)
    return IsUnevenlySpaced(std::move(timestamps), complete);
  const std::int64_t start = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
  av.seekFile(context, -1, INT64_MIN, start, start, 0);
  return IsUnevenlySpaced(std::move(timestamps), complete);
}

}  // namespace probe
