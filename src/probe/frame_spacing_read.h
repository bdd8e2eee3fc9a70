// Reads the first packets of a video stream for probe::IsUnevenlySpaced.
// Header-only, over the few entry points it needs, so that the component
// (with its bound library tables) and the launcher (with the libraries it
// loads for one probe) read alike.
#pragma once

#include <algorithm>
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

// Bytes of the input read at most past where a spacing read starts:
// kSpacingSeconds of the whole input at twice its average rate (key frames
// come in bursts), and never less than kSpacingMinBytes, for inputs whose
// rate is not known or is low.
inline constexpr std::int64_t kSpacingMinBytes = 4 << 20;

// The bound of a spacing read that holds inside one read of a packet: while
// armed, the input's interrupt callback stops every read of the file once
// its position is past the limit. A demuxer that skips discarded packets
// would otherwise read on, unseen, to the end of a long file whose video
// stops.
//
// The I/O context copies the interrupt callback when the input is opened,
// so Install comes before avformat_open_input, and the bound outlives the
// context. A callback the context had is kept and asked first.
class CSpacingBound {
 public:
  CSpacingBound() = default;
  CSpacingBound(const CSpacingBound&) = delete;
  CSpacingBound& operator=(const CSpacingBound&) = delete;

  void Install(AVFormatContext* context) {
    if (!context) return;
    m_context = context;
    m_previous = context->interrupt_callback;
    context->interrupt_callback.callback = &CSpacingBound::Interrupt;
    context->interrupt_callback.opaque = this;
  }
  bool Installed(const AVFormatContext* context) const { return context && m_context == context; }

  void Arm(std::int64_t limit) {
    m_limit = limit;
    m_armed = true;
    m_stopped = false;
  }
  void Disarm() { m_armed = false; }
  // True when a read was stopped since the last Arm.
  bool Stopped() const { return m_stopped; }

 private:
  static int Interrupt(void* opaque) {
    auto* self = static_cast<CSpacingBound*>(opaque);
    if (self->m_previous.callback && self->m_previous.callback(self->m_previous.opaque)) return 1;
    if (!self->m_armed || !self->m_context->pb || self->m_context->pb->pos <= self->m_limit) return 0;
    self->m_stopped = true;
    return 1;
  }

  AVFormatContext* m_context = nullptr;
  AVIOInterruptCB m_previous{nullptr, nullptr};
  std::int64_t m_limit = 0;
  bool m_armed = false;
  bool m_stopped = false;
};

// Whether video stream `index` of an opened input (its stream information
// read) is unevenly spaced, judged by the timestamps of at most
// kSpacingPackets of its packets within kSpacingSeconds. Attached pictures
// and streams with a time base not known give false.
//
// With `bound` installed on the input, the other streams are discarded for
// the reading (the demuxer skips their packets without making them) and
// the bound stops it past its bytes; without one, the other streams'
// packets are read and count towards kSpacingAllPackets. Either way the
// streams' discard settings are as before when it returns. The input is
// left where the reading stopped: seeking back would cost more than the
// reading (a Matroska demuxer reads its whole index for it), so this is
// the last read of the input before it is closed.
inline bool ReadsUnevenlySpaced(AVFormatContext* context, int index, const TSpacingFunctions& av,
                                CSpacingBound* bound = nullptr) {
  if (!context || index < 0 || static_cast<unsigned>(index) >= context->nb_streams) return false;
  const AVStream* stream = context->streams[index];
  if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
  if (stream->time_base.num <= 0 || stream->time_base.den <= 0) return false;
  AVPacket* packet = av.packetAlloc();
  if (!packet) return false;

  const bool bounded = bound && bound->Installed(context) && context->pb;
  std::vector<AVDiscard> discards;
  if (bounded) {
    const std::int64_t rateBytes =
        context->bit_rate > 0 ? static_cast<std::int64_t>(2 * kSpacingSeconds * (context->bit_rate / 8.0)) : 0;
    bound->Arm(context->pb->pos + std::max(kSpacingMinBytes, rateBytes));
    discards.reserve(context->nb_streams);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      discards.push_back(context->streams[i]->discard);
      if (i != static_cast<unsigned>(index)) context->streams[i]->discard = AVDISCARD_ALL;
    }
  }

  const double limit = kSpacingSeconds * stream->time_base.den / stream->time_base.num;
  std::vector<std::int64_t> timestamps;
  bool complete = false;
  for (std::size_t read = 0; read < kSpacingAllPackets && timestamps.size() < kSpacingPackets; ++read) {
    if (av.readFrame(context, packet) < 0) {
      // The end of the input, unless the bound cut the reading off.
      complete = !(bounded && bound->Stopped());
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

  if (bounded) {
    bound->Disarm();
    for (unsigned i = 0; i < context->nb_streams && i < discards.size(); ++i)
      context->streams[i]->discard = discards[i];
  }
  return IsUnevenlySpaced(std::move(timestamps), complete);
}

}  // namespace probe
