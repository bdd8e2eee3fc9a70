// The accelerator-control face, ITsyIntegrator: its property numbers and the
// handshake texts agreed with hosts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/guid.h"

enum ETsyIntegratorProperty : std::int32_t {
  kUseAcceleratorConvProp = 1,          // set: enable (> 0) or disable both graphics-card slots
  kInitializedAcceleratorConvProp = 2,  // get: 1 NVIDIA available, else 2 AMD available, else 0
  kActiveAcceleratorConvProp = 3,       // get: 1 NVIDIA active, 2 AMD active, else 0
  kSourceAudioFormatProp = 4,           // get: the audio format that keeps the source's codec, or -1
  kSourceVideoFormatProp = 5,           // get: the video format that keeps the source's codec, or -1
  kRotationProp = 6,                    // set: the rotation code
  // Beyond the contract's properties, for hosts that ask; numbered apart
  // from them:
  kInputRotationProp = 0x1000,  // get: the chosen input video stream's display rotation, degrees clockwise
  // get: the display rotation of input video stream k (as GetInputVideoStream
  // numbers them) at kInputStreamRotationProp + k, k below 256.
  kInputStreamRotationProp = 0x1100,
};

// The handshake of Initialize: a host sends the GUID below in its registry
// form with braces and receives the one-character answer.
inline constexpr GUID kIntegratorHandshakeGuid = {
    0x6C1E9A52, 0x3F0B, 0x4D8E, {0x9A, 0x27, 0x51, 0xC4, 0xB8, 0xE0, 0xD3, 0xF6}};
inline constexpr const char16_t* kIntegratorHandshakeAnswer = u"Y";

// The request text a host sends: "{6C1E9A52-3F0B-4D8E-9A27-51C4B8E0D3F6}".
std::u16string IntegratorHandshakeRequest();
