// The converter's three alternative-encoder slots: their creation at
// start-up, the offering of a job, and their release.
//
// Slots, in the order a job is offered: NVIDIA (kNvidiaEncoderSlot), AMD
// (kAtiEncoderSlot), MP3 (kLameEncoderSlot). A slot is offered a job only
// when it is enabled, available and holds an instance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "encoders/transcoder_ext.h"

namespace encoders {
struct TEncoderJob;
}

namespace encoders {

// The encoder built for a slot, or null while that encoder is not part of
// the component. Each encoder adds its own case here.
std::unique_ptr<ITranscoderExt> CreateTranscoderExt(std::int32_t slot);

// Start-up: creates each slot's instance in slot order and sets its
// available flag to the instance's initialize answer (false without an
// instance). An instance that ChecksWhenNeeded is not asked yet: its slot
// stays unavailable until SlotAvailable or OfferJob asks it. The enabled
// flags are left as they are. No encoder is active afterwards.
void CreateEncoders(TEncoderJob& converter);

// The slot's available flag, asking a deferred initialize first (once per
// converter; callers on several threads wait for one answer).
bool SlotAvailable(TEncoderJob& converter, std::int32_t slot);

// Offers the converter's job (m_bstrInFileName, m_nVideoFormat,
// m_nAudioFormat) to the slots in order. A deferred initialize is asked
// here, of an enabled slot whose instance CouldTake the job's formats. The first that accepts becomes the
// active encoder (m_nActiveEncoder, m_pActiveEncoder) and its slot is
// returned; later slots are not asked. kNoEncoder when none accepts, and the
// active encoder is then left as it was.
std::int32_t OfferJob(TEncoderJob& converter);

// Final release: no encoder is active and every instance is deleted.
void ReleaseEncoders(TEncoderJob& converter);

// For tests: replaces CreateTranscoderExt while set; an empty function
// restores it. Hosts cannot reach it, the component exports none of its
// internal symbols.
using TranscoderFactory = std::function<std::unique_ptr<ITranscoderExt>(std::int32_t slot)>;
void SetTranscoderFactoryForTesting(TranscoderFactory factory);

}  // namespace encoders
