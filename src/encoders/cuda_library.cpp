/*
 * Fills one record with the five NVIDIA entry points, each typed by its declaration in the shared
 * header. A failed lookup does not stop the later ones, so a caller must check Complete() before
 * calling through the record.
 */
#include "encoders/cuda_library.h"

#include "encoders/gpu_helper_binding.h"

namespace encoders {

TNvidiaFunctions BindNvidiaFunctions() {
  TNvidiaFunctions f;
  f.testNvGPU = BindOutsideFunction<decltype(::testNvGPU)>(kGpuHelperLibrary, "testNvGPU");
  f.CreateZIROZivoradadi =
      BindOutsideFunction<decltype(::CreateZIROZivoradadi)>(kCudaEncoderLibrary, "CreateZIROZivoradadi");
  f.FreeZIROZivoradadi = BindOutsideFunction<decltype(::FreeZIROZivoradadi)>(kCudaEncoderLibrary, "FreeZIROZivoradadi");
  f.IsCUDAAvailable = BindOutsideFunction<decltype(::IsCUDAAvailable)>(kCudaEncoderLibrary, "IsCUDAAvailable");
  f.GetCUDAInfo = BindOutsideFunction<decltype(::GetCUDAInfo)>(kCudaEncoderLibrary, "GetCUDAInfo");
  return f;
}

}  // namespace encoders
