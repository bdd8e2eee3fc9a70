/*
 * Fills a job's encoder slots, finds out which encoders work here and picks the one that takes the
 * job. CreateEncoders asks initialize at once, except of encoders that check when needed;
 * SlotAvailable asks those on first use and keeps the answer in the slot. OfferJob then makes the
 * first willing encoder active, and ReleaseEncoders empties the slots. The job's m_SlotCheckLock
 * is held during each initialize, while g_FactoryLock guards only the replaceable factory.
 */
#include "encoders/encoder_slots.h"

#include <mutex>
#include <utility>

#include "encoders/amd_transcoder.h"
#include "encoders/cuda_library.h"
#include "encoders/encoder_job.h"
#include "encoders/lame_transcoder.h"
#include "encoders/nvidia_encoder.h"

namespace encoders {

namespace {

std::mutex g_FactoryLock;

TranscoderFactory& TestFactory() {
  static TranscoderFactory factory;
  return factory;
}

std::unique_ptr<ITranscoderExt> Create(std::int32_t slot) {
  TranscoderFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_FactoryLock);
    // Copied under the lock and called after it is released, so a factory may itself replace the
    // factory without a deadlock.
    factory = TestFactory();
  }
  return factory ? factory(slot) : CreateTranscoderExt(slot);
}

}  // namespace

std::unique_ptr<ITranscoderExt> CreateTranscoderExt(std::int32_t slot) {
  switch (slot) {
    case kLameEncoderSlot:
      return std::make_unique<CLameTranscoder>();
    case kAtiEncoderSlot:
      return std::make_unique<CAtiTranscoder>();
    case kNvidiaEncoderSlot: {
      // Without both outside libraries there is no NVIDIA encoder here.
      const encoders::TNvidiaFunctions functions = BindNvidiaFunctions();
      if (!functions.Complete()) return nullptr;
      return std::make_unique<CZiroZivoradadi>(functions);
    }
    default:
      return nullptr;
  }
}

void CreateEncoders(TEncoderJob& converter) {
  // Held across initialize and not recursive: an initialize that called SlotAvailable for the same
  // job would deadlock.
  std::lock_guard<std::mutex> lock(converter.m_SlotCheckLock);
  for (std::int32_t slot = 0; slot < static_cast<std::int32_t>(converter.m_Encoders.size()); ++slot) {
    TEncoderSlot& entry = converter.m_Encoders[slot];
    entry.pInstance = Create(slot);
    entry.bAvailable = false;
    entry.bChecked = false;
    // Left unchecked on purpose; SlotAvailable asks initialize later.
    if (entry.pInstance && entry.pInstance->ChecksWhenNeeded()) continue;
    entry.bChecked = true;
    // A slot without an instance counts as checked and unavailable.
    entry.bAvailable = entry.pInstance && entry.pInstance->initialize(&converter);
  }
  // Refilling the slots destroyed any former instances, so an older active pointer would dangle.
  converter.m_pActiveEncoder = nullptr;
  converter.m_nActiveEncoder = kNoEncoder;
}

bool SlotAvailable(TEncoderJob& converter, std::int32_t slot) {
  if (slot < 0 || slot >= static_cast<std::int32_t>(converter.m_Encoders.size())) return false;
  // A second thread waits here while the first one asks initialize, then reads the stored answer.
  std::lock_guard<std::mutex> lock(converter.m_SlotCheckLock);
  TEncoderSlot& entry = converter.m_Encoders[slot];
  if (!entry.bChecked && entry.pInstance && entry.pInstance->ChecksWhenNeeded()) {
    // Marked whatever the answer, so a failed initialize is not asked again.
    entry.bChecked = true;
    entry.bAvailable = entry.pInstance->initialize(&converter);
  }
  return entry.bAvailable;
}

std::int32_t OfferJob(TEncoderJob& converter) {
  for (std::int32_t slot = 0; slot < static_cast<std::int32_t>(converter.m_Encoders.size()); ++slot) {
    TEncoderSlot& entry = converter.m_Encoders[slot];
    if (!entry.bEnabled || !entry.pInstance) continue;
    // Read in a scope of its own, because SlotAvailable below takes the same lock.
    bool deferred = false;
    {
      std::lock_guard<std::mutex> lock(converter.m_SlotCheckLock);
      deferred = !entry.bChecked && entry.pInstance->ChecksWhenNeeded();
    }
    // Turns down unsuitable formats before initialize is asked, so a deferred check runs only for
    // a job the encoder could take.
    if (deferred && !entry.pInstance->CouldTake(static_cast<TTSYVideoFormatType>(converter.m_nVideoFormat),
                                                static_cast<TTSYAudioFormatType>(converter.m_nAudioFormat)))
      continue;
    if (!SlotAvailable(converter, slot)) continue;
    if (!entry.pInstance->isConversionPossible(converter.m_bstrInFileName,
                                               static_cast<TTSYVideoFormatType>(converter.m_nVideoFormat),
                                               static_cast<TTSYAudioFormatType>(converter.m_nAudioFormat)))
      continue;
    // The lowest slot number wins; later slots are not asked.
    converter.m_nActiveEncoder = slot;
    converter.m_pActiveEncoder = entry.pInstance.get();
    return slot;
  }
  return kNoEncoder;
}

void ReleaseEncoders(TEncoderJob& converter) {
  // The pointer does not own its encoder, so it is cleared before the instances go.
  converter.m_pActiveEncoder = nullptr;
  converter.m_nActiveEncoder = kNoEncoder;
  std::lock_guard<std::mutex> lock(converter.m_SlotCheckLock);
  for (TEncoderSlot& entry : converter.m_Encoders) {
    entry.pInstance.reset();
    // bEnabled is left alone, so the choice of enabled slots outlives the release.
    entry.bAvailable = false;
    entry.bChecked = false;
  }
}

void SetTranscoderFactoryForTesting(TranscoderFactory factory) {
  std::lock_guard<std::mutex> lock(g_FactoryLock);
  // An empty factory brings back CreateTranscoderExt; encoders already created stay as they are.
  TestFactory() = std::move(factory);
}

}  // namespace encoders
