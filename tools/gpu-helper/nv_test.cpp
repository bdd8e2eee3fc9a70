// testNvGPU: whether an NVIDIA card can encode H.264 here. The installed
// libavcodec must have h264_nvenc and open it, which needs the card and its
// driver. The software double (TSY_GPU_SIMULATE=nvidia) tests libx264 the
// same way instead.
#include <cstdint>
#include <string>

#include "encoders/cuda_encoder_api.h"
#include "gpu_helper.h"

TSY_GPU_EXPORT std::int32_t testNvGPU(char* buffer) {
  const bool simulated = gpuhelper::IsSimulated("nvidia");
  const char* encoder = simulated ? "libx264" : "h264_nvenc";
  std::string why;
  if (!gpuhelper::EncoderOpens(encoder, &why)) {
    gpuhelper::FillDescription(buffer, "NVIDIA encoder not usable: " + why);
    return 1;
  }
  gpuhelper::FillDescription(
      buffer, simulated ? "Simulated NVIDIA: libx264 stands in for h264_nvenc" : "NVIDIA encoder h264_nvenc opens");
  return 0;
}
