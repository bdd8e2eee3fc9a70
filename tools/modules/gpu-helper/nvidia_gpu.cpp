// testNvGPU: whether an NVIDIA card can encode H.264 here. The installed
// libavcodec must have h264_nvenc and open it, which needs the card and its
// driver. The software double (TSY_GPU_SIMULATE=nvidia) tests libx264 the
// same way instead. The description goes into the caller's buffer of 256
// bytes; 0 means ready.
#include <cstdint>
#include <string>

#include "encoder_opens.h"
#include "gpu_helper.h"

TSY_GPU_EXPORT std::int32_t testNvGPU(char* buffer) {
  const bool simulated = gpuhelper::Simulated("nvidia");
  const char* encoder = simulated ? "libx264" : "h264_nvenc";
  std::string why;
  if (!gpuhelper::EncoderOpens(encoder, &why)) {
    gpuhelper::FillName(buffer, "NVIDIA encoder not usable: " + why);
    return 1;
  }
  gpuhelper::FillName(
      buffer, simulated ? "Simulated NVIDIA: libx264 stands in for h264_nvenc" : "NVIDIA encoder h264_nvenc opens");
  return 0;
}
