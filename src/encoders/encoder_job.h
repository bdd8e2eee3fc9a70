// What the alternative encoders see of a converter: the input's facts and
// the output settings (command::TConversion), the FFmpeg program, and the
// encoder slots themselves. A plain value the converter holds; an encoder
// keeps a pointer to it from start-up on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "command/output_settings.h"
#include "encoders/transcoder_ext.h"

// One alternative-encoder slot. The converter owns the instance.
struct TEncoderSlot {
  bool bEnabled = true;
  bool bAvailable = false;  // initialize's answer, once it has been asked
  std::unique_ptr<ITranscoderExt> pInstance;
  bool bChecked = false;  // initialize has been asked
};

// Slot numbers of the alternative encoders; kNoEncoder means none active.
enum : std::int32_t { kNvidiaEncoderSlot = 0, kAtiEncoderSlot = 1, kLameEncoderSlot = 2, kNoEncoder = 3 };

namespace encoders {

struct TEncoderJob : command::TConversion {
  std::wstring m_strFFmpegPath;
  ITranscoderExt* m_pActiveEncoder = nullptr;  // not owned: one of m_Encoders
  std::int32_t m_nActiveEncoder = kNoEncoder;
  std::array<TEncoderSlot, 3> m_Encoders;
  // Held while a slot's deferred initialize is asked (encoders/encoder_slots.h).
  std::mutex m_SlotCheckLock;
};

}  // namespace encoders
