// What the NVIDIA path calls of its two outside libraries: testNvGPU of the
// helper library and the four functions of the encoder library
// libZiroZivoradadi.so (ZiroZivoradadi.dll on Windows), bound by name from
// the component's folder.
#pragma once

#include "encoders/cuda_encoder_api.h"

namespace encoders {

#ifdef _WIN32
inline constexpr const char* kCudaEncoderLibrary = "ZiroZivoradadi.dll";
#else
inline constexpr const char* kCudaEncoderLibrary = "libZiroZivoradadi.so";
#endif

struct TNvidiaFunctions {
  decltype(&::testNvGPU) testNvGPU = nullptr;
  decltype(&::CreateZIROZivoradadi) CreateZIROZivoradadi = nullptr;
  decltype(&::FreeZIROZivoradadi) FreeZIROZivoradadi = nullptr;
  decltype(&::IsCUDAAvailable) IsCUDAAvailable = nullptr;
  decltype(&::GetCUDAInfo) GetCUDAInfo = nullptr;

  // True when every function is bound.
  bool Complete() const {
    return testNvGPU && CreateZIROZivoradadi && FreeZIROZivoradadi && IsCUDAAvailable && GetCUDAInfo;
  }
};

// Binds every function it can; the missing ones stay null.
TNvidiaFunctions BindNvidiaFunctions();

}  // namespace encoders
