// The AMD transcoding service ("XCode service") as the AMD encoder drives
// it: an in-process COM server created by class identifier, its interface
// and the three records it exchanges. The service is a module of its own
// (tools/modules/amd-service); this header is all the two sides share.
//
// Every operation answers a 32-bit status, 0 for success.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/unknown.h"

namespace ati {

// {74A15067-5449-487C-BC37-3DFDDB2EB0CF}
inline constexpr CLSID CLSID_XCodeService = {
    0x74A15067, 0x5449, 0x487C, {0xBC, 0x37, 0x3D, 0xFD, 0xDB, 0x2E, 0xB0, 0xCF}};
// {7DE8C336-6CD4-4F2A-8486-7E2F62C17253}
inline constexpr IID IID_IXCodeService = {0x7DE8C336, 0x6CD4, 0x4F2A, {0x84, 0x86, 0x7E, 0x2F, 0x62, 0xC1, 0x72, 0x53}};

// A record of N bytes read and written as 32-bit fields (and doubles) at
// byte offsets, in the machine's byte order.
template <std::size_t N>
struct TRecord {
  std::array<unsigned char, N> bytes{};

  std::int32_t Get(std::size_t offset) const {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
  }
  void Set(std::size_t offset, std::int32_t v) { std::memcpy(bytes.data() + offset, &v, sizeof v); }
  double GetDouble(std::size_t offset) const {
    double v = 0;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
  }
  void SetDouble(std::size_t offset, double v) { std::memcpy(bytes.data() + offset, &v, sizeof v); }
  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
};

// The job record: the service's defaults (slot 8), then the settings of one
// job (slot 6). Field offsets:
enum EJobField : std::size_t {
  kJobRecordSize = 0,      // 160, written by the service
  kJobVersion = 4,         // 1
  kJobWidth = 8,           // output width; 0 the source's
  kJobHeight = 12,         // output height; 0 the source's
  kJobVideoCodec = 16,     // video codec code (EXCodeVideoCodec)
  kJobPeakBitrate = 20,    // peak video bit rate, bits per second
  kJobBitrate = 24,        // average video bit rate, bits per second
  kJobProfile = 28,        // H.264 profile: 2 baseline, 3 main, 4 high, 0 the encoder's choice
  kJobGopSize = 32,        // frames from one key frame to the next
  kJobBFrames = 36,        // 1: B-frames allowed (two at most), 0: none
  kJobRateCeiling = 44,    // 1: the peak bit rate bounds the rate (with a buffer of one second of it)
  kJobAspect = 48,         // aspect code (below)
  kJobDeinterlace = 56,    // 1: the picture is deinterlaced first
  kJobScale = 72,          // 1: the picture is scaled to the record's size, 0: kept at the source's
  kJobScaleQuality = 76,   // 0-100: 50 and above bicubic scaling, below bilinear
  kJobAudioCodec = 100,    // audio codec code: 0 the container's own, 1 MP2, 2 MP3, 3 16-bit PCM
  kJobAudioBitrate = 104,  // bits per second; 0 the encoder's default
  kJobSampleRate = 108,    // 0 the source's
  kJobChannels = 112,      // 0 the source's (two at most)
  kJobHardware = 120,      // non-zero: H.264 is encoded on the card
};
inline constexpr std::size_t kJobRecordBytes = 160;
using TJobRecord = TRecord<kJobRecordBytes>;

// Video codec codes of field 16.
enum EXCodeVideoCodec : std::int32_t {
  kXCodeMpeg1 = 1,
  kXCodeMpeg2Dvd = 5,
  kXCodeMpeg4 = 6,  // MPEG-4 part 2, tagged XVID
  kXCodeWmv = 7,    // Windows Media Video 8
  kXCodeH264Psp = 12,
  kXCodeMpeg2 = 20,
  kXCodeH264 = 21,
  kXCodeH264High = 22,
};

// Aspect codes of field 48: the display aspect of the output. 1, 2, 8: 4:3;
// 4, 5, 6: 16:9; 9, 10: 14:9; any other: square pixels at the output size.

// The source record of slot 10.
enum ESourceField : std::size_t {
  kSourceFormatName = 0,  // the container's name, zero-terminated (64 bytes)
  kSourceWidth = 264,
  kSourceHeight = 268,
  kSourceDuration = 272,    // milliseconds
  kSourceFrameRate = 304,   // double, frames per second
  kSourceSampleRate = 328,  // 0 without audio
};
inline constexpr std::size_t kSourceRecordBytes = 336;
using TSourceRecord = TRecord<kSourceRecordBytes>;

// The status record of slot 15.
enum EStatusField : std::size_t {
  kStatusFailed = 12,   // second end flag: the job failed and the failure is still being reported
  kStatusPercent = 40,  // 0-100
  kStatusEnded = 44,    // end flag: the job has ended
};
inline constexpr std::size_t kStatusRecordBytes = 64;
using TStatusRecord = TRecord<kStatusRecordBytes>;

// Error codes of slot 19 (the service's own).
enum EXCodeError : std::int32_t {
  kXCodeErrorNone = 0,
  kXCodeErrorNoJob = 1,       // no job was given (slot 5)
  kXCodeErrorCodec = 2,       // unknown video codec code
  kXCodeErrorSize = 3,        // a size that is negative or beyond 8192
  kXCodeErrorBitrate = 4,     // a bit rate that is negative
  kXCodeErrorContainer = 5,   // no container for the output's extension
  kXCodeErrorAudioCodec = 6,  // unknown audio codec code
  kXCodeErrorNoHardware = 7,  // field 120 set but no card to encode on
};

// Slots 0 to 2 are IUnknown's; 3 to 19 follow. Slots the encoder does not
// use answer E_NOTIMPL.
struct IXCodeService : IUnknown {
  virtual std::int32_t GetVersion(std::int32_t* version) = 0;  // 3
  // 4: *installed non-zero when the service can work.
  virtual std::int32_t IsInstalled(std::int32_t* installed) = 0;
  // 5: takes a job's file names (UTF-8); the two blocks are zeroed by the
  // caller and reserved for the service.
  virtual std::int32_t CreateJob(const char* input, const char* output, void* reserved160, void* reserved336) = 0;
  // 6: the job's settings, a 160-byte job record. Non-zero when refused; slot
  // 19 then tells why.
  virtual std::int32_t SetJobRecord(const void* record) = 0;
  virtual std::int32_t Reserved7() = 0;
  // 8: fills a 160-byte job record with the service's defaults.
  virtual std::int32_t GetDefaults(void* record) = 0;
  virtual std::int32_t Reserved9() = 0;
  // 10: fills a 336-byte source record for the file (UTF-8 name).
  virtual std::int32_t GetSourceInfo(void* record, const char* input) = 0;
  virtual std::int32_t Reserved11() = 0;
  virtual std::int32_t Reserved12() = 0;
  // 13: runs the job until it ends (success, failure or EndJob).
  virtual std::int32_t Run() = 0;
  virtual std::int32_t Reserved14() = 0;
  // 15: fills a status record; never waits for the job. Safe while Run runs.
  virtual std::int32_t GetStatus(void* status) = 0;
  virtual std::int32_t Reserved16() = 0;
  // 17: ends the job's use of the service: a Run still running stops at its
  // next frame, finishes the file and returns before EndJob does.
  virtual std::int32_t EndJob() = 0;
  virtual std::int32_t Reserved18() = 0;
  // 19: the error code of the last refused job record (EXCodeError).
  virtual std::int32_t GetErrorCode(std::int32_t* code) = 0;

 protected:
  ~IXCodeService() = default;
};

}  // namespace ati
