// The calls and records shared by the component and the two outside
// libraries of the NVIDIA path:
//   libravozarozozu.so   testNvGPU, whether an NVIDIA encoder is usable
//   libZiroZivoradadi.so the card's H.264 encoder (ICudaEncoder) and what the
//                        card is
// The component binds these functions by name at run time and never links
// them; the libraries include this header to define them.
#pragma once

#include <cstdint>

// The card, as GetCUDAInfo describes it (260 bytes).
struct TCudaInfo {
  char szName[256];            // zero-terminated narrow text
  std::uint32_t nPerformance;  // the card's speed figure, see libZiroZivoradadi
};
static_assert(sizeof(TCudaInfo) == 260);

// The encoder's settings (84 bytes, 21 fields of 32 bits). GetParameters
// fills the library's defaults; the meaning of each field is the library's.
struct TCudaEncodeParams {
  std::int32_t nOutputKind;      //  0: 0 MP4 or Matroska, 1, 2 FLV
  std::int32_t nProfile;         //  4: 0 baseline, 1 main, 2 high
  std::int32_t nInputStream;     //  8: the input's video stream, -1 the best one
  std::int32_t nWidth;           // 12: 0 the input's
  std::int32_t nHeight;          // 16: 0 the input's
  std::int32_t nAspectX;         // 20: pixel aspect; 0 the input's
  std::int32_t nAspectY;         // 24
  std::int32_t nRefFrames;       // 28: reference frames, 0 the encoder's default
  std::int32_t nClosedGop;       // 32: 1 every group of pictures is closed
  std::int32_t nRateControl;     // 36: 1 average rate with a peak, 0 constant rate
  std::int32_t nSlices;          // 40: slices per frame
  std::int32_t nGopLength;       // 44: longest group of pictures, in frames
  std::int32_t nBufferMs;        // 48: rate-control buffer, milliseconds at the peak rate
  std::int32_t nAverageBitrate;  // 52: bits per second
  std::int32_t nPeakBitrate;     // 56: bits per second
  std::int32_t nPreset;          // 60: 0 fastest, 1 balanced, 2 best quality
  std::int32_t nReserved[3];     // 64, 68, 72: unused, 0
  std::int32_t nFrameRateNum;    // 76: 0 the input's frame rate
  std::int32_t nFrameRateDen;    // 80
};
static_assert(sizeof(TCudaEncodeParams) == 84);

// The library's encoder object, one job at a time. Paths are UTF-16 and
// zero-terminated. Start runs the job on a thread of the library; every
// other call may come while it runs.
class ICudaEncoder {
 public:
  virtual void SetOutputFile(const char16_t* path) = 0;
  virtual void SetInputFile(const char16_t* path) = 0;
  virtual void SetParameters(const TCudaEncodeParams* params) = 0;
  virtual void GetParameters(TCudaEncodeParams* params) = 0;
  // 0 when encoding has started.
  virtual std::int32_t Start() = 0;
  // Ends a running job and waits for its thread.
  virtual void Stop() = 0;
  // The finished fraction, 0 to 1, also stored in *fraction.
  virtual double QueryProgress(double* fraction) = 0;
  // 0 when the finished job succeeded.
  virtual std::int32_t GetResult() = 0;
  virtual bool IsFinished() = 0;

 protected:
  ~ICudaEncoder() = default;  // FreeZIROZivoradadi deletes it
};

extern "C" {
// libZiroZivoradadi.so
void CreateZIROZivoradadi(ICudaEncoder** encoder);
void FreeZIROZivoradadi(ICudaEncoder* encoder);
bool IsCUDAAvailable();
void GetCUDAInfo(ICudaEncoder* encoder, TCudaInfo* info);
// libravozarozozu.so: 0 when an NVIDIA encoder is usable; `buffer` (at
// least 256 bytes) receives a one-line description.
std::int32_t testNvGPU(char* buffer);
}
